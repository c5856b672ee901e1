// zarnic/core/sort/bigrat_sort.cpp - primitives of the BigRat sort.
//
// Exact fractions of big integers, always in lowest terms with a positive
// denominator: arithmetic, exact comparisons, rounding (halves away from zero),
// the correctly rounded conversion to double, integer powers and exact square
// roots. A result whose numerator or denominator passes the size cap of big
// numbers yields no value; so do `log` and `cbrt` of anything but 1.
#include <cmath>
#include <string_view>
#include <typeindex>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/sort/number_sorts.h"
#include "zarnic/relations/gmp_view.h"

namespace tovelin::zarnic::core {

namespace bigrat_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;
using gmp::Int;
using gmp::IntView;
using gmp::Rat;
using gmp::RatView;

BigRat rat(ExecutionState& s, Value v) { return s.base_values().unwrap<BigRat>(v); }

Out make(ExecutionState& s, mpq_srcptr q) {
    if (gmp::bit_length(gmp::numer(q)) > kMaxBigNumberBits || gmp::bit_length(gmp::denom(q)) > kMaxBigNumberBits)
        return std::nullopt;
    return s.base_values().intern<BigRat>(gmp::to_bigrat(q));
}

//! The integer `z` as a fraction.
Out make_integer(ExecutionState& s, mpz_srcptr z) {
    if (gmp::bit_length(z) > kMaxBigNumberBits) return std::nullopt;
    return s.base_values().intern<BigRat>(BigRat{gmp::to_bigint(z), BigInt(1)});
}

Out filter(bool holds) { return holds ? Out(Value(0)) : std::nullopt; }

bool is_one(mpq_srcptr q) { return mpz_cmp(gmp::numer(q), gmp::denom(q)) == 0; }

#define ZARNIC_BIGRAT_BINARY(fn, ...)          \
    Out fn(ExecutionState& s, Args args) {      \
        const BigRat a_value = rat(s, args[0]); \
        const BigRat b_value = rat(s, args[1]); \
        const RatView a(a_value), b(b_value);   \
        __VA_ARGS__                                    \
    }
#define ZARNIC_BIGRAT_UNARY(fn, ...)           \
    Out fn(ExecutionState& s, Args args) {      \
        const BigRat a_value = rat(s, args[0]); \
        const RatView a(a_value);               \
        __VA_ARGS__                                    \
    }

ZARNIC_BIGRAT_BINARY(add, {
    Rat r;
    mpq_add(r, a, b);
    return make(s, r);
})
ZARNIC_BIGRAT_BINARY(sub, {
    Rat r;
    mpq_sub(r, a, b);
    return make(s, r);
})
ZARNIC_BIGRAT_BINARY(mul, {
    Rat r;
    mpq_mul(r, a, b);
    return make(s, r);
})
ZARNIC_BIGRAT_BINARY(div, {
    if (gmp::sign(b) == 0) return std::nullopt;
    Rat r;
    mpq_div(r, a, b);
    return make(s, r);
})
// Equal arguments are one number and one Value: either may be returned.
ZARNIC_BIGRAT_BINARY(min, { return mpq_cmp(b, a) < 0 ? args[1] : args[0]; })
ZARNIC_BIGRAT_BINARY(max, { return mpq_cmp(b, a) > 0 ? args[1] : args[0]; })
ZARNIC_BIGRAT_BINARY(lt, { return filter(mpq_cmp(a, b) < 0); })
ZARNIC_BIGRAT_BINARY(gt, { return filter(mpq_cmp(a, b) > 0); })
ZARNIC_BIGRAT_BINARY(le, { return filter(mpq_cmp(a, b) <= 0); })
ZARNIC_BIGRAT_BINARY(ge, { return filter(mpq_cmp(a, b) >= 0); })
ZARNIC_BIGRAT_UNARY(neg, {
    if (gmp::sign(a) == 0) return args[0];
    Rat r;
    mpq_neg(r, a);
    return make(s, r);
})
ZARNIC_BIGRAT_UNARY(abs, {
    if (gmp::sign(a) >= 0) return args[0];
    Rat r;
    mpq_neg(r, a);
    return make(s, r);
})
ZARNIC_BIGRAT_UNARY(floor, {
    Int r;
    mpz_fdiv_q(r, gmp::numer(a), gmp::denom(a));
    return make_integer(s, r);
})
ZARNIC_BIGRAT_UNARY(ceil, {
    Int r;
    mpz_cdiv_q(r, gmp::numer(a), gmp::denom(a));
    return make_integer(s, r);
})
ZARNIC_BIGRAT_UNARY(round, {
    // t = n div d, r = |n rem d|; the fraction is at least a half when 2r >= d
    // (an odd denominator has no exact half), and then t moves away from zero.
    Int t, r;
    mpz_tdiv_qr(t, r, gmp::numer(a), gmp::denom(a));
    mpz_abs(r, r);
    mpz_mul_2exp(r, r, 1);
    if (mpz_cmp(r, gmp::denom(a)) >= 0) {
        if (gmp::sign(a) >= 0) {
            mpz_add_ui(t, t, 1);
        } else {
            mpz_sub_ui(t, t, 1);
        }
    }
    return make_integer(s, t);
})
ZARNIC_BIGRAT_UNARY(numer, { return s.base_values().intern<BigInt>(a_value.numer); })
ZARNIC_BIGRAT_UNARY(denom, { return s.base_values().intern<BigInt>(a_value.denom); })
ZARNIC_BIGRAT_UNARY(to_f64, {
    mpz_srcptr n = gmp::numer(a);
    mpz_srcptr d = gmp::denom(a);
    if (gmp::sign(n) == 0) return s.base_values().intern<double>(0.0);
    const uint64_t bn = gmp::bit_length(n), bd = gmp::bit_length(d);
    if (bn <= 53 && bd <= 53) return s.base_values().intern<double>(mpz_get_d(n) / mpz_get_d(d));
    // Scale so that the quotient of the magnitudes has 62 or 63 bits; the
    // remainder is the sticky bit.
    const int64_t k = 62 - (static_cast<int64_t>(bn) - static_cast<int64_t>(bd));
    Int num, den, q, r;
    mpz_abs(num, n);
    mpz_set(den, d);
    if (k >= 0) {
        mpz_mul_2exp(num, num, static_cast<mp_bitcnt_t>(k));
    } else {
        mpz_mul_2exp(den, den, static_cast<mp_bitcnt_t>(-k));
    }
    mpz_tdiv_qr(q, r, num, den);
    const double x = nearest_double(gmp::sign(n) < 0, mpz_get_ui(q), gmp::sign(r) != 0, -k);
    return s.base_values().intern<double>(x);
})
ZARNIC_BIGRAT_UNARY(to_i64, {
    if (mpz_cmp_ui(gmp::denom(a), 1) != 0 || !mpz_fits_slong_p(gmp::numer(a))) return std::nullopt;
    return s.base_values().intern<int64_t>(static_cast<int64_t>(mpz_get_si(gmp::numer(a))));
})
ZARNIC_BIGRAT_UNARY(log, {
    if (!is_one(a)) return std::nullopt;
    return s.base_values().intern<BigRat>(BigRat{});
})
ZARNIC_BIGRAT_UNARY(cbrt, {
    if (!is_one(a)) return std::nullopt;
    return args[0];
})
ZARNIC_BIGRAT_UNARY(sqrt, {
    mpz_srcptr n = gmp::numer(a);
    mpz_srcptr d = gmp::denom(a);
    if (gmp::sign(n) <= 0 || !mpz_perfect_square_p(n) || !mpz_perfect_square_p(d)) return std::nullopt;
    // Roots of coprime squares are coprime: the fraction stays in lowest terms.
    Rat r;
    mpz_sqrt(gmp::numer_out(r), n);
    mpz_sqrt(gmp::denom_out(r), d);
    return make(s, r);
})

//! Whether |c|^e would clearly pass the size cap (e * log2|c| beyond it; a
//! result near the cap is computed and checked exactly).
bool power_too_large(mpz_srcptr c, uint64_t e) {
    if (mpz_cmpabs_ui(c, 1) == 0) return false;
    long exp2 = 0;
    const double mantissa = std::fabs(mpz_get_d_2exp(&exp2, c));  // |c| = mantissa * 2^exp2
    const double log2_c = static_cast<double>(exp2) + std::log2(mantissa);
    return static_cast<double>(e) * log2_c > static_cast<double>(kMaxBigNumberBits) + 2.0;
}

ZARNIC_BIGRAT_BINARY(pow, {
    if (mpz_cmp_ui(gmp::denom(b), 1) != 0) return std::nullopt;
    mpz_srcptr exponent = gmp::numer(b);
    if (gmp::sign(a) == 0) {
        if (gmp::sign(exponent) < 0) return std::nullopt;
        return s.base_values().intern<BigRat>(gmp::sign(exponent) == 0 ? BigRat{BigInt(1), BigInt(1)} : BigRat{});
    }
    // The exponent's magnitude must fit in 63 bits.
    Int e_abs;
    mpz_abs(e_abs, exponent);
    if (!mpz_fits_slong_p(e_abs)) return std::nullopt;
    const auto e = static_cast<uint64_t>(mpz_get_si(e_abs));
    // A negative exponent raises the reciprocal; the sign goes to the numerator.
    mpz_srcptr n = gmp::sign(exponent) < 0 ? gmp::denom(a) : gmp::numer(a);
    mpz_srcptr d = gmp::sign(exponent) < 0 ? gmp::numer(a) : gmp::denom(a);
    Rat r;
    if (mpz_cmpabs_ui(n, 1) == 0 && mpz_cmpabs_ui(d, 1) == 0) {
        // The base is 1 or -1: no growth whatever the exponent.
        mpz_set_si(gmp::numer_out(r), gmp::sign(n) * gmp::sign(d) < 0 && (e & 1) != 0 ? -1 : 1);
        return make(s, r);
    }
    if (power_too_large(n, e) || power_too_large(d, e)) return std::nullopt;
    // Powers of coprime integers are coprime; only the sign needs placing.
    mpz_pow_ui(gmp::numer_out(r), n, e);
    mpz_pow_ui(gmp::denom_out(r), d, e);
    if (gmp::sign(gmp::denom_out(r)) < 0) {
        mpz_neg(gmp::numer_out(r), gmp::numer_out(r));
        mpz_neg(gmp::denom_out(r), gmp::denom_out(r));
    }
    return make(s, r);
})

#undef ZARNIC_BIGRAT_BINARY
#undef ZARNIC_BIGRAT_UNARY

Out from_bigints(ExecutionState& s, Args args) {
    const BigInt n = s.base_values().unwrap<BigInt>(args[0]);
    const BigInt d = s.base_values().unwrap<BigInt>(args[1]);
    if (d.is_zero()) return std::nullopt;
    Rat r;
    mpz_set(gmp::numer_out(r), IntView(n));
    mpz_set(gmp::denom_out(r), IntView(d));
    mpq_canonicalize(r);
    return make(s, r);
}

const PrimitiveSpec kSpecs[] = {
    {"+", 2, add},         {"-", 2, sub},         {"*", 2, mul},          {"/", 2, div},
    {"min", 2, min},       {"max", 2, max},       {"neg", 1, neg},        {"abs", 1, abs},
    {"floor", 1, floor},   {"ceil", 1, ceil},     {"round", 1, round},    {"bigrat", 2, from_bigints},
    {"numer", 1, numer},   {"denom", 1, denom},   {"to-f64", 1, to_f64},  {"to-i64", 1, to_i64},
    {"pow", 2, pow},       {"log", 1, log},       {"sqrt", 1, sqrt},      {"cbrt", 1, cbrt},
    {"<", 2, lt},          {">", 2, gt},          {"<=", 2, le},          {">=", 2, ge},
};

}  // namespace
}  // namespace bigrat_sort

void register_bigrat_primitives(EGraph& egraph) {
    const std::type_index q = typeid(BigRat), z = typeid(BigInt), f = typeid(double), i = typeid(int64_t),
                          u = typeid(Unit);
    for (const PrimitiveSpec& spec : bigrat_sort::kSpecs) {
        const std::string_view n = spec.name;
        if (n == "bigrat") {
            add_spec_primitive(egraph, spec, {z, z, q});
        } else if (n == "numer" || n == "denom") {
            add_spec_primitive(egraph, spec, {q, z});
        } else if (n == "to-f64") {
            add_spec_primitive(egraph, spec, {q, f});
        } else if (n == "to-i64") {
            add_spec_primitive(egraph, spec, {q, i});
        } else if (spec.arity == 1u) {
            add_spec_primitive(egraph, spec, {q, q});
        } else if (n == "<" || n == ">" || n == "<=" || n == ">=") {
            add_spec_primitive(egraph, spec, {q, q, u});
        } else {
            add_spec_primitive(egraph, spec, {q, q, q});
        }
    }
}

}  // namespace tovelin::zarnic::core
