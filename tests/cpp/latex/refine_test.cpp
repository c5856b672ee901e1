// The refinement before printing: expressions and the LaTeX of their refined
// form, the rule sets one by one on small terms, the schedule, and the
// fallback to the unrefined form when the engine fails.
#include "latex/refine.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ast/latex_text.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rules/typing_rules.h"
#include "latex/render.h"
#include "latex/term_codec.h"
#include "support/term_text.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::latex::refine_test {
namespace {

using ast::OverloadedFoldOp;
using ast::SetKind;
using engine::MathBinOp;
using engine::MathPrimOp;

ExprTermBox x(const char* name) { return term(ExprTerm::FVar{Symbol(name)}); }
ExprTermBox var(const char* name) { return term(ExprTerm::Var{engine::Var{Symbol(name), 0, {}}}); }
ExprTermBox num(double v) { return term(ExprTerm::Scalar{engine::finite_float(v)}); }
ExprTermBox bin(ExprTermBox a, MathBinOp op, ExprTermBox b) {
    return term(ExprTerm::Bin{std::move(a), op, std::move(b)});
}
ExprTermBox call(MathPrimOp op, std::vector<ExprTermBox> args) { return term(ExprTerm::Call{op, std::move(args)}); }
ExprTermBox neg(ExprTermBox a) { return call(MathPrimOp::Neg, {std::move(a)}); }
ExprTermBox stream(ExprTermBox a) { return call(MathPrimOp::Stream, {std::move(a)}); }
CondTerm member(ExprTermBox el, ExprTermBox set) {
    return CondTerm{CondTerm::BelongTo{std::move(el), std::move(set), ast::Rc<SetKind>(SetKind::General)}};
}
// The range hint is left empty, so the printed range has to come from the conditions.
ExprTermBox sum(std::vector<CondTerm> conds, ExprTermBox body) {
    return term(ExprTerm::Fold{OverloadedFoldOp::Sum, std::move(conds), std::move(body),
                               ast::Rc<FoldRangeHint>(FoldRangeHint{})});
}

// Makes a new context for the call, so a form kept by an earlier rendering is not reused.
// render_expr_latex refines first; latex_of_expr, used below for comparison, prints the term as it
// stands.
std::string render(const ExprTermBox& e) { return ast::latex_text(render_expr_latex(*e, new_latex_context({}), 0)); }

struct Case {
    const char* what;
    ExprTermBox expr;
    std::string expected;
};

TEST(LatexRefinement, RefinedForms) {
    const ExprTermBox e = x("e");
    const ExprTermBox f = x("f");
    // Merges go through signed constants: (e+2)-3 becomes e plus -1, and since a negative literal
    // is made costly, e-1 is printed instead. A lone -3.5 has no cheaper equal form, so it stays.
    // 2*3+1 needs two folds, to 6 and then to 7.
    const std::vector<Case> cases = {
        {"constant folded", bin(num(5), MathBinOp::Sub, num(1)), "4"},
        {"nested folds cascade", bin(bin(num(2), MathBinOp::Mul, num(3)), MathBinOp::Add, num(1)), "7"},
        {"two subtracted constants merge", bin(bin(e, MathBinOp::Sub, num(2)), MathBinOp::Sub, num(3)), "e-5"},
        {"a negative merge turns into a subtraction", bin(bin(e, MathBinOp::Add, num(2)), MathBinOp::Sub, num(3)),
         "e-1"},
        {"adding a negation", bin(e, MathBinOp::Add, neg(f)), "e-f"},
        {"subtracting a negation", bin(e, MathBinOp::Sub, neg(f)), "e+f"},
        {"times minus one", bin(num(-1), MathBinOp::Mul, e), "-e"},
        {"times a negative constant", bin(num(-2), MathBinOp::Mul, e), "-2e"},
        {"adding a negative constant", bin(e, MathBinOp::Add, num(-4)), "e-4"},
        {"subtracting a negative constant", bin(e, MathBinOp::Sub, num(-4)), "e+4"},
        {"and of stream conversions", bin(stream(x("S")), MathBinOp::And, stream(x("T"))), "S\\cap T"},
        {"or of stream conversions", bin(stream(x("S")), MathBinOp::Or, stream(x("T"))), "S\\cup T"},
        {"a lone negative literal stays", num(-3.5), "-3.5"},
        {"nothing to rewrite", bin(e, MathBinOp::Mul, f), "e\\cdot f"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.expr), c.expected) << c.what;
}

TEST(LatexRefinement, MembershipInALengthReadsAsARange) {
    // The approximate typing types a length as a natural number, so the
    // membership takes the natural set kind and prints its bounds.
    ExprTermBox length = call(MathPrimOp::LenAt, {x("v"), num(0)});
    std::vector<CondTerm> conds;
    conds.push_back(member(var("i"), std::move(length)));
    ExprTermBox s = sum(std::move(conds), var("i"));
    std::vector<CondTerm> plain_conds;
    plain_conds.push_back(member(var("i"), call(MathPrimOp::LenAt, {x("v"), num(0)})));
    ExprTermBox plain = sum(std::move(plain_conds), var("i"));
    EXPECT_EQ(render(s), "\\sum _{i=0}^{\\mathop{\\mathtt{len\\_{}at}}\\left(v,0\\right)-1}{i}");
    EXPECT_EQ(ast::latex_text(latex_of_expr(*s, new_latex_context({}), 0)),
              "\\sum _{i\\in \\mathop{\\mathtt{len\\_{}at}}\\left(v,0\\right)}{i}");
    // Without approximate typing nothing types the length.
    auto unrefined = refine_expression(*s, false);
    ASSERT_TRUE(unrefined.ok());
    EXPECT_EQ(test::term_text(*unrefined.value()), test::term_text(*plain));
}

// Reports an error for whatever engine it is given, which makes the refinement fail on demand.
Result<void, engine::ZarnicConversionError> refuse(zarnic::core::EGraph&) {
    return Err(engine::ZarnicConversionError{engine::ZarnicConversionError::ZarnicError{"refused for the test"}});
}

TEST(LatexRefinement, FailureFallsBackToTheUnrefinedForm) {
    ExprTermBox e = bin(bin(x("e"), MathBinOp::Sub, num(2)), MathBinOp::Sub, num(3));
    // The probe stays set until it is replaced. Both calls that should fail run first, then it is
    // cleared before the first ASSERT, since an ASSERT that fails leaves the test at once and
    // would hand the refusing probe to later tests.
    refinement_probe() = refuse;
    auto refined = refine_expression(*e, true);
    const std::string printed = render(e);
    refinement_probe() = nullptr;
    ASSERT_FALSE(refined.ok());
    EXPECT_EQ(refined.error().debug(), "ZarnicError(\"refused for the test\")");
    EXPECT_EQ(printed, "e-2-3");
    // With the probe cleared and a new context, the same term refines again, so the failure was
    // not remembered beyond its rendering.
    EXPECT_EQ(render(e), "e-5");
}

// Raised by count_run. It lives outside the test so that a plain function can reach it; a test
// that uses it must set it to 0 first.
int engine_runs = 0;

Result<void, engine::ZarnicConversionError> count_run(zarnic::core::EGraph&) {
    ++engine_runs;
    return {};
}

TEST(LatexRefinement, ARenderingRefinesEachTermOnce) {
    // The probe runs once per engine. A term met again in one rendering takes
    // the form kept for it; another rendering refines it anew, to the same form.
    const ExprTermBox e = bin(bin(x("e"), MathBinOp::Sub, num(2)), MathBinOp::Sub, num(3));
    // Unlike render, takes the context from the caller, so that several calls can share one store
    // of kept forms.
    auto in = [](const ExprTermBox& t, const LatexContext& ctx) {
        return ast::latex_text(render_expr_latex(*t, ctx, 0));
    };
    engine_runs = 0;
    refinement_probe() = count_run;
    const LatexContext ctx = new_latex_context({});
    const std::string first = in(e, ctx);
    // A context derived by adding a binder still belongs to the same rendering and finds the form
    // kept through ctx.
    const std::string again = in(e, ctx.with_binder(Symbol("b")));
    const int runs_in_one = engine_runs;
    const std::string other = in(e, new_latex_context({}));
    const int runs_in_two = engine_runs;
    // The text is ignored: a term that ctx has not met costs one more run, even though f has
    // nothing to rewrite.
    in(x("f"), ctx);
    const int runs_with_another_term = engine_runs;
    // A failed refinement is kept too: the rendering prints the term as given.
    const LatexContext failing = new_latex_context({});
    refinement_probe() = refuse;
    const std::string refused = in(e, failing);
    // The counting probe is back, so a second attempt would print e-5 and raise the count; the
    // checks expect e-2-3 and a count still at 3.
    refinement_probe() = count_run;
    const std::string refused_again = in(e, failing);
    refinement_probe() = nullptr;
    EXPECT_EQ(first, "e-5");
    EXPECT_EQ(again, "e-5");
    EXPECT_EQ(other, "e-5");
    EXPECT_EQ(runs_in_one, 1);
    EXPECT_EQ(runs_in_two, 2);
    EXPECT_EQ(runs_with_another_term, 3);
    EXPECT_EQ(refused, "e-2-3");
    EXPECT_EQ(refused_again, "e-2-3");
    EXPECT_EQ(engine_runs, 3);
}

TEST(LatexRefinement, KeptFormsAreKeyedByTheirRefinement) {
    // One term refined with and without approximate typing in one store: each
    // keeps its own form.
    const ExprTermBox s = [] {
        // The sum over a length from the earlier test, chosen because approximate typing changes
        // it and plain typing does not.
        std::vector<CondTerm> conds;
        conds.push_back(member(var("i"), call(MathPrimOp::LenAt, {x("v"), num(0)})));
        return sum(std::move(conds), var("i"));
    }();
    // Both calls share this store, so a key made from the term alone would return the first form
    // for the second.
    RefinedForms forms;
    const std::optional<ExprTermBox> approximate = refine_expression_in(*s, true, forms);
    const std::optional<ExprTermBox> plain = refine_expression_in(*s, false, forms);
    ASSERT_TRUE(approximate.has_value());
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(test::term_text(**plain), test::term_text(*s));
    EXPECT_NE(test::term_text(**approximate), test::term_text(*s));
    // Asked again after the plain form went in, the store must still give the approximate one.
    EXPECT_EQ(test::term_text(**refine_expression_in(*s, true, forms)), test::term_text(**approximate));
}

TEST(LatexRefinement, LongChainsStopAtTheirLimits) {
    // Constants added one by one have a number of equal forms that grows with
    // the square of the chain: the run stops at its row budget and prints the
    // best form found by then.
    auto chain = [](int length) {
        ExprTermBox e = x("x");
        for (int k = 0; k < length; ++k) e = bin(std::move(e), MathBinOp::Add, num(1));
        return e;
    };
    EXPECT_EQ(render(chain(10)), "x+10");
    // Merged in part: x+32+32+...+8.
    const std::string printed = render(chain(1000));
    EXPECT_TRUE(printed.starts_with("x+32+32+")) << printed;
    // Unrefined, the chain is x followed by a thousand times +1, 2001 characters, so the refined
    // text has to stay under 200.
    EXPECT_LT(printed.size(), ast::latex_text(latex_of_expr(*chain(1000), new_latex_context({}), 0)).size() / 10);
    // Past its node limit a term prints as given.
    ExprTermBox e = x("x");
    // One turn adds a sum and a y, two nodes, so this many turns go well past the limit whatever
    // its value.
    for (size_t k = 0; k < kRefinementMaxTermNodes; ++k) e = bin(std::move(e), MathBinOp::Add, x("y"));
    ASSERT_FALSE(refine_expression(*e, true).ok());
    EXPECT_EQ(render(e), ast::latex_text(latex_of_expr(*e, new_latex_context({}), 0)));
}

TEST(LatexRefinement, TheScheduleIsBoundedAndOrdered) {
    auto names = [](const zarnic::Schedule& s) {
        // std::get throws when the schedule has another shape, so the test also fixes the nesting:
        // a repeat around a sequence of single runs.
        const auto& repeat = std::get<zarnic::Schedule::Repeat>(s.node);
        EXPECT_EQ(repeat.count, kRefinementPasses);
        std::vector<std::string> out;
        for (const zarnic::Schedule& item : std::get<zarnic::Schedule::Sequence>(repeat.inner->node).items) {
            out.push_back(std::get<zarnic::Schedule::Run>(item.node).config.ruleset);
        }
        return out;
    };
    // The order is part of the comparison: types are worked out before the membership and fold
    // rules that read them, and the approximate typing goes right behind the exact one.
    EXPECT_EQ(names(refine_rule_sets(false)),
              (std::vector<std::string>{"typing_rules", "membership_rules", "fold_rules", "CONSTANT_FOLDING",
                                        "constant_combining_rules"}));
    EXPECT_EQ(names(refine_rule_sets(true)),
              (std::vector<std::string>{"typing_rules", "approx_typing_rules", "membership_rules", "fold_rules",
                                        "CONSTANT_FOLDING", "constant_combining_rules"}));
}

TEST(LatexRefinement, DeclaringTwiceFailsAtTheFirstRuleSet) {
    // The egraph reference points into what egraph_owned holds, so the owner has to outlive it;
    // the rule tests below follow the same pattern.
    zarnic::core::OwnedEGraph egraph_owned = new_refinement_egraph();
    zarnic::core::EGraph& egraph = *egraph_owned;
    EXPECT_TRUE(zarnic::core::has_ruleset(egraph, "constant_combining_rules"));
    EXPECT_FALSE(zarnic::core::has_ruleset(egraph, "approx_typing_rules"));
    // The engine already has its rule sets, so the first declaration clashes and the call returns
    // with the rest undone. Passing true asks for the approximate rules too, and their absence
    // afterwards shows where it stopped.
    auto again = declare_refinement_rules(egraph, true);
    ASSERT_FALSE(again.ok());
    // The approximate rules were never reached.
    EXPECT_FALSE(zarnic::core::has_ruleset(egraph, "approx_typing_rules"));
}


// ---------------------------------------------------------------------------
// The rule sets on small terms, on an engine with every refinement rule set.

bool holds(zarnic::core::EGraph& egraph, const std::string& program) {
    // Serves both to run commands and to test a check. False means that the program did not
    // succeed, for whatever reason, so a case that expects false must have a well-formed check to
    // tell anything about the rules.
    return bool(zarnic::core::parse_and_run_program(egraph, std::nullopt, program));
}

// Repeats the rule sets until they add nothing new, unlike the refinement schedule, whose repeat
// count is fixed. The approximate typing is absent, as it is from the engine that
// new_refinement_egraph makes.
const std::string kRun =
    "(run-schedule (saturate (run typing_rules) (run membership_rules) (run fold_rules) (run CONSTANT_FOLDING) "
    "(run constant_combining_rules)))";
const std::string kFloat = "(ScalarTy (Float) (Static))";
const std::string kNatural = "(ScalarTy (Natural) (Static))";
const std::string kDims = "(MkArrayDims (vec-of (Fixed (RangeNatTy (FVar \"n\")))))";

struct RuleCase {
    const char* what;
    std::string setup;     //!< commands before the run
    std::string expected;  //!< what must hold after it
    // Set to false where the form in expected must not be derived.
    bool holds = true;
};

TEST(LatexRefinementRules, FoldsLearnTheRangesOfTheirOperands) {
    // Both folds start without a hint. The rules are expected to make t equal to the same fold
    // with a hint, which is what the checks ask.
    const std::string fold = "(Fold (Sum) (NilConditions) (FVar \"v\") (FoldRangeHint_none))";
    const std::string tensor = "(TensorFold (Sum) (FVar \"v\") (NilExprs) (FoldRangeHint_none))";
    auto hinted = [](const std::string& dims) {
        return "(Fold (Sum) (NilConditions) (FVar \"v\") (FoldRangeHint_some " + dims + "))";
    };
    auto typed = [](const std::string& type) { return "(set (type_of (FVar \"v\")) " + type + ")"; };
    const std::string array = "(ArrayLikeTy " + kFloat + " " + kDims + " false)";
    const std::string jagged = "(ArrayLikeTy " + kFloat + " " + kDims + " true)";
    // A total dictionary gives one dimension, its key type. A partial one gives two, the key type
    // and the set of its keys, the pair that the fold expansion reads as one sum over a key set.
    // Jagged arrays and scalars get no hint; for the scalar, the pattern variable ?d stands for
    // whatever dimensions a hint might hold.
    const std::vector<RuleCase> cases = {
        {"array", "(let t " + fold + ")" + typed(array), "(check (= t " + hinted(kDims) + "))"},
        {"tensor fold over an array", "(let t " + tensor + ")" + typed(array),
         "(check (= t (TensorFold (Sum) (FVar \"v\") (NilExprs) (FoldRangeHint_some " + kDims + "))))"},
        {"jagged array", "(let t " + fold + ")" + typed(jagged), "(check (= t " + hinted(kDims) + "))", false},
        {"total dictionary", "(let t " + fold + ")" + typed("(TotalDictTy " + kFloat + " (StringTy))"),
         "(check (= t " + hinted("(MkArrayDims (vec-of (Fixed (StringTy))))") + "))"},
        {"partial dictionary", "(let t " + fold + ")" + typed("(PartialDictTy " + kFloat + " (StringTy))"),
         "(check (= t " +
             hinted("(MkArrayDims (vec-of (Fixed (StringTy)) (Fixed (ElementOfTy (Call (PDictKeys) (ConsExprs "
                    "(FVar \"v\") (NilExprs)))))))") +
             "))"},
        {"scalar", "(let t " + fold + ")" + typed(kFloat),
         "(check (= t (Fold (Sum) (NilConditions) (FVar \"v\") (FoldRangeHint_some ?d))))", false},
    };
    // A new engine per case keeps the name t and the type given to v from meeting those of the
    // case before.
    for (const RuleCase& c : cases) {
        zarnic::core::OwnedEGraph egraph_owned = new_refinement_egraph();
        zarnic::core::EGraph& egraph = *egraph_owned;
        ASSERT_TRUE(holds(egraph, c.setup + kRun)) << c.what;
        EXPECT_EQ(holds(egraph, c.expected), c.holds) << c.what;
    }
}

TEST(LatexRefinementRules, MembershipsAndSetOperations) {
    const std::string member = "(BelongTo (FVar \"i\") (FVar \"n\") (SGeneral))";
    const std::string natural = "(BelongTo (FVar \"i\") (FVar \"n\") (SNatural))";
    auto typed = [](const char* name, const std::string& type) {
        return std::string("(set (type_of (FVar \"") + name + "\")) " + type + ")";
    };
    const std::string stream_of = "(StreamTy " + kNatural + ")";
    const std::string and_st = "(Bin (FVar \"S\") (BAnd) (FVar \"T\"))";
    const std::string or_st = "(Bin (FVar \"S\") (BOr) (FVar \"T\"))";
    // A membership takes the natural kind when its set is typed as a natural number; a float n
    // leaves it general. The set operators need a stream on both sides: with T a natural, the term
    // keeps BAnd.
    const std::vector<RuleCase> cases = {
        {"natural set", "(let t " + member + ")" + typed("n", kNatural), "(check (= t " + natural + "))"},
        {"float set", "(let t " + member + ")" + typed("n", kFloat), "(check (= t " + natural + "))", false},
        {"and of streams", "(let t " + and_st + ")" + typed("S", stream_of) + typed("T", stream_of),
         "(check (= t (Bin (FVar \"S\") (BIntersect) (FVar \"T\"))))"},
        {"or of streams", "(let t " + or_st + ")" + typed("S", stream_of) + typed("T", stream_of),
         "(check (= t (Bin (FVar \"S\") (BUnion) (FVar \"T\"))))"},
        {"one operand a stream", "(let t " + and_st + ")" + typed("S", stream_of) + typed("T", kNatural),
         "(check (= t (Bin (FVar \"S\") (BIntersect) (FVar \"T\"))))", false},
    };
    for (const RuleCase& c : cases) {
        zarnic::core::OwnedEGraph egraph_owned = new_refinement_egraph();
        zarnic::core::EGraph& egraph = *egraph_owned;
        ASSERT_TRUE(holds(egraph, c.setup + kRun)) << c.what;
        EXPECT_EQ(holds(egraph, c.expected), c.holds) << c.what;
    }
}

TEST(LatexRefinementRules, ConstantCombining) {
    auto scalar = [](const char* v) { return std::string("(Scalar (f64_with_fin_f64_ops ") + v + "))"; };
    const std::string e = "(FVar \"e\")";
    // Subtracting x-y adds y back: e-(x-y) equals (e-x)+y. The cost of 1000 on negative literals
    // is what lets e-1 win over e plus -1 when a form is chosen. 1e308 + 1e308 is about 2e308,
    // above the largest double at about 1.8e308, so the two constants are not merged; ?r would
    // match whatever constant a merge had produced.
    const std::vector<RuleCase> cases = {
        {"a + (x - y)", "(let t (Bin " + e + " (BAdd) (Bin (FVar \"x\") (BSub) (FVar \"y\"))))",
         "(check (= t (Bin (Bin " + e + " (BAdd) (FVar \"x\")) (BSub) (FVar \"y\"))))"},
        {"a - (x - y)", "(let t (Bin " + e + " (BSub) (Bin (FVar \"x\") (BSub) (FVar \"y\"))))",
         "(check (= t (Bin (Bin " + e + " (BSub) (FVar \"x\")) (BAdd) (FVar \"y\"))))"},
        {"no rule moves a sum on the right", "(let t (Bin " + e + " (BSub) (Bin (FVar \"x\") (BAdd) (FVar \"y\"))))",
         "(check (= t (Bin (Bin " + e + " (BSub) (FVar \"x\")) (BSub) (FVar \"y\"))))", false},
        {"negative literals cost 1000", "(let t " + scalar("-2.5") + ")",
         "(check (= (cost_table_Scalar (f64_with_fin_f64_ops -2.5)) 1000))"},
        {"zero is not negative", "(let t (Bin " + e + " (BAdd) " + scalar("0.0") + "))",
         "(check (= (cost_table_Scalar (f64_with_fin_f64_ops 0.0)) 1000))", false},
        {"sums that overflow stay", "(let t (Bin (Bin " + e + " (BAdd) " + scalar("1e308") + ") (BAdd) " +
                                        scalar("1e308") + "))",
         "(check (= t (Bin " + e + " (BAdd) ?r)))",
         false},
    };
    for (const RuleCase& c : cases) {
        zarnic::core::OwnedEGraph egraph_owned = new_refinement_egraph();
        zarnic::core::EGraph& egraph = *egraph_owned;
        ASSERT_TRUE(holds(egraph, c.setup + kRun)) << c.what;
        EXPECT_EQ(holds(egraph, c.expected), c.holds) << c.what;
    }
}

TEST(LatexRefinementRules, ApproximateTypingTypesMembershipElements) {
    // Starts from the plain model engine because new_refinement_egraph already carries rule sets
    // without the approximate ones, and declaring twice fails.
    auto made = engine::new_model_egraph(engine::Vocabulary::Latex);
    ASSERT_TRUE(made.ok());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    zarnic::core::EGraph& egraph = *egraph_owned;
    ASSERT_TRUE(declare_refinement_rules(egraph, true).ok());
    // Adds approx_typing_rules, which kRun leaves out, and drops the fold and constant rules,
    // which this case does not need.
    const std::string run =
        "(run-schedule (saturate (run typing_rules) (run approx_typing_rules) (run membership_rules)))";
    // Neither i nor j is given a type. i takes Natural from the kind of its membership, and j
    // takes Float from the element type of the stream S.
    ASSERT_TRUE(holds(egraph, "(let a (BelongTo (FVar \"i\") (FVar \"n\") (SNatural)))"
                              "(let b (BelongTo (FVar \"j\") (FVar \"S\") (SGeneral)))"
                              "(set (type_of (FVar \"S\")) (StreamTy " + kFloat + "))" + run));
    EXPECT_TRUE(holds(egraph, "(check (= (type_of (FVar \"i\")) " + kNatural + "))"));
    EXPECT_TRUE(holds(egraph, "(check (= (type_of (FVar \"j\")) " + kFloat + "))"));
}

}  // namespace
}  // namespace tovelin::latex::refine_test
