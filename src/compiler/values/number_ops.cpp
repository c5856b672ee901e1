// compiler/values/number_ops.cpp - the operators of the modelling language on two numbers or one.
#include "compiler/values/number_ops.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tovelin::compiler {

namespace {

using ast::BinaryNumericOp;
using ast::UnaryNumericOp;

// Computes the language's operators on scalars that are integers or doubles. Two integers go
// through integer_binary, which keeps exact results where it can; any other pair is widened to
// doubles. Results that might be NaN pass through float_result, which turns NaN into no number,
// while infinities stay numbers. Comparisons take a separate path: compare_numbers reads the
// ordering that number_cmp gives. The functions share no state.
std::optional<Number> float_result(double v) {
    if (std::isnan(v)) return std::nullopt;
    return Number::floating(v);
}

//! The IEEE 754 totalOrder key of a double: -0.0 sorts below +0.0.
int64_t total_order_key(double v) {
    // A negative double has its sign bit set, so its bits read as a negative integer, but a larger
    // magnitude gives a larger integer. Flipping the 63 lower bits reverses that: -2.0 then sorts
    // below -1.0, and -0.0 gets key -1, just below the 0 of +0.0.
    auto bits = std::bit_cast<int64_t>(v);
    return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

//! Intersect and Union compare an integer with a float by the total order of
//! doubles; two integers as integers, two floats as doubles.
bool less_for_min_max(const Number& a, const Number& b) {
    if (a.is_integer() && b.is_integer()) return a.as_integer() < b.as_integer();
    if (!a.is_integer() && !b.is_integer()) return a.as_float() < b.as_float();
    // Only a mixed pair gets here, so integer 0 against float -0.0 makes -0.0 the smaller, whereas
    // the floats 0.0 and -0.0 tie in the branch above.
    return total_order_key(a.to_double()) < total_order_key(b.to_double());
}

std::optional<Number> int_pow(int64_t base, int64_t exp) {
    // A negative exponent gives a float even when the base is an integer: 2 to the -1 is 0.5.
    // Exponents above the bound also skip the exact loop, so 1 to the 5000000000 is the float 1.0.
    if (exp < 0 || exp > 4294967295LL) return float_result(std::pow(static_cast<double>(base), static_cast<double>(exp)));
    int64_t result = 1;
    int64_t square = base;
    uint64_t e = static_cast<uint64_t>(exp);
    // Squares repeatedly and multiplies in the squares whose exponent bit is set. For 3 to the 5
    // (binary 101), result becomes 3, square goes 9 then 81, and result ends as 243.
    while (e > 0) {
        if (e & 1) {
            // This break happens before the shift, so e is still nonzero and the test after the
            // loop chooses the floating power.
            if (__builtin_mul_overflow(result, square, &result)) break;
        }
        e >>= 1;
        // The square is computed only while bits remain. Without the e > 0 test, an overflow in a
        // square nobody needs would discard an exact result.
        if (e > 0 && __builtin_mul_overflow(square, square, &square)) {
            e = UINT64_MAX;  // overflow: abandon the exact power
            break;
        }
    }
    if (e != 0) return float_result(std::pow(static_cast<double>(base), static_cast<double>(exp)));
    return Number::integer(result);
}

std::optional<Number> integer_binary(BinaryNumericOp op, int64_t a, int64_t b) {
    int64_t r = 0;
    auto fa = static_cast<double>(a), fb = static_cast<double>(b);
    switch (op) {
        case BinaryNumericOp::Add:
            // Finite operands of this size cannot sum to NaN, so float_result is not needed. The
            // largest integer plus 1 gives 9223372036854775808.0.
            if (__builtin_add_overflow(a, b, &r)) return Number::floating(fa + fb);
            return Number::integer(r);
        case BinaryNumericOp::Sub:
            if (__builtin_sub_overflow(a, b, &r)) return Number::floating(fa - fb);
            return Number::integer(r);
        case BinaryNumericOp::Mul:
            if (__builtin_mul_overflow(a, b, &r)) return Number::floating(fa * fb);
            return Number::integer(r);
        // Division gives a float even when it is exact: 6 / 3 is 2.0. 1 / 0 is infinity, and 0 / 0
        // is no number.
        case BinaryNumericOp::Div: return float_result(fa / fb);
        case BinaryNumericOp::Rem:
            // Both excluded cases are undefined for the integer operator. Through fmod, a zero
            // divisor gives no number, and the smallest integer with -1 gives a floating zero.
            // Otherwise the sign follows the dividend: -7 and 3 give -1.
            if (b != 0 && !(a == std::numeric_limits<int64_t>::min() && b == -1)) return Number::integer(a % b);
            return float_result(std::fmod(fa, fb));
        case BinaryNumericOp::Pow: return int_pow(a, b);
        case BinaryNumericOp::Min: return Number::integer(b < a ? b : a);
        case BinaryNumericOp::Max: return Number::integer(a < b ? b : a);
    }
    return std::nullopt;
}

}  // namespace

std::optional<int64_t> rounded_integer(UnaryNumericOp op, double x) {
    const double r = op == UnaryNumericOp::Ceil ? std::ceil(x) : std::floor(x);
    // Both bounds are exact doubles; the upper one is excluded because it is one more than the
    // largest integer. Writing the test as a negated range also rejects NaN, and the cast below
    // would be undefined for anything rejected here.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::nullopt;
    return static_cast<int64_t>(r);
}

const char* number_type_name(const Number& n) { return n.is_integer() ? "integer" : "float"; }

std::optional<Number> apply_binary(BinaryNumericOp op, const Number& a, const Number& b) {
    if (a.is_integer() && b.is_integer()) return integer_binary(op, a.as_integer(), b.as_integer());
    double x = a.to_double(), y = b.to_double();
    switch (op) {
        case BinaryNumericOp::Add: return float_result(x + y);
        case BinaryNumericOp::Sub: return float_result(x - y);
        case BinaryNumericOp::Mul: return float_result(x * y);
        case BinaryNumericOp::Div: return float_result(x / y);
        case BinaryNumericOp::Rem: return float_result(std::fmod(x, y));
        case BinaryNumericOp::Pow: return float_result(std::pow(x, y));
        // The chosen operand is returned unchanged, with its own type, and a tie keeps a: Min of
        // integer 2 and float 2.0 is the integer 2.
        case BinaryNumericOp::Min: return less_for_min_max(b, a) ? b : a;
        case BinaryNumericOp::Max: return less_for_min_max(a, b) ? b : a;
    }
    return std::nullopt;
}

std::optional<Number> apply_unary(UnaryNumericOp op, const Number& a) {
    double x = a.to_double();
    switch (op) {
        // Negating the smallest integer overflows like 0 - a and gives the float.
        case UnaryNumericOp::Neg:
            if (a.is_integer()) return integer_binary(BinaryNumericOp::Sub, 0, a.as_integer());
            return Number::floating(-a.as_float());
        case UnaryNumericOp::Abs:
            if (a.is_integer()) {
                int64_t v = a.as_integer();
                return v < 0 ? integer_binary(BinaryNumericOp::Sub, 0, v) : a;
            }
            return Number::floating(std::fabs(a.as_float()));
        case UnaryNumericOp::Sqrt:
            if (x < 0) return std::nullopt;
            return float_result(std::sqrt(x));
        case UnaryNumericOp::Sin: return float_result(std::sin(x));
        case UnaryNumericOp::Cos: return float_result(std::cos(x));
        case UnaryNumericOp::Tan: return float_result(std::tan(x));
        case UnaryNumericOp::Asin: return float_result(std::asin(x));
        case UnaryNumericOp::Acos: return float_result(std::acos(x));
        case UnaryNumericOp::Atan: return float_result(std::atan(x));
        case UnaryNumericOp::Sinh: return float_result(std::sinh(x));
        case UnaryNumericOp::Cosh: return float_result(std::cosh(x));
        case UnaryNumericOp::Tanh: return float_result(std::tanh(x));
        case UnaryNumericOp::Asinh: return float_result(std::asinh(x));
        case UnaryNumericOp::Acosh: return float_result(std::acosh(x));
        // At x = 1 the quotient is infinite and so is the result; at -1 log1p receives -1 and
        // gives minus infinity. Beyond them the argument falls below -1, so x = 2 gives log1p(-4),
        // which is NaN and hence no number.
        case UnaryNumericOp::Atanh: return float_result(0.5 * std::log1p(2.0 * x / (1.0 - x)));
        case UnaryNumericOp::Exp: return float_result(std::exp(x));
        case UnaryNumericOp::Ln: return float_result(std::log(x));
        case UnaryNumericOp::Log10: return float_result(std::log10(x));
        case UnaryNumericOp::Log2: return float_result(std::log2(x));
        case UnaryNumericOp::Ceil:
        case UnaryNumericOp::Floor: {
            // Returning early keeps integers exact; large ones could change on the way through x.
            if (a.is_integer()) return a;
            std::optional<int64_t> r = rounded_integer(op, x);
            if (!r) return std::nullopt;
            return Number::integer(*r);
        }
    }
    return std::nullopt;
}

std::partial_ordering number_cmp(const Number& a, const Number& b) {
    if (a.is_integer() && b.is_integer()) return a.as_integer() <=> b.as_integer();
    // Widening can round: integer 9007199254740993 compares equal to the float 9007199254740992.0,
    // though as two integers they differ.
    return a.to_double() <=> b.to_double();
}

bool compare_numbers(ast::ComparisonOp op, const Number& a, const Number& b) {
    std::partial_ordering c = number_cmp(a, b);
    switch (op) {
        case ast::ComparisonOp::Eql: return c == std::partial_ordering::equivalent;
        // An unordered result counts as not equal, so Neq is the one operator that holds for it.
        case ast::ComparisonOp::Neq: return c != std::partial_ordering::equivalent;
        case ast::ComparisonOp::Leq: return c == std::partial_ordering::less || c == std::partial_ordering::equivalent;
        case ast::ComparisonOp::Geq: return c == std::partial_ordering::greater || c == std::partial_ordering::equivalent;
        case ast::ComparisonOp::Lt: return c == std::partial_ordering::less;
        case ast::ComparisonOp::Gt: return c == std::partial_ordering::greater;
    }
    return false;
}

}  // namespace tovelin::compiler
