// compiler/values/value_payloads.h - conversion errors, errors carried as values, and lambdas from values.
//
// The conversions of values into payloads, numbers and machine integers are
// in value_conversions.h.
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

//! A lambda's payload; "Lam" is the wanted kind.
Result<LamPayload, CompilerError> take_lambda(EvalValue v);

}  // namespace tovelin::compiler
