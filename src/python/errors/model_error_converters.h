// python/errors/model_error_converters.h - raising the model's errors.
//
// A model error is raised with the traceback layout over its frames; its class
// is its row's exception kind (ModelingError, the built-in ValueError or
// TypeError), or a wrapped error's own (the module's TypeError for a type error,
// the conversion error's own class for a conversion error).
#pragma once

#include "model/problem/errors.h"

namespace tovelin::python {

void pyerr_from_model_error_with_stack(const model::ModelError& error);
//! Without frames: the plain layout.
void pyerr_from_model_error(const model::ModelErrorMessage& error);
//! A name error (MD 100 to 102) as the module's ModelingError.
void pyerr_from_namespace_error(const model::NamespaceError& error);

}  // namespace tovelin::python
