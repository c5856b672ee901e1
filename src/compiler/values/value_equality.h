// compiler/values/value_equality.h - equality and hashing of evaluated values.
//
// Two values are equal when they are of the same kind and their payloads are
// equal: numbers by numeric value (the integer 1 equals the float 1.0), lists
// and containers element by element. Lambdas, streams and neutral terms are
// equal only to themselves (the same shared object); errors equal nothing.
// The hash agrees with the equality, so values can key hash sets (the distinct
// elements of a stream, set operations on streams).
#pragma once

#include <cstddef>

#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

bool values_equal(const EvalValue& a, const EvalValue& b);
size_t value_hash(const EvalValue& v);

struct ValueHash {
    size_t operator()(const EvalValue& v) const { return value_hash(v); }
};
struct ValueEq {
    bool operator()(const EvalValue& a, const EvalValue& b) const { return values_equal(a, b); }
};

}  // namespace tovelin::compiler
