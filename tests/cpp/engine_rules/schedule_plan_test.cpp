// Schedule plans: their expressions, their flattening and their run on the experimental engine.
#include "engine_rules/schedule_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnic/core/prelude.h"

namespace tovelin::engine::schedule_plan_test {
namespace {

using P = SchedulePlan;
using zarnic::Fact;
using zarnic::core::expr_call;
using zarnic::core::expr_var;

// Wraps a bare ruleset name as a plan without an `:until` condition; cases that need one build
// P::Run directly.
P run(const char* ruleset) { return P{P::Run{ruleset, std::nullopt}}; }
P seq(std::vector<P> plans) { return P{P::Seq{std::move(plans)}}; }

std::string text(const P& plan) { return zarnic::expr_text(schedule_expr(plan)); }

TEST(SchedulePlan, Expressions) {
    struct Case {
        P plan;
        const char* text;
    };
    // Optional parts are printed only when set, so a back-off with just a ban length of 2 has no
    // `:match-limit`. Repeat takes its body before the count, but the text puts the count first.
    // The value 1 << 63 is the smallest count that no longer fits a signed 64-bit integer, one
    // above 9223372036854775807.
    const std::vector<Case> cases = {
        {run("r"), "(run r)"},
        {P{P::Run{"r", Fact::eq(RuleSpan(), expr_var("a"), expr_var("b"))}}, "(run r :until (= a b))"},
        {P{P::Run{"r", Fact::holds(expr_call("done", {}))}}, "(run r :until (done))"},
        {P{P::RunWith{Symbol("s"), "r", std::nullopt}}, "(run-with s r)"},
        {P{P::RunWith{Symbol("s"), "r", Fact::holds(expr_call("done", {}))}}, "(run-with s r :until (done))"},
        {P{P::LetScheduler{"s", {5, 2}}}, "(let-scheduler s (back-off :match-limit 5 :ban-length 2))"},
        {P{P::LetScheduler{"s", {std::nullopt, 2}}}, "(let-scheduler s (back-off :ban-length 2))"},
        {P{P::LetScheduler{"s", {5, std::nullopt}}}, "(let-scheduler s (back-off :match-limit 5))"},
        {P{P::LetScheduler{"s", {}}}, "(let-scheduler s (back-off))"},
        {P{P::Saturate{seq({run("a"), run("b")})}}, "(saturate (seq (run a) (run b)))"},
        {seq({}), "(seq)"},
        {P{P::Repeat{run("r"), 3}}, "(repeat 3 (run r))"},
        // Counts past the engine's largest integer are that integer, not negative.
        {P{P::Repeat{run("r"), UINT64_MAX}}, "(repeat 9223372036854775807 (run r))"},
        {P{P::LetScheduler{"s", {UINT64_MAX, uint64_t(1) << 63}}},
         "(let-scheduler s (back-off :match-limit 9223372036854775807 :ban-length 9223372036854775807))"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.plan), c.text);
}

TEST(SchedulePlan, FlatteningOpensEverySeqButThoseUnderALoop) {
    // `c` sits three sequences deep and still comes out in its original place. The body of the
    // Repeat keeps its Seq, because opening it into the outer list would take `d` out of the loop.
    const P plan = seq({run("a"), seq({run("b"), seq({run("c")})}), P{P::Repeat{seq({run("d")}), 2}}});
    std::vector<std::string> parts;
    for (const P& p : flatten_schedule_plan(plan)) parts.push_back(text(p));
    EXPECT_EQ(parts, (std::vector<std::string>{"(run a)", "(run b)", "(run c)", "(repeat 2 (seq (run d)))"}));
    EXPECT_EQ(flatten_schedule_plan(run("x")).size(), 1u);
    EXPECT_TRUE(flatten_schedule_plan(seq({})).empty());
    // Nested empty sequences leave no parts behind, not even empty ones.
    EXPECT_TRUE(flatten_schedule_plan(seq({seq({}), seq({})})).empty());
}

// The scheduler bound by the first part serves the runs of the second.
TEST(SchedulePlan, RunsAsOneRunScheduleCommand) {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_experimental_egraph();
    zarnic::core::EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(zarnic::core::parse_and_run_program(egraph,
        std::nullopt, "(relation p (i64)) (ruleset grow) (p 0) (rule ((p x) (< x 10)) ((p (+ x 1))) :ruleset grow)"));
    // Each pass derives one new fact from the latest one, so four repeats take p from 0 to 4. The
    // rule itself would go on to 10, which means the repeat count is what stops it. A match limit
    // of 100 is more than the ten values below 10 can reach, so the scheduler never holds the rule
    // back.
    const P plan = seq({P{P::LetScheduler{"s", {100, 1}}}, P{P::Repeat{seq({P{P::RunWith{Symbol("s"), "grow", {}}}}), 4}}});
    auto ran = run_schedule_command(egraph, plan);
    ASSERT_TRUE(ran) << ran.error().display();
    EXPECT_TRUE(zarnic::core::parse_and_run_program(egraph, std::nullopt, "(check (p 4))"));
    // The absence of p 5 shows that there was no fifth pass.
    EXPECT_FALSE(zarnic::core::parse_and_run_program(egraph, std::nullopt, "(check (p 5))"));

    // An empty plan is accepted and does not count as an error.
    EXPECT_TRUE(run_schedule_command(egraph, seq({})));
    // An unknown scheduler is the engine's refusal.
    EXPECT_FALSE(run_schedule_command(egraph, P{P::RunWith{Symbol("nobody"), "grow", {}}}));
}

}  // namespace
}  // namespace tovelin::engine::schedule_plan_test
