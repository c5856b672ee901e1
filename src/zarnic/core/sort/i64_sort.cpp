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
#include "zarnic/core/sort/lifted_primitive.h"
#include "zarnic/core/sort/text_ops.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace i64_sort {
namespace {

using I = int64_t;
using Maybe = std::optional<int64_t>;
using Filter = std::optional<Unit>;

// Defines the integer operations of the i64 sort as plain functions and registers them with the
// e-graph. The kSpecs table names each operation, and lift derives from the same function both a
// body for database Values and a validator for literal terms. register_i64_primitives then walks
// the table and chooses a type signature from the entry's name and arity, so a new entry must also
// land in the right branch there. Functions that can refuse their input return an optional, and an
// empty one becomes no result in both forms.
constexpr int64_t kMin = INT64_MIN;

Filter filter(bool holds) { return holds ? Filter(Unit{}) : std::nullopt; }

Maybe add(I a, I b) {
    int64_t r;
    // The builtin reports overflow instead of wrapping, so INT64_MAX + 1 gives no value and r is
    // read only when it is exact.
    return __builtin_add_overflow(a, b, &r) ? std::nullopt : Maybe(r);
}
Maybe sub(I a, I b) {
    int64_t r;
    return __builtin_sub_overflow(a, b, &r) ? std::nullopt : Maybe(r);
}
Maybe mul(I a, I b) {
    int64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::nullopt : Maybe(r);
}
// Besides a zero divisor, kMin / -1 is refused: the quotient would be 2^63, one more than int64_t
// can hold, and dividing would be undefined.
Maybe div(I a, I b) { return b == 0 || (a == kMin && b == -1) ? std::nullopt : Maybe(a / b); }
// Needs the same guard as div, since C++ leaves a % b undefined whenever a / b does not fit.
Maybe rem(I a, I b) { return b == 0 || (a == kMin && b == -1) ? std::nullopt : Maybe(a % b); }
I bit_and(I a, I b) { return a & b; }
I bit_or(I a, I b) { return a | b; }
I bit_xor(I a, I b) { return a ^ b; }
Maybe shl(I a, I b) {
    if (b < 0 || b >= 64) return std::nullopt;
    // The shift runs on the unsigned copy, so bits pushed past the top are dropped: 1 << 63 gives
    // kMin, and 2 << 63 gives 0.
    return static_cast<int64_t>(static_cast<uint64_t>(a) << b);
}
Maybe shr(I a, I b) {
    if (b < 0 || b >= 64) return std::nullopt;
    // The sign bit is copied in, so this rounds down: -5 >> 1 is -3, while div(-5, 2) is -2.
    return a >> b;
}
I bit_not(I a) { return ~a; }
Maybe log2(I a) {
    if (a <= 0) return std::nullopt;
    // The position of the highest set bit is the logarithm rounded down: 10 has 60 leading zeros,
    // giving 63 - 60 = 3.
    return 63 - std::countl_zero(static_cast<uint64_t>(a));
}
Maybe abs(I a) { return a == kMin ? std::nullopt : Maybe(a < 0 ? -a : a); }
Filter lt(I a, I b) { return filter(a < b); }
Filter gt(I a, I b) { return filter(a > b); }
Filter le(I a, I b) { return filter(a <= b); }
Filter ge(I a, I b) { return filter(a >= b); }
bool bool_eq(I a, I b) { return a == b; }
bool bool_lt(I a, I b) { return a < b; }
bool bool_gt(I a, I b) { return a > b; }
bool bool_le(I a, I b) { return a <= b; }
bool bool_ge(I a, I b) { return a >= b; }
I min(I a, I b) { return a < b ? a : b; }
I max(I a, I b) { return a > b ? a : b; }
std::string to_string(I a) { return std::to_string(a); }
I matches(const std::string& text, const std::string& pattern) { return count_matches(text, pattern); }

using lifted::lift;
const lifted::LiftedSpec kSpecs[] = {
    lift<add>("+"),          lift<sub>("-"),          lift<mul>("*"),           lift<div>("/"),
    lift<rem>("%"),          lift<bit_and>("&"),      lift<bit_or>("|"),        lift<bit_xor>("^"),
    lift<shl>("<<"),         lift<shr>(">>"),         lift<bit_not>("not-i64"), lift<log2>("log2"),
    lift<abs>("abs"),        lift<lt>("<"),           lift<gt>(">"),            lift<le>("<="),
    lift<ge>(">="),          lift<bool_eq>("bool-="), lift<bool_lt>("bool-<"),  lift<bool_gt>("bool->"),
    lift<bool_le>("bool-<="), lift<bool_ge>("bool->="), lift<min>("min"),       lift<max>("max"),
    lift<to_string>("to-string"), lift<matches>("count-matches"),
};

}  // namespace
}  // namespace i64_sort

void register_i64_primitives(EGraph& egraph) {
    const std::type_index i = typeid(int64_t), u = typeid(Unit), b = typeid(bool), str = typeid(std::string);
    for (const lifted::LiftedSpec& entry : i64_sort::kSpecs) {
        const PrimitiveSpec& spec = entry.spec;
        const ValidatorRef validator = make_validator(entry.validator);
        const std::string_view n = spec.name;
        // The two names with string types are tested first; by arity alone count-matches would end
        // up as {i, i, i} and to-string as {i, i}.
        if (n == "count-matches") {
            add_spec_primitive(egraph, spec, {str, str, i}, validator);
        } else if (n == "to-string") {
            add_spec_primitive(egraph, spec, {i, str}, validator);
        } else if (spec.arity == 1u) {
            add_spec_primitive(egraph, spec, {i, i}, validator);
        } else if (n == "<" || n == ">" || n == "<=" || n == ">=") {
            add_spec_primitive(egraph, spec, {i, i, u}, validator);
        } else if (n.starts_with("bool-")) {
            add_spec_primitive(egraph, spec, {i, i, b}, validator);
        } else {
            add_spec_primitive(egraph, spec, {i, i, i}, validator);
        }
    }
}

}  // namespace tovelin::zarnic::core
