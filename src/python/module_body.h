// python/module_body.h - filling the module tovelin._tovelin and its submodules.
//
// Every name added goes to the module's `__all__` in the order of addition, so
// `__all__` lists exactly what the body added. All functions return 0 on success
// and -1 with a Python exception pending.
#pragma once

#include "python/python_api.h"

namespace tovelin::python {

//! Appends `name` to `module.__all__` (creating the list) and sets the attribute.
int module_add(PyObject* module, const char* name, PyObject* value);

//! Makes an unbound built-in function from `def` (static storage) and adds it.
int module_add_function(PyObject* module, PyMethodDef* def);

//! Adds `child` to `parent` under the child's `__name__`.
int module_add_submodule(PyObject* parent, PyObject* child);

//! Stores `module` in `sys.modules[key]`, replacing any entry.
int register_in_sys_modules(const char* key, PyObject* module);

//! The body of tovelin._tovelin: version, exception classes, classes, functions,
//! the alias and the submodules `generation` and `core`, in that order.
int init_tovelin_module(PyObject* module);

}  // namespace tovelin::python
