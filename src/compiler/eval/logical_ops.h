// compiler/eval/logical_ops.h - negation and the binary logical operators on truth values.
//
// A neutral left operand makes the operation symbolic: the term keeps the
// right operand's value, an Error value when its evaluation failed. With a
// known left operand the right one is evaluated only when it can change the
// result (see short_circuit).
#pragma once

#include <optional>

#include "ast/operators.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! A Bool's truth value; an Error gives the error it carries; any other value
//! fails to convert from its kind word to "Bool".
Result<bool, CompilerError> value_into_bool(EvalValue v);

//! The negation of a truth value, or the symbolic negation of a neutral operand.
Result<EvalValue, CompilerError> eval_not(EvalValue operand);

//! The result that `lhs` alone decides (false for And and Diff, true for Or),
//! or nothing when the right operand is needed.
std::optional<bool> short_circuit(ast::BinaryLogicalOp op, bool lhs);
//! The operator on two truth values.
bool combine_logical(ast::BinaryLogicalOp op, bool lhs, bool rhs);
//! The symbolic operation of a neutral left operand and the right operand's value.
EvalValue symbolic_logical(ast::BinaryLogicalOp op, NeutralTerm lhs, EvalValue rhs);

}  // namespace tovelin::compiler
