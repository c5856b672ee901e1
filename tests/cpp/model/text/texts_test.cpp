/*
 * Pins the exact text produced for intervals, numbers, source spans and generated names, so a
 * change in wording or punctuation fails a comparison here.
 */
#include "model/text/texts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovelin::model::texts_test {
namespace {

using K = IntervalBound::Kind;

// An unbounded end takes a round bracket and prints inf; the 0 stored beside it does not show. The
// value 1e21 is written out in digits, with no exponent.
TEST(Texts, Intervals) {
    struct Case {
        ValueInterval interval;
        const char* text;
    };
    const Case cases[] = {
        {{{K::Included, 0}, {K::Excluded, 1}}, "[0, 1)"},
        {{{K::Unbounded, 0}, {K::Included, 5}}, "(-inf, 5]"},
        {{{K::Excluded, -2.5}, {K::Unbounded, 0}}, "(-2.5, inf)"},
        {{{K::Unbounded, 0}, {K::Unbounded, 0}}, "(-inf, inf)"},
        {{{K::Included, 1e21}, {K::Included, NAN}}, "[1000000000000000000000, NaN]"},
    };
    for (const Case& c : cases) EXPECT_EQ(interval_text(c.interval), c.text);
}

TEST(Texts, NonFiniteAndSpans) {
    EXPECT_EQ(non_finite_text(NAN), "NaN");
    EXPECT_EQ(non_finite_text(INFINITY), "+inf");
    EXPECT_EQ(non_finite_text(-INFINITY), "-inf");
    EXPECT_EQ(non_finite_text(2.0), "2");
    EXPECT_EQ(non_finite_text(1.5), "1.5");
    EXPECT_EQ(span_text(ast::SourceSpan()), "<location unavailable>");
    // Columns count from 0 in the span and from 1 in the text, so {3, 0} to {3, 8} prints as 1-9;
    // lines print as stored.
    EXPECT_EQ(span_text(ast::SourceSpan::real({"m.py", {3, 0}, {3, 8}})), "File \"m.py\", line 3, col 1-9");
    EXPECT_EQ(span_text(ast::SourceSpan::real({"m.py", {3, 4}, {5, 1}})), "File \"m.py\", 3:5-5:2");
}

TEST(Texts, FreshNames) {
    FlatHashSet<Symbol> none, taken;
    auto two = freshen_names({{"i", {}}, {"i", {}}}, none, taken);
    EXPECT_EQ(two[0].full_name(), "i");
    EXPECT_EQ(two[1].full_name(), "i_0");

    FlatHashSet<Symbol> scope{Symbol("i"), Symbol("i_0")}, taken2;
    // Both i and i_0 are in scope, so the next number is used.
    EXPECT_EQ(freshen_names({{"i", {}}}, scope, taken2)[0].full_name(), "i_1");
    EXPECT_EQ(freshen_names({{"k", 3}}, scope, taken2)[0].suffix, 3u);
    // The chosen name is added to the third argument.
    EXPECT_TRUE(taken2.contains(Symbol("k_3")));
}

}  // namespace
}  // namespace tovelin::model::texts_test
