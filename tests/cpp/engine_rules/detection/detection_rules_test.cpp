// The detection relations, the propagation rules and the detection schedule:
// what the rules derive on small hand-built terms (checked with engine
// queries), what they leave alone, and the schedule's exact form.
#include "engine_rules/detection/detection_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "../rules/rule_set_engines.h"
#include "engine_rules/detection/detection_engine.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/algebraic_rules.h"
#include "engine_rules/rules/constant_folding.h"
#include "engine_rules/rules/shape_rules.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine::detection_rules_test {
namespace {

using rule_set_engines::holds;
using zarnic::core::EGraph;

const std::string kBinary = "(ScalarTy (Binary) (Dynamic))";
const std::string kInteger = "(ScalarTy (Integer) (Dynamic))";
const std::string kStaticBinary = "(ScalarTy (Binary) (Static))";

//! A detection engine with the detection relations and the propagation rules.
zarnic::core::OwnedEGraph propagation_engine() {
    zarnic::core::OwnedEGraph egraph_owned = rule_set_engines::rule_set_engine();
    EGraph& egraph = *egraph_owned;
    if (auto r = declare_detection_relations(egraph); !r.ok()) throw std::runtime_error(r.error().debug());
    if (auto r = add_constraint_propagation_rules(egraph); !r.ok()) throw std::runtime_error(r.error().debug());
    return egraph_owned;
}

std::string fvar(const char* name) { return std::string("(FVar \"") + name + "\")"; }
std::string typed(const std::string& e, const std::string& type) { return "(set (type_of " + e + ") " + type + ")"; }
std::string vars_var(const char* name) { return std::string("(VarsVar \"") + name + "\" (NilExprs))"; }

//! Loads `program`, runs the predicates `passes` times and answers each check.
std::vector<bool> after_passes(const std::string& program, int passes, const std::vector<std::string>& checks) {
    zarnic::core::OwnedEGraph egraph_owned = propagation_engine();
    EGraph& egraph = *egraph_owned;
    if (!holds(egraph, program + " (run DETECTION_PREDICATES " + std::to_string(passes) + ")"))
        throw std::runtime_error("program refused: " + program);
    std::vector<bool> answers;
    for (const std::string& c : checks) answers.push_back(holds(egraph, "(check " + c + ")"));
    return answers;
}

TEST(DetectionPropagation, BinarySumOfTwoVariables) {
    const std::string sum = "(Bin " + fvar("x") + " (BAdd) " + fvar("y") + ")";
    const std::string cmp = "(Bin " + sum + " (BEql) " + rule_set_engines::num("1.0") + ")";
    const std::string set = "(VarsUnion " + vars_var("x") + " " + vars_var("y") + ")";
    const std::string program = typed(fvar("x"), kBinary) + typed(fvar("y"), kBinary) +
                                "(set (constraint_sources " + cmp + ") (set-of (MkConstraintSource \"c\" (Single))))";
    // Pass 1 sees the variables, pass 2 their sum, pass 3 the union that pass 2 made.
    EXPECT_EQ(after_passes(program, 3, {"(= (sum_of_vars " + sum + ") " + set + ")", "(all_binary_vars " + set + ")",
                                        "(have " + cmp + ")"}),
              (std::vector<bool>{true, true, true}));
}

//! x.sum() over a collection of binary decision scalars, for every set-like
//! type; a tuple of them is not set-like.
TEST(DetectionPropagation, StreamSumsOverSetLikeTypes) {
    const std::string sum = "(Fold (Sum) (NilConditions) " + fvar("x") + " (MkNoExt))";
    const std::vector<std::pair<std::string, bool>> types = {
        {"(StreamTy " + kBinary + ")", true},
        {"(ArrayLikeTy " + kBinary + " (MkArrayDims (vec-empty)) false)", true},
        {"(ArrayLikeTy " + kBinary + " (MkArrayDims (vec-empty)) true)", true},
        {"(TotalDictTy " + kBinary + " (StringTy))", true},
        {"(PartialDictTy " + kBinary + " (StringTy))", true},
        {"(TupleTy (MkTypes (vec-of " + kBinary + ")))", false},
    };
    for (const auto& [type, set_like] : types) {
        EXPECT_EQ(after_passes("(let e " + sum + ")" + typed(fvar("x"), type), 3,
                               {"(= (sum_of_vars " + sum + ") (VarsStream \"x\"))", "(all_binary_vars (VarsStream \"x\"))"}),
                  (std::vector<bool>{set_like, set_like}))
            << type;
    }
}

TEST(DetectionPropagation, FamilySumOverSubscripts) {
    const std::string i = "(Var (MkVar \"i\" 0 (MkNonce 1)))";
    const std::string subs = "(ConsExprs " + i + " (NilExprs))";
    const std::string x_i = "(Subscript " + fvar("x") + " " + subs + " (MkNoExt))";
    const std::string conds = "(ConsConditions (BelongTo " + i + " " + fvar("N") + " (MkNoExt)) (NilConditions))";
    const std::string sum = "(Fold (Sum) " + conds + " " + x_i + " (MkNoExt))";
    const std::string family = "(VarsFamily " + conds + " (VarsVar \"x\" " + subs + "))";
    EXPECT_EQ(after_passes(sum + typed(x_i, kBinary), 3,
                           {"(= (sum_of_vars " + sum + ") " + family + ")", "(all_binary_vars " + family + ")"}),
              (std::vector<bool>{true, true}));
}

//! A family without conditions over one bare variable is its stream.
TEST(DetectionPropagation, ConditionFreeFamilyIsTheStream) {
    const std::string family = "(VarsFamily (NilConditions) " + vars_var("x") + ")";
    EXPECT_EQ(after_passes("(let f " + family + ")", 1, {"(= f (VarsStream \"x\"))"}), (std::vector<bool>{true}));
    // With a subscript it stays a family of its own.
    const std::string subscripted = "(VarsFamily (NilConditions) (VarsVar \"x\" (ConsExprs " + fvar("k") + " (NilExprs))))";
    EXPECT_EQ(after_passes("(let f " + subscripted + ")", 1, {"(= f (VarsStream \"x\"))"}), (std::vector<bool>{false}));
}

//! Only global decision variables, bare or directly subscripted, summed with
//! Sum or BAdd, count; only binary ones form binary sets.
TEST(DetectionPropagation, WhatIsNotASumOfVariables) {
    struct Case {
        std::string expr;
        std::string facts;
        bool sum;
        bool binary;
    };
    const std::string x = fvar("x");
    const std::string y = fvar("y");
    const std::string both = typed(x, kBinary) + typed(y, kBinary);
    const std::string nested = "(Subscript (Subscript " + x + " (NilExprs) (MkNoExt)) (NilExprs) (MkNoExt))";
    const std::string bound = "(Var (MkVar \"x\" 0 (MkNonce 1)))";
    const std::vector<Case> cases = {
        {x, typed(x, kInteger), true, false},
        {x, typed(x, kStaticBinary), false, false},
        {bound, typed(bound, kBinary), false, false},
        {nested, typed(nested, kBinary), false, false},
        {"(Bin " + x + " (BSub) " + y + ")", both, false, false},
        {"(Bin " + x + " (BMul) " + y + ")", both, false, false},
        // x itself is a set of binary variables; its product or minimum is no sum.
        {"(Fold (Prod) (NilConditions) " + x + " (MkNoExt))", typed(x, "(StreamTy " + kBinary + ")"), false, true},
        {"(Fold (Min) (NilConditions) " + x + " (MkNoExt))", typed(x, "(StreamTy " + kBinary + ")"), false, true},
    };
    for (const Case& c : cases) {
        // The set of a single binary variable, when the expression is one.
        const std::string binary_set = c.expr == x ? vars_var("x") : "(VarsStream \"x\")";
        const std::vector<bool> answers = after_passes(
            "(let e " + c.expr + ") " + c.facts, 3,
            {"(sum_of_vars e)", "(all_binary_vars " + binary_set + ")"});
        EXPECT_EQ(answers, (std::vector<bool>{c.sum, c.binary})) << c.expr << " " << c.facts;
    }
}

//! One comparison stated by two constraints keeps both sources.
TEST(DetectionRelations, SourcesOfOneComparisonAreUnited) {
    zarnic::core::OwnedEGraph egraph_owned = propagation_engine();
    EGraph& egraph = *egraph_owned;
    const std::string cmp = "(Bin " + fvar("x") + " (BLeq) " + rule_set_engines::num("1.0") + ")";
    const std::string a = "(MkConstraintSource \"a\" (Single))";
    const std::string b = "(MkConstraintSource \"b\" (Single))";
    ASSERT_TRUE(holds(egraph, "(set (constraint_sources " + cmp + ") (set-of " + b + ")) (set (constraint_sources " +
                                  cmp + ") (set-of " + a + "))"));
    EXPECT_TRUE(holds(egraph, "(check (= (constraint_sources " + cmp + ") (set-of " + a + " " + b + ")))"));
}

//! Two big-M constraints tying the same variables (one stated twice under two
//! names) give two instance sets for one key: the first one stays, and the
//! run goes on instead of failing.
TEST(DetectionRelations, Sos1CandidateKeepsItsFirstInstances) {
    zarnic::core::OwnedEGraph egraph_owned = propagation_engine();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(declare_hint_relations(egraph, HintKind::OneHot).ok());
    ASSERT_TRUE(declare_hint_relations(egraph, HintKind::Sos1).ok());
    const std::string key = "(partial_sos1_candidate " + vars_var("x") + " " + vars_var("c") + ")";
    const std::string m1 = "(ConstrsInstance (MkConstraintInstance \"m1\" (NilExprs)))";
    const std::string m1b = "(ConstrsInstance (MkConstraintInstance \"m1b\" (NilExprs)))";
    ASSERT_TRUE(holds(egraph, "(set " + key + " " + m1 + ") (set " + key + " " + m1b + ")"));
    EXPECT_TRUE(holds(egraph, "(check (= " + key + " " + m1 + "))"));
    // Declaring it twice is the engine's refusal, passed on.
    auto again = declare_hint_relations(egraph, HintKind::Sos1);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().debug().starts_with("ZarnicError(")) << again.error().debug();
}

std::vector<std::string> flattened(const SchedulePlan& plan) {
    std::vector<std::string> parts;
    for (const SchedulePlan& p : flatten_schedule_plan(plan)) parts.push_back(zarnic::expr_text(schedule_expr(p)));
    return parts;
}

TEST(DetectionSchedule, Form) {
    const std::string pass =
        "(seq (saturate (run universe_rules)) (saturate (run MODEL_ANALYSIS)) (saturate (run propagation)) "
        "(saturate (run CONSTRAINT_PROPAGATION)) (saturate (run CONSTANT_FOLDING)) (run-with bo BASIC_ALGEBRAIC_RULES) "
        "(run DETECTION_PREDICATES))";
    const std::vector<std::string> head = {"(let-scheduler bo (back-off :match-limit 500 :ban-length 2))",
                                           "(saturate (run universe_rules))", "(saturate (run MODEL_ANALYSIS))",
                                           "(saturate (run SHAPE_COMPUTATION))"};
    std::vector<std::string> bounded = head;
    bounded.push_back("(repeat 3 " + pass + ")");
    EXPECT_EQ(flattened(build_detection_schedule("bo", {500, 2}, 3)), bounded);
    // Without a bound the loop runs until a pass changes nothing (the run's budget ends the algebra's growth).
    std::vector<std::string> unbounded = head;
    unbounded.push_back("(saturate " + pass + ")");
    EXPECT_EQ(flattened(build_detection_schedule("bo", {500, 2}, std::nullopt)), unbounded);
    // A missing scheduler setting is left to the scheduler's default.
    EXPECT_EQ(flattened(build_detection_schedule("bo", {std::nullopt, 4}, 0)).front(),
              "(let-scheduler bo (back-off :ban-length 4))");
}

//! The rule sets a plan runs as declared, each once, in the order it first
//! reaches them; those it runs through a scheduler go to `scheduled`.
void collect_rulesets(const SchedulePlan& plan, std::vector<std::string>& out, std::vector<std::string>& scheduled) {
    auto add = [](std::vector<std::string>& list, const std::string& name) {
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
    };
    if (const auto* run = std::get_if<SchedulePlan::Run>(&plan.node)) add(out, run->ruleset);
    if (const auto* run = std::get_if<SchedulePlan::RunWith>(&plan.node)) add(scheduled, run->ruleset);
    if (const auto* s = std::get_if<SchedulePlan::Saturate>(&plan.node)) collect_rulesets(*s->plan, out, scheduled);
    if (const auto* r = std::get_if<SchedulePlan::Repeat>(&plan.node)) collect_rulesets(*r->plan, out, scheduled);
    if (const auto* seq = std::get_if<SchedulePlan::Seq>(&plan.node)) {
        for (const SchedulePlan& p : seq->plans) collect_rulesets(p, out, scheduled);
    }
}

//! The list of rule sets the schedule runs as declared (what the kept
//! detection engine plans ahead) is the schedule's own, whatever its bound;
//! the algebraic rules run through the scheduler alone, and are the list of
//! those the kept engine instruments ahead.
TEST(DetectionSchedule, ListsTheRuleSetsItRuns) {
    const std::span<const std::string_view> listed = detection_schedule_rulesets();
    const std::vector<std::string> expected(listed.begin(), listed.end());
    for (std::optional<uint64_t> passes : {std::optional<uint64_t>(0), std::optional<uint64_t>(3), std::optional<uint64_t>()}) {
        std::vector<std::string> named;
        std::vector<std::string> scheduled;
        collect_rulesets(build_detection_schedule("bo", {500, 2}, passes), named, scheduled);
        EXPECT_EQ(named, expected);
        const std::span<const std::string_view> through = detection_scheduled_rulesets();
        EXPECT_EQ(scheduled, std::vector<std::string>(through.begin(), through.end()));
        EXPECT_EQ(scheduled, std::vector<std::string>{std::string(kBasicAlgebraicRuleset)});
    }
}

//! The whole schedule runs on an engine with every rule set it names: zero
//! passes derive nothing, one pass finds the variables, and a run without a
//! bound goes on to their sum and ends once its budget has stopped the
//! algebraic rules, which would make new terms in every pass.
TEST(DetectionSchedule, RunsOnAnEngineWithEveryRuleSet) {
    const std::string sum = "(Bin " + fvar("x") + " (BAdd) " + fvar("y") + ")";
    const std::string program = "(let e " + sum + ")" + typed(fvar("x"), kBinary) + typed(fvar("y"), kBinary);
    for (std::optional<uint64_t> passes : {std::optional<uint64_t>(0), std::optional<uint64_t>(1),
                                           std::optional<uint64_t>()}) {
        zarnic::core::OwnedEGraph egraph_owned = propagation_engine();
        EGraph& egraph = *egraph_owned;
        for (auto install : {declare_fact_rules, exact_constant_folding_rules, basic_algebraic_rules, shape_computation_rules}) {
            ASSERT_TRUE(install(egraph).ok());
        }
        ASSERT_TRUE(command_done(add_ruleset_if_absent(egraph, kModelAnalysisRuleset)).ok());
        ASSERT_TRUE(holds(egraph, program));
        set_detection_run_budget(egraph);
        auto ran = run_schedule_command(egraph, build_detection_schedule("bo", {500, 2}, passes));
        ASSERT_TRUE(ran.ok()) << ZarnicConversionError::from(std::move(ran).error()).debug();
        EXPECT_EQ(holds(egraph, "(check (sum_of_vars " + fvar("x") + "))"), passes != std::optional<uint64_t>(0));
        EXPECT_EQ(holds(egraph, "(check (sum_of_vars e))"), !passes.has_value());
    }
}

}  // namespace
}  // namespace tovelin::engine::detection_rules_test
