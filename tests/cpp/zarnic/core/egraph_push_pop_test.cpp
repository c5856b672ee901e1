// Snapshots: after a pop every function table, rule set and name is as it was
// at the matching push, while the overall run report and the fresh names carry on.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::egraph_push_pop_test {
namespace {

//! Every visible part of the state that commands change, as text: functions
//! with their sorted rows, rule sets with their rules.
std::string dump(const EGraph& eg) {
    std::string out;
    for (const auto& [name, f] : eg.functions()) {
        std::vector<std::string> rows;
        eg.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
            std::string r;
            for (Value v : row.values) r += std::to_string(v.rep) + " ";
            rows.push_back(r + (row.subsumed ? "s" : ""));
        });
        std::sort(rows.begin(), rows.end());
        out += name + ":";
        for (const std::string& r : rows) out += " [" + r + "]";
        out += "\n";
    }
    for (const auto& [name, set] : eg.rulesets()) {
        out += "ruleset " + name + ":";
        for (const auto& [rule, r] : set.rules) {
            out += ' ';
            out += std::to_string(r.id.index());
        }
        for (const std::string& m : set.members) out += " +" + m;
        out += "\n";
    }
    return out;
}

void run(EGraph& eg, const std::string& text) {
    auto r = eg.parse_and_run_program(std::nullopt, text);
    ASSERT_TRUE(r) << r.error().display();
}

TEST(EGraphPushPop, PopRestoresTheStateOfThePush) {
    EGraph eg = EGraph::create();
    run(eg,
        "(datatype E (Num i64) (Add E E))\n(function cost (E) i64 :merge (min old new))\n"
        "(rewrite (Add a b) (Add b a))\n(let x (Add (Num 1) (Num 2)))\n(set (cost x) 5)\n(run 2)");
    const std::string before = dump(eg);
    const size_t runs_before = eg.overall_run_report().iterations.size();

    eg.push();
    EXPECT_EQ(eg.snapshot_depth(), 1u);
    EXPECT_EQ(dump(eg), before);
    run(eg,
        "(relation seen (E))\n(rule ((Add a b)) ((seen a)))\n(set (cost x) 3)\n(union (Num 1) (Num 2))\n"
        "(ruleset extra)\n(run 3)\n(check (= (cost x) 3))");
    EXPECT_NE(dump(eg), before);
    const size_t runs_at_pop = eg.overall_run_report().iterations.size();
    ASSERT_GT(runs_at_pop, runs_before);

    ASSERT_TRUE(eg.pop());
    EXPECT_EQ(eg.snapshot_depth(), 0u);
    EXPECT_EQ(dump(eg), before);
    run(eg, "(check (= (cost x) 5))\n(fail (check (= (Num 1) (Num 2))))");
    // The runs made between push and pop still count.
    EXPECT_EQ(eg.overall_run_report().iterations.size(), runs_at_pop);
    // The e-graph goes on working: the rule of the snapshot still rewrites.
    run(eg, "(Add (Num 7) (Num 8))\n(run 1)\n(check (= (Add (Num 7) (Num 8)) (Add (Num 8) (Num 7))))");
    EXPECT_FALSE(eg.pop());
}

TEST(EGraphPushPop, ChangesToTheSnapshotSourceDoNotReachTheSnapshot) {
    EGraph eg = EGraph::create();
    run(eg, "(relation r (i64))\n(r 1)\n(push)\n(r 2)\n(push)\n(r 3)");
    EXPECT_EQ(eg.snapshot_depth(), 2u);
    ASSERT_TRUE(eg.pop());
    auto sizes = eg.function_sizes();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].second, 2u);
    ASSERT_TRUE(eg.pop());
    EXPECT_EQ(eg.function_sizes()[0].second, 1u);
}

TEST(EGraphPushPop, FreshNamesNeverRepeatAcrossAPop) {
    EGraph eg = EGraph::create();
    eg.push();
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) seen.insert(eg.parser().fresh_symbol("v"));
    ASSERT_TRUE(eg.pop());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(seen.insert(eg.parser().fresh_symbol("v")).second);
}

TEST(EGraphPushPop, PopBeyondTheSnapshotsPopsAllThenFails) {
    EGraph eg = EGraph::create();
    run(eg, "(relation r (i64))\n(push)\n(r 1)\n(push)\n(r 2)");
    auto r = eg.parse_and_run_program(std::nullopt, "(pop 3)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "In 1:1-7: (pop 3)\nTried to pop too much");
    EXPECT_EQ(eg.snapshot_depth(), 0u);
    EXPECT_EQ(eg.function_sizes()[0].second, 0u);
}

TEST(EGraphPushPop, PopKeepsTheFunctionRegistryWithTheSnapshotsFunctions) {
    // Primitives that read tables by name hold the registry they were
    // registered with: after a pop it is still the backend's, and it lists the
    // functions of the snapshot, not those declared after the push.
    EGraph eg = EGraph::create();
    run(eg, "(relation before (i64))\n(push)\n(relation after (i64))\n(push)\n(relation later (i64))");
    const std::shared_ptr<bridge::FunctionRegistry> registry = eg.backend().registry();
    for (const char* popped : {"later", "after"}) {
        EXPECT_TRUE(registry->find(popped).has_value()) << popped;
        ASSERT_TRUE(eg.pop());
        EXPECT_EQ(eg.backend().registry(), registry);
        EXPECT_FALSE(registry->find(popped).has_value()) << popped;
        EXPECT_TRUE(registry->find("before").has_value());
    }
    run(eg, "(relation again (i64))\n(again 1)");
    EXPECT_TRUE(registry->find("again").has_value());
}

TEST(EGraphPushPop, ADeepChainOfSnapshotsIsDroppedWithoutRecursion) {
    EGraph eg = EGraph::create();
    run(eg, "(push 20000)");
    EXPECT_EQ(eg.snapshot_depth(), 20000u);
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_push_pop_test
