// compiler/values/number_ops.h - arithmetic and comparison of the evaluator's scalars.
//
// A Number is a signed 64-bit integer or a double that is never NaN. Integer
// Add, Sub, Mul, Pow, Neg and Abs are exact and fall back to floating point on overflow;
// Div always divides in floating point; an operation whose floating result
// would be NaN gives no number, and the caller keeps the operation unfolded.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "ast/operators.h"
#include "model/containers/number.h"

namespace tovelin::compiler {

using model::Number;

//! "integer" or "float".
const char* number_type_name(const Number& n);

std::optional<Number> apply_binary(ast::BinaryNumericOp op, const Number& a, const Number& b);
//! No number for Ceil and Floor of a float whose rounded value lies outside the
//! signed 64-bit range: the caller reports it (see rounded_integer).
std::optional<Number> apply_unary(ast::UnaryNumericOp op, const Number& a);

//! `x` rounded up (Ceil) or down (Floor, any other operator) as an integer; nothing
//! when the rounded value is not a number or lies outside the signed 64-bit range.
std::optional<int64_t> rounded_integer(ast::UnaryNumericOp op, double x);

//! The order of numbers used by comparisons: integers by value, floats by
//! their IEEE order, an integer and a float through the nearest double of the
//! integer with the same IEEE order, so that 0 and -0.0 are equal whichever
//! side holds the float. Unordered when a NaN takes part.
std::partial_ordering number_cmp(const Number& a, const Number& b);

//! `op` applied to two numbers: Eql and Neq by numeric equality, the others by number_cmp.
bool compare_numbers(ast::ComparisonOp op, const Number& a, const Number& b);

}  // namespace tovelin::compiler
