// Rules compiled for the backend, run directly on the backend.
#include "zarnic/core/rule_translator.h"

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::rule_translator_test {
namespace {

class CompiledRules : public ::testing::Test {
protected:
    EGraph eg = EGraph::create();

    void run(const std::string& text) {
        auto r = eg.parse_and_run_program(std::nullopt, text);
        ASSERT_TRUE(r.ok()) << r.error().display();
    }
    std::string error(const std::string& text) {
        auto r = eg.parse_and_run_program(std::nullopt, text);
        return r ? std::string("ok") : r.error().display();
    }
    // Runs the rule set's rules until no table changes size.
    void saturate(const std::string& ruleset) {
        std::vector<bridge::RuleId> ids;
        for (const auto& [name, rule] : eg.rulesets().at(ruleset).rules) ids.push_back(rule.id);
        for (size_t before = total(), i = 0; i < 100; ++i) {
            auto report = eg.backend().run_rules(ids);
            ASSERT_TRUE(report.ok()) << report.error().chain();
            size_t after = total();
            if (after == before) return;
            before = after;
        }
        FAIL() << "no fixpoint";
    }
    size_t total() {
        size_t n = 0;
        for (const auto& [name, f] : eg.functions()) n += eg.backend().table_size(f.backend_id);
        return n;
    }
    size_t size(const std::string& f) { return eg.backend().table_size(eg.functions().at(f).backend_id); }
};

TEST_F(CompiledRules, JoinsPrimitivesAndWrites) {
    run("(relation edge (i64 i64))\n(relation path (i64 i64))\n(function dist (i64) i64 :merge (min old new))\n"
        "(ruleset paths)\n"
        "(rule ((edge a b)) ((path a b)) :ruleset paths)\n"
        "(rule ((path a b) (edge b c)) ((path a c)) :ruleset paths)\n"
        "(rule ((path a b) (< a 2)) ((set (dist b) (+ a 10))) :ruleset paths)\n"
        "(edge 1 2)\n(edge 2 3)\n(edge 3 4)\n");
    saturate("paths");
    EXPECT_EQ(size("path"), 6u);
    EXPECT_EQ(size("dist"), 3u);
    run("(check (path 1 4) (= (dist 4) 11))");
    EXPECT_NE(error("(check (path 4 1))"), "ok");
}

TEST_F(CompiledRules, UnionsMergeClasses) {
    run("(datatype Math (Num i64) (Add Math Math))\n(ruleset comm)\n"
        "(rule ((= e (Add a b))) ((union e (Add b a))) :ruleset comm)\n"
        "(Add (Num 1) (Num 2))\n");
    EXPECT_NE(error("(check (= (Add (Num 1) (Num 2)) (Add (Num 2) (Num 1))))"), "ok");
    saturate("comm");
    EXPECT_EQ(size("Add"), 2u);
    run("(check (= (Add (Num 1) (Num 2)) (Add (Num 2) (Num 1))))");
}

TEST_F(CompiledRules, SubsumedRowsAreInvisibleUnlessAsked) {
    run("(datatype Math (Num i64))\n(relation seen (i64))\n(relation all (i64))\n(ruleset r)\n"
        "(rule ((Num x)) ((seen x)) :ruleset r)\n"
        "(rule ((Num x)) ((all x)) :ruleset r :internal-include-subsumed)\n"
        "(Num 1)\n(Num 2)\n(subsume (Num 2))\n");
    saturate("r");
    EXPECT_EQ(size("seen"), 1u);
    EXPECT_EQ(size("all"), 2u);
}

}  // namespace
}  // namespace tovelin::zarnic::core::rule_translator_test
