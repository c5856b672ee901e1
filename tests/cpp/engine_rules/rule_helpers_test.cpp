// Rules, rewrites and schedules built in code, run on an engine.
#include "engine_rules/rule_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnic/core/prelude.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine::rule_helpers_test {
namespace {

using zarnic::Action;
using zarnic::Expr;
using zarnic::Fact;
using zarnic::core::EGraph;
using zarnic::core::expr_call;
using zarnic::core::expr_int;
using zarnic::core::expr_var;

Expr num(int64_t v) { return expr_call("Num", {expr_int(v)}); }
// The variable stands where num has a literal, so as a pattern num_var("n") matches (Num 1) and
// binds n to 1. A guard that names n too then speaks about that same integer.
Expr num_var(const char* name) { return expr_call("Num", {expr_var(name)}); }
Expr add(Expr a, Expr b) { return expr_call("Add", {std::move(a), std::move(b)}); }

//! An engine with the terms Num and Add, the rule set r and the term e = (Add (Num 1) (Num 2)).
zarnic::core::OwnedEGraph engine_with_terms() {
    // The caller receives ownership. The tests below take an EGraph& from the owner and must keep
    // the owner alive for as long as they use the reference.
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    EGraph& egraph = *egraph_owned;
    auto ok = zarnic::core::parse_and_run_program(egraph,
        std::nullopt, "(datatype E (Num i64) (Add E E)) (relation seen (i64)) (ruleset r) (let e (Add (Num 1) (Num 2)))");
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and does not compile
    // in a function that returns one.
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().display());
    return egraph_owned;
}

//! Success, or the engine's error text.
testing::AssertionResult ok(const EngineRunResult& r) {
    if (r) return testing::AssertionSuccess();
    return testing::AssertionFailure() << r.error().display();
}
testing::AssertionResult run(EGraph& egraph, std::string_view text) {
    return ok(zarnic::core::parse_and_run_program(egraph, std::nullopt, text));
}
// A failed check comes back as an error result, which the conversion to bool turns into false. The
// error text is dropped, so use run where a failure should explain itself.
bool holds(EGraph& egraph, std::string_view check) { return bool(zarnic::core::parse_and_run_program(egraph, std::nullopt, check)); }

TEST(RuleHelpers, ANamedRuleRunsInItsRuleset) {
    zarnic::core::OwnedEGraph egraph_owned = engine_with_terms();
    EGraph& egraph = *egraph_owned;
    std::vector<Fact> facts{Fact::holds(expr_call("Num", {expr_var("x")}))};
    // The action evaluates (seen x) as an expression, and that is what puts the row into the
    // relation.
    std::vector<Action> actions{Action{Action::Expr{RuleSpan(), expr_call("seen", {expr_var("x")})}}};
    ASSERT_TRUE(ok(add_rule_to_ruleset(egraph, "see-numbers", "r", facts, actions)));
    // Adding a rule runs nothing: the facts appear only after the pass below. The let in
    // engine_with_terms has already made (Num 1) and (Num 2), so one pass finds both.
    EXPECT_FALSE(holds(egraph, "(check (seen 1))"));
    ASSERT_TRUE(run(egraph, "(run r 1)"));
    EXPECT_TRUE(holds(egraph, "(check (seen 1) (seen 2))"));
    // The name is taken now.
    EXPECT_FALSE(add_rule_to_ruleset(egraph, "see-numbers", "r", facts, actions));
}

TEST(RuleHelpers, ARuleForAMissingRulesetIsRefused) {
    zarnic::core::OwnedEGraph egraph_owned = engine_with_terms();
    EGraph& egraph = *egraph_owned;
    auto added = add_rule_to_ruleset(egraph, "lost", "nowhere", {Fact::holds(expr_call("Num", {expr_var("x")}))},
                                     {Action{Action::Expr{RuleSpan(), expr_call("seen", {expr_var("x")})}}});
    // This must be an ASSERT, since the next line reads error(), which is there only when the call
    // was refused.
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().display().find("nowhere"), std::string::npos) << added.error().display();
    // The rule set r exists and is still empty. Running it shows that the refused rule did not
    // land there under another name.
    ASSERT_TRUE(run(egraph, "(run r 1)"));
    EXPECT_FALSE(holds(egraph, "(check (seen 1))"));
}

TEST(RuleHelpers, RewritesApplyWhereTheirConditionsHold) {
    zarnic::core::OwnedEGraph egraph_owned = engine_with_terms();
    EGraph& egraph = *egraph_owned;
    // Unconditional: (Add a b) => (Add b a), wherever it matches.
    ASSERT_TRUE(add_rewrite_to_ruleset(egraph, "r", {}, add(expr_var("a"), expr_var("b")),
                                       add(expr_var("b"), expr_var("a"))));
    // The pass matches e with a = (Num 1) and b = (Num 2), builds (Add (Num 2) (Num 1)) and makes
    // it equal to e.
    ASSERT_TRUE(run(egraph, "(run r 1)"));
    EXPECT_TRUE(holds(egraph, "(check (= e (Add (Num 2) (Num 1))))"));

    // Conditional: (Add (Num n) m) => (Num 9) only where (seen n).
    zarnic::core::OwnedEGraph guarded_owned = engine_with_terms();
    EGraph& guarded = *guarded_owned;
    // The guard and the left side share n, so both must agree on it. With seen empty there is no
    // match, and the first pass leaves e alone.
    ASSERT_TRUE(add_rewrite_to_ruleset(guarded, "r", {Fact::holds(expr_call("seen", {expr_var("n")}))},
                                       add(num_var("n"), expr_var("m")), num(9)));
    ASSERT_TRUE(run(guarded, "(run r 1)"));
    EXPECT_FALSE(holds(guarded, "(check (= e (Num 9)))"));
    // The same engine goes on with its rule still installed. The new fact (seen 1) gives n = 1 and
    // m = (Num 2), so e becomes equal to (Num 9).
    ASSERT_TRUE(run(guarded, "(seen 1) (run r 1)"));
    EXPECT_TRUE(holds(guarded, "(check (= e (Num 9)))"));
    // The matched term is kept beside the result.
    EXPECT_TRUE(holds(guarded, "(check (Add (Num 1) (Num 2)))"));

    // Both directions: only the way back from (Num 5) can make (Num 3).
    zarnic::core::OwnedEGraph bi_owned = engine_with_terms();
    EGraph& bi = *bi_owned;
    ASSERT_TRUE(add_birewrite_to_ruleset(bi, "r", {}, num(3), num(5)));
    ASSERT_TRUE(run(bi, "(let h (Num 5)) (run r 1)"));
    EXPECT_TRUE(holds(bi, "(check (= h (Num 3)))"));
    // Both helpers report a missing rule set as a failed result.
    EXPECT_FALSE(add_birewrite_to_ruleset(bi, "nowhere", {}, num(1), num(5)));
    EXPECT_FALSE(add_rewrite_to_ruleset(bi, "nowhere", {}, num(1), num(5)));
}

TEST(ScheduleHelpers, BuildTheEnginesSchedules) {
    EXPECT_EQ(zarnic::schedule_to_string(run_schedule("r")), "(run r)");
    EXPECT_EQ(zarnic::schedule_to_string(seq_schedule({run_schedule("a"), run_schedule("b")})), "(seq (run a) (run b))");
    EXPECT_EQ(zarnic::schedule_to_string(saturate_schedule(seq_schedule({run_schedule("a"), run_schedule("b")}))),
              "(saturate (seq (run a) (run b)))");
    // The schedule needs a name of its own, because get_if returns a pointer into it and a
    // temporary would be gone before the checks below.
    const zarnic::Schedule empty = seq_schedule({});
    const auto* items = std::get_if<zarnic::Schedule::Sequence>(&empty.node);
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(items->items.empty());
}

// Saturating a sequence saturates the whole sequence: a fact that the second rule
// set derives lets the first one fire again.
TEST(ScheduleHelpers, SaturatedSequencesRunToTheirFixpoint) {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_egraph();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(zarnic::core::parse_and_run_program(egraph,
        std::nullopt, "(relation p (i64)) (relation q (i64)) (ruleset a) (ruleset b) (p 0)"
                      "(rule ((p x) (< x 3)) ((q (+ x 1))) :ruleset a) (rule ((q x)) ((p x)) :ruleset b)"));
    std::vector<zarnic::Command> commands;
    // One turn of the sequence goes from (p 0) to (q 1) to (p 1). Repeated, it reaches (p 2) and
    // then (p 3), where x < 3 fails and nothing new appears, so the saturation ends. Saturating
    // each rule set once, one after the other, would stop at (p 1).
    commands.push_back(zarnic::RunScheduleCommand{saturate_schedule(seq_schedule({run_schedule("a"), run_schedule("b")}))});
    ASSERT_TRUE(zarnic::core::run_program(egraph, std::move(commands)));
    EXPECT_TRUE(holds(egraph, "(check (p 3))"));
}

TEST(RuleHelpers, ARulesetPresentAlreadyIsKeptOnlyUnderItsOwnName) {
    zarnic::core::OwnedEGraph egraph_owned = engine_with_terms();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(ok(add_ruleset_if_absent(egraph, "shared")));
    auto again = add_ruleset_if_absent(egraph, "shared");
    ASSERT_TRUE(ok(again));
    // The repeated call counts as a success, and its empty result tells the caller that nothing
    // was added.
    EXPECT_TRUE(again->empty());
    EXPECT_TRUE(zarnic::core::has_ruleset(egraph, "shared"));
    // A name that a relation holds is still refused: no rule set of that name exists.
    auto clash = add_ruleset_if_absent(egraph, "seen");
    ASSERT_FALSE(clash);
    EXPECT_NE(clash.error().display().find("Shadowing is not allowed, but found seen"), std::string::npos)
        << clash.error().display();
    // The refused call must leave nothing behind, so the name still belongs to the relation alone.
    EXPECT_FALSE(zarnic::core::has_ruleset(egraph, "seen"));
}

}  // namespace
}  // namespace tovelin::engine::rule_helpers_test
