// python/classes/py_protocol.h - PyProtocol, the empty subclassable base of DecoratedProblem.
#pragma once

#include "python/classes/class_glue.h"

namespace tovelin::python {

//! An empty class that can be subclassed; its `__module__` is "builtins" and it is
//! added to no module.
extern ClassRecord g_py_protocol_class;

}  // namespace tovelin::python
