// compiler/values/value_conversions.h - taking a value apart into the payload an operation needs.
//
// Every conversion consumes its value. A value of the wanted kind gives its
// payload; an Error value gives back the error it carries, unchanged; any
// other value fails with CouldNotConvertValue naming the value's kind word and
// the wanted kind. Numbers become machine integers by exact rules. Nothing
// here evaluates an element, except that a 0-dimensional tensor is asked for
// its single element where a number is wanted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

Result<ValueTensor, CompilerError> into_tensor(EvalValue v);
Result<ValueJagged, CompilerError> into_jagged_array(EvalValue v);
Result<std::shared_ptr<const StreamPlan>, CompilerError> into_stream(EvalValue v);
Result<ValueDict, CompilerError> into_dict(EvalValue v);
Result<std::vector<EvalValue>, CompilerError> into_tuple(EvalValue v);
Result<ComparisonValue, CompilerError> into_comparison(EvalValue v);
//! A Constant as a constant term, a Function's term; "arithmetic function" is the wanted kind.
Result<FunctionTerm, CompilerError> into_function_term(EvalValue v);
//! A number: a Constant, the element of a 0-dimensional tensor (converted
//! again), or a Function holding a constant term. No folding is tried.
Result<model::Number, CompilerError> into_operand(EvalValue v);
Result<uint64_t, CompilerError> into_usize(EvalValue v);
Result<uint64_t, CompilerError> into_u64(EvalValue v);
Result<int64_t, CompilerError> into_i64(EvalValue v);

//! An operand of arithmetic as a function term: a Constant, a Function, or the
//! element of a 0-dimensional tensor; "Function" is the wanted kind.
Result<FunctionTerm, CompilerError> into_arithmetic_term(EvalValue v);

//! A natural from a non-negative integer, or from a float that is one exactly.
Result<uint64_t, ast::ConversionError> to_usize(const model::Number& n);
//! As to_usize, but a negative integer is ValueOutOfRange.
Result<uint64_t, ast::ConversionError> to_u64(const model::Number& n);

//! The single element of a 0-dimensional array; nothing for any other rank.
std::optional<EvalValue> into_scalar(ValueTensor array);

}  // namespace tovelin::compiler
