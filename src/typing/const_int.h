// typing/const_int.h - the value of a constant integer expression.
#pragma once

#include <cstdint>
#include <optional>

#include "typing/typed.h"

namespace tovelin::typing {

//! The value of an expression built only from integer literals, ascriptions,
//! negation, absolute value and the binary numeric operators; nothing for any
//! other expression and for any arithmetic that overflows 64 bits. The
//! operators' types are not consulted. Walks with an explicit stack.
std::optional<int64_t> const_int_value(const TExpr& e);
inline std::optional<int64_t> const_int_value(const TExprBox& e) { return const_int_value(e->inner); }

//! `base` raised to `exponent` by repeated squaring, or nothing for a negative
//! exponent or on overflow. The whole 64-bit exponent counts.
std::optional<int64_t> checked_pow(int64_t base, int64_t exponent);

}  // namespace tovelin::typing
