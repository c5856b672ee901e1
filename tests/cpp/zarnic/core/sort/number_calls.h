// Exact numbers written and read as text, for the number sort tests.
#pragma once

#include <string>

#include "primitive_calls.h"
#include "zarnic/relations/number_values.h"

namespace tovelin::zarnic::core::testing {

//! The BigInt Value of decimal text (through the sort's own `from-string`).
inline Value bigint(PrimitiveCalls& p, const std::string& text) {
    auto v = p.call("from-string", {"String", "BigInt"}, {p.val<std::string>(text)});
    if (!v) throw std::runtime_error("not an integer: " + text);
    return *v;
}

//! The BigRat Value of "n" or "n/d".
inline Value bigrat(PrimitiveCalls& p, const std::string& text) {
    const size_t slash = text.find('/');
    const std::string n = text.substr(0, slash), d = slash == std::string::npos ? "1" : text.substr(slash + 1);
    auto v = p.call("bigrat", {"BigInt", "BigInt", "BigRat"}, {bigint(p, n), bigint(p, d)});
    if (!v) throw std::runtime_error("not a fraction: " + text);
    return *v;
}

//! The text of a result: decimal for BigInt, "n/d" for BigRat; "none" for no value.
inline std::string bigint_text(PrimitiveCalls& p, std::optional<Value> v) {
    return v ? p.read<BigInt>(*v).to_string() : "none";
}
inline std::string bigrat_text(PrimitiveCalls& p, std::optional<Value> v) {
    return v ? p.read<BigRat>(*v).to_string() : "none";
}

}  // namespace tovelin::zarnic::core::testing
