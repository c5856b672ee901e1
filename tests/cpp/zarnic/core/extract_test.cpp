// Costs of e-classes and the row kept for each.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "zarnic/core/extract.h"

namespace tovelin::zarnic::core {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

EGraph program(const std::string& text) {
    EGraph eg = EGraph::create();
    auto r = eg.parse_and_run_program(std::nullopt, text);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return eg;
}

// The rows of a function (inputs then output).
std::vector<std::vector<Value>> rows(const EGraph& eg, const std::string& name) {
    std::vector<std::vector<Value>> out;
    eg.backend().for_each_row(eg.functions().at(name).backend_id, [&](const bridge::FunctionRow& row) {
        out.emplace_back(row.values.begin(), row.values.end());
    });
    return out;
}

Value output_of(const EGraph& eg, const std::string& name) {
    auto r = rows(eg, name);
    EXPECT_EQ(r.size(), 1u);
    return r.at(0).back();
}

Extractor costs(const EGraph& eg) {
    return Extractor::compute_costs(std::nullopt, eg, std::make_unique<DeclaredCostModel>());
}

TEST(Extract, CostsAndBestRows) {
    EGraph eg = program("(datatype Math (Num i64 :cost 3) (Add Math Math) (Zero))\n(Add (Num 1) (Num 2))");
    Extractor ex = costs(eg);
    EXPECT_EQ(ex.candidate_functions(), (std::vector<std::string>{"Num", "Add", "Zero"}));
    ASSERT_EQ(ex.root_sorts().size(), 1u);
    const SortRef& math = ex.root_sorts()[0];
    Value add = output_of(eg, "Add");
    EXPECT_EQ(ex.value_cost(eg, add, math), 1u + 4 + 4);
    ASSERT_NE(ex.best_row(math->name(), add), nullptr);
    EXPECT_EQ(ex.best_row(math->name(), add)->function, "Add");
    EXPECT_EQ(ex.value_cost(eg, rows(eg, "Num")[0][0], eg.functions().at("Num").schema->input[0]), 1u);
    EXPECT_EQ(ex.value_cost(eg, Value(12345), math), std::nullopt);

    // A cheaper row of the same class wins, whatever the table order.
    auto r = eg.parse_and_run_program(std::nullopt, "(union (Zero) (Add (Num 1) (Num 2)))");
    ASSERT_TRUE(r);
    Extractor again = costs(eg);
    Value cls = output_of(eg, "Zero");
    EXPECT_EQ(again.value_cost(eg, cls, math), 1u);
    ASSERT_NE(again.best_row(math->name(), cls), nullptr);
    EXPECT_EQ(again.best_row(math->name(), cls)->function, "Zero");
}

TEST(Extract, UnextractableFunctionsAndSubsumedRowsGiveNoCost) {
    EGraph eg = program(
        "(datatype E (Leaf))\n(constructor Hidden (E) E :unextractable)\n(let h (Hidden (Leaf)))\n"
        "(datatype F (Gone))\n(Gone)\n(subsume (Gone))");
    Extractor ex = costs(eg);
    EXPECT_EQ(ex.candidate_functions(), (std::vector<std::string>{"Leaf", "Gone"}));
    const SortRef& e = eg.functions().at("Leaf").schema->output;
    const SortRef& f = eg.functions().at("Gone").schema->output;
    EXPECT_EQ(ex.value_cost(eg, output_of(eg, "Hidden"), e), std::nullopt);
    EXPECT_EQ(ex.value_cost(eg, output_of(eg, "Gone"), f), std::nullopt);
    EXPECT_EQ(ex.best_row(f->name(), output_of(eg, "Gone")), nullptr);
}

TEST(Extract, SaturatedCostsLeaveAClassUnextractableWithoutStopping) {
    // y is priced at the largest declarable cost first, then lowered by one;
    // x = (P y y y) stays at the top cost (the sum saturates both times) and
    // keeps the rank it had before y was lowered, so its only row fails the
    // rank test.
    EGraph eg = program(
        "(datatype S (BigA :cost 9223372036854775807) (P S S S) (Mid :cost 9223372036854775806))\n"
        "(let y (BigA))\n(union y (Mid))\n(let x (P y y y))");
    Extractor ex = costs(eg);
    const SortRef& s = eg.functions().at("P").schema->output;
    Value x = output_of(eg, "P");
    Value y = output_of(eg, "Mid");
    EXPECT_EQ(ex.value_cost(eg, x, s), kMax);
    EXPECT_EQ(ex.value_cost(eg, y, s), 9223372036854775806u);
    EXPECT_EQ(ex.best_row(s->name(), x), nullptr);
    ASSERT_NE(ex.best_row(s->name(), y), nullptr);
    EXPECT_EQ(ex.best_row(s->name(), y)->function, "Mid");
}

TEST(Extract, SaturatingAddition) {
    EXPECT_EQ(add_costs(kMax - 1, 1), kMax);
    EXPECT_EQ(add_costs(kMax, kMax), kMax);
    EXPECT_EQ(add_costs(2, 3), 5u);
}

}  // namespace
}  // namespace tovelin::zarnic::core
