// compiler/eval/arithmetic.h - comparisons, negation and the binary logical operators on truth values.
//
// The numeric operators' value operations sit in compiler/values
// (binary_numeric_ops, unary_numeric_ops), where the row templates use them
// too; comparisons decided by the data give truth values, those that may
// involve decision variables keep both sides. For the logical operators a
// neutral left operand makes the operation symbolic: the term keeps the
// right operand's value, an Error value when its evaluation failed. With a
// known left operand the right one is evaluated only when it can change the
// result (see short_circuit).
#pragma once

#include <optional>

#include "ast/operators.h"
#include "ast/overload_dict.h"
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

//! `lhs op rhs`: a truth value for a comparison the data decides, a comparison
//! value for one that may involve decision variables.
Result<EvalValue, CompilerError> eval_comparison(EvalValue lhs, EvalValue rhs, ast::ComparisonOp op,
                                                 const ast::ComparisonDict& dict);

}  // namespace tovelin::compiler
