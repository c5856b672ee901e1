// The BigInt sort's primitives, called through their external functions.
#include <gtest/gtest.h>

#include <climits>

#include "number_calls.h"

namespace tovelin::zarnic::core::bigint_sort_test {
namespace {

using testing::bigint;
using testing::bigint_text;
using testing::PrimitiveCalls;

// Operand sorts come first and the result sort last, the order call takes for choosing an overload
// of a primitive.
const std::vector<std::string> kZZZ = {"BigInt", "BigInt", "BigInt"};

TEST(BigIntSort, ArithmeticAndBitwiseResults) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        const char* expected;  // "none": no value
    };
    // Division truncates toward zero and the remainder takes the dividend's sign, so -7 / 2 is -3
    // and -7 % 2 is -1, which keeps -3 * 2 + -1 = -7. Bitwise operators act as if negatives were
    // two's complement with endless leading ones: -8 is ...11000, and or-ing in 00011 gives
    // ...11011, which is -5.
    const Case cases[] = {
        {"+", "9223372036854775807", "1", "9223372036854775808"},
        {"-", "1", "3", "-2"},
        {"-", "-9223372036854775808", "1", "-9223372036854775809"},
        {"*", "18446744073709551616", "-18446744073709551616", "-340282366920938463463374607431768211456"},
        {"/", "7", "2", "3"},
        {"/", "-7", "2", "-3"},
        {"/", "7", "-2", "-3"},
        {"/", "-7", "-2", "3"},
        {"%", "7", "2", "1"},
        {"%", "-7", "2", "-1"},
        {"%", "7", "-2", "1"},
        {"%", "-7", "-2", "-1"},
        {"/", "5", "0", "none"},
        {"/", "0", "0", "none"},
        {"%", "5", "0", "none"},
        {"/", "340282366920938463463374607431768211457", "18446744073709551616", "18446744073709551616"},
        // Small operands whose result leaves 64 bits.
        {"*", "4294967296", "-4294967296", "-18446744073709551616"},
        {"/", "-9223372036854775808", "-1", "9223372036854775808"},
        {"%", "-9223372036854775808", "-1", "0"},
        {"+", "-9223372036854775807", "-2", "-9223372036854775809"},
        {"&", "-1", "12", "12"},
        {"&", "-8", "7", "0"},
        {"|", "-8", "3", "-5"},
        {"^", "6", "-1", "-7"},
        {"^", "-6", "-3", "7"},
        {"&", "-18446744073709551617", "18446744073709551615", "18446744073709551615"},
        {"min", "-3", "2", "-3"},
        {"max", "-3", "2", "2"},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.name + " " + c.b);
        // A missing result is compared as the text "none", so zero divisors sit in the same table
        // as ordinary results.
        EXPECT_EQ(bigint_text(p, p.call(c.name, kZZZ, {bigint(p, c.a), bigint(p, c.b)})), c.expected);
    }
}

TEST(BigIntSort, ShiftsByI64Amounts) {
    struct Case {
        const char* name;
        const char* a;
        int64_t n;
        const char* expected;
    };
    // Amounts from 0 to 4294967295 are accepted; -1 and 4294967296 give no value even when the
    // shifted number is 0. Right shift rounds down, unlike "/": -5 >> 1 is -3, and -1 stays -1
    // however far it is shifted.
    const Case cases[] = {
        {"<<", "1", 64, "18446744073709551616"},
        {"<<", "-3", 2, "-12"},
        {"<<", "0", 4294967295, "0"},
        {"<<", "5", 0, "5"},
        {"<<", "1", -1, "none"},
        {"<<", "0", 4294967296, "none"},
        {">>", "-1", 100, "-1"},
        {">>", "-1", 4294967295, "-1"},
        {">>", "-5", 1, "-3"},
        {">>", "-4", 1, "-2"},
        {">>", "5", 1, "2"},
        {">>", "-5", 0, "-5"},
        {">>", "18446744073709551616", 4294967295, "0"},
        {">>", "-18446744073709551616", 64, "-1"},
        {">>", "-18446744073709551617", 64, "-2"},
        {">>", "1", -1, "none"},
        {">>", "1", 4294967296, "none"},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.name + " " + std::to_string(c.n));
        auto r = p.call(c.name, {"BigInt", "i64", "BigInt"}, {bigint(p, c.a), p.val<int64_t>(c.n)});
        EXPECT_EQ(bigint_text(p, r), c.expected);
    }
}

TEST(BigIntSort, UnaryPrimitives) {
    struct Case {
        const char* name;
        const char* a;
        const char* expected;
    };
    // not-Z gives -x - 1, so 5 becomes -6. bits measures the magnitude and ignores the sign: 255
    // and -255 both need 8, and zero needs 0.
    const Case cases[] = {
        {"not-Z", "0", "-1"},  {"not-Z", "5", "-6"},   {"not-Z", "-1", "0"},  {"bits", "0", "0"},
        {"bits", "255", "8"},  {"bits", "-255", "8"},  {"bits", "256", "9"},  {"bits", "-256", "9"},
        {"bits", "18446744073709551616", "65"},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.a);
        EXPECT_EQ(bigint_text(p, p.call(c.name, {"BigInt", "BigInt"}, {bigint(p, c.a)})), c.expected);
    }
    // The magnitude of INT64_MIN does not fit in int64_t, so a conversion that negated first and
    // widened afterwards would fail here.
    EXPECT_EQ(bigint_text(p, p.call("bigint", {"i64", "BigInt"}, {p.val<int64_t>(INT64_MIN)})),
              "-9223372036854775808");
    EXPECT_EQ(bigint_text(p, p.call("bigint", {"i64", "BigInt"}, {p.val<int64_t>(7)})), "7");
}

TEST(BigIntSort, ComparisonsAsFiltersAndAsBooleansAndMinMaxKeepTheValue) {
    PrimitiveCalls p;
    const Value three = bigint(p, "3"), four = bigint(p, "4"), minus = bigint(p, "-18446744073709551616");
    // With a Unit result the answer lies in whether a value comes back at all, so the value itself
    // is not read.
    auto filter = [&](const char* name, Value a, Value b) {
        return p.call(name, {"BigInt", "BigInt", "Unit"}, {a, b}).has_value();
    };
    // With a bool result a false comparison must still return a value, because the result is
    // dereferenced and read.
    auto boolean = [&](const char* name, Value a, Value b) {
        return p.read<bool>(*p.call(name, {"BigInt", "BigInt", "bool"}, {a, b}));
    };
    EXPECT_FALSE(filter("<", three, three));
    EXPECT_TRUE(filter("<=", three, three));
    EXPECT_TRUE(filter(">=", three, three));
    EXPECT_FALSE(filter(">", three, three));
    EXPECT_TRUE(filter("<", minus, three));
    EXPECT_TRUE(filter(">", four, minus));
    EXPECT_FALSE(boolean("bool-<", three, three));
    EXPECT_TRUE(boolean("bool-<=", three, three));
    EXPECT_TRUE(boolean("bool-=", three, bigint(p, "3")));
    EXPECT_FALSE(boolean("bool-=", three, four));
    EXPECT_TRUE(boolean("bool->", four, three));
    EXPECT_FALSE(boolean("bool->=", minus, three));
    // This compares the Value handles, not the decimal text, so min of two equal numbers built
    // separately has to give back the same handle as three.
    EXPECT_EQ(p.call("min", kZZZ, {three, bigint(p, "3")}), three);
    EXPECT_EQ(p.call("max", kZZZ, {minus, four}), four);
}

TEST(BigIntSort, DecimalTextBothWays) {
    struct Case {
        const char* text;
        const char* value;  // "none": not accepted
    };
    // Accepted text is at most one sign, then a digit, then digits or underscores. Underscores are
    // dropped, even doubled or trailing, so "1__2_" reads as 12, but one before the first digit is
    // refused.
    const Case cases[] = {
        {"+42", "42"},  {"-0", "0"},       {"007", "7"},       {"1_000", "1000"}, {"1__2_", "12"},
        {"-12_3", "-123"}, {"", "none"},   {"-", "none"},      {"+", "none"},     {"-+5", "none"},
        {"+-5", "none"}, {"++5", "none"},  {"_1", "none"},     {"-_1", "none"},   {"5-", "none"},
        {"1.0", "none"}, {"1e3", "none"},  {"0x10", "none"},   {" 1", "none"},    {"1 ", "none"},
        {"\xc3\xa9", "none"},
        {"-340282366920938463463374607431768211456", "-340282366920938463463374607431768211456"},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bigint_text(p, p.call("from-string", {"String", "BigInt"}, {p.val<std::string>(c.text)})), c.value);
    }
    for (const char* text : {"0", "-42", "18446744073709551616"}) {
        auto s = p.call("to-string", {"BigInt", "String"}, {bigint(p, text)});
        EXPECT_EQ(p.read<std::string>(*s), text);
    }
}

TEST(BigIntSort, ResultsPastTheSizeCapGiveNoValue) {
    PrimitiveCalls p;
    const int64_t cap = static_cast<int64_t>(kMaxBigNumberBits);
    auto shl = [&](Value a, int64_t n) { return p.call("<<", {"BigInt", "i64", "BigInt"}, {a, p.val<int64_t>(n)}); };
    auto bits = [&](Value a) { return bigint_text(p, p.call("bits", {"BigInt", "BigInt"}, {a})); };
    const Value one = bigint(p, "1");
    // 2^(cap-1) has exactly cap bits; one more bit is refused, by shifts of any size.
    const std::optional<Value> largest = shl(one, cap - 1);
    // Stops the test here on failure, since later lines dereference largest.
    ASSERT_TRUE(largest);
    EXPECT_EQ(bits(*largest), std::to_string(cap));
    EXPECT_FALSE(shl(one, cap));
    // The amount itself is in range, as 0 << 4294967295 shows by giving 0; it is the size of the
    // result that is refused.
    EXPECT_FALSE(shl(bigint(p, "-1"), 4294967295));
    // 3 already takes two bits, so the result would need cap + 1.
    EXPECT_FALSE(shl(bigint(p, "3"), cap - 1));
    // Sums and products of values within the cap are refused past it too.
    EXPECT_FALSE(p.call("+", kZZZ, {*largest, *largest}));
    EXPECT_FALSE(p.call("*", kZZZ, {*largest, bigint(p, "2")}));
    const std::optional<Value> half = shl(one, cap / 2);
    // For an even cap the product is 2^cap, one bit too long, though each factor is only about
    // half the cap.
    EXPECT_FALSE(p.call("*", kZZZ, {*half, *half}));
    // 2^(cap-1) - 1 is a run of cap - 1 ones, so a result just under the limit is still computed.
    EXPECT_EQ(bits(*p.call("-", kZZZ, {*largest, one})), std::to_string(cap - 1));
    EXPECT_EQ(bits(*p.call(">>", {"BigInt", "i64", "BigInt"}, {*largest, p.val<int64_t>(cap - 2)})), "2");
    // Text of more digits than the cap can hold is not accepted.
    const std::string many(static_cast<size_t>(cap / 3), '9');
    // A decimal digit carries about 3.32 bits, so cap / 3 nines need roughly 1.1 times the cap.
    EXPECT_FALSE(p.call("from-string", {"String", "BigInt"}, {p.val<std::string>(many)}));
}

}  // namespace
}  // namespace tovelin::zarnic::core::bigint_sort_test
