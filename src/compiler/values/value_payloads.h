// compiler/values/value_payloads.h - taking a value apart into the payload an operation needs.
//
// Each function consumes a value. A value of the wanted kind gives its
// payload; an Error value gives back the error it carries, unchanged; any other
// value fails with CouldNotConvertValue naming the value's kind word and the
// wanted kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! CouldNotConvertValue {from, to} as a compiler error with an empty call stack.
CompilerError could_not_convert(std::string from, std::string to);
//! A conversion failure of another layer, wrapped with an empty call stack.
CompilerError conversion_failure(ast::ConversionError error);

//! An error carried as a value.
EvalValue error_value(CompilerError error);
//! The error an Error value carries (a copy: the value shares its box).
CompilerError carried_error(const EvalValue::Error& e);

Result<ValueTensor, CompilerError> take_tensor(EvalValue v);
Result<ValueJagged, CompilerError> take_jagged(EvalValue v);
Result<std::shared_ptr<const StreamPlan>, CompilerError> take_stream(EvalValue v);
Result<ValueDict, CompilerError> take_dict(EvalValue v);
Result<std::vector<EvalValue>, CompilerError> take_tuple(EvalValue v);
Result<LamPayload, CompilerError> take_lambda(EvalValue v);
//! A Constant as a constant term, a Function's term; "arithmetic function" otherwise.
Result<FunctionTerm, CompilerError> take_function_term(EvalValue v);
//! A number: a Constant, a 0-dimensional tensor's element, a constant function term.
Result<model::Number, CompilerError> take_operand(EvalValue v);
//! A natural index: a non-negative integer or an integral, non-negative float.
Result<uint64_t, CompilerError> take_usize(EvalValue v);
//! A signed integer: any integer, or a float equal to one.
Result<int64_t, CompilerError> take_i64(EvalValue v);

//! `Number::to_usize`: the unwrapped conversion error of a number that is no natural.
Result<uint64_t, ast::ConversionError> number_to_usize(const model::Number& n);

}  // namespace tovelin::compiler
