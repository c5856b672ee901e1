// The f64 sort's primitives: total order, guards, saturating conversion, text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "primitive_calls.h"
#include "zarnic/core/sort/base_sorts.h"

namespace tovelin::zarnic::core::f64_sort_test {
namespace {

using testing::PrimitiveCalls;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Absent expected: no value. Expected NaN: a NaN value.
struct Case {
    const char* name;
    std::vector<double> args;
    std::optional<double> expected;
};

TEST(F64Sort, FloatResultsAndGuards) {
    // A zero divisor of either sign, log of zero or below, and sqrt below zero have no value. NaN
    // passes these guards and comes out as NaN. Overflow is a value too: 1e308 * 10 is infinity.
    // min and max rank NaN above all numbers, so min(1, NaN) is 1 and max(1, NaN) is NaN.
    const Case cases[] = {
        {"/", {1.0, 0.0}, std::nullopt},  {"/", {1.0, -0.0}, std::nullopt}, {"%", {1.0, 0.0}, std::nullopt},
        {"/", {0.0, kNan}, kNan},         {"/", {1.0, kInf}, 0.0},          {"%", {5.5, 2.0}, 1.5},
        {"%", {-5.5, 2.0}, -1.5},         {"-", {kInf, kInf}, kNan},        {"*", {1e308, 10.0}, kInf},
        {"^", {-8.0, 0.5}, kNan},         {"^", {kNan, 0.0}, 1.0},          {"log", {0.0}, std::nullopt},
        {"log", {-0.0}, std::nullopt},    {"log", {-1.0}, std::nullopt},    {"log", {kNan}, kNan},
        {"log", {kInf}, kInf},            {"log", {1.0}, 0.0},              {"sqrt", {-0.0}, 0.0},
        {"sqrt", {-1e-300}, std::nullopt}, {"sqrt", {-kInf}, std::nullopt}, {"sqrt", {kNan}, kNan},
        {"exp", {1000.0}, kInf},          {"exp", {-kInf}, 0.0},            {"min", {1.0, kNan}, 1.0},
        {"min", {kNan, 1.0}, 1.0},        {"min", {kInf, kNan}, kInf},      {"max", {1.0, kNan}, kNan},
        {"max", {kNan, 1.0}, kNan},       {"neg", {2.0}, -2.0},             {"abs", {-2.5}, 2.5},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.args[0]));
        std::vector<Value> args;
        for (double a : c.args) args.push_back(p.val<double>(a));
        // One f64 for each argument and one for the result.
        std::vector<std::string> sig(c.args.size() + 1, "f64");
        std::optional<Value> r = p.call(c.name, sig, args);
        // Stops here on a mismatch, because r is dereferenced below whenever a value is expected.
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (!c.expected) continue;
        double got = p.read<double>(*r);
        // NaN is not equal to itself, so it needs its own check.
        if (std::isnan(*c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            // This accepts either zero, so the sqrt row for -0.0 does not fix the sign of the
            // result.
            EXPECT_EQ(got, *c.expected);
        }
    }
}

TEST(F64Sort, ComparisonsFollowTheTotalOrder) {
    struct Cmp {
        const char* name;
        double a, b;
        bool holds;
    };
    // NaN equals itself and lies above infinity, and the two zeros are equal, so -0.0 < 0.0 does
    // not hold.
    const Cmp cases[] = {
        {"<", 1.0, kNan, true},  {"<", kNan, 1.0, false},   {"<", kNan, kNan, false}, {">", kNan, kInf, true},
        {"<=", kNan, kNan, true}, {">=", kNan, kNan, true}, {"<", -0.0, 0.0, false}, {"<=", -0.0, 0.0, true},
        {">=", 0.0, -0.0, true},
    };
    PrimitiveCalls p;
    for (const Cmp& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        // The result sort is Unit: having a value means the comparison holds.
        std::optional<Value> r = p.call(c.name, {"f64", "f64", "Unit"}, {p.val<double>(c.a), p.val<double>(c.b)});
        EXPECT_EQ(r.has_value(), c.holds);
    }
}

TEST(F64Sort, ToI64SaturatesOutOfRangeValues) {
    // The largest double below 2^63 is 2^63 - 1024, which must convert exactly and not saturate.
    const double below_2_63 = std::nextafter(9223372036854775808.0, 0.0);
    const std::pair<double, int64_t> cases[] = {
        {2.9, 2},       {-2.9, -2},      {kNan, 0},       {1e19, INT64_MAX}, {kInf, INT64_MAX}, {-1e19, INT64_MIN},
        {-kInf, INT64_MIN}, {-9223372036854775808.0, INT64_MIN}, {below_2_63, static_cast<int64_t>(below_2_63)},
    };
    PrimitiveCalls p;
    for (auto [x, expected] : cases) {
        SCOPED_TRACE(x);
        // The function and the primitive must agree on each input: fractions are cut toward zero,
        // NaN gives 0, and values out of range stop at the nearer limit.
        EXPECT_EQ(saturating_f64_to_i64(x), expected);
        EXPECT_EQ(p.read<int64_t>(*p.call("to-i64", {"f64", "i64"}, {p.val<double>(x)})), expected);
    }
    // 2^53 + 1 lies halfway between two doubles and goes to the even one, 2^53.
    EXPECT_EQ(p.read<double>(*p.call("to-f64", {"i64", "f64"}, {p.val<int64_t>((int64_t{1} << 53) + 1)})),
              9007199254740992.0);
}

TEST(F64Sort, ToStringText) {
    // Whole numbers keep a ".0", and exponent form takes over at 1e16 and for small values such as
    // 1e-5, while 0.0001 is still written out.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},   {0.1, "0.1"},     {1e15, "1000000000000000.0"}, {1e16, "1e16"},
        {0.0001, "0.0001"}, {0.00001, "1e-5"}, {-2.5, "-2.5"},         {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"}, {kNan, "NaN"}, {-kInf, "-inf"},
    };
    PrimitiveCalls p;
    for (auto [x, text] : cases) {
        EXPECT_EQ(p.read<std::string>(*p.call("to-string", {"f64", "String"}, {p.val<double>(x)})), text);
    }
}

TEST(F64Sort, ZerosShareTheFirstInternedRepresentative) {
    PrimitiveCalls p;
    // The order matters: -0.0 is stored first, so the equal 0.0 finds that entry, and the text of
    // either zero is then "-0.0".
    const Value neg = p.val<double>(-0.0);
    EXPECT_EQ(p.val<double>(0.0), neg);
    EXPECT_EQ(p.read<std::string>(*p.call("to-string", {"f64", "String"}, {neg})), "-0.0");
}

}  // namespace
}  // namespace tovelin::zarnic::core::f64_sort_test
