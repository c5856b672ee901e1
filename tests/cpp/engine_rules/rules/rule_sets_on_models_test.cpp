// The typing, shape and bound rule sets on small models: expressions are
// type-checked, converted into terms with their types recorded, the types run
// into a model engine as `type_of` facts, and the rule sets run as the
// analyses schedule them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/print.h"
#include "engine_rules/conversion/to_term.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rules/bound_rules.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/shape_rules.h"
#include "engine_rules/rules/sign_relations.h"
#include "engine_rules/rules/typing_rules.h"
#include "support/term_text.h"
#include "support/tree_builders.h"
#include "typing/infer.h"
#include "zarnic/experimental/interface.h"
#include "rule_set_engines.h"

namespace tovelin::engine::rule_sets_on_models_test {
namespace {

using namespace trees;
using test::term_text;
using zarnic::core::EGraph;
using rule_set_engines::run;
using rule_set_engines::checks;

//! N: a natural; A: floats indexed by a range of N, then by an axis taken
//! from the data; x and y: floats.
typing::TypingEnv model_env() {
    typing::TypingEnv env;
    env.types.emplace(Symbol("N"), t_nat());
    env.types.emplace(Symbol("A"), t_tensor_dims({given(t_range(typed_var("N", t_nat()))), open_dim()}, t_float()));
    env.types.emplace(Symbol("x"), t_float());
    env.types.emplace(Symbol("y"), t_float());
    return env;
}

//! An engine with every vocabulary the rule sets read and the rule sets themselves.
zarnic::core::OwnedEGraph analysis_engine() {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) throw std::runtime_error(made.error().debug());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    EGraph& egraph = *egraph_owned;
    for (auto declare : {declare_typing_rules, declare_fact_relations, declare_fact_rules, declare_sign_relations,
                         bound_analysis_rules, shape_computation_rules}) {
        auto declared = declare(egraph);
        if (!declared.ok()) throw std::runtime_error(declared.error().debug());
    }
    return egraph_owned;
}

//! Type-checks and converts each expression, runs the recorded types into the
//! engine, and returns the terms' texts in order.
std::vector<std::string> load(EGraph& egraph, const std::vector<UExprBox>& exprs) {
    typing::TypingEnv env = model_env();
    TypeTable<PlainExt> table;
    std::vector<std::string> terms;
    for (const UExprBox& e : exprs) {
        auto typed = typing::infer(env, e);
        if (!typed.ok()) {
            ADD_FAILURE() << ast::to_string(e) << ": " << typed.error().error().message();
            return terms;
        }
        terms.push_back(term_text(*expression_to_tv_expr<ast::TypedPhase, PlainExt>((*typed)->inner, NamingEnv::create(), &table)));
    }
    std::vector<zarnic::Command> commands;
    for (zarnic::Action& fact : collect_typing_facts(table)) commands.push_back(zarnic::ActionCommand{std::move(fact)});
    auto ran = zarnic::core::run_program(egraph, std::move(commands));
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().display());
    return terms;
}


TEST(RuleSetsOnModels, TheShapeOfAnArrayWithAFixedAndADataAxis) {
    zarnic::core::OwnedEGraph egraph_owned = analysis_engine();
    EGraph& egraph = *egraph_owned;
    const std::vector<std::string> t = load(egraph, {shape(var("A")), len_at(var("A"), 1), len_at(var("A"), 0)});
    ASSERT_EQ(t.size(), 3u);
    ASSERT_TRUE(run(egraph, "(run-schedule (saturate (run typing_rules)) (saturate (run universe_rules))"
                            " (saturate (run SHAPE_COMPUTATION)))"));
    // The fixed axis gives the range's bound, the data axis its length term.
    EXPECT_TRUE(checks(egraph, "(= " + t[0] + " (Tuple (ConsExprs (FVar \"N\") (ConsExprs " + t[1] + " (NilExprs)))))"));
    EXPECT_FALSE(checks(egraph, "(= " + t[0] + " (Tuple (ConsExprs " + t[2] + " (ConsExprs " + t[1] + " (NilExprs)))))"));
    // The typing rules saw the array's type: its elements are floats.
    EXPECT_TRUE(checks(egraph, "(= (element_of (type_of (FVar \"A\"))) (ScalarTy (Float) (Static)))"));
}

TEST(RuleSetsOnModels, BoundsOfAProductPlusAConstantFromTheBoundsOfItsVariables) {
    zarnic::core::OwnedEGraph egraph_owned = analysis_engine();
    EGraph& egraph = *egraph_owned;
    using ast::BinaryNumericOp;
    const std::vector<std::string> t =
        load(egraph, {add(binop(BinaryNumericOp::Mul, var("x"), var("y")), lit(3)), binop(BinaryNumericOp::Sub, var("x"), var("y"))});
    ASSERT_EQ(t.size(), 2u);
    // The bounds of the variables, as the model analysis states them.
    auto num = [](const char* v) { return std::string("(Scalar (f64_with_fin_f64_ops ") + v + "))"; };
    ASSERT_TRUE(run(egraph, "(have (Bin " + num("1.0") + " (BLeq) (FVar \"x\"))) (have (Bin (FVar \"x\") (BLeq) " +
                                num("2.0") + ")) (have (Bin " + num("-1.0") + " (BLeq) (FVar \"y\"))) (have (Bin (FVar \"y\") (BLeq) " +
                                num("3.0") + "))"
                                "(run-schedule (saturate (run typing_rules))) (run BOUND_ANALYSIS 10)"));
    // x*y lies in [-2, 6], so x*y + 3 in [1, 9]; x - y in [-2, 3].
    EXPECT_TRUE(checks(egraph, "(= (lower_bound " + t[0] + ") (f64_with_fin_f64_ops 1.0))"));
    EXPECT_TRUE(checks(egraph, "(= (upper_bound " + t[0] + ") (f64_with_fin_f64_ops 9.0))"));
    EXPECT_TRUE(checks(egraph, "(positive " + t[0] + ")"));
    EXPECT_TRUE(checks(egraph, "(= (lower_bound " + t[1] + ") (f64_with_fin_f64_ops -2.0))"));
    EXPECT_TRUE(checks(egraph, "(= (upper_bound " + t[1] + ") (f64_with_fin_f64_ops 3.0))"));
    EXPECT_FALSE(checks(egraph, "(positive " + t[1] + ")"));
    EXPECT_FALSE(checks(egraph, "(negative " + t[1] + ")"));
    // The constant is at most the sum.
    EXPECT_TRUE(checks(egraph, "(have (Bin " + num("1.0") + " (BLeq) " + t[0] + "))"));
}

}  // namespace
}  // namespace tovelin::engine::rule_sets_on_models_test
