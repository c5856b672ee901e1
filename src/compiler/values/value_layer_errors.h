// compiler/values/value_layer_errors.h - errors of inner layers lifted into compiler errors, and the
// check of a constraint's tensor argument.
#pragma once

#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! An array error as the compiler's TensorError, with an empty call stack.
CompilerError wrap_tensor_error(model::DelayedArrayError error);
//! A type error as the compiler's TypeError, with an empty call stack.
CompilerError wrap_type_error(typing::TypeErrorMessage error);
//! A constraint-namespace failure as the compiler's ConstraintNamespaceError, with an empty call stack.
CompilerError wrap_constraint_namespace_error(ConstraintNamespaceError error);

//! An element of a constraint's tensor argument: its function term, or why it has none.
using TermElement = Result<FunctionTerm, CompilerError>;

//! The evaluated tensor argument of a constraint with its elements read as
//! function terms when they are produced. A value that is no tensor is a
//! broken type (TypeError Impossible naming its kind); an element that is an
//! Error value or no number or function carries that error.
Result<model::DelayedArray<TermElement>, CompilerError> expect_tensor_argument(EvalValue evaluated);

}  // namespace tovelin::compiler
