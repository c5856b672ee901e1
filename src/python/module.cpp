// python/module.cpp - entry point of the extension module tovelin._tovelin.
#include <Python.h>

#if !defined(Py_LIMITED_API) || Py_LIMITED_API != 0x030B0000
#error "the extension targets the stable ABI of CPython 3.11 (Py_LIMITED_API 0x030B0000)"
#endif

namespace {

int tovelin_exec(PyObject* module) {
    return PyModule_AddStringConstant(module, "__version__", TOVELIN_VERSION);
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(tovelin_exec)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_tovelin",
    "tovelin: a typed modelling language for mathematical optimisation.",
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" PyMODINIT_FUNC PyInit__tovelin() { return PyModuleDef_Init(&g_module); }
