// ast/constraint_sense.h - the sense of a constraint.
#pragma once

#include <cstdint>

namespace tovelin::ast {

enum class ConstraintSense : uint8_t { Equal, LessThanEq, GreaterThanEq };

}  // namespace tovelin::ast
