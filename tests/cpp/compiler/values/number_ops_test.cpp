// Number arithmetic and comparison: operands -> result, as integer, float or no number.
#include "compiler/values/number_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/float_text.h"

namespace tovelin::compiler::number_ops_test {
namespace {

using B = ast::BinaryNumericOp;
using U = ast::UnaryNumericOp;
using C = ast::ComparisonOp;

// The two ends of int64_t; kMin has no positive counterpart, so negating it or dividing it by -1
// does not fit an integer.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
const double kInf = std::numeric_limits<double>::infinity();

Number i(int64_t v) { return Number::integer(v); }
Number f(double v) { return Number::floating(v); }

//! "int 3", "float -0", "float inf" or "none": kind and value (the text keeps the sign of zero).
std::string shown(const std::optional<Number>& n) {
    if (!n) return "none";
    if (n->is_integer()) return "int " + std::to_string(n->as_integer());
    // Large floats are padded with zeros after their shortest digits: 2^63 is 9223372036854775808
    // but reads "float 9223372036854776000". An integer keeps each digit, so the two kinds stay
    // distinct in the expected strings.
    return std::string("float ") + float_to_positional(n->as_float());
}

// Each row fixes the kind of the result as well as its value, so returning "float 5" for 2 + 3
// fails although the numbers are equal.
TEST(NumberOps, Binary) {
    struct Case {
        B op;
        Number a, b;
        const char* result;
    };
    // An integer result that does not fit turns into a float instead of wrapping, while Div gives
    // a float even for 6 / 3. Rem takes the sign of the left operand, so 7 and -2 give 1, and -7
    // and 2 give -1. The exponent 4294967296 is 2^32: cut to 32 bits it would be 0 and the answer
    // a wrong "int 1". On equal operands Min and Max keep the first one with its kind, except that
    // Min prefers -0 to 0.
    const Case cases[] = {
        {B::Add, i(kMax), i(1), "float 9223372036854776000"},
        {B::Sub, i(kMin), i(1), "float -9223372036854776000"},
        {B::Mul, i(int64_t{1} << 62), i(4), "float 18446744073709552000"},
        {B::Add, i(2), i(3), "int 5"},
        {B::Add, i(1), f(0.5), "float 1.5"},
        {B::Add, f(kInf), f(-kInf), "none"},
        {B::Mul, i(0), f(kInf), "none"},
        {B::Div, i(6), i(3), "float 2"},
        {B::Div, i(7), i(2), "float 3.5"},
        {B::Div, i(-1), i(0), "float -inf"},
        {B::Div, i(0), i(0), "none"},
        {B::Rem, i(7), i(-2), "int 1"},
        {B::Rem, i(-7), i(2), "int -1"},
        {B::Rem, i(7), i(0), "none"},
        {B::Rem, f(7.5), i(2), "float 1.5"},
        {B::Rem, i(kMin), i(-1), "float -0"},
        {B::Pow, i(2), i(10), "int 1024"},
        {B::Pow, i(0), i(0), "int 1"},
        {B::Pow, i(2), i(62), "int 4611686018427387904"},
        {B::Pow, i(2), i(63), "float 9223372036854776000"},
        {B::Pow, i(2), i(-1), "float 0.5"},
        {B::Pow, i(-8), f(0.5), "none"},
        {B::Pow, i(4), f(0.5), "float 2"},
        {B::Pow, i(2), i(4294967296), "float inf"},
        {B::Pow, i(-3), i(3), "int -27"},
        {B::Min, i(3), f(3.0), "int 3"},
        {B::Max, i(2), f(2.5), "float 2.5"},
        {B::Min, i(0), f(-0.0), "float -0"},
        {B::Max, f(1.0), i(1), "float 1"},
        {B::Min, i(4), i(-1), "int -1"},
    };
    for (const auto& c : cases) {
        // The left side is a std::string, so the comparison with the const char* is by text and
        // not by address.
        EXPECT_EQ(shown(apply_binary(c.op, c.a, c.b)), c.result)
            << ast::variant_name(c.op) << "(" << shown(c.a) << ", " << shown(c.b) << ")";
    }
}

TEST(NumberOps, Unary) {
    struct Case {
        U op;
        Number a;
        const char* result;
    };
    // The boundary rows sit on both sides of 2^63. The largest double below it is 2^63 - 1024 =
    // 9223372036854774784 and still becomes an integer; 2^63 itself is one more than kMax and
    // gives none, while -2^63 is exactly kMin and fits. Ceil and Floor answer with integers, Sqrt
    // and Exp with floats even when the value is whole.
    const Case cases[] = {
        // Negation and abs of the smallest integer overflow into a float, as 0 - a does.
        {U::Neg, i(kMin), "float 9223372036854776000"},
        {U::Neg, i(kMax), "int -9223372036854775807"},
        {U::Neg, f(0.0), "float -0"},
        {U::Abs, i(kMin), "float 9223372036854776000"},
        {U::Abs, i(-4), "int 4"},
        {U::Sqrt, i(-4), "none"},
        {U::Sqrt, i(4), "float 2"},
        {U::Sqrt, f(-0.0), "float -0"},
        {U::Ln, i(0), "float -inf"},
        {U::Ln, i(-1), "none"},
        {U::Asin, i(2), "none"},
        {U::Atanh, i(1), "float inf"},
        {U::Atanh, i(2), "none"},
        {U::Ceil, f(2.5), "int 3"},
        {U::Floor, f(-2.5), "int -3"},
        // A rounded value outside the integers has no number (the evaluator reports it).
        {U::Floor, f(1e300), "none"},
        {U::Ceil, f(-1e300), "none"},
        {U::Ceil, f(1e20), "none"},
        {U::Floor, f(kInf), "none"},
        {U::Floor, f(9223372036854774784.0), "int 9223372036854774784"},
        {U::Ceil, f(-9223372036854775808.0), "int -9223372036854775808"},
        {U::Ceil, f(9223372036854775808.0), "none"},
        {U::Ceil, i(7), "int 7"},
        {U::Exp, i(0), "float 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(apply_unary(c.op, c.a)), c.result) << ast::variant_name(c.op) << "(" << shown(c.a) << ")";
    }
}

// Equality here is looser than in the tests above, where the printed text tells 0 from -0 and "int
// 3" from "float 3".
TEST(NumberOps, ComparisonsAreNumericAcrossKinds) {
    // An integer and a float compare as numbers: 0 and -0.0 are equal under every operator.
    struct Case {
        C op;
        Number a, b;
        bool result;
    };
    // The pair 0 and -0.0 runs through all six operators, so an ordering that ranks -0.0 below 0
    // would fail in Lt, Gt, Leq or Geq even if Eql were right.
    const Case cases[] = {
        {C::Eql, i(0), f(-0.0), true},  {C::Leq, i(0), f(-0.0), true},  {C::Geq, i(0), f(-0.0), true},
        {C::Lt, i(0), f(-0.0), false},  {C::Gt, f(-0.0), i(0), false},  {C::Neq, i(0), f(-0.0), false},
        {C::Lt, i(1), f(1.5), true},    {C::Eql, i(3), f(3.0), true},   {C::Gt, i(kMax), f(9.2e18), true},
        {C::Leq, i(-2), i(-2), true},   {C::Lt, f(-kInf), i(kMin), true}, {C::Eql, f(0.0), f(-0.0), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_numbers(c.op, c.a, c.b), c.result)
            << ast::op_text(c.op) << " " << shown(c.a) << " " << shown(c.b);
    }
}

}  // namespace
}  // namespace tovelin::compiler::number_ops_test
