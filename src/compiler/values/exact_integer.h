// compiler/values/exact_integer.h - floats that hold a signed 64-bit integer exactly.
#pragma once

#include <cstdint>

#include "ast/conversion_error.h"
#include "common/result.h"

namespace tovelin::compiler {

//! The integer a float equals exactly (converting it back gives the same
//! float); any other float gives CouldNotConvertValue from "floating point
//! number {x}" to "i64".
Result<int64_t, ast::ConversionError> f64_to_i64_exact(double x);

}  // namespace tovelin::compiler
