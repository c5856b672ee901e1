// zarnic/relations/primitive_names.h - names of the fixed-arity integer primitives.
//
// The same literal is the name a primitive reports, the key under which its
// sort files it in the e-graph's table of primitives, and the name copied into
// its type constraint, so a primitive filed under "not-Z" prints back as "not-Z".
#pragma once

#include <string_view>

namespace tovelin::zarnic::primitive_names {

//! "log2" of the 64-bit integer sort: one i64 argument, i64 result.
inline constexpr std::string_view kLog2 = "log2";
//! "not-Z" of the big-integer sort: one BigInt argument, BigInt result.
inline constexpr std::string_view kNotZ = "not-Z";
//! "bits" of the big-integer sort: one BigInt argument, BigInt result.
inline constexpr std::string_view kBits = "bits";

}  // namespace tovelin::zarnic::primitive_names
