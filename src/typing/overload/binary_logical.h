// typing/overload/binary_logical.h - the overloads of "&&", "||", "^" and "diff".
#pragma once

#include <optional>
#include <utility>

#include "typing/typed.h"

namespace tovelin::typing::overload {

//! The instance of a logical operator over two operand types, matched as they
//! come: two booleans give a boolean; two streams give the stream of the meet
//! (`And`, `Diff`) or the join (`Or`, `Xor`) of their elements. None when the
//! pair has no instance or the elements have no meet or join.
std::optional<std::pair<TType, ast::BinaryLogicalDict>> binary_logical_instance(const TType& lhs, const TType& rhs,
                                                                                ast::BinaryLogicalOp op);

}  // namespace tovelin::typing::overload
