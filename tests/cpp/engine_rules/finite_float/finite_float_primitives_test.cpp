// The finite-float sort's primitives: values, the arguments at which each
// yields none, comparisons, conversions and the one value of both zeros.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "engine_rules/finite_float/finite_float_sort.h"
#include "zarnic/core/sort/primitive_calls.h"
#include "zarnic/relations/finite_float.h"

namespace tovelin::engine::finite_float_primitives_test {
namespace {

using zarnic::Value;
using zarnic::core::PrimitiveContext;
using zarnic::core::testing::PrimitiveCalls;

// The sort's registered name. Signatures refer to sorts by this text, so it has to match the name
// that add_to_egraph registers.
constexpr const char* F = "F64WithFinF64Ops";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = DBL_MAX;
// The smallest positive double, 2^-1074, which is subnormal; its log2 is therefore exactly -1074.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
// The double right after 1.0, so the asin and acos rows test the nearest argument outside their
// domain. It is const rather than constexpr because std::nextafter isn't a constant expression
// before C++23.
const double kAboveOne = std::nextafter(1.0, 2.0);

//! Primitive calls on a new e-graph with the finite-float sort.
class FiniteFloatCalls : public PrimitiveCalls {
public:
    // Throws because the ASSERT macros return from the function and can't be used in a
    // constructor. Without the sort, the later calls would find none of its primitives.
    FiniteFloatCalls() {
        if (!F64WithFinF64OpsSort::add_to_egraph(egraph())) throw std::runtime_error("sort refused");
    }
    // Wraps the double directly instead of calling the conversion primitive, so the arithmetic
    // tests don't depend on that primitive's result.
    Value fin(double x) { return val(F64WithFinF64Ops{x}); }
    double read_fin(Value v) { return read<F64WithFinF64Ops>(v).value; }
    //! A primitive over finite floats only: each argument and the result are F,
    //! except the result sort given.
    std::optional<Value> call_fin(const std::string& name, const std::vector<double>& args,
                                  const std::string& result = F,
                                  PrimitiveContext mode = PrimitiveContext::Pure) {
        // Arguments and signature are built side by side and must stay equally long, apart from
        // the result sort at the end. Two arguments with the default result give {F, F, F}, which
        // selects this sort's `+` among the overloads; with "Unit" they give {F, F, "Unit"}, as
        // `<` needs.
        std::vector<Value> values;
        for (double a : args) values.push_back(fin(a));
        std::vector<std::string> sig(args.size(), F);
        sig.push_back(result);
        // An empty optional means that the primitive yields no value for these arguments, which
        // the tests keep apart from a value of 0.
        return call(name, sig, values, mode);
    }
};

// An expected 0.0 is a present value and differs from an absent one: `exp` of -1000 expects 0.0,
// while `ln` of 0.0 expects nothing.
struct FloatCase {
    const char* name;
    std::vector<double> args;
    std::optional<double> expected;  //!< absent: no value
};

// An infinite argument gives no value even where the limit is finite, as for `atan`, `tanh` or
// `exp` of minus infinity; `min` and `max` are the exception and order infinities like other
// values. Overflow gives none, underflow doesn't: 1e200 * 1e200 would be 1e400, beyond the largest
// double of about 1.8e308, while 1e-300 * 1e-300 becomes 0.0.
TEST(FiniteFloatPrimitives, FloatResultsAndTheArgumentsWithoutOne) {
    const std::optional<double> none;
    // The remainder takes the sign of the dividend, so -7 % 2 is -1. A negative base needs an
    // integral exponent: -2 ^ 3 is -8, but -8 ^ (1/3) is a NaN in floating point and so has no
    // value. The `exp` and `sinh` rows at 710 and 711 lie just past the overflow points, near
    // 709.78 and 710.48.
    const FloatCase cases[] = {
        // Arithmetic: finite arguments, finite result.
        {"+", {1.0, 2.0}, 3.0},          {"+", {kMax, kMax}, none},         {"+", {kInf, 1.0}, none},
        {"+", {1.0, -kInf}, none},       {"-", {5.0, 3.0}, 2.0},            {"-", {kMax, -kMax}, none},
        {"-", {kInf, kInf}, none},       {"*", {1e-300, 1e-300}, 0.0},      {"*", {1e200, 1e200}, none},
        {"*", {kInf, 0.0}, none},        {"*", {-2.0, 0.5}, -1.0},
        // Division and remainder: a zero divisor of either sign first.
        {"/", {1.0, 0.0}, none},         {"/", {1.0, -0.0}, none},          {"/", {0.0, 1.0}, 0.0},
        {"/", {kInf, 0.0}, none},        {"/", {1.0, kInf}, none},          {"/", {kInf, 2.0}, none},
        {"/", {1e300, 1e-300}, none},    {"/", {-3.0, 2.0}, -1.5},          {"%", {5.0, 0.0}, none},
        {"%", {5.0, -0.0}, none},        {"%", {-7.0, 2.0}, -1.0},          {"%", {5.5, 2.0}, 1.5},
        {"%", {7.0, kInf}, none},        {"%", {kInf, 2.0}, none},
        // Powers: infinite or NaN results have no value.
        {"^", {2.0, 0.0}, 1.0},          {"^", {2.0, 10.0}, 1024.0},        {"^", {0.0, -1.0}, none},
        {"^", {-8.0, 0.5}, none},        {"^", {10.0, 400.0}, none},        {"^", {kInf, 0.0}, none},
        {"^", {-8.0, 1.0 / 3.0}, none},  {"^", {-2.0, 3.0}, -8.0},
        // Sign, extremes.
        {"neg", {2.0}, -2.0},            {"neg", {kInf}, none},             {"abs", {-2.5}, 2.5},
        {"abs", {-kInf}, none},          {"min", {kInf, 3.0}, 3.0},         {"min", {-kInf, 3.0}, -kInf},
        {"max", {kInf, 3.0}, kInf},      {"max", {-kInf, 3.0}, 3.0},        {"min", {2.0, 2.0}, 2.0},
        // Trigonometric and hyperbolic functions.
        {"sin", {0.0}, 0.0},             {"sin", {kInf}, none},             {"cos", {0.0}, 1.0},
        {"cos", {-kInf}, none},          {"tan", {0.0}, 0.0},               {"tan", {kInf}, none},
        {"asin", {1.0}, std::numbers::pi / 2}, {"asin", {kAboveOne}, none}, {"asin", {-1.5}, none},
        {"acos", {1.0}, 0.0},            {"acos", {-1.0}, std::numbers::pi}, {"acos", {kAboveOne}, none},
        {"atan", {1.0}, std::numbers::pi / 4}, {"atan", {kInf}, none},      {"sinh", {0.0}, 0.0},
        {"sinh", {711.0}, none},         {"sinh", {-711.0}, none},          {"cosh", {0.0}, 1.0},
        {"cosh", {711.0}, none},         {"tanh", {1e6}, 1.0},              {"tanh", {kInf}, none},
        {"asinh", {0.0}, 0.0},           {"asinh", {kInf}, none},           {"acosh", {1.0}, 0.0},
        {"acosh", {0.5}, none},          {"acosh", {kInf}, none},           {"atanh", {0.0}, 0.0},
        {"atanh", {0.5}, std::atanh(0.5)}, {"atanh", {1.0}, none},          {"atanh", {-1.0}, none},
        {"atanh", {-kInf}, none},
        // Exponential and logarithms: an underflow to 0 is a value, an overflow is not.
        {"exp", {0.0}, 1.0},             {"exp", {710.0}, none},            {"exp", {-1000.0}, 0.0},
        {"exp", {kInf}, none},           {"exp", {-kInf}, none},            {"ln", {1.0}, 0.0},
        {"ln", {0.0}, none},             {"ln", {-0.0}, none},              {"ln", {-1.0}, none},
        {"ln", {kInf}, none},            {"log2", {8.0}, 3.0},              {"log2", {kTiny}, -1074.0},
        {"log2", {0.0}, none},           {"log10", {1000.0}, 3.0},          {"log10", {-kInf}, none},
        {"sqrt", {4.0}, 2.0},            {"sqrt", {0.0}, none},             {"sqrt", {-0.0}, none},
        {"sqrt", {-4.0}, none},          {"sqrt", {kInf}, none},
        // Rounding.
        {"ceil", {1.5}, 2.0},            {"ceil", {-1.5}, -1.0},            {"ceil", {kInf}, none},
        {"floor", {1.5}, 1.0},           {"floor", {-1.5}, -2.0},           {"floor", {-kInf}, none},
    };
    // The cases share one e-graph, so values made by earlier rows are still there for later ones.
    FiniteFloatCalls p;
    for (const FloatCase& c : cases) {
        // std::to_string shows few decimals, so kAboveOne can look like 1 in a failure message.
        // The second argument is read only when there is one, as the one-argument functions have
        // no args[1].
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args[0]) +
                     (c.args.size() > 1 ? " " + std::to_string(c.args[1]) : ""));
        std::optional<Value> r = p.call_fin(c.name, c.args);
        // Presence must match before anything is read. ASSERT ends the whole test at the first
        // mismatch, and so guards the dereference of r below.
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        // At this point r is known to be empty as well, so there is nothing to read.
        if (!c.expected) continue;
        const double got = p.read_fin(*r);
        // Infinite results, such as `max` of infinity and 3, are compared exactly. Finite ones may
        // differ by up to 4 units in the last place, since math libraries can round functions like
        // `atanh` differently.
        if (std::isinf(*c.expected)) {
            EXPECT_EQ(got, *c.expected);
        } else {
            EXPECT_DOUBLE_EQ(got, *c.expected);
        }
    }
}

// The exact forms give the rounded value only where it is the exact one: a
// sum that lost bits, or a product or quotient that did (or that only a
// subnormal result could hold), gives none.
TEST(FiniteFloatPrimitives, ExactArithmeticOnlyWhereNothingIsRounded) {
    const std::optional<double> none;
    // 0.1 + 0.1 only doubles a number and is exact, while 0.1 + 0.2 must round. 9007199254740992
    // is 2^53, and the next integer has no double, so adding 1 gives none. 0.1 * 10 rounds to 1.0,
    // yet the double 0.1 isn't one tenth, so the true product differs and there is no value.
    const FloatCase cases[] = {
        {"exact-add", {0.5, 0.25}, 0.75},     {"exact-add", {0.1, 0.1}, 0.2},       {"exact-add", {0.1, 0.2}, none},
        {"exact-add", {1.0, 0.1}, none},      {"exact-add", {1e-323, 1e-323}, 2e-323},
        {"exact-add", {9007199254740992.0, 1.0}, none},                            {"exact-add", {kMax, kMax}, none},
        {"exact-add", {kInf, 1.0}, none},     {"exact-add", {0.0, -0.0}, 0.0},
        {"exact-sub", {1.1, 0.1}, none},      {"exact-sub", {0.75, 0.25}, 0.5},     {"exact-sub", {-134217728.0, 1.0},
                                                                                      -134217729.0},
        {"exact-mul", {0.1, 10.0}, none},     {"exact-mul", {0.1, 2.0}, 0.2},       {"exact-mul", {-3.0, 0.5}, -1.5},
        {"exact-mul", {1e-300, 1e-300}, none}, {"exact-mul", {0.1, 0.0}, 0.0},      {"exact-mul", {1e200, 1e200}, none},
        {"exact-mul", {18014398509481984.0, 1.0}, 18014398509481984.0},
        {"exact-div", {1.0, 3.0}, none},      {"exact-div", {3.0, 4.0}, 0.75},      {"exact-div", {1.0, 0.1}, none},
        {"exact-div", {1.0, 0.0}, none},      {"exact-div", {0.0, 0.1}, 0.0},       {"exact-div", {1e-300, 1e300}, none},
        {"exact-pow", {2.0, 10.0}, 1024.0},   {"exact-pow", {0.1, 2.0}, none},      {"exact-pow", {0.5, -2.0}, 4.0},
        {"exact-pow", {-2.0, 3.0}, -8.0},     {"exact-pow", {4.0, 1.5}, 8.0},       {"exact-pow", {2.0, 0.5}, none},
        {"exact-pow", {-4.0, 0.5}, none},     {"exact-pow", {3.0, -1.0}, none},     {"exact-pow", {0.0, -1.0}, none},
        {"exact-pow", {7.0, 0.0}, 1.0},       {"exact-pow", {-1.0, 1e300}, 1.0},    {"exact-pow", {0.1, 1.0}, 0.1},
        {"exact-pow", {-134217728.0, 2.0}, 18014398509481984.0},                  {"exact-pow", {10.0, 400.0}, none},
        {"exact-pow", {2.0, 1.0 / 3.0}, none},
    };
    FiniteFloatCalls p;
    for (const FloatCase& c : cases) {
        // args[1] is read without a check, so each row of this table needs two arguments.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args[0]) + " " + std::to_string(c.args[1]));
        std::optional<Value> r = p.call_fin(c.name, c.args);
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (c.expected) {
            // Compared with ==, not with the tolerance of the earlier test: a result one bit off
            // is just what these primitives must not give.
            EXPECT_EQ(p.read_fin(*r), *c.expected);
        }
    }
}

// Infinities take part as the smallest and largest values and equal themselves, so each pair in
// the table has an answer. The zeros are equal whichever comes first, which makes `<=` hold and
// `<` and `neq` fail.
TEST(FiniteFloatPrimitives, ComparisonsAreTotalWithOneZero) {
    struct Cmp {
        const char* name;
        double a, b;
        bool holds;
    };
    const Cmp cases[] = {
        {"<", 1.0, 2.0, true},        {"<", 2.0, 1.0, false},       {"<", -kInf, kInf, true},
        {"<", 0.0, -0.0, false},      {"<=", -0.0, 0.0, true},      {"<=", 2.0, 1.0, false},
        {"<=", kInf, kInf, true},     {">", 2.0, 1.0, true},        {">", 1.0, 2.0, false},
        {">", kInf, kMax, true},      {">=", -0.0, 0.0, true},      {">=", 1.0, 2.0, false},
        {">=", -kInf, -kInf, true},   {"neq", 0.0, -0.0, false},    {"neq", 1.0, 2.0, true},
        {"neq", kInf, kInf, false},   {"bool-=", 0.0, -0.0, true},  {"bool-=", 1.0, 2.0, false},
        {"bool-<", 2.0, 1.0, false},  {"bool-<", 1.0, 2.0, true},   {"bool-<=", 1.0, 1.0, true},
        {"bool-<=", 2.0, 1.0, false}, {"bool->", kInf, 1.0, true},  {"bool->", -0.0, 0.0, false},
        {"bool->=", -0.0, 0.0, true}, {"bool->=", -kInf, 0.0, false},
    };
    FiniteFloatCalls p;
    for (const Cmp& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        // The prefix of the name decides the result sort asked for in the signature: "bool" for
        // the `bool-` forms and "Unit" for the plain relations. A new case has to follow the same
        // naming to be looked up properly.
        if (std::string(c.name).starts_with("bool-")) {
            // Always a value: true is the Value 1, false the Value 0.
            EXPECT_EQ(p.call_fin(c.name, {c.a, c.b}, "bool"), std::optional<Value>(Value(c.holds ? 1 : 0)));
        } else {
            // A relation: the unit Value when it holds, no value otherwise.
            std::optional<Value> holds = c.holds ? std::optional<Value>(Value(0)) : std::nullopt;
            // Value 0 has opposite meanings in the two branches, false for "bool" and holding for
            // "Unit". A plain relation that fails must therefore be told by the empty optional,
            // not by a 0.
            EXPECT_EQ(p.call_fin(c.name, {c.a, c.b}, "Unit"), holds);
        }
    }
    // The largest finite double and negative zero pass `finite`; the infinities don't, although
    // the sort itself can hold them.
    EXPECT_EQ(p.call_fin("finite", {kMax}, "Unit"), std::optional<Value>(Value(0)));
    EXPECT_EQ(p.call_fin("finite", {-0.0}, "Unit"), std::optional<Value>(Value(0)));
    EXPECT_EQ(p.call_fin("finite", {kInf}, "Unit"), std::nullopt);
    EXPECT_EQ(p.call_fin("finite", {-kInf}, "Unit"), std::nullopt);
}

TEST(FiniteFloatPrimitives, ConversionsWithF64) {
    FiniteFloatCalls p;
    // Goes through the real conversion from the "f64" sort, unlike fin, so this is where refusal
    // of a NaN can be seen.
    auto from = [&](double x) { return p.call("f64_with_fin_f64_ops", {"f64", F}, {p.val(x)}); };
    EXPECT_EQ(from(kNan), std::nullopt);
    // Asserted first because the next line repeats the call and dereferences its result.
    ASSERT_TRUE(from(-kInf));
    EXPECT_EQ(p.read_fin(*from(-kInf)), -kInf);
    // Both routes give the same Value: equal doubles have one Value in the sort, whether they come
    // from the primitive or from fin.
    EXPECT_EQ(from(2.5), std::optional<Value>(p.fin(2.5)));

    // The opposite direction, with the signature turned round. Infinity passes through it
    // unchanged.
    std::optional<Value> back = p.call("f64_of_fin_ops", {F, "f64"}, {p.fin(kInf)});
    ASSERT_TRUE(back);
    EXPECT_EQ(p.read<double>(*back), kInf);
}

TEST(FiniteFloatPrimitives, BothZerosAreOneValueKeepingTheFirst) {
    FiniteFloatCalls p;
    // Positive zero has to be made first, since the sort keeps whichever zero it meets first and
    // the last check expects a clear sign bit.
    const Value zero = *p.call("f64_with_fin_f64_ops", {"f64", F}, {p.val(0.0)});
    EXPECT_EQ(p.call("f64_with_fin_f64_ops", {"f64", F}, {p.val(-0.0)}), std::optional<Value>(zero));
    // Negating 0.0 computes -0.0, which must be the Value already there; the product of -1 and 0
    // below reaches -0.0 by another way.
    EXPECT_EQ(p.call_fin("neg", {0.0}), std::optional<Value>(zero));
    EXPECT_EQ(p.call_fin("*", {-1.0, 0.0}), std::optional<Value>(zero));
    // signbit is needed because 0.0 == -0.0 holds, so an ordinary comparison couldn't tell which
    // zero was kept. It is read last, after -0.0 has come up three times.
    EXPECT_FALSE(std::signbit(p.read_fin(zero)));
}

TEST(FiniteFloatPrimitives, EveryCallContextComputesAlike) {
    FiniteFloatCalls p;
    // Each context is tried with a value, an absent value and a relation that holds. The results
    // can be compared by Value across contexts because all calls use the same e-graph.
    for (PrimitiveContext mode : zarnic::core::all_primitive_contexts) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ(p.call_fin("+", {1.0, 2.0}, F, mode), std::optional<Value>(p.fin(3.0)));
        EXPECT_EQ(p.call_fin("/", {1.0, 0.0}, F, mode), std::nullopt);
        EXPECT_EQ(p.call_fin("<", {1.0, 2.0}, "Unit", mode), std::optional<Value>(Value(0)));
    }
}

TEST(FiniteFloatPrimitives, BrokenInvariantsStop) {
    FiniteFloatCalls p;
    // The signature promises two arguments but one is passed. A try block is used instead of
    // EXPECT_THROW so that the message can be compared too; FAIL returns from the test if nothing
    // was thrown.
    try {
        (void)p.call("+", {F, F, F}, {p.fin(1.0)});
        FAIL() << "one argument for +";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "wrong number of arguments");
    }
    // A NaN is never a value of the sort; a comparison that meets one stops
    // rather than answer.
    const Value nan = p.val(F64WithFinF64Ops{kNan});
    // A NaN is put in by wrapping it directly, as the conversion would refuse it. The three calls
    // cover a relation, a bool form and `min`, with the NaN first or second, so a check of only
    // one operand would be noticed.
    EXPECT_THROW((void)p.call("<", {F, F, "Unit"}, {nan, p.fin(1.0)}), InternalError);
    EXPECT_THROW((void)p.call("bool-=", {F, F, "bool"}, {p.fin(1.0), nan}), InternalError);
    EXPECT_THROW((void)p.call("min", {F, F, F}, {nan, p.fin(1.0)}), InternalError);
}

}  // namespace
}  // namespace tovelin::engine::finite_float_primitives_test
