// The Rational sort (fractions of 64-bit integers): its primitives through their
// external functions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "primitive_calls.h"
#include "zarnic/core/sort/number_sorts.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/relations/number_values.h"

namespace tovelin::zarnic::core::rational_sort_test {
namespace {

using testing::PrimitiveCalls;

// Checks exact fractions whose numerator and denominator are 64-bit integers. The fixture adds the
// sort to a new e-graph for each test; q builds operands through the `rational` primitive, the
// operation runs through call, and text turns the result into a string that the tables can
// compare, with "none" for no value. Most tables pair ordinary fractions with ones at the ends of
// the 64-bit range, where a step that does not fit must give no value instead of a wrong fraction.
const std::vector<std::string> kRRR = {"Rational", "Rational", "Rational"};
// For primitives of one operand: the argument sort, then the result sort.
const std::vector<std::string> kRR = {"Rational", "Rational"};

constexpr int64_t kMax = INT64_MAX;
// Its magnitude is one more than kMax, so changing its sign does not fit; several "none" rows
// below rest on this.
constexpr int64_t kMin = INT64_MIN;

class RationalSortTest : public ::testing::Test {
protected:
    // The member p is built before this body runs, so its e-graph exists by now. The sort has to
    // be added before a test asks find for one of its primitives.
    RationalSortTest() { EXPECT_TRUE(p.egraph().add_arcsort(make_rational_sort(), RuleSpan::panic())); }

    // Builds an operand, already reduced. It throws where the fraction has no value, so a row with
    // an impossible operand stops with an error and does not pass as "none".
    Value q(int64_t n, int64_t d = 1) {
        auto v = p.call("rational", {"i64", "i64", "Rational"}, {p.val<int64_t>(n), p.val<int64_t>(d)});
        if (!v) throw std::runtime_error("no rational");
        return *v;
    }
    // The denominator is written even when it is 1, so whole numbers read "5/1" in the tables.
    std::string text(std::optional<Value> v) {
        if (!v) return "none";
        const Rational r = p.read<Rational>(*v);
        return std::to_string(r.numer) + "/" + std::to_string(r.denom);
    }

    PrimitiveCalls p;
};

// The sign moves to the numerator and the common divisor is taken out: 6/-4 becomes -3/2, and zero
// over anything but zero becomes 0/1. Only the reduced fraction has to fit, so kMin/kMin is 1/1
// and kMin/2 is -2^62/1.
TEST_F(RationalSortTest, ConstructionInLowestTermsAndUnrepresentableFractionsGiveNoValue) {
    struct Case {
        int64_t n, d;
        const char* expected;
    };
    const Case cases[] = {
        {6, -4, "-3/2"},   {2, -4, "-1/2"},   {0, -7, "0/1"},     {0, 5, "0/1"},    {7, 7, "1/1"},
        {-5, -5, "1/1"},   {kMin, 2, "-4611686018427387904/1"}, {kMin, kMin, "1/1"}, {kMax, -1, "-9223372036854775807/1"},
        // No rational has a zero denominator, and none can hold 2^63.
        {3, 0, "none"},    {0, 0, "none"},    {kMin, -1, "none"}, {1, kMin, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        // Calls the primitive directly because q would throw on the rows that expect "none".
        EXPECT_EQ(text(p.call("rational", {"i64", "i64", "Rational"}, {p.val<int64_t>(c.n), p.val<int64_t>(c.d)})),
                  c.expected);
    }
    // Both reduce to the same fraction and so are the same Value; comparing Values is enough to
    // compare fractions.
    EXPECT_EQ(q(2, 4), q(1, 2));
    const Value v = q(6, -4);
    EXPECT_EQ(p.read<int64_t>(*p.call("numer", {"Rational", "i64"}, {v})), -3);
    EXPECT_EQ(p.read<int64_t>(*p.call("denom", {"Rational", "i64"}, {v})), 2);
}

// Products are reduced across before they are multiplied: kMax/3 * 3/kMax gives 1/1, though kMax *
// 3 alone would not fit. Sums have no such help: kMax/2 + kMax/2 equals kMax, but adding the
// numerators overflows first, so there is no value.
TEST_F(RationalSortTest, CheckedArithmetic) {
    struct Case {
        const char* name;
        int64_t an, ad, bn, bd;
        const char* expected;
    };
    const Case cases[] = {
        {"+", 1, 2, 1, 3, "5/6"},
        {"-", 1, 2, 1, 2, "0/1"},
        {"*", 2, 3, 3, 4, "1/2"},
        {"*", 2, 3, 3, 2, "1/1"},
        {"/", 1, 2, -1, 2, "-1/1"},
        {"/", 0, 1, 5, 1, "0/1"},
        {"/", 3, 4, 0, 1, "none"},
        {"/", 2, 3, 2, 5, "5/3"},
        {"/", 1, 3, 2, 3, "1/2"},
        {"/", 1, 1, kMin, 1, "none"},  // the sign change cannot negate -2^63
        // Every intermediate step is checked, even where the reduced result fits.
        {"+", kMax, 2, kMax, 2, "none"},
        {"+", kMax, 1, 1, 1, "none"},
        {"-", kMin, 1, 1, 1, "none"},
        {"+", kMax, 1, -1, 1, "9223372036854775806/1"},
        {"*", kMax, 1, 2, 1, "none"},
        {"*", 1, kMax, 1, 2, "none"},
        {"*", kMax, 3, 3, kMax, "1/1"},
        {"min", 1, 3, 1, 2, "1/3"},
        {"max", 1, 3, 1, 2, "1/2"},
        {"min", -1, 2, kMin, 3, "-9223372036854775808/3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.an) + "/" + std::to_string(c.ad) + " " + c.name + " " + std::to_string(c.bn) +
                     "/" + std::to_string(c.bd));
        // The operands come from q, which throws if they cannot be built, so a "none" here belongs
        // to the operation itself.
        EXPECT_EQ(text(p.call(c.name, kRRR, {q(c.an, c.ad), q(c.bn, c.bd)})), c.expected);
    }
    const Value half = q(1, 2);
    // Equal operands give back the same Value from both min and max.
    EXPECT_EQ(p.call("min", kRRR, {half, q(2, 4)}), half);
    EXPECT_EQ(p.call("max", kRRR, {half, q(2, 4)}), half);
}

// round takes halves away from zero, so 5/2 gives 3 and -5/2 gives -3, while floor and ceil go
// down and up: -7/2 gives -4 and -3. sqrt needs a positive fraction whose numerator and
// denominator are both perfect squares, so 9/4 gives 3/2 but 1/8 and 0 give nothing. The largest
// square in the table is 3037000499 squared, the last one that fits in 64 signed bits.
TEST_F(RationalSortTest, SignsRoundingAndRoots) {
    struct Case {
        const char* name;
        int64_t n, d;
        const char* expected;
    };
    const Case cases[] = {
        {"neg", -1, 2, "1/2"},       {"neg", 0, 1, "0/1"},        {"abs", -3, 4, "3/4"},
        {"neg", kMin, 1, "none"},    {"abs", kMin, 3, "none"},    {"abs", kMax, 1, "9223372036854775807/1"},
        {"floor", -1, 2, "-1/1"},    {"ceil", -1, 2, "0/1"},      {"round", -1, 2, "-1/1"},
        {"round", 1, 2, "1/1"},      {"round", 5, 2, "3/1"},      {"round", -5, 2, "-3/1"},
        {"round", 1, 3, "0/1"},      {"round", 2, 3, "1/1"},      {"round", -2, 3, "-1/1"},
        {"floor", -7, 2, "-4/1"},    {"ceil", -7, 2, "-3/1"},     {"round", -7, 2, "-4/1"},
        {"round", 7, 2, "4/1"},      {"round", 5, 3, "2/1"},      {"round", -4, 3, "-1/1"},
        {"floor", 5, 1, "5/1"},      {"ceil", 7, 1, "7/1"},       {"round", 7, 1, "7/1"},
        // Rounding near the ends of the range gives the exact integer.
        {"floor", kMin + 1, 2, "-4611686018427387904/1"},
        {"floor", kMin, 3, "-3074457345618258603/1"},
        {"ceil", kMax, 2, "4611686018427387904/1"},
        {"round", kMin + 1, 2, "-4611686018427387904/1"},
        {"sqrt", 9, 4, "3/2"},       {"sqrt", 2, 1, "none"},      {"sqrt", 0, 1, "none"},
        {"sqrt", -4, 1, "none"},     {"sqrt", 1, 8, "none"},      {"sqrt", 9223372030926249001, 1, "3037000499/1"},
        {"log", 1, 1, "0/1"},        {"cbrt", 1, 1, "1/1"},
        // Only 1 has a logarithm or cube root here; other arguments give no value.
        {"log", 2, 1, "none"},       {"cbrt", 8, 1, "none"},      {"log", 1, 2, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.n) + "/" + std::to_string(c.d));
        EXPECT_EQ(text(p.call(c.name, kRR, {q(c.n, c.d)})), c.expected);
    }
}

// The exponent is cut toward zero: 7/2 counts as 3, so 5 gives 125, and -1/2 counts as 0, so 5
// gives 1. One that is still negative after the cut gives no value. A zero base looks at the
// exponent before the cut: 1/2 is positive and gives 0/1, while 0 and -1 give none. The limits are
// exact: 3^39 fits in the numerator and 3^40 does not, and (-2)^63 fits where 2^63 does not.
TEST_F(RationalSortTest, PowersTruncateTheExponentAndCheckEveryProduct) {
    struct Case {
        int64_t an, ad, bn, bd;
        const char* expected;
    };
    const Case cases[] = {
        {2, 3, 2, 1, "4/9"},
        {2, 3, 3, 1, "8/27"},
        {2, 1, 62, 1, "4611686018427387904/1"},
        {2, 1, 63, 1, "none"},
        {-2, 1, 63, 1, "-9223372036854775808/1"},
        {0, 1, 0, 1, "none"},
        {0, 1, -1, 1, "none"},
        {0, 1, 1, 2, "0/1"},
        {0, 1, 2, 1, "0/1"},
        {5, 1, 0, 1, "1/1"},
        {5, 1, 1, 2, "1/1"},
        {5, 1, -1, 2, "1/1"},
        {5, 1, 7, 2, "125/1"},
        {2, 1, 5, 2, "4/1"},
        {4, 1, 1, 2, "1/1"},
        {5, 1, -1, 1, "none"},
        {2, 1, -1, 1, "none"},
        {1, 2, kMax, 1, "none"},
        {-1, 1, kMax, 1, "-1/1"},
        {3, 2, 39, 1, "4052555153018976267/549755813888"},
        {3, 2, 40, 1, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.an) + "/" + std::to_string(c.ad) + " ^ " + std::to_string(c.bn) + "/" +
                     std::to_string(c.bd));
        EXPECT_EQ(text(p.call("pow", kRRR, {q(c.an, c.ad), q(c.bn, c.bd)})), c.expected);
    }
}

TEST_F(RationalSortTest, ComparisonsAndTheNearestDouble) {
    // With a Unit result the answer is whether a value came back, not what it is.
    auto holds = [&](const char* name, Value a, Value b) {
        return p.call(name, {"Rational", "Rational", "Unit"}, {a, b}).has_value();
    };
    EXPECT_TRUE(holds("<", q(1, 3), q(1, 2)));
    EXPECT_FALSE(holds("<", q(1, 2), q(1, 2)));
    EXPECT_TRUE(holds("<=", q(1, 2), q(1, 2)));
    EXPECT_TRUE(holds(">=", q(1, 2), q(1, 2)));
    EXPECT_FALSE(holds(">", q(1, 2), q(1, 2)));
    // The cross products differ by one and need far more than 64 bits, and as doubles both sides
    // round to 1.0, so only an exact wide comparison gets this right.
    EXPECT_TRUE(holds("<", q(kMax, kMax - 1), q(kMax - 1, kMax - 2)));
    EXPECT_TRUE(holds("<", q(kMin, 1), q(kMax, 1)));

    struct Case {
        int64_t n, d;
        double expected;
    };
    // Rounding is to the nearest double, with ties going to the even one. 2^53 + 1 lies midway
    // between 2^53 and 2^53 + 2 and goes down; 2^53 + 3 lies midway between 2^53 + 2 and 2^53 + 4
    // and goes up.
    const Case cases[] = {
        {-7, 2, -3.5},
        {1, 3, 1.0 / 3.0},
        {(int64_t(1) << 62) + 1, 1, 4611686018427387904.0},
        {(int64_t(1) << 53) + 1, 1, 9007199254740992.0},
        {(int64_t(1) << 53) + 3, 1, 9007199254740996.0},
        {kMin, 1, -9223372036854775808.0},
        {kMax, 1, 9223372036854775808.0},
        {1, kMax, 1.0842021724855044e-19},
        {kMax - 1, kMax, 1.0},
        {3, (int64_t(1) << 55), 8.326672684688674e-17},
        {(int64_t(1) << 54) + 3, int64_t(1) << 54, 1.0000000000000002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        // Compares for exact equality, so a result one step away from the nearest double fails.
        EXPECT_EQ(p.read<double>(*p.call("to-f64", {"Rational", "f64"}, {q(c.n, c.d)})), c.expected);
    }
}

TEST_F(RationalSortTest, RegisteredForEveryContextAndWrittenBackAsATerm) {
    const char* names[] = {"+",     "-",     "*",     "/",        "min",   "max",    "neg",   "abs",
                           "floor", "ceil",  "round", "rational", "numer", "denom",  "to-f64", "pow",
                           "log",   "sqrt",  "cbrt",  "<",        ">",     "<=",     ">="};
    for (const char* name : names) {
        const auto& entries = p.egraph().type_info().primitives(name);
        ASSERT_FALSE(entries.empty()) << name;
        // Names such as + also have entries from other sorts. The fixture adds this sort last, so
        // its entry is at the back.
        const PrimitiveWithId& last = entries.back();
        // call dereferences the id of the mode it is given, so an absent one would make the
        // primitive unusable in that context.
        for (const auto& id : last.context_ids) EXPECT_TRUE(id.has_value()) << name;
        EXPECT_EQ(last.primitive->name(), name);
    }
    TermDag dag;
    // The term holds the stored, reduced parts and not the ones first given, so 0/-7 is written
    // with denominator 1.
    EXPECT_EQ(dag.to_string(rational_leaf_term(p.values(), q(-3, 2), dag)), "(rational -3 2)");
    EXPECT_EQ(dag.to_string(rational_leaf_term(p.values(), q(0, -7), dag)), "(rational 0 1)");
}

}  // namespace
}  // namespace tovelin::zarnic::core::rational_sort_test
