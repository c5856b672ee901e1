// python/classes/expression_aliases.h - the type-hint aliases ExpressionLike and ExpressionFunction.
#pragma once

#include <span>

#include "python/python_api.h"

namespace tovelin::python {

//! The union of the given types, folded from the left with operator.or_; a
//! single type is returned itself. New reference, or null with an error pending
//! (ValueError "union_type requires at least one type" for none).
PyObject* union_type(std::span<PyObject* const> types);

//! Expression | int | float | DecisionVar | NamedExpr | CategoryLabel | Placeholder
//! | list | tuple | collections.abc.Callable | dict.
PyObject* expression_like_alias();

//! collections.abc.Callable (the union of ten entries that are all that class).
PyObject* expression_function_alias();

}  // namespace tovelin::python
