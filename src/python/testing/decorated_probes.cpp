// python/testing/decorated_probes.cpp - probes of the decorated-function API.
#include "python/classes/decorated_api.h"
#include "python/testing/declaration_probes.h"

namespace tovelin::python {

namespace {

// decorated_problem(): an instance of the annotation-only class, which Python code
// cannot make, so that tests reach its members.
PyObject* decorated_problem(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, [] { return new_class_instance(g_decorated_problem_class, Empty{}); });
}

PyMethodDef g_decorated_probes[] = {
    {"decorated_problem", decorated_problem, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_decorated_probes(PyObject* testing) {
    for (PyMethodDef* def = g_decorated_probes; def->ml_name != nullptr; ++def) {
        PyRef f = PyRef::steal(PyCMethod_New(def, nullptr, nullptr, nullptr));
        if (!f || PyObject_SetAttrString(testing, def->ml_name, f.get()) != 0) return -1;
    }
    return 0;
}

}  // namespace tovelin::python
