// zarnic/core/sort/rational_sort.cpp - primitives of the Rational sort.
//
// Fractions of two 64-bit integers in lowest terms. Sums, products, quotients
// and powers check every intermediate product and sum, and yield no value when
// one leaves the 64-bit range, even where the reduced result would fit. So do
// results that cannot be represented at all: a zero denominator, the negation
// of -2^63, and `log` or `cbrt` of anything but 1 (only 1 has a defined result).
// Rounding never overflows: its intermediate steps run in 128 bits.
#include <cmath>
#include <numeric>
#include <string_view>
#include <typeindex>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/sort/number_sorts.h"
#include "zarnic/relations/number_values.h"

namespace tovelin::zarnic::core {

namespace rational_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;
using Maybe = std::optional<Rational>;

Rational rat(ExecutionState& s, Value v) { return s.base_values().unwrap<Rational>(v); }
// Passes a missing result straight through, so a failed check anywhere in the arithmetic ends as a
// primitive without a value, and nothing is interned for it.
Out make(ExecutionState& s, const Maybe& q) {
    if (!q) return std::nullopt;
    return s.base_values().intern<Rational>(*q);
}
// A comparison that holds gives Value(0) under the Unit sort; one that fails gives no value at
// all, not a false.
Out filter(bool holds) { return holds ? Out(Value(0)) : std::nullopt; }

// The unsigned negation gives 2^63 for -2^63, where -x would overflow.
uint64_t magnitude(int64_t x) { return x < 0 ? uint64_t(0) - static_cast<uint64_t>(x) : static_cast<uint64_t>(x); }
int64_t gcd(int64_t a, int64_t b) {
    // Below 2^63 for every pair the callers pass: one of them is a nonzero
    // denominator, or both are nonzero and differ.
    return static_cast<int64_t>(std::gcd(magnitude(a), magnitude(b)));
}

//! n/d in lowest terms with a positive denominator; none when d is 0 or the
//! sign change would have to negate -2^63.
Maybe normal(int64_t n, int64_t d) {
    // Tested before the zero numerator, so 0/0 has no value either.
    if (d == 0) return std::nullopt;
    // Zero has the single form 0/1. This test and the next also take out the inputs whose gcd
    // would be 2^63, namely -2^63 paired with 0 or with itself, so g fits int64_t below.
    if (n == 0) return Rational{0, 1};
    if (n == d) return Rational{1, 1};
    const uint64_t g = std::gcd(magnitude(n), magnitude(d));
    if (g > 1) {
        n /= static_cast<int64_t>(g);
        d /= static_cast<int64_t>(g);
    }
    // The sign moves to the numerator: 6/-4 is reduced to 3/-2 and becomes -3/2.
    if (d < 0) {
        // Checked after the reduction, so 2/-2^63 still succeeds as -1/2^62, while 1/-2^63 has no
        // value.
        if (n == INT64_MIN || d == INT64_MIN) return std::nullopt;
        n = -n;
        d = -d;
    }
    return Rational{n, d};
}

//! Whether a * b fits; the product goes to `out`.
bool checked_mul(int64_t a, int64_t b, int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Adds over the least common denominator to keep the products small. For 1/6 + 1/4, g = 2 and l =
// 3 * 4 = 12, the numerators become 2 and 3, and the result is 5/12.
Maybe sum(const Rational& a, const Rational& b, bool subtract) {
    const int64_t g = gcd(a.denom, b.denom);
    int64_t l, x, y, t;
    if (!checked_mul(a.denom / g, b.denom, l)) return std::nullopt;
    // l is a multiple of both denominators, so these divisions leave no remainder.
    if (!checked_mul(l / a.denom, a.numer, x) || !checked_mul(l / b.denom, b.numer, y)) return std::nullopt;
    if (subtract ? __builtin_sub_overflow(x, y, &t) : __builtin_add_overflow(x, y, &t)) return std::nullopt;
    // The sum may still share a factor with l: 1/6 + 1/3 arrives here as 3/6 and leaves as 1/2.
    return normal(t, l);
}

Maybe product(const Rational& a, const Rational& b) {
    // Cancels crosswise before multiplying, so fewer products overflow. For 4/9 * 3/8, g1 = 4 and
    // g2 = 3, which leaves 1 * 1 over 3 * 2, or 1/6.
    const int64_t g1 = gcd(a.numer, b.denom), g2 = gcd(a.denom, b.numer);
    int64_t n, d;
    if (!checked_mul(a.numer / g1, b.numer / g2, n) || !checked_mul(a.denom / g2, b.denom / g1, d)) return std::nullopt;
    return normal(n, d);
}

Maybe quotient(const Rational& a, const Rational& b) {
    if (b.numer == 0) return std::nullopt;
    // From here on both numerators are nonzero, which the gcd of the numerators below depends on.
    if (a.numer == 0) return Rational{0, 1};
    int64_t n, d;
    if (a.denom == b.denom) {
        // Equal denominators cancel without any multiplication: 3/7 divided by 5/7 is 3/5.
        n = a.numer;
        d = b.numer;
    } else if (a.numer == b.numer) {
        // Equal numerators cancel likewise: 5/7 divided by 5/9 is 9/7. This branch also keeps two
        // numerators of -2^63 away from gcd, whose result could not hold 2^63.
        n = b.denom;
        d = a.denom;
    } else {
        const int64_t g1 = gcd(a.numer, b.numer), g2 = gcd(a.denom, b.denom);
        // Multiplies by the reciprocal after cancelling: for 4/9 divided by 2/3, g1 = 2 and g2 =
        // 3, giving n = 2 * 1 and d = 3 * 1.
        if (!checked_mul(a.numer / g1, b.denom / g2, n) || !checked_mul(a.denom / g2, b.numer / g1, d))
            return std::nullopt;
    }
    // A negative divisor leaves d negative here; normal moves the sign to the numerator, or yields
    // nothing if that would negate -2^63.
    return normal(n, d);
}

//! -1, 0 or 1 as a is below, equal to or above b (exact: 128-bit cross products).
int compare(const Rational& a, const Rational& b) {
    // Cross multiplication keeps the order because denominators are positive. Each product is at
    // most 2^126 in magnitude, so neither can overflow.
    const __int128 l = static_cast<__int128>(a.numer) * b.denom, r = static_cast<__int128>(b.numer) * a.denom;
    return l < r ? -1 : (l > r ? 1 : 0);
}

// e must be at least 1: with 0 the first loop would not end, and pow returns before calling for 0
// or less. For e = 12, two squarings give base^4 with e = 3; the second loop then squares to
// base^8 and multiplies it in, giving base^12.
Maybe power(Rational base, int64_t e) {
    // Repeated squaring; every product is checked.
    while (e % 2 == 0) {
        Maybe sq = product(base, base);
        if (!sq) return std::nullopt;
        base = *sq;
        e /= 2;
    }
    if (e == 1) return base;
    Rational acc = base;
    while (e > 1) {
        e /= 2;
        Maybe sq = product(base, base);
        if (!sq) return std::nullopt;
        // The last round always has e = 1 and uses its square, so no surplus squaring can overflow
        // and lose a result that would fit.
        base = *sq;
        if (e % 2 == 1) {
            Maybe next = product(acc, base);
            if (!next) return std::nullopt;
            acc = *next;
        }
    }
    return acc;
}

uint64_t isqrt(uint64_t x) {
    // The cast to double rounds above 2^53, so the root is only an estimate; the two loops move it
    // to the exact floor. Limiting r to UINT32_MAX before squaring keeps r * r within 64 bits.
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(x)));
    while (r > 0 && (r > UINT32_MAX || r * r > x)) --r;
    while (r < UINT32_MAX && (r + 1) * (r + 1) <= x) ++r;
    return r;
}

// The body is variadic because the preprocessor splits arguments at commas inside braces, as in
// Rational{0, 1}. It sees a and b decoded and can still return one of the original args.
#define ZARNIC_RATIONAL_BINARY(fn, ...)      \
    Out fn(ExecutionState& s, Args args) {    \
        const Rational a = rat(s, args[0]);   \
        const Rational b = rat(s, args[1]);   \
        __VA_ARGS__                                  \
    }
#define ZARNIC_RATIONAL_UNARY(fn, ...)       \
    Out fn(ExecutionState& s, Args args) {    \
        const Rational a = rat(s, args[0]);   \
        __VA_ARGS__                                  \
    }

// On equal arguments min returns the first and max the second. Among the rounding functions,
// division truncates toward zero, so floor and ceil adjust the numerator on one side of zero: for
// -7/2, floor computes (-7 - 2 + 1) / 2 = -4 and ceil computes -7 / 2 = -3. round takes halves
// away from zero, so it gives -4 here and 4 for 7/2.
ZARNIC_RATIONAL_BINARY(add, { return make(s, sum(a, b, false)); })
ZARNIC_RATIONAL_BINARY(sub, { return make(s, sum(a, b, true)); })
ZARNIC_RATIONAL_BINARY(mul, { return make(s, product(a, b)); })
ZARNIC_RATIONAL_BINARY(div, { return make(s, quotient(a, b)); })
ZARNIC_RATIONAL_BINARY(min, { return compare(b, a) < 0 ? args[1] : args[0]; })
ZARNIC_RATIONAL_BINARY(max, { return compare(b, a) < 0 ? args[0] : args[1]; })
ZARNIC_RATIONAL_BINARY(lt, { return filter(compare(a, b) < 0); })
ZARNIC_RATIONAL_BINARY(gt, { return filter(compare(a, b) > 0); })
ZARNIC_RATIONAL_BINARY(le, { return filter(compare(a, b) <= 0); })
ZARNIC_RATIONAL_BINARY(ge, { return filter(compare(a, b) >= 0); })
ZARNIC_RATIONAL_UNARY(neg, {
    if (a.numer == INT64_MIN) return std::nullopt;
    return make(s, Rational{-a.numer, a.denom});
})
ZARNIC_RATIONAL_UNARY(abs, {
    if (a.numer >= 0) return args[0];
    if (a.numer == INT64_MIN) return std::nullopt;
    return make(s, Rational{-a.numer, a.denom});
})
ZARNIC_RATIONAL_UNARY(floor, {
    if (a.denom == 1) return args[0];
    const __int128 n = a.numer, d = a.denom;
    return make(s, Rational{static_cast<int64_t>(a.numer < 0 ? (n - d + 1) / d : n / d), 1});
})
ZARNIC_RATIONAL_UNARY(ceil, {
    if (a.denom == 1) return args[0];
    const __int128 n = a.numer, d = a.denom;
    return make(s, Rational{static_cast<int64_t>(a.numer < 0 ? n / d : (n + d - 1) / d), 1});
})
ZARNIC_RATIONAL_UNARY(round, {
    if (a.denom == 1) return args[0];
    // With d >= 2 the truncation lies within +-2^62, so t +- 1 cannot overflow.
    int64_t t = a.numer / a.denom;
    const uint64_t twice_rest = 2 * magnitude(a.numer % a.denom);
    if (twice_rest >= static_cast<uint64_t>(a.denom)) t += a.numer >= 0 ? 1 : -1;
    return make(s, Rational{t, 1});
})
ZARNIC_RATIONAL_UNARY(numer, { return s.base_values().intern<int64_t>(a.numer); })
ZARNIC_RATIONAL_UNARY(denom, { return s.base_values().intern<int64_t>(a.denom); })
ZARNIC_RATIONAL_UNARY(to_f64, { return s.base_values().intern<double>(rational_to_double(a.numer, a.denom)); })
ZARNIC_RATIONAL_BINARY(pow, {
    if (a.numer == 0) {
        // Zero to the power zero has no value, though any other base to the power zero is 1.
        if (b.numer <= 0) return std::nullopt;
        // Holds for fractional exponents too, as the exponent is not truncated yet: 0 to the 1/2
        // is 0, while 4 to the 1/2 becomes 4 to the 0, which is 1.
        return make(s, Rational{0, 1});
    }
    if (b.numer == 0) return make(s, Rational{1, 1});
    // The exponent's fractional part is dropped.
    const int64_t e = b.numer / b.denom;
    if (e < 0) return std::nullopt;
    if (e == 0) return make(s, Rational{1, 1});
    return make(s, power(a, e));
})
ZARNIC_RATIONAL_UNARY(log, {
    if (a.numer != a.denom) return std::nullopt;
    return make(s, Rational{0, 1});
})
ZARNIC_RATIONAL_UNARY(cbrt, {
    if (a.numer != a.denom) return std::nullopt;
    return args[0];
})
ZARNIC_RATIONAL_UNARY(sqrt, {
    if (a.numer <= 0) return std::nullopt;
    const uint64_t n = static_cast<uint64_t>(a.numer), d = static_cast<uint64_t>(a.denom);
    const uint64_t sn = isqrt(n), sd = isqrt(d);
    if (sn * sn != n || sd * sd != d) return std::nullopt;
    return make(s, normal(static_cast<int64_t>(sn), static_cast<int64_t>(sd)));
})
#undef ZARNIC_RATIONAL_BINARY
#undef ZARNIC_RATIONAL_UNARY

Out construct(ExecutionState& s, Args args) {
    const BaseValues& values = s.base_values();
    // Going through normal gives equal fractions the same stored form: (rational 2 -4) and
    // (rational -1 2) both become -1/2.
    return make(s, normal(values.unwrap<int64_t>(args[0]), values.unwrap<int64_t>(args[1])));
}

// Name, argument count and function. register_rational_primitives derives the signature from the
// first two, so a new entry that takes or returns anything but a Rational needs its own branch
// there.
const PrimitiveSpec kSpecs[] = {
    {"+", 2, add},         {"-", 2, sub},         {"*", 2, mul},          {"/", 2, div},
    {"min", 2, min},       {"max", 2, max},       {"neg", 1, neg},        {"abs", 1, abs},
    {"floor", 1, floor},   {"ceil", 1, ceil},     {"round", 1, round},    {"rational", 2, construct},
    {"numer", 1, numer},   {"denom", 1, denom},   {"to-f64", 1, to_f64},  {"pow", 2, pow},
    {"log", 1, log},       {"sqrt", 1, sqrt},     {"cbrt", 1, cbrt},      {"<", 2, lt},
    {">", 2, gt},          {"<=", 2, le},         {">=", 2, ge},
};

}  // namespace
}  // namespace rational_sort

void register_rational_primitives(EGraph& egraph) {
    const std::type_index q = typeid(Rational), i = typeid(int64_t), f = typeid(double), u = typeid(Unit);
    // The tests run from special to general: numer, denom and to-f64 also have arity 1, and the
    // comparisons arity 2, so they must be matched before the branches that assume Rational
    // results.
    for (const PrimitiveSpec& spec : rational_sort::kSpecs) {
        const std::string_view n = spec.name;
        if (n == "rational") {
            add_spec_primitive(egraph, spec, {i, i, q});
        } else if (n == "numer" || n == "denom") {
            add_spec_primitive(egraph, spec, {q, i});
        } else if (n == "to-f64") {
            add_spec_primitive(egraph, spec, {q, f});
        } else if (spec.arity == 1u) {
            add_spec_primitive(egraph, spec, {q, q});
        } else if (n == "<" || n == ">" || n == "<=" || n == ">=") {
            // The Unit result matches filter, which returns Value(0) or nothing.
            add_spec_primitive(egraph, spec, {q, q, u});
        } else {
            add_spec_primitive(egraph, spec, {q, q, q});
        }
    }
}

}  // namespace tovelin::zarnic::core
