// python/module_functions.h - the module functions, registered where they are defined.
//
// Each file that implements module functions registers its PyMethodDef table at
// load time; the module body adds them in its own fixed order (module_body.cpp),
// so the order of `__all__` never depends on the order of linking.
//
//   PyMethodDef g_math_functions[] = {{"abs", ...}, ..., {nullptr, nullptr, 0, nullptr}};
//   TOVELIN_REGISTER_MODULE_FUNCTIONS(g_math_functions);
#pragma once

#include <string_view>

#include "python/python_api.h"

namespace tovelin::python {

struct ModuleFunctionRegistrar {
    explicit ModuleFunctionRegistrar(PyMethodDef* table);
};

#define TOVELIN_MODULE_FUNCTIONS_CAT2(a, b) a##b
#define TOVELIN_MODULE_FUNCTIONS_CAT(a, b) TOVELIN_MODULE_FUNCTIONS_CAT2(a, b)
#define TOVELIN_REGISTER_MODULE_FUNCTIONS(table)                                                       \
    static const ::tovelin::python::ModuleFunctionRegistrar TOVELIN_MODULE_FUNCTIONS_CAT(              \
        tovelin_module_functions_, __COUNTER__) { table }

//! The registered definition of the module function `name`, or null.
PyMethodDef* find_module_function(std::string_view name);

//! Calls `visit` with every registered definition.
void for_each_module_function(void (*visit)(PyMethodDef* def, void* data), void* data);

}  // namespace tovelin::python
