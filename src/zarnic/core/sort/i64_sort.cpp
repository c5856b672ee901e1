// zarnic/core/sort/i64_sort.cpp - primitives of the i64 sort.
//
// Arithmetic yields no value where the exact result does not fit in 64 bits;
// shift amounts run from 0 to 63. Comparisons come as filters (the unit value
// when they hold, no value otherwise) and as functions into bool.
#include <bit>
#include <string>
#include <typeindex>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/sort/text_ops.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

constexpr int64_t kMin = INT64_MIN;

int64_t num(ExecutionState& s, Value v) { return s.base_values().unwrap<int64_t>(v); }
Out make(ExecutionState& s, int64_t x) { return s.base_values().intern<int64_t>(x); }
Out boolean(bool b) { return Value(b ? 1 : 0); }
Out filter(bool holds) { return holds ? Out(Value(0)) : std::nullopt; }

#define ZARNIC_I64_BINARY(fn, body)                      \
    Out fn(ExecutionState& s, Args args) {               \
        const int64_t a = num(s, args[0]);               \
        const int64_t b = num(s, args[1]);               \
        body                                             \
    }
#define ZARNIC_I64_UNARY(fn, body)         \
    Out fn(ExecutionState& s, Args args) { \
        const int64_t a = num(s, args[0]); \
        body                               \
    }

ZARNIC_I64_BINARY(add, {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::nullopt : make(s, r);
})
ZARNIC_I64_BINARY(sub, {
    int64_t r;
    return __builtin_sub_overflow(a, b, &r) ? std::nullopt : make(s, r);
})
ZARNIC_I64_BINARY(mul, {
    int64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::nullopt : make(s, r);
})
ZARNIC_I64_BINARY(div, { return b == 0 || (a == kMin && b == -1) ? std::nullopt : make(s, a / b); })
ZARNIC_I64_BINARY(rem, { return b == 0 || (a == kMin && b == -1) ? std::nullopt : make(s, a % b); })
ZARNIC_I64_BINARY(bit_and, { return make(s, a & b); })
ZARNIC_I64_BINARY(bit_or, { return make(s, a | b); })
ZARNIC_I64_BINARY(bit_xor, { return make(s, a ^ b); })
ZARNIC_I64_BINARY(shl, {
    if (b < 0 || b >= 64) return std::nullopt;
    return make(s, static_cast<int64_t>(static_cast<uint64_t>(a) << b));
})
ZARNIC_I64_BINARY(shr, {
    if (b < 0 || b >= 64) return std::nullopt;
    return make(s, a >> b);
})
ZARNIC_I64_UNARY(bit_not, { return make(s, ~a); })
ZARNIC_I64_UNARY(log2, {
    if (a <= 0) return std::nullopt;
    return make(s, 63 - std::countl_zero(static_cast<uint64_t>(a)));
})
ZARNIC_I64_UNARY(abs, { return a == kMin ? std::nullopt : make(s, a < 0 ? -a : a); })
ZARNIC_I64_BINARY(lt, { return filter(a < b); })
ZARNIC_I64_BINARY(gt, { return filter(a > b); })
ZARNIC_I64_BINARY(le, { return filter(a <= b); })
ZARNIC_I64_BINARY(ge, { return filter(a >= b); })
ZARNIC_I64_BINARY(bool_eq, { return boolean(a == b); })
ZARNIC_I64_BINARY(bool_lt, { return boolean(a < b); })
ZARNIC_I64_BINARY(bool_gt, { return boolean(a > b); })
ZARNIC_I64_BINARY(bool_le, { return boolean(a <= b); })
ZARNIC_I64_BINARY(bool_ge, { return boolean(a >= b); })
ZARNIC_I64_BINARY(min, { return make(s, a < b ? a : b); })
ZARNIC_I64_BINARY(max, { return make(s, a > b ? a : b); })
ZARNIC_I64_UNARY(to_string, { return s.base_values().intern<std::string>(std::to_string(a)); })

#undef ZARNIC_I64_BINARY
#undef ZARNIC_I64_UNARY

Out count_matches_body(ExecutionState& s, Args args) {
    const BaseValues& bv = s.base_values();
    return make(s, count_matches(bv.unwrap<std::string>(args[0]), bv.unwrap<std::string>(args[1])));
}

const PrimitiveSpec kSpecs[] = {
    {"+", 2, add},          {"-", 2, sub},          {"*", 2, mul},           {"/", 2, div},
    {"%", 2, rem},          {"&", 2, bit_and},      {"|", 2, bit_or},        {"^", 2, bit_xor},
    {"<<", 2, shl},         {">>", 2, shr},         {"not-i64", 1, bit_not}, {"log2", 1, log2},
    {"abs", 1, abs},        {"<", 2, lt},           {">", 2, gt},            {"<=", 2, le},
    {">=", 2, ge},          {"bool-=", 2, bool_eq}, {"bool-<", 2, bool_lt},  {"bool->", 2, bool_gt},
    {"bool-<=", 2, bool_le}, {"bool->=", 2, bool_ge}, {"min", 2, min},       {"max", 2, max},
    {"to-string", 1, to_string}, {"count-matches", 2, count_matches_body},
};

}  // namespace

void register_i64_primitives(EGraph& egraph) {
    const std::type_index i = typeid(int64_t), u = typeid(Unit), b = typeid(bool), str = typeid(std::string);
    for (const PrimitiveSpec& spec : kSpecs) {
        const std::string_view n = spec.name;
        if (n == "count-matches") {
            add_spec_primitive(egraph, spec, {str, str, i});
        } else if (n == "to-string") {
            add_spec_primitive(egraph, spec, {i, str});
        } else if (spec.arity == 1u) {
            add_spec_primitive(egraph, spec, {i, i});
        } else if (n == "<" || n == ">" || n == "<=" || n == ">=") {
            add_spec_primitive(egraph, spec, {i, i, u});
        } else if (n.starts_with("bool-")) {
            add_spec_primitive(egraph, spec, {i, i, b});
        } else {
            add_spec_primitive(egraph, spec, {i, i, i});
        }
    }
}

}  // namespace tovelin::zarnic::core
