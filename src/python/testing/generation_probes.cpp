// python/testing/generation_probes.cpp - the generation-hint readers reached directly from tests.
#include "python/functions/generation_functions.h"
#include "python/testing/testing_module.h"

namespace tovelin::python {

namespace {

//! parse_range_parameter(hint): the hint read and written back in its dict form.
PyObject* parse_range_parameter_probe(PyObject*, PyObject* hint) {
    std::optional<generation::RangeParameter> p = parse_range_parameter(hint);
    if (!p) return nullptr;
    return range_parameter_to_python(*p);
}

PyMethodDef g_generation_probes[] = {
    {"parse_range_parameter", parse_range_parameter_probe, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_generation_probes(PyObject* testing) { return PyModule_AddFunctions(testing, g_generation_probes); }

}  // namespace tovelin::python
