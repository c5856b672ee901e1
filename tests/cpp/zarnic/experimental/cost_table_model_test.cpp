/*
 * Prices terms under CostTableModel, which reads per-node costs from tables that a program can
 * set, and compares the results with costs worked out by hand. A program goes through one path:
 * declarations and set-cost commands run on an engine, an expression is evaluated to a sort and a
 * value, an extractor is computed for that sort, and the value's cost is read from it. The
 * extractor comes last because it takes both the sort and the filled e-graph. One test covers
 * single terms, the other a class with two nodes to choose from.
 */
#include "zarnic/experimental/cost_table_model.h"

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::experimental::cost_table_model_test {
namespace {

// Num and Add can take set-cost rows because their datatype is wrapped in with-dynamic-cost. Plain
// stands outside the wrapper, so P has no cost table.
constexpr std::string_view kMath =
    "(with-dynamic-cost (datatype Math (Num i64) (Add Math Math :cost 3)))\n"
    "(datatype Plain (P i64))\n";

struct Case {
    std::string_view setup;  //!< after kMath
    std::string_view expr;   //!< priced under the cost-table model
    // The cost of the whole term, children included.
    uint64_t cost;
};

// Each case prices one value: its own cost plus its children's, a base value 1.
TEST(CostTableModel, RowsOverrideTheDeclaredCostAndNegativeRowsCountAsNone) {
    // Num declares no cost and counts 1, so (Num 1) is 1 + 1 = 2 with its integer. A row of 10
    // replaces only the node's own share: (Num 1) becomes 10 + 1 = 11 and the Add above it 3 + 11
    // + 2 = 16.
    const Case cases[] = {
        {"", "(Add (Num 1) (Num 2))", 3 + 2 + 2},
        {"(set-cost (Num 1) 10)", "(Add (Num 1) (Num 2))", 3 + 11 + 2},
        {"(set-cost (Add (Num 1) (Num 2)) 0)", "(Add (Num 1) (Num 2))", 0 + 2 + 2},
        // A row for other inputs leaves this e-node at its declared cost.
        {"(set-cost (Add (Num 2) (Num 1)) 0)", "(Add (Num 1) (Num 2))", 3 + 2 + 2},
        {"(set-cost (Num 1) 9223372036854775807)", "(Num 1)", 9223372036854775807ull + 1},
        // Sums past 2^64 - 1 stay there.
        {"(set-cost (Num 1) 9223372036854775807) (set-cost (Num 2) 9223372036854775807)", "(Add (Num 1) (Num 2))",
         UINT64_MAX},
        // A negative cost is refused as a cost: the declared cost applies.
        {"(set-cost (Num 1) -5)", "(Num 1)", 2},
        {"(set (cost_table_Add (Num 1) (Num 2)) -1)", "(Add (Num 1) (Num 2))", 3 + 2 + 2},
        // A constructor without a cost table keeps its declared cost.
        {"", "(P 4)", 2},
    };
    for (const auto& c : cases) {
        // A new engine for each case, so that cost rows set by one case do not price the next.
        core::EGraph egraph = new_experimental_egraph();
        std::string program(kMath);
        program += c.setup;
        ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, program)) << c.setup;
        auto expr = egraph.parser().parse_expr_text(std::nullopt, c.expr);
        ASSERT_TRUE(expr);
        // With an empty setup, this evaluation is what brings the priced term into the e-graph, so
        // it must precede compute_costs.
        auto value = egraph.eval_expr(expr.value());
        ASSERT_TRUE(value);
        auto [sort, v] = value.value();
        core::Extractor extractor = core::Extractor::compute_costs(std::vector<core::SortRef>{sort}, egraph,
                                                                   std::make_unique<CostTableModel>());
        EXPECT_EQ(extractor.value_cost(egraph, v, sort), std::optional<uint64_t>(c.cost)) << c.setup << " " << c.expr;
    }
}

TEST(CostTableModel, TheCheapestNodeOfAClassWinsByItsTableCost) {
    core::EGraph egraph = new_experimental_egraph();
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, std::string(kMath) +
                                                               "(union (Num 7) (Add (Num 3) (Num 4)))\n"
                                                               "(set-cost (Num 7) 20)\n"));
    auto expr = egraph.parser().parse_expr_text(std::nullopt, "(Num 7)");
    auto value = egraph.eval_expr(expr.value());
    ASSERT_TRUE(value);
    auto [sort, v] = value.value();
    core::Extractor with_tables = core::Extractor::compute_costs(std::vector<core::SortRef>{sort}, egraph,
                                                                 std::make_unique<CostTableModel>());
    // The row makes (Num 7) cost 20 + 1 = 21, so the Add node wins with 3 + 2 + 2 = 7.
    EXPECT_EQ(with_tables.value_cost(egraph, v, sort), std::optional<uint64_t>(3 + 2 + 2));
    core::Extractor declared = core::Extractor::compute_costs(std::vector<core::SortRef>{sort}, egraph,
                                                              std::make_unique<core::DeclaredCostModel>());
    // The same e-graph without the tables: (Num 7) is back at 1 + 1 = 2 and beats the Add node's
    // 7.
    EXPECT_EQ(declared.value_cost(egraph, v, sort), std::optional<uint64_t>(2));
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::cost_table_model_test
