// zarnic/relations/finite_float.h - floats with finite operations as a base value.
//
// Interned with plain numeric equality (0.0 and -0.0 are one value, the one
// interned first is kept) and printed as "F64WithFinF64Ops(<float>)".
#pragma once

#include <bit>
#include <string>

#include "common/finite_float.h"
#include "common/float_text.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic {

template <>
struct InternTraits<F64WithFinF64Ops> {
    static uint64_t hash(F64WithFinF64Ops v) { return InternTraits<double>::hash(v.value); }
    static bool eq(F64WithFinF64Ops a, F64WithFinF64Ops b) { return a.value == b.value; }
};

template <>
inline std::string BaseValueTraits<F64WithFinF64Ops>::print(const F64WithFinF64Ops& v) {
    return "F64WithFinF64Ops(" + float_to_debug(v.value) + ")";
}

}  // namespace tovelin::zarnic
