// python/testing/expression_probes.h - probes of expression objects for the `_testing` module.
#pragma once

#include "python/python_api.h"

namespace tovelin::python {

//! Adds debug(expr) (the record notation of the tree, spans included) and
//! infer(expr) (a Type, or the module's TypeError of type checking under an empty
//! namespace) to the `_testing` module.
int add_expression_probes(PyObject* testing);

}  // namespace tovelin::python
