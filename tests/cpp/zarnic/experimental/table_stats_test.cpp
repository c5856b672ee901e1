/*
 * Checks table statistics at three levels: the summary of a plain list of counts, the text printed
 * for tables of a real e-graph, and the diagnostic form of hand-built records. For the middle
 * level, stats_text runs a program, gathers the statistics of one named table or of all tables,
 * and returns either the text or the error, so a single string comparison covers both outcomes.
 */
#include "zarnic/experimental/table_stats.h"

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::experimental::table_stats_test {
namespace {

// The expected values are given in the order min, max, mean, p25, median, p75.
struct StatsCase {
    std::vector<uint64_t> counts;
    OutDegreeStats expected;
};

TEST(TableStats, OutDegreeSummaries) {
    // Quartiles interpolate between sorted neighbours at position p * (n - 1). For 1, 2, 3, 10 the
    // p75 position is 0.75 * 3 = 2.25, which gives 3 + 0.25 * (10 - 3) = 4.75. No counts at all
    // give zeros, and a single count is its own quartiles.
    const StatsCase cases[] = {
        {{}, {0, 0, 0, 0, 0, 0}},
        {{7}, {7, 7, 7, 7, 7, 7}},
        {{1, 2, 3, 4}, {1, 4, 2.5, 1.75, 2.5, 3.25}},
        {{1, 2, 3, 10}, {1, 10, 4.0, 1.75, 2.5, 4.75}},
        {{2, 2}, {2, 2, 2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        OutDegreeStats s = out_degree_stats(c.counts);
        EXPECT_EQ(s.min, c.expected.min);
        EXPECT_EQ(s.max, c.expected.max);
        EXPECT_DOUBLE_EQ(s.mean, c.expected.mean);
        EXPECT_DOUBLE_EQ(s.p25, c.expected.p25);
        EXPECT_DOUBLE_EQ(s.median, c.expected.median);
        EXPECT_DOUBLE_EQ(s.p75, c.expected.p75);
    }
    // The mean of large counts is taken from their exact sum.
    const std::vector<uint64_t> big = {UINT64_MAX, UINT64_MAX};
    // A sum kept in 64 bits would wrap to UINT64_MAX - 1 and give a mean of about half the right
    // one.
    EXPECT_DOUBLE_EQ(out_degree_stats(big).mean, static_cast<double>(UINT64_MAX));
}

std::string stats_text(std::string_view program, const std::optional<std::string>& name) {
    core::EGraph egraph = new_experimental_egraph();
    auto ran = egraph.parse_and_run_program(std::nullopt, program);
    if (!ran) return ran.error().display();
    // Gathering takes a span to report errors at, so the name is parsed on its own to get one. The
    // placeholder x serves when no table is named.
    auto at = egraph.parser().parse_expr_text(std::nullopt, name.value_or("x"));
    auto stats = gather_table_stats(egraph, name, at.value().span());
    if (!stats) return stats.error().display();
    return table_stats_text(stats.value());
}

// Columns are the inputs followed by the output, and an out-degree line counts the distinct
// targets for each source value. In f, column 0 to column 1 has 1 with {1, 2}, 2 with {1} and 3
// with {1}. The degrees 1, 1, 2 have mean 1.3333 and p75 1.5. The last line goes from the output
// to the pair of inputs: 5 has three pairs and 6 has one.
TEST(TableStats, TextOfTablesWithoutAndWithRows) {
    EXPECT_EQ(stats_text("(function e (i64) String :no-merge)", std::string("e")),
              "((e\n"
              "   (size 0)\n"
              "   (columns\n"
              "     (0 i64 0)\n"
              "     (1 String 0))\n"
              "   (out-degrees\n"
              "     (0 1 (min 0) (p25 0.0000) (median 0.0000) (mean 0.0000) (p75 0.0000) (max 0))\n"
              "     (1 0 (min 0) (p25 0.0000) (median 0.0000) (mean 0.0000) (p75 0.0000) (max 0)))))\n");
    // f(a, b): (1,1)->5 (1,2)->5 (2,1)->6 (3,1)->5.
    EXPECT_EQ(stats_text("(function f (i64 i64) i64 :no-merge)\n"
                         "(set (f 1 1) 5) (set (f 1 2) 5) (set (f 2 1) 6) (set (f 3 1) 5)",
                         std::string("f")),
              "((f\n"
              "   (size 4)\n"
              "   (columns\n"
              "     (0 i64 3)\n"
              "     (1 i64 2)\n"
              "     (2 i64 2))\n"
              "   (out-degrees\n"
              "     (0 1 (min 1) (p25 1.0000) (median 1.0000) (mean 1.3333) (p75 1.5000) (max 2))\n"
              "     (0 2 (min 1) (p25 1.0000) (median 1.0000) (mean 1.0000) (p75 1.0000) (max 1))\n"
              "     (1 0 (min 1) (p25 1.5000) (median 2.0000) (mean 2.0000) (p75 2.5000) (max 3))\n"
              "     (1 2 (min 1) (p25 1.2500) (median 1.5000) (mean 1.5000) (p75 1.7500) (max 2))\n"
              "     (2 0 (min 1) (p25 1.2500) (median 1.5000) (mean 1.5000) (p75 1.7500) (max 2))\n"
              "     (2 1 (min 1) (p25 1.2500) (median 1.5000) (mean 1.5000) (p75 1.7500) (max 2))\n"
              "     (2 (0 1) (min 1) (p25 1.5000) (median 2.0000) (mean 2.0000) (p75 2.5000) (max 3)))))\n");
}

// The tables are declared as b, a, ab, B but come out sorted: upper case precedes lower case, and
// a precedes its extension ab. A table with one column has no column pairs, so its out-degrees
// section is left out.
TEST(TableStats, AllTablesInByteOrderWithoutLetBindings) {
    EXPECT_EQ(stats_text("(function b () i64 :no-merge) (function a () i64 :no-merge) (function ab () i64 :no-merge)\n"
                         "(function B () i64 :no-merge) (let g 3)", std::nullopt),
              "((B\n   (size 0)\n   (columns\n     (0 i64 0)))\n"
              " (a\n   (size 0)\n   (columns\n     (0 i64 0)))\n"
              " (ab\n   (size 0)\n   (columns\n     (0 i64 0)))\n"
              " (b\n   (size 0)\n   (columns\n     (0 i64 0))))\n");
    EXPECT_EQ(stats_text("", std::nullopt), "()\n");
}

// The span 1:1-4 is that of the name as stats_text parsed it, not a place in the program.
TEST(TableStats, UnknownTablesAreUnboundFunctions) {
    EXPECT_EQ(stats_text("(relation a (i64))", std::string("nope")), "In 1:1-4: nope\nUnbound function nope");
}

TEST(TableStats, DiagnosticFormNamesEveryRecordAndField) {
    // The debug form writes whole doubles as 1.0, unlike the four decimals of the table text, and
    // shows source and target as lists of column indices.
    TableStats t{"f", 2, {"i64", "String"}, {2, 1}, {PairOutDegree{{0}, {1}, OutDegreeStats{1, 1, 1.0, 1.0, 1.0, 1.0}}}};
    EXPECT_EQ(TableStatsOutput({t}).debug(),
              "TableStatsOutput { stats: [TableStats { name: \"f\", size: 2, column_types: [\"i64\", \"String\"], "
              "distinct_counts: [2, 1], out_degrees: [PairOutDegree { source: [0], target: [1], stats: "
              "OutDegreeStats { min: 1, max: 1, mean: 1.0, p25: 1.0, median: 1.0, p75: 1.0 } }] }] }");
    // Empty lists are the two brackets.
    EXPECT_EQ(TableStatsOutput({TableStats{"g", 0, {}, {}, {}}}).debug(),
              "TableStatsOutput { stats: [TableStats { name: \"g\", size: 0, column_types: [], distinct_counts: [], "
              "out_degrees: [] }] }");
    EXPECT_EQ(TableStatsOutput({}).debug(), "TableStatsOutput { stats: [] }");
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::table_stats_test
