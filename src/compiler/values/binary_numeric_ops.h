// compiler/values/binary_numeric_ops.h - binary numeric operators on evaluated values.
//
// The overload dictionary says how an operator is lifted: between two
// scalars, between a tensor, jagged array or dictionary and a scalar (either
// order), or between two tensors of one shape or two dictionaries of the same
// keys. Lifted results are new containers whose element producers apply the
// operator to one element when it is read; nothing is computed up front. A
// neutral operand makes the result a neutral term that records the operation.
#pragma once

#include "ast/overload_dict.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! `lhs op rhs` under the node's dictionary. Operations on numbers and terms
//! always give Function values (1 + 2 is the constant term 3).
Result<EvalValue, CompilerError> eval_binary_op(const ast::BinaryNumericDict& dict, ast::BinaryNumericOp op,
                                                EvalValue lhs, EvalValue rhs);

}  // namespace tovelin::compiler
