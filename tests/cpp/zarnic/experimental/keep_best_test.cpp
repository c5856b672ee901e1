/*
 * Tests keep-best and clear_function_table by comparing table sizes before and after. The failing
 * commands must leave the sizes at kSizes, which proves that no table was emptied on the way to
 * the error. The direct call to clear_function_table must empty the named table and no other. Both
 * tests start from kSetup and keep using one engine, since the state left behind is what they
 * check.
 */
#include "zarnic/experimental/keep_best.h"

#include <gtest/gtest.h>

#include "support/program_output.h"
#include "zarnic/core/egraph.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::experimental::keep_best_test {
namespace {

constexpr std::string_view kSetup =
    "(datatype Math (Num i64) (Add Math Math))\n"
    "(constructor Hidden () Math :unextractable)\n"
    "(relation keep (Math))\n"
    "(relation hidden (Math))\n"
    "(keep (Add (Num 1) (Num 2)))\n"
    "(hidden (Hidden))\n";
// What print-size gives right after kSetup; Num has 2 rows, for (Num 1) and (Num 2).
constexpr std::string_view kSizes = "((Add 1)\n (Hidden 1)\n (Num 2)\n (hidden 1)\n (keep 1))\n";

std::string run(core::EGraph& egraph, std::string_view program) {
    return zarnic::testing::program_output(egraph, program);
}

struct Case {
    std::string_view command;
    std::string_view error;
};

// Every failure comes before any table is emptied.
TEST(KeepBest, AFailingKeepBestLeavesTheEGraphAsItWas) {
    const Case cases[] = {
        // Arguments are names given as strings, checked before they are read.
        {"(keep-best 3)", "In 1:12-12: 3\n Expect expression 3 to have type String, but get type i64"},
        {"(keep-best \"keep\" (Num 1))",
         "In 1:19-25: (Num 1)\n Expect expression (Num 1) to have type String, but get type Math"},
        {"(keep-best \"keep\" \"nope\")", "In 1:19-24: \"nope\"\nUnbound function nope"},
        // The second table's value has no term: nothing of the first is lost.
        {"(keep-best \"keep\" \"hidden\")", "extraction failure: \"keep-best: could not extract value in table hidden\""},
    };
    for (const auto& c : cases) {
        core::EGraph egraph = new_experimental_egraph();
        ASSERT_EQ(run(egraph, kSetup), "");
        EXPECT_EQ(run(egraph, c.command), c.error) << c.command;
        EXPECT_EQ(run(egraph, "(print-size)"), kSizes) << c.command;
    }
}

TEST(KeepBest, ClearFunctionTableEmptiesOneTable) {
    core::EGraph egraph = new_experimental_egraph();
    ASSERT_EQ(run(egraph, kSetup), "");
    ASSERT_TRUE(clear_function_table(egraph, "Num", RuleSpan::panic()));
    // Only Num drops to 0: Add and keep hold on to their rows, although the Add row was built from
    // Num terms.
    EXPECT_EQ(run(egraph, "(print-size)"), "((Add 1)\n (Hidden 1)\n (Num 0)\n (hidden 1)\n (keep 1))\n");
    // Parsed only to obtain a span, 1:1-4, that the error can be seen to use.
    auto at = egraph.parser().parse_expr_text(std::nullopt, "nope");
    auto missing = clear_function_table(egraph, "nope", at.value().span());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "In 1:1-4: nope\nUnbound function nope");
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::keep_best_test
