// The i64 sort's primitives, called through their external functions.
#include <gtest/gtest.h>

#include <climits>

#include "primitive_calls.h"

namespace tovelin::zarnic::core::i64_sort_test {
namespace {

using testing::PrimitiveCalls;

// Runs the 64-bit integer primitives by name on a new e-graph and compares what comes back.
// Operands become Values through val, call returns an optional that is empty for no value, and
// read turns a present Value back into a number. The tables sit at the edges where a result just
// fits or just fails to, and the later tests cover comparisons, text, the layout of numbers inside
// a Value and a call with too many arguments.
struct BinaryCase {
    const char* name;
    int64_t a, b;
    std::optional<int64_t> expected;  // absent: no value
};

// A result that does not fit gives no value instead of wrapping: 2^62 * 2 is refused, while -2^62
// * 2 is exactly INT64_MIN. Division truncates toward zero, so -7 / 2 is -3 with remainder -1.
// Shifts take counts from 0 to 63; the left one has no overflow check, so 3 << 62 sets the top two
// bits and reads as -2^62, and the right one keeps the sign.
TEST(I64Sort, IntegerResultsAndTheirNoValueCases) {
    const BinaryCase cases[] = {
        {"+", INT64_MAX, 1, std::nullopt},
        {"-", INT64_MIN, 1, std::nullopt},
        {"-", 0, INT64_MIN, std::nullopt},
        {"*", 4611686018427387904, 2, std::nullopt},
        {"*", -4611686018427387904, 2, INT64_MIN},
        {"+", 2147483647, 1, 2147483648},
        {"/", -7, 2, -3},
        {"%", -7, 2, -1},
        {"/", 7, -2, -3},
        {"%", 7, -2, 1},
        {"/", 1, 0, std::nullopt},
        {"%", 1, 0, std::nullopt},
        {"/", INT64_MIN, -1, std::nullopt},
        {"%", INT64_MIN, -1, std::nullopt},
        {"<<", 1, 63, INT64_MIN},
        {"<<", 3, 62, -4611686018427387904},
        {"<<", 5, 0, 5},
        {"<<", 1, 64, std::nullopt},
        {"<<", 1, -1, std::nullopt},
        {">>", -7, 1, -4},
        {">>", -1, 63, -1},
        {">>", INT64_MAX, 63, 0},
        {">>", 1, 64, std::nullopt},
        {"^", 6, 3, 5},
        {"&", 6, 3, 2},
        {"|", 6, 3, 7},
        {"min", -3, 2, -3},
        {"max", -3, 2, 2},
    };
    PrimitiveCalls p;
    for (const BinaryCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        std::optional<Value> r = p.call(c.name, {"i64", "i64", "i64"}, {p.val<int64_t>(c.a), p.val<int64_t>(c.b)});
        // Has to end the test on a mismatch: the next line dereferences r whenever a value was
        // expected.
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (c.expected) { EXPECT_EQ(p.read<int64_t>(*r), *c.expected); }
    }
}

// log2 rounds down, so 1023 gives 9 and 1024 gives 10, and it has no value at zero or below. abs
// has none for INT64_MIN, whose magnitude 2^63 does not fit. not-i64 flips the bits, so 0 becomes
// -1.
TEST(I64Sort, UnaryPrimitives) {
    struct Case {
        const char* name;
        int64_t a;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {"log2", 1, 0},      {"log2", 3, 1},         {"log2", 1024, 10},      {"log2", 1023, 9},
        {"log2", INT64_MAX, 62}, {"log2", 0, std::nullopt}, {"log2", -8, std::nullopt}, {"abs", INT64_MIN, std::nullopt},
        {"abs", -5, 5},      {"abs", 0, 0},          {"not-i64", 0, -1},      {"not-i64", INT64_MIN, INT64_MAX},
    };
    PrimitiveCalls p;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.a));
        std::optional<Value> r = p.call(c.name, {"i64", "i64"}, {p.val<int64_t>(c.a)});
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (c.expected) { EXPECT_EQ(p.read<int64_t>(*r), *c.expected); }
    }
}

// Value(0) has two meanings here. With a Unit result, a true comparison yields Value(0) and a
// false one yields nothing; the bool- forms yield a value either way, 0 for false and 1 for true.
TEST(I64Sort, ComparisonsAsFiltersAndAsBooleans) {
    PrimitiveCalls p;
    const Value two = p.val<int64_t>(2), three = p.val<int64_t>(3);
    EXPECT_FALSE(p.call("<", {"i64", "i64", "Unit"}, {two, two}));
    EXPECT_EQ(p.call("<=", {"i64", "i64", "Unit"}, {two, two}), Value(0));
    EXPECT_EQ(p.call(">", {"i64", "i64", "Unit"}, {three, two}), Value(0));
    EXPECT_FALSE(p.call(">=", {"i64", "i64", "Unit"}, {two, three}));
    EXPECT_EQ(p.call("bool-<", {"i64", "i64", "bool"}, {two, two}), Value(0));
    EXPECT_EQ(p.call("bool-<=", {"i64", "i64", "bool"}, {two, two}), Value(1));
    EXPECT_EQ(p.call("bool-=", {"i64", "i64", "bool"}, {two, three}), Value(0));
    EXPECT_EQ(p.call("bool->", {"i64", "i64", "bool"}, {three, two}), Value(1));
    EXPECT_EQ(p.call("bool->=", {"i64", "i64", "bool"}, {two, three}), Value(0));
}

TEST(I64Sort, TextPrimitives) {
    PrimitiveCalls p;
    for (auto [n, text] : {std::pair<int64_t, const char*>{0, "0"}, {-42, "-42"}, {INT64_MIN, "-9223372036854775808"}}) {
        EXPECT_EQ(p.read<std::string>(*p.call("to-string", {"i64", "String"}, {p.val<int64_t>(n)})), text);
    }
    auto count = [&](const std::string& s, const std::string& pat) {
        return p.read<int64_t>(
            *p.call("count-matches", {"String", "String", "i64"}, {p.val<std::string>(s), p.val<std::string>(pat)}));
    };
    // Matches do not overlap: the search goes on behind the first pair, so four letters hold two
    // matches, not three.
    EXPECT_EQ(count("aaaa", "aa"), 2);
    // An empty pattern matches at every character boundary, one more than there are characters: 3
    // + 1 here, 0 + 1 for empty text.
    EXPECT_EQ(count("abc", ""), 4);
    EXPECT_EQ(count("", ""), 1);
    EXPECT_EQ(count("", "a"), 0);
    EXPECT_EQ(count("ab\xC3\xA9\x63\x64", ""), 6);  // five characters, one of two bytes
    EXPECT_EQ(count("ab", "abc"), 0);
}

TEST(I64Sort, ValuesInlineBelowTwoToTheThirtyOne) {
    PrimitiveCalls p;
    EXPECT_EQ(p.val<int64_t>(2147483647), Value(2147483647u));
    // One past the largest number that is its own rep; this rep has the top bit set, which no
    // inline number uses.
    const Value big = p.val<int64_t>(2147483648);
    EXPECT_NE(big.rep & 0x80000000u, 0u);
    // Equal numbers share one Value however they were made, so a computed sum can be compared with
    // an interned number directly.
    EXPECT_EQ(p.call("+", {"i64", "i64", "i64"}, {p.val<int64_t>(2147483647), p.val<int64_t>(1)}), big);
    EXPECT_EQ(p.read<int64_t>(p.val<int64_t>(-1)), -1);
}

// find compares only the signature, so the third argument gets past it and the exception comes out
// of the invocation.
TEST(I64Sort, WrongArgumentCountStops) {
    PrimitiveCalls p;
    const Value one = p.val<int64_t>(1);
    try {
        (void)p.call("+", {"i64", "i64", "i64"}, {one, one, one});
        // FAIL returns from the test and by default throws nothing, so the handler below cannot
        // mistake it for the expected stop.
        FAIL() << "expected a stop";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "wrong number of arguments");
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::i64_sort_test
