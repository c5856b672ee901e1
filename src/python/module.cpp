// python/module.cpp - entry point of the extension module tovelin._tovelin.
//
// Multi-phase initialisation: PyInit__tovelin only hands over the definition; the
// interpreter creates the module object and runs module_exec on it, once for every
// module object it creates from the definition.
#include "common/stack_room.h"
#include "python/boundary.h"
#include "python/classes/problem_object.h"
#include "python/errors/exceptions.h"
#include "python/interpreter_exit.h"
#include "python/module_body.h"
#include "python/python_api.h"
#include "python/errors/type_mismatch.h"

#ifdef TOVELIN_WITH_TESTING_MODULE
#include "python/testing/testing_module.h"
#endif

namespace tovelin::python {
namespace {

int module_exec(PyObject* module) {
    return guard(-1, [&]() -> int {
        if (module == nullptr) {
            ensure_error_pending();
            return -1;
        }
        if (!PyModule_Check(module)) {
            raise_cannot_convert(module, "PyModule");
            return -1;
        }
        // Deep conversions of the first thread then meet their depth limit, not
        // a stack the system can no longer grow once memory runs short.
        detail::map_first_thread_stack();
        if (init_tovelin_module(module) != 0) return -1;
        if (!watch_interpreter_exit()) return -1;
        install_interrupt_check();
        declare_detection_engine_ahead();
#ifdef TOVELIN_WITH_TESTING_MODULE
        if (attach_testing_module(module) != 0) return -1;
#endif
        return 0;
    });
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_tovelin",
    "",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tovelin::python

// PyMODINIT_FUNC declares the function extern "C" in C++.
PyMODINIT_FUNC PyInit__tovelin() { return PyModuleDef_Init(&tovelin::python::g_module); }
