// engine_rules/finite_float/finite_float_primitives.cpp - the 47 primitives of
// the finite-float sort.
//
// Arithmetic and the elementary functions yield a value only where their
// arguments are finite and, for most of them, where the result is finite too;
// elsewhere they yield none, so no operation ever produces NaN. Division and
// remainder by zero (of either sign) yield none before anything else is looked
// at. Comparisons are total on the sort (-inf < ... < -0.0 = 0.0 < ... < +inf);
// the relation forms (`<`, `neq`, `finite`, ...) hold or yield no value, the
// "bool-" forms always yield a bool. Two conversions connect the sort with f64:
// NaN is the one f64 that has no finite-float value. The "exact-" forms of
// the five arithmetic operations yield a value only where the rounded result
// equals the exact one, so that operations folded with them obey the laws of
// arithmetic: (a + c) - c folds back to a, and no chain of folds makes ever
// new numbers out of rounding errors.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <typeindex>

#include "common/internal_error.h"
#include "engine_rules/finite_float/finite_float_sort.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/database/execution_state.h"
#include "zarnic/relations/base_values.h"
#include "zarnic/relations/finite_float.h"

namespace tovelin::engine {

namespace {

using zarnic::ExecutionState;
using zarnic::Value;
using zarnic::core::PrimitiveSpec;
using Args = std::span<const Value>;
using Out = std::optional<Value>;

double num(ExecutionState& s, Value v) { return s.base_values().unwrap<F64WithFinF64Ops>(v).value; }
Out make(ExecutionState& s, double x) { return s.base_values().intern(F64WithFinF64Ops{x}); }
//! The value when it is finite, none otherwise.
Out make_finite(ExecutionState& s, double x) { return std::isfinite(x) ? make(s, x) : std::nullopt; }
Out filter(bool holds) { return holds ? Out(Value(0)) : std::nullopt; }
Out truth(bool b) { return Value(b ? 1 : 0); }

bool positive_finite(double x) { return x > 0.0 && x < std::numeric_limits<double>::infinity(); }

//! -1, 0 or 1 as a is below, equal to or above b. A NaN cannot be a value of
//! the sort: meeting one is a broken invariant.
int compare(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) throw InternalError("internal error: NaN among finite-float values");
    return a < b ? -1 : (b < a ? 1 : 0);
}

#define TOVELIN_FIN_BINARY(fn, ...)          \
    Out fn(ExecutionState& s, Args args) {   \
        const double a = num(s, args[0]);    \
        const double b = num(s, args[1]);    \
        __VA_ARGS__                          \
    }
#define TOVELIN_FIN_UNARY(fn, ...)           \
    Out fn(ExecutionState& s, Args args) {   \
        const double x = num(s, args[0]);    \
        __VA_ARGS__                          \
    }
// Arithmetic on finite arguments with a finite result.
#define TOVELIN_FIN_ARITH(fn, expr)                                                    \
    TOVELIN_FIN_BINARY(fn, {                                                           \
        if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;               \
        return make_finite(s, expr);                                                   \
    })
// A function of a finite argument; `checked` when the result must be finite too.
#define TOVELIN_FIN_FUNCTION(fn, expr, checked)                                        \
    TOVELIN_FIN_UNARY(fn, {                                                            \
        if (!std::isfinite(x)) return std::nullopt;                                    \
        return checked ? make_finite(s, expr) : make(s, expr);                         \
    })

Out from_f64(ExecutionState& s, Args args) {
    const double x = s.base_values().unwrap<double>(args[0]);
    return std::isnan(x) ? std::nullopt : make(s, x);
}
TOVELIN_FIN_UNARY(to_f64, { return s.base_values().intern<double>(x); })

TOVELIN_FIN_ARITH(add, a + b)
TOVELIN_FIN_ARITH(sub, a - b)
TOVELIN_FIN_ARITH(mul, a * b)
TOVELIN_FIN_BINARY(div, {
    if (b == 0.0) return std::nullopt;
    if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    return make_finite(s, a / b);
})
TOVELIN_FIN_BINARY(rem, {
    if (b == 0.0) return std::nullopt;
    if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    return make_finite(s, std::fmod(a, b));
})
TOVELIN_FIN_ARITH(pow, std::pow(a, b))

// Exact arithmetic: the result only where rounding lost nothing. A nonzero
// result below the smallest normal number may have lost bits that the checks
// below cannot see, so it counts as inexact.
constexpr double kSmallestNormal = std::numeric_limits<double>::min();

std::optional<double> exact_sum(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    const double s = a + b;
    if (!std::isfinite(s)) return std::nullopt;
    // The rounding error of the sum, itself a double (Knuth's two-sum).
    const double bb = s - a;
    const double err = (a - (s - bb)) + (b - bb);
    if (err != 0.0) return std::nullopt;
    return s;
}

std::optional<double> exact_product(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    const double p = a * b;
    if (!std::isfinite(p)) return std::nullopt;
    if (a == 0.0 || b == 0.0) return p;
    if (std::fabs(p) < kSmallestNormal) return std::nullopt;
    if (std::fma(a, b, -p) != 0.0) return std::nullopt;
    return p;
}

std::optional<double> exact_quotient(double a, double b) {
    if (b == 0.0 || !std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    const double q = a / b;
    if (!std::isfinite(q)) return std::nullopt;
    if (a == 0.0) return q;
    if (std::fabs(q) < kSmallestNormal) return std::nullopt;
    if (std::fma(q, b, -a) != 0.0) return std::nullopt;
    return q;
}

//! a to the power n by squaring, each product exact.
std::optional<double> exact_integer_power(double a, uint64_t n) {
    double result = 1.0;
    double base = a;
    for (;;) {
        if ((n & 1) != 0) {
            std::optional<double> r = exact_product(result, base);
            if (!r) return std::nullopt;
            result = *r;
        }
        n >>= 1;
        if (n == 0) return result;
        std::optional<double> sq = exact_product(base, base);
        if (!sq) return std::nullopt;
        base = *sq;
    }
}

//! a to the power b where the rounded value is the exact one: b an integer,
//! or half an odd integer of a number with an exact square root.
std::optional<double> exact_power(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
    double base = a;
    double exponent = b;
    if (std::trunc(exponent) != exponent) {
        const double twice = 2.0 * exponent;
        if (std::trunc(twice) != twice || a < 0.0) return std::nullopt;
        const double root = std::sqrt(a);
        if (a != 0.0 && (root < kSmallestNormal || std::fma(root, root, -a) != 0.0)) return std::nullopt;
        base = root;
        exponent = twice;
    }
    // Past 2^53 every double is an even integer: only 0 and 1 keep a finite,
    // exact power, and -1 gives 1.
    constexpr double kLarge = 9007199254740992.0;
    if (std::fabs(exponent) >= kLarge) {
        if (std::fabs(base) == 1.0) return 1.0;
        if (base == 0.0 && exponent > 0.0) return 0.0;
        return std::nullopt;
    }
    std::optional<double> power = exact_integer_power(base, static_cast<uint64_t>(std::fabs(exponent)));
    if (!power) return std::nullopt;
    if (exponent >= 0.0) return power;
    return exact_quotient(1.0, *power);
}

Out make_exact(ExecutionState& s, std::optional<double> x) { return x ? make(s, *x) : std::nullopt; }

TOVELIN_FIN_BINARY(exact_add, { return make_exact(s, exact_sum(a, b)); })
TOVELIN_FIN_BINARY(exact_sub, { return make_exact(s, exact_sum(a, -b)); })
TOVELIN_FIN_BINARY(exact_mul, { return make_exact(s, exact_product(a, b)); })
TOVELIN_FIN_BINARY(exact_div, { return make_exact(s, exact_quotient(a, b)); })
TOVELIN_FIN_BINARY(exact_pow, { return make_exact(s, exact_power(a, b)); })

TOVELIN_FIN_FUNCTION(neg, -x, false)
TOVELIN_FIN_FUNCTION(abs, std::fabs(x), false)
// min and max return one of their arguments; equal floats are one value.
TOVELIN_FIN_BINARY(min, { return compare(a, b) <= 0 ? args[0] : args[1]; })
TOVELIN_FIN_BINARY(max, { return compare(b, a) <= 0 ? args[0] : args[1]; })

TOVELIN_FIN_BINARY(lt, { return filter(compare(a, b) < 0); })
TOVELIN_FIN_BINARY(le, { return filter(compare(a, b) <= 0); })
TOVELIN_FIN_BINARY(gt, { return filter(compare(a, b) > 0); })
TOVELIN_FIN_BINARY(ge, { return filter(compare(a, b) >= 0); })
TOVELIN_FIN_BINARY(neq, { return filter(compare(a, b) != 0); })
TOVELIN_FIN_BINARY(bool_eq, { return truth(compare(a, b) == 0); })
TOVELIN_FIN_BINARY(bool_lt, { return truth(compare(a, b) < 0); })
TOVELIN_FIN_BINARY(bool_le, { return truth(compare(a, b) <= 0); })
TOVELIN_FIN_BINARY(bool_gt, { return truth(compare(a, b) > 0); })
TOVELIN_FIN_BINARY(bool_ge, { return truth(compare(a, b) >= 0); })
TOVELIN_FIN_UNARY(finite, { return filter(std::isfinite(x)); })

TOVELIN_FIN_FUNCTION(sin, std::sin(x), false)
TOVELIN_FIN_FUNCTION(cos, std::cos(x), false)
TOVELIN_FIN_FUNCTION(tan, std::tan(x), true)
TOVELIN_FIN_UNARY(asin, {
    if (!std::isfinite(x) || std::fabs(x) > 1.0) return std::nullopt;
    return make_finite(s, std::asin(x));
})
TOVELIN_FIN_UNARY(acos, {
    if (!std::isfinite(x) || std::fabs(x) > 1.0) return std::nullopt;
    return make_finite(s, std::acos(x));
})
TOVELIN_FIN_FUNCTION(atan, std::atan(x), true)
TOVELIN_FIN_FUNCTION(sinh, std::sinh(x), true)
TOVELIN_FIN_FUNCTION(cosh, std::cosh(x), true)
TOVELIN_FIN_FUNCTION(tanh, std::tanh(x), true)
TOVELIN_FIN_FUNCTION(asinh, std::asinh(x), true)
TOVELIN_FIN_UNARY(acosh, {
    if (!std::isfinite(x) || x < 1.0) return std::nullopt;
    return make_finite(s, std::acosh(x));
})
// atanh x = log1p(2x / (1 - x)) / 2, which keeps its precision near 0.
TOVELIN_FIN_UNARY(atanh, {
    if (!std::isfinite(x) || std::fabs(x) >= 1.0) return std::nullopt;
    return make_finite(s, 0.5 * std::log1p((x + x) / (1.0 - x)));
})
// An underflow to 0 is a value; only an overflow is not.
TOVELIN_FIN_UNARY(exp, {
    if (!std::isfinite(x)) return std::nullopt;
    const double r = std::exp(x);
    if (r == std::numeric_limits<double>::infinity()) return std::nullopt;
    return make(s, r);
})
TOVELIN_FIN_UNARY(ln, { return positive_finite(x) ? make(s, std::log(x)) : std::nullopt; })
TOVELIN_FIN_UNARY(log2, { return positive_finite(x) ? make(s, std::log2(x)) : std::nullopt; })
TOVELIN_FIN_UNARY(log10, { return positive_finite(x) ? make(s, std::log10(x)) : std::nullopt; })
TOVELIN_FIN_UNARY(sqrt, { return positive_finite(x) ? make(s, std::sqrt(x)) : std::nullopt; })
TOVELIN_FIN_FUNCTION(ceil, std::ceil(x), false)
TOVELIN_FIN_FUNCTION(floor, std::floor(x), false)

#undef TOVELIN_FIN_BINARY
#undef TOVELIN_FIN_UNARY
#undef TOVELIN_FIN_ARITH
#undef TOVELIN_FIN_FUNCTION

//! The sorts of a signature: F64WithFinF64Ops (F), f64, bool and Unit.
enum class Signature : uint8_t {
    FromF64,   //!< f64 -> F
    ToF64,     //!< F -> f64
    Unary,     //!< F -> F
    Binary,    //!< F, F -> F
    Relation,  //!< F, F -> Unit
    Test,      //!< F -> Unit
    Truth,     //!< F, F -> bool
};

struct FiniteFloatPrimitive {
    PrimitiveSpec spec;
    Signature signature;
};

// In registration order.
const FiniteFloatPrimitive kPrimitives[] = {
    {{"f64_with_fin_f64_ops", 1, from_f64}, Signature::FromF64},
    {{"f64_of_fin_ops", 1, to_f64}, Signature::ToF64},
    {{"+", 2, add}, Signature::Binary},
    {{"-", 2, sub}, Signature::Binary},
    {{"*", 2, mul}, Signature::Binary},
    {{"/", 2, div}, Signature::Binary},
    {{"%", 2, rem}, Signature::Binary},
    {{"^", 2, pow}, Signature::Binary},
    {{"neg", 1, neg}, Signature::Unary},
    {{"abs", 1, abs}, Signature::Unary},
    {{"min", 2, min}, Signature::Binary},
    {{"max", 2, max}, Signature::Binary},
    {{"<", 2, lt}, Signature::Relation},
    {{"<=", 2, le}, Signature::Relation},
    {{">", 2, gt}, Signature::Relation},
    {{">=", 2, ge}, Signature::Relation},
    {{"neq", 2, neq}, Signature::Relation},
    {{"bool-=", 2, bool_eq}, Signature::Truth},
    {{"bool-<", 2, bool_lt}, Signature::Truth},
    {{"bool-<=", 2, bool_le}, Signature::Truth},
    {{"bool->", 2, bool_gt}, Signature::Truth},
    {{"bool->=", 2, bool_ge}, Signature::Truth},
    {{"finite", 1, finite}, Signature::Test},
    {{"sin", 1, sin}, Signature::Unary},
    {{"cos", 1, cos}, Signature::Unary},
    {{"tan", 1, tan}, Signature::Unary},
    {{"asin", 1, asin}, Signature::Unary},
    {{"acos", 1, acos}, Signature::Unary},
    {{"atan", 1, atan}, Signature::Unary},
    {{"sinh", 1, sinh}, Signature::Unary},
    {{"cosh", 1, cosh}, Signature::Unary},
    {{"tanh", 1, tanh}, Signature::Unary},
    {{"asinh", 1, asinh}, Signature::Unary},
    {{"acosh", 1, acosh}, Signature::Unary},
    {{"atanh", 1, atanh}, Signature::Unary},
    {{"exp", 1, exp}, Signature::Unary},
    {{"ln", 1, ln}, Signature::Unary},
    {{"log2", 1, log2}, Signature::Unary},
    {{"log10", 1, log10}, Signature::Unary},
    {{"sqrt", 1, sqrt}, Signature::Unary},
    {{"ceil", 1, ceil}, Signature::Unary},
    {{"floor", 1, floor}, Signature::Unary},
    {{"exact-add", 2, exact_add}, Signature::Binary},
    {{"exact-sub", 2, exact_sub}, Signature::Binary},
    {{"exact-mul", 2, exact_mul}, Signature::Binary},
    {{"exact-div", 2, exact_div}, Signature::Binary},
    {{"exact-pow", 2, exact_pow}, Signature::Binary},
};

}  // namespace

void register_finite_float_primitives(zarnic::core::EGraph& egraph) {
    const std::type_index fin = typeid(F64WithFinF64Ops), f64 = typeid(double), b = typeid(bool),
                          u = typeid(zarnic::Unit);
    for (const FiniteFloatPrimitive& p : kPrimitives) {
        switch (p.signature) {
            case Signature::FromF64: zarnic::core::add_spec_primitive(egraph, p.spec, {f64, fin}); break;
            case Signature::ToF64: zarnic::core::add_spec_primitive(egraph, p.spec, {fin, f64}); break;
            case Signature::Unary: zarnic::core::add_spec_primitive(egraph, p.spec, {fin, fin}); break;
            case Signature::Binary: zarnic::core::add_spec_primitive(egraph, p.spec, {fin, fin, fin}); break;
            case Signature::Relation: zarnic::core::add_spec_primitive(egraph, p.spec, {fin, fin, u}); break;
            case Signature::Test: zarnic::core::add_spec_primitive(egraph, p.spec, {fin, u}); break;
            case Signature::Truth: zarnic::core::add_spec_primitive(egraph, p.spec, {fin, fin, b}); break;
        }
    }
}

}  // namespace tovelin::engine
