// The typing vocabulary and its rules on a model engine: what each form of
// type term derives, the merge of `type_of`, the approximate typing of length
// queries, and declaring twice or on an engine without the vocabulary.
#include "engine_rules/rules/typing_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/experimental/interface.h"
#include "rule_set_engines.h"

namespace tovelin::engine::typing_rules_test {
namespace {

using zarnic::core::EGraph;
using rule_set_engines::model;
using rule_set_engines::ok;
using rule_set_engines::run;
using rule_set_engines::checks;
using rule_set_engines::is_zarnic_error;

// Counts the rules registered under one ruleset. The refusal tests take this count before and
// after a declaration that fails, so a rule left behind by half a declaration would show.
size_t rule_count(const EGraph& egraph, std::string_view ruleset) {
    return zarnic::core::ruleset_rule_names(egraph, ruleset).size();
}

// Builds a model engine with the typing rules already declared. It returns a value, so it has to
// use EXPECT: ASSERT returns from the function without one. A failed declaration is therefore
// recorded, and the test carries on with the engine as it is.
zarnic::core::OwnedEGraph typed_model() {
    zarnic::core::OwnedEGraph egraph_owned = model();
    EGraph& egraph = *egraph_owned;
    EXPECT_TRUE(ok(declare_typing_rules(egraph)));
    return egraph_owned;
}

const std::string kNatStatic = "(ScalarTy (Natural) (Static))";
// Two dimensions of different forms, one inferred and one fixed by a range below N. The text is
// spliced into an ArrayLikeTy term, so it must stay a complete dimension list.
const std::string kDims = "(MkArrayDims (vec-of (InferredFromData) (Fixed (RangeNatTy (FVar \"N\")))))";

// What the rules should derive for one type. The three flags are independent: a dynamic float is a
// scalar only, a static integer is also a static scalar, and a static natural has all three.
struct TypeCase {
    std::string type;
    bool natural;
    bool static_scalar;
    bool scalar;
    std::string element;  //!< empty: no element type
};

TEST(TypingRules, EachFormOfTypeDerivesItsClassesAndElement) {
    // A binary's element is the natural of the same stage, so (Binary, Dynamic) gives (Natural,
    // Dynamic). A RangeNatTy counts as a static natural in every column, while arrays and streams
    // give their own element type. Tuples and dictionaries have no element here.
    const std::vector<TypeCase> cases = {
        {"(ScalarTy (Binary) (Dynamic))", true, false, true, "(ScalarTy (Natural) (Dynamic))"},
        {"(ScalarTy (Binary) (Static))", true, true, true, kNatStatic},
        {kNatStatic, true, true, true, kNatStatic},
        {"(ScalarTy (Natural) (Dynamic))", true, false, true, "(ScalarTy (Natural) (Dynamic))"},
        {"(RangeNatTy (FVar \"n\"))", true, true, true, kNatStatic},
        {"(ScalarTy (Integer) (Static))", false, true, true, ""},
        {"(ScalarTy (Float) (Dynamic))", false, false, true, ""},
        {"(ArrayLikeTy (ScalarTy (Float) (Static)) " + kDims + " false)", false, false, false,
         "(ScalarTy (Float) (Static))"},
        {"(ArrayLikeTy (BoolTy) (MkArrayDims (vec-empty)) true)", false, false, false, "(BoolTy)"},
        {"(StreamTy (ScalarTy (Integer) (Dynamic)))", false, false, false, "(ScalarTy (Integer) (Dynamic))"},
        {"(BoolTy)", false, false, false, ""},
        {"(TupleTy (MkTypes (vec-of (BoolTy))))", false, false, false, ""},
        {"(TotalDictTy (BoolTy) (ScalarTy (Natural) (Static)))", false, false, false, ""},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        // Each case gets a fresh engine: `t` is bound anew, and a fact derived for one type cannot
        // satisfy a check made for the next.
        zarnic::core::OwnedEGraph egraph_owned = typed_model();
        EGraph& egraph = *egraph_owned;
        ASSERT_TRUE(run(egraph, "(let t " + c.type + ") (run-schedule (saturate (run typing_rules)))"));
        EXPECT_EQ(checks(egraph, "(is_natural t)"), c.natural);
        EXPECT_EQ(checks(egraph, "(is_static_scalar t)"), c.static_scalar);
        EXPECT_EQ(checks(egraph, "(is_scalar t)"), c.scalar);
        // As a fact, the bare `(element_of t)` asks whether any value is recorded, so its failure
        // shows that no rule gave this type an element at all, not merely a different one.
        if (c.element.empty()) {
            EXPECT_FALSE(checks(egraph, "(element_of t)"));
        } else {
            EXPECT_TRUE(checks(egraph, "(= (element_of t) " + c.element + ")"));
        }
    }
}

// element_of has no merge: two element types meeting in one class of types is
// the engine's refusal of the run, not a silent choice of one of them.
TEST(TypingRules, TwoElementTypesOfOneTypeAreRefused) {
    zarnic::core::OwnedEGraph egraph_owned = typed_model();
    EGraph& egraph = *egraph_owned;
    // The union only makes the two stream types equal; no typing rule has run yet, so this step
    // succeeds. The clash arises in the next run, when the single merged class is given both
    // BoolTy and StringTy as its element.
    ASSERT_TRUE(run(egraph, "(let a (StreamTy (BoolTy))) (let b (StreamTy (StringTy))) (union a b)"));
    auto refused = zarnic::core::parse_and_run_program(egraph, std::nullopt, "(run-schedule (saturate (run typing_rules)))");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("Illegal merge attempted for function element_of"), std::string::npos)
        << refused.error().display();
}

TEST(TypingRules, TheNewestTypeOfAnExpressionWins) {
    zarnic::core::OwnedEGraph egraph_owned = typed_model();
    EGraph& egraph = *egraph_owned;
    // Both sets run in order within one program, and that order decides the result: the dynamic
    // integer comes second and must replace the static float.
    ASSERT_TRUE(run(egraph, "(set (type_of (FVar \"x\")) (ScalarTy (Float) (Static)))"
                            "(set (type_of (FVar \"x\")) (ScalarTy (Integer) (Dynamic)))"));
    EXPECT_TRUE(checks(egraph, "(= (type_of (FVar \"x\")) (ScalarTy (Integer) (Dynamic)))"));
    // This check tells replacement from unification. A merge that united the two types would pass
    // the check above, but it would make this one hold as well.
    EXPECT_FALSE(checks(egraph, "(= (type_of (FVar \"x\")) (ScalarTy (Float) (Static)))"));
}

TEST(TypingRules, DeclaringTwiceIsRefusedAndAddsNothing) {
    zarnic::core::OwnedEGraph egraph_owned = typed_model();
    EGraph& egraph = *egraph_owned;
    EXPECT_EQ(rule_count(egraph, kTypingRuleset), 9u);
    const auto again = declare_typing_rules(egraph);
    ASSERT_TRUE(is_zarnic_error(again));
    // The message must name `type_of`, so that whoever reads it can tell which declaration
    // collided with the existing one.
    EXPECT_NE(again.error().message().find("type_of"), std::string::npos) << again.error().message();
    EXPECT_EQ(rule_count(egraph, kTypingRuleset), 9u);
}

TEST(TypingRules, AnEmptyRulesetDeclaredBeforeReceivesTheNineRules) {
    zarnic::core::OwnedEGraph egraph_owned = model();
    EGraph& egraph = *egraph_owned;
    // Creates the ruleset with no rules in it. Declaring the typing rules afterwards must accept
    // the existing ruleset and fill it, unlike a second full declaration, which is refused.
    ASSERT_TRUE(ok(command_done(add_ruleset_if_absent(egraph, kTypingRuleset))));
    ASSERT_TRUE(ok(declare_typing_rules(egraph)));
    EXPECT_EQ(rule_count(egraph, kTypingRuleset), 9u);
}

TEST(TypingRules, AnEngineWithoutTheTermVocabularyIsRefusedAtTheFirstStep) {
    zarnic::core::OwnedEGraph egraph_owned = zarnic::core::make_experimental_egraph();
    EGraph& egraph = *egraph_owned;
    const auto refused = declare_typing_rules(egraph);
    ASSERT_TRUE(is_zarnic_error(refused));
    // Neither the function nor the ruleset may remain after the refusal, so the engine holds no
    // half-declared typing vocabulary.
    EXPECT_FALSE(zarnic::core::has_function(egraph, "type_of"));
    EXPECT_FALSE(zarnic::core::has_ruleset(egraph, std::string(kTypingRuleset)));
}

TEST(TypingRules, SortOfTypeTerms) { EXPECT_EQ(tv_type_sort_name(), "Type"); }

TEST(ApproxTypingRules, EveryLengthQueryIsAStaticNatural) {
    zarnic::core::OwnedEGraph egraph_owned = typed_model();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(ok(declare_approx_typing_rules(egraph)));
    EXPECT_EQ(rule_count(egraph, kApproxTypingRuleset), 1u);
    // Arguments of any form, ill-typed ones included.
    ASSERT_TRUE(run(egraph, "(let a (Call (PLenAt) (ConsExprs (FVar \"x\") (ConsExprs (Scalar (f64_with_fin_f64_ops 1.0)) (NilExprs)))))"
                            "(let b (Call (PLenAt) (ConsExprs (Bool true) (NilExprs))))"
                            "(let c (Call (PLenAt) (NilExprs)))"
                            "(let d (Call (PShape) (ConsExprs (FVar \"x\") (NilExprs))))"
                            "(run approx_typing_rules 1)"));
    // The three calls have two arguments, one boolean argument and none. All get the static
    // natural after a single pass, so the rule depends on the called function and not on its
    // operands.
    for (const char* t : {"a", "b", "c"}) {
        EXPECT_TRUE(checks(egraph, std::string("(= (type_of ") + t + ") " + kNatStatic + ")")) << t;
    }
    // `d` calls PShape instead, and must have no recorded type at all.
    EXPECT_FALSE(checks(egraph, "(type_of d)"));
}

TEST(ApproxTypingRules, ASecondDeclarationIsRefusedAndAddsNoRule) {
    zarnic::core::OwnedEGraph egraph_owned = typed_model();
    EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(ok(declare_approx_typing_rules(egraph)));
    EXPECT_TRUE(is_zarnic_error(declare_approx_typing_rules(egraph)));
    EXPECT_EQ(rule_count(egraph, kApproxTypingRuleset), 1u);
}

}  // namespace
}  // namespace tovelin::engine::typing_rules_test
