// zarnic/core/sort/bigint_sort.cpp - primitives of the BigInt sort.
//
// Exact integer arithmetic with truncating division, two's-complement bitwise
// operations, shifts by 0 to 2^32 - 1 bits (right shifts round toward negative
// infinity), comparisons as filters and as booleans, and decimal text. A result
// beyond the size cap of big numbers yields no value.
#include <string>
#include <string_view>
#include <typeindex>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/sort/number_sorts.h"
#include "zarnic/relations/gmp_view.h"

namespace tovelin::zarnic::core {

namespace bigint_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;
using gmp::Int;
using gmp::IntView;

// Registers the BigInt primitives and runs each one on interned values: an operation unwraps its
// arguments, computes in 64 bits or through GMP, and interns the result. GMP results pass through
// `make`, which enforces the size cap, while results known to fit an i64 go through `make_small`.
// An empty optional is how a function reports "no value", be it a failed filter, a zero divisor, a
// refused shift amount, unreadable text or a result past the cap. `kSpecs` ties names and arities
// to functions, and `register_bigint_primitives` derives each signature from those two fields, so
// table and branches must change together.
constexpr int64_t kMaxShift = 4294967295;

BigInt big(ExecutionState& s, Value v) { return s.base_values().unwrap<BigInt>(v); }

// The last gate for GMP results: a bit length equal to the cap still passes, one more bit gives no
// value. It runs after the computation, so operations that could build a huge number also test the
// size beforehand.
Out make(ExecutionState& s, mpz_srcptr z) {
    if (gmp::bit_length(z) > kMaxBigNumberBits) return std::nullopt;
    return s.base_values().intern<BigInt>(gmp::to_bigint(z));
}

//! The value as an i64 when it fits (magnitudes below 2^63), for the paths that
//! need no GMP result and so allocate nothing.
std::optional<int64_t> small(const BigInt& v) {
    auto limbs = v.limbs();
    if (limbs.empty()) return 0;
    // One limb above INT64_MAX is refused whatever the sign, so -2^63 does not count as small
    // although an i64 could hold it. This keeps the negation below free of overflow.
    if (limbs.size() > 1 || limbs[0] > uint64_t(INT64_MAX)) return std::nullopt;
    const auto m = static_cast<int64_t>(limbs[0]);
    return v.is_negative() ? -m : m;
}

// Skips the cap test of `make`, so it is for results already computed in 64 bits.
Out make_small(ExecutionState& s, int64_t v) { return s.base_values().intern<BigInt>(BigInt(v)); }

Out boolean(bool b) { return Value(b ? 1 : 0); }
// A filter that holds returns the unit value, stored inline as 0; one that fails returns nothing.
// This differs from `boolean`, where 0 is a real result meaning false.
Out filter(bool holds) { return holds ? Out(Value(0)) : std::nullopt; }

// The body is variadic because commas inside braces still split macro arguments, as in `x =
// small(a_value), y = small(b_value)`; `__VA_ARGS__` joins the pieces again. The BigInt locals are
// declared before the views, so they outlive them.
#define ZARNIC_BIGINT_BINARY(fn, ...)                   \
    Out fn(ExecutionState& s, Args args) {               \
        const BigInt a_value = big(s, args[0]);          \
        const BigInt b_value = big(s, args[1]);          \
        const IntView a(a_value), b(b_value);            \
        __VA_ARGS__                                             \
    }
#define ZARNIC_BIGINT_GMP2(fn, gmp_fn)   \
    ZARNIC_BIGINT_BINARY(fn, {           \
        Int r;                           \
        gmp_fn(r, a, b);                 \
        return make(s, r);               \
    })
// `mpz_cmp` promises only the sign of its result, not -1, 0 or 1, so the tests passed in must
// compare with 0.
#define ZARNIC_BIGINT_COMPARE(fn, test) ZARNIC_BIGINT_BINARY(fn, { return test(mpz_cmp(a, b)); })

// Sums, differences and products of i64-sized operands whose result fits
// take the 64-bit path.
#define ZARNIC_BIGINT_ARITH(fn, builtin, gmp_fn)                             \
    ZARNIC_BIGINT_BINARY(fn, {                                               \
        const std::optional<int64_t> x = small(a_value), y = small(b_value); \
        int64_t r64;                                                         \
        if (x && y && !builtin(*x, *y, &r64)) return make_small(s, r64);     \
        Int r;                                                               \
        gmp_fn(r, a, b);                                                     \
        return make(s, r);                                                   \
    })

// With 2^63 - 1 and 1 both operands are small, but the builtin reports overflow, so `mpz_add`
// produces 2^63 instead. With 2 and 3 the result 5 never reaches GMP.
ZARNIC_BIGINT_ARITH(add, __builtin_add_overflow, mpz_add)
ZARNIC_BIGINT_ARITH(sub, __builtin_sub_overflow, mpz_sub)
ZARNIC_BIGINT_BINARY(mul, {
    {
        const std::optional<int64_t> x = small(a_value), y = small(b_value);
        int64_t r64;
        if (x && y && !__builtin_mul_overflow(*x, *y, &r64)) return make_small(s, r64);
    }
    const uint64_t ba = gmp::bit_length(a);
    const uint64_t bb = gmp::bit_length(b);
    // A product of nonzero factors has at least ba + bb - 1 bits.
    if (ba != 0 && bb != 0 && ba + bb - 1 > kMaxBigNumberBits) return std::nullopt;
    Int r;
    mpz_mul(r, a, b);
    return make(s, r);
})
ZARNIC_BIGINT_BINARY(div, {
    if (gmp::sign(b) == 0) return std::nullopt;
    // |a| < 2^63 keeps the quotient in range (-2^63 / -1 is not taken here).
    if (auto x = small(a_value), y = small(b_value); x && y) return make_small(s, *x / *y);
    Int r;
    mpz_tdiv_q(r, a, b);
    return make(s, r);
})
ZARNIC_BIGINT_BINARY(rem, {
    if (gmp::sign(b) == 0) return std::nullopt;
    if (auto x = small(a_value), y = small(b_value); x && y) return make_small(s, *x % *y);
    Int r;
    mpz_tdiv_r(r, a, b);
    return make(s, r);
})
ZARNIC_BIGINT_GMP2(bit_and, mpz_and)
ZARNIC_BIGINT_GMP2(bit_or, mpz_ior)
ZARNIC_BIGINT_GMP2(bit_xor, mpz_xor)
ZARNIC_BIGINT_COMPARE(lt, [](int c) { return filter(c < 0); })
ZARNIC_BIGINT_COMPARE(gt, [](int c) { return filter(c > 0); })
ZARNIC_BIGINT_COMPARE(le, [](int c) { return filter(c <= 0); })
ZARNIC_BIGINT_COMPARE(ge, [](int c) { return filter(c >= 0); })
ZARNIC_BIGINT_COMPARE(bool_eq, [](int c) { return boolean(c == 0); })
ZARNIC_BIGINT_COMPARE(bool_lt, [](int c) { return boolean(c < 0); })
ZARNIC_BIGINT_COMPARE(bool_gt, [](int c) { return boolean(c > 0); })
ZARNIC_BIGINT_COMPARE(bool_le, [](int c) { return boolean(c <= 0); })
ZARNIC_BIGINT_COMPARE(bool_ge, [](int c) { return boolean(c >= 0); })
// Equal arguments are one integer and one Value: either may be returned.
ZARNIC_BIGINT_BINARY(min, { return mpz_cmp(b, a) < 0 ? args[1] : args[0]; })
ZARNIC_BIGINT_BINARY(max, { return mpz_cmp(b, a) > 0 ? args[1] : args[0]; })

#undef ZARNIC_BIGINT_BINARY
#undef ZARNIC_BIGINT_GMP2
#undef ZARNIC_BIGINT_COMPARE
#undef ZARNIC_BIGINT_ARITH

Out from_i64(ExecutionState& s, Args args) {
    return s.base_values().intern<BigInt>(BigInt(s.base_values().unwrap<int64_t>(args[0])));
}

// Shared by both directions; the amount is an i64, not a BigInt. A negative amount is refused
// rather than read as a shift the other way.
Out shift(ExecutionState& s, Args args, bool left) {
    const int64_t n = s.base_values().unwrap<int64_t>(args[1]);
    if (n < 0 || n > kMaxShift) return std::nullopt;
    const BigInt a_value = big(s, args[0]);
    const IntView a(a_value);
    // Nothing changes, so the argument's own Value is returned without interning. Handling zero
    // here also lets 0 shifted left by a huge amount stay 0 instead of failing the size test
    // below.
    if (n == 0 || gmp::sign(a) == 0) return args[0];
    // A left shift by n adds exactly n bits to a nonzero number, so an oversized result is refused
    // before GMP allocates it.
    if (left && gmp::bit_length(a) + static_cast<uint64_t>(n) > kMaxBigNumberBits) return std::nullopt;
    Int r;
    if (left) {
        mpz_mul_2exp(r, a, static_cast<mp_bitcnt_t>(n));
    } else {
        // Floor division makes -5 >> 1 equal -3, as an arithmetic shift does; truncation would
        // give -2.
        mpz_fdiv_q_2exp(r, a, static_cast<mp_bitcnt_t>(n));
    }
    return make(s, r);
}

Out shl(ExecutionState& s, Args args) { return shift(s, args, true); }
Out shr(ExecutionState& s, Args args) { return shift(s, args, false); }

Out bit_not(ExecutionState& s, Args args) {
    const BigInt a = big(s, args[0]);
    Int r;
    // The complement is -a - 1, so 5 becomes -6 and -1 becomes 0.
    mpz_com(r, IntView(a));
    return make(s, r);
}

Out bits(ExecutionState& s, Args args) {
    const BigInt a = big(s, args[0]);
    return s.base_values().intern<BigInt>(BigInt(static_cast<int64_t>(gmp::bit_length(IntView(a)))));
}

Out to_string(ExecutionState& s, Args args) {
    return s.base_values().intern<std::string>(big(s, args[0]).to_string());
}

// Accepts an optional sign, then decimal digits with underscores between or after them: "-1_000"
// gives -1000. Empty text, a lone sign, a doubled sign, an underscore before the first digit or
// any other character gives no value.
Out from_string(ExecutionState& s, Args args) {
    const std::string text = s.base_values().unwrap<std::string>(args[0]);
    std::string_view digits = text;
    bool negative = false;
    if (digits.starts_with('-')) {
        negative = true;
        digits.remove_prefix(1);
        // Restoring the full text puts '-' back in front, where the digit loop rejects it.
        // Otherwise the next step would strip the '+' and read "-+5" as -5.
        if (digits.starts_with('+')) digits = text;  // "-+..." is refused below
    }
    // One '+' is dropped, but not when another follows: "++5" keeps its signs and fails in the
    // digit loop.
    if (digits.starts_with('+') && (digits.size() < 2 || digits[1] != '+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '_') return std::nullopt;
    std::string clean;
    clean.reserve(digits.size() + 1);
    for (char c : digits) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return std::nullopt;
        // Leading zeros must not count in the size estimate below, which assumes that the first
        // kept digit is significant. "007" keeps "7", while "100" keeps all its digits.
        if (clean.empty() && c == '0') continue;  // leading zeros
        clean.push_back(c);
    }
    // Only zeros were read, as in "0", "-0" or "0_0"; all of them give the same zero, without a
    // sign.
    if (clean.empty()) return s.base_values().intern<BigInt>(BigInt());
    // n significant digits need more than (n - 1) * log2(10) bits.
    if (static_cast<double>(clean.size() - 1) * 3.3219280948873622 > static_cast<double>(kMaxBigNumberBits))
        return std::nullopt;
    // The sign goes in last because the loop and the estimate both rely on `clean` holding digits
    // alone.
    if (negative) clean.insert(clean.begin(), '-');
    Int r;
    // The text is now an optional '-' and at least one digit, so the parse cannot fail and its
    // status is not read. The estimate lets some oversized numbers through, and `make` stops
    // those.
    mpz_set_str(r, clean.c_str(), 10);
    return make(s, r);
}

const PrimitiveSpec kSpecs[] = {
    {"bigint", 1, from_i64},   {"+", 2, add},           {"-", 2, sub},           {"*", 2, mul},
    {"/", 2, div},             {"%", 2, rem},           {"&", 2, bit_and},       {"|", 2, bit_or},
    {"^", 2, bit_xor},         {"<<", 2, shl},          {">>", 2, shr},          {"not-Z", 1, bit_not},
    {"bits", 1, bits},         {"<", 2, lt},            {">", 2, gt},            {"<=", 2, le},
    {">=", 2, ge},             {"bool-=", 2, bool_eq},  {"bool-<", 2, bool_lt},  {"bool->", 2, bool_gt},
    {"bool-<=", 2, bool_le},   {"bool->=", 2, bool_ge}, {"min", 2, min},         {"max", 2, max},
    {"to-string", 1, to_string}, {"from-string", 1, from_string},
};

}  // namespace
}  // namespace bigint_sort

// Signatures list the argument types and then the result.
void register_bigint_primitives(EGraph& egraph) {
    const std::type_index z = typeid(BigInt), i = typeid(int64_t), str = typeid(std::string), b = typeid(bool),
                          u = typeid(Unit);
    for (const PrimitiveSpec& spec : bigint_sort::kSpecs) {
        const std::string_view n = spec.name;
        // The one-argument names with mixed types must be matched before the arity test, which
        // would otherwise type them as BigInt to BigInt.
        if (n == "bigint") {
            add_spec_primitive(egraph, spec, {i, z});
        } else if (n == "<<" || n == ">>") {
            add_spec_primitive(egraph, spec, {z, i, z});
        } else if (n == "to-string") {
            add_spec_primitive(egraph, spec, {z, str});
        } else if (n == "from-string") {
            add_spec_primitive(egraph, spec, {str, z});
        } else if (spec.arity == 1u) {
            // Reached by "not-Z" and "bits".
            add_spec_primitive(egraph, spec, {z, z});
        } else if (n == "<" || n == ">" || n == "<=" || n == ">=") {
            add_spec_primitive(egraph, spec, {z, z, u});
        } else if (n.starts_with("bool-")) {
            add_spec_primitive(egraph, spec, {z, z, b});
        } else {
            // The default is two BigInts to a BigInt; a new primitive of another shape needs its
            // own branch above.
            add_spec_primitive(egraph, spec, {z, z, z});
        }
    }
}

}  // namespace tovelin::zarnic::core
