// Untyped expressions as LaTeX terms: streams become comprehensions with the
// names of the pool, the patterns or the set styles; memberships carry their
// set kinds; custom LaTeX replaces a node's term; the simplification seam is
// used and its failure absorbed; the LaTeX entry returns a root's custom LaTeX;
// a conversion stops past its node bound, a shared part counted at each place.
#include "latex/to_term.h"

#include <gtest/gtest.h>

#include "ast/latex_text.h"
#include "ast/print.h"
#include "ast/text_sink.h"
#include "latex/builders.h"
#include "support/random_model_exprs.h"
#include "support/term_text.h"
#include "support/tree_builders.h"

namespace tovelin::latex::to_term_test {
namespace {

using namespace trees;
using test::term_text;

engine::NamingEnv seeded(std::shared_ptr<const LatexNameTables> names = nullptr) {
    return engine::NamingEnv::with_generator(Xoshiro256({0x1234567, 0x89abcdef, 0xdeadbeef, 0x42}), std::move(names));
}
std::string convert(const UExprBox& e, std::shared_ptr<const LatexNameTables> names = nullptr) {
    return term_text(*engine::expression_to_tv_expr<ast::UntypedPhase, LatexExt>(e->inner, seeded(std::move(names))));
}

ast::LaTeXMetadata custom(const char* text) {
    ast::LaTeXMetadata m;
    m.custom_latex = ast::LatexBox(latex_raw(text));
    return m;
}
ast::LaTeXMetadata set_style(ast::SetKind kind, const char* element = nullptr) {
    ast::LaTeXMetadata m;
    m.set_style = ast::SetStyle{element ? std::optional<ast::LatexBox>(ast::LatexBox(latex_raw(element))) : std::nullopt,
                                kind};
    return m;
}
UExprBox with_meta(UExprBox e, ast::LaTeXMetadata meta) {
    UExpr node = e->inner;
    UExpr out = std::visit(
        Overloaded{[&](UExpr::OverloadedComparison n) -> UExpr {
                       n.comparison.ext = meta;
                       return n;
                   },
                   [&](auto n) -> UExpr {
                       n.ext = meta;
                       return n;
                   }},
        node.node());
    return bx(std::move(out));
}
UExprBox S() { return var("S"); }
UExprBox T() { return var("T"); }

TEST(ExpressionToLatexTerm, NodeKinds) {
    using ast::BinaryNumericOp;
    const std::vector<std::pair<UExprBox, std::string>> cases = {
        {label_count("Color"), "(Call (PCategoryLabelCount) (ConsExprs (Str \"Color\") (NilExprs)))"},
        {len_at(var("x"), 2), "(Call (PLenAt) (ConsExprs (FVar \"x\") (ConsExprs (Scalar (f64_with_fin_f64_ops 2.0)) (NilExprs))))"},
        {roll(var("x"), var("y"), std::nullopt), "(Call (PRoll) (ConsExprs (FVar \"x\") (ConsExprs (FVar \"y\") (NilExprs))))"},
        {roll(var("x"), var("y"), 1), "(Call (PRoll) (ConsExprs (FVar \"x\") (ConsExprs (FVar \"y\") (ConsExprs (Scalar (f64_with_fin_f64_ops 1.0)) (NilExprs)))))"},
        {gen_dict(var("K"), var("F")), "(Call (PGenDict) (ConsExprs (FVar \"F\") (ConsExprs (FVar \"K\") (NilExprs))))"},
        {slice(std::nullopt, var("e")), "(Slice (Nothing) (FVar \"e\") (Nothing))"},
        {fold_axes(ast::OverloadedFoldOp::Sum, var("x"), std::vector<uint64_t>{0, 2}), "(TensorFold (Sum) (FVar \"x\") (ConsExprs (Scalar (f64_with_fin_f64_ops 0.0)) (ConsExprs (Scalar (f64_with_fin_f64_ops 2.0)) (NilExprs))) (FoldRangeHint_none))"},
        {fold_axes(ast::OverloadedFoldOp::Sum, var("x"), std::nullopt), "(Fold (Sum) (NilConditions) (FVar \"x\") (FoldRangeHint_none))"},
        {range3(lit(1), lit(9), lit(2)), "(Call (PRange) (ConsExprs (Scalar (f64_with_fin_f64_ops 1.0)) (ConsExprs (Scalar (f64_with_fin_f64_ops 9.0)) (ConsExprs (Scalar (f64_with_fin_f64_ops 2.0)) (NilExprs)))))"},
        {dict({{slit("k"), lit(1)}}), "(Dict (MkExprPairs (vec-of (MkTVExprPair (Str \"k\") (Scalar (f64_with_fin_f64_ops 1.0))))))"},
        {lam(ptuple({pvar(0, "a"), pvar(2, "b")}), bvar(0, 1)), "(Lam (Tuple (ConsExprs (Var (MkVar \"a\" 0 #1)) (ConsExprs (Var (MkVar \"b\" 0 #2)) (NilExprs)))) (Var (MkVar \"x\" 0 #3)) (OptionalType_none))"},
        {bvar(0, 3), "(Var (MkVar \"__dangling_bvar_3\" 0 0))"},
    };
    for (const auto& [e, expected] : cases) EXPECT_EQ(convert(e), expected) << ast::to_string(e);
}

//! Turns the simplification seam off for its lifetime: the conversion's own forms.
struct SimplificationOff {
    engine::ComprehensionSimplifier<LatexExt> saved = engine::comprehension_simplifier<LatexExt>();
    SimplificationOff() { engine::comprehension_simplifier<LatexExt>() = nullptr; }
    ~SimplificationOff() { engine::comprehension_simplifier<LatexExt>() = saved; }
};

TEST(StreamToComprehension, Forms) {
    SimplificationOff off;
    const std::vector<std::pair<UExprBox, std::string>> cases = {
        // A product of two streams.
        {to_stream(tuple({S(), T()})), "(SetComprehension (Tuple (ConsExprs (Var (MkVar \"i\" 0 #1)) (ConsExprs (Var (MkVar \"j\" 0 #2)) (NilExprs)))) (ConsConditions (BelongTo (Var (MkVar \"i\" 0 #1)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"j\" 0 #2)) (FVar \"T\") (SGeneral)) (NilConditions))))"},
        // A product of nothing.
        {to_stream(tuple({})), "(SetComprehension (Tuple (NilExprs)) (NilConditions))"},
        // A filter alone.
        {filter(lam("x", cmp(ast::ComparisonOp::Gt, bvar(0), lit(0))), S()), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (FVar \"S\") (SGeneral)) (ConsConditions (SuchThat (Bin (Var (MkVar \"x\" 0 #1)) (BGt) (Scalar (f64_with_fin_f64_ops 0.0)))) (NilConditions))))"},
        // A map over a filter.
        {map(lam("y", add(bvar(0), lit(1))), filter(lam("x", cmp(ast::ComparisonOp::Gt, bvar(0), lit(0))), S())), "(SetComprehension (Bin (Var (MkVar \"y\" 0 #1)) (BAdd) (Scalar (f64_with_fin_f64_ops 1.0))) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #2)) (FVar \"S\") (SGeneral)) (ConsConditions (SuchThat (Bin (Var (MkVar \"x\" 0 #2)) (BGt) (Scalar (f64_with_fin_f64_ops 0.0)))) (ConsConditions (Let (Var (MkVar \"y\" 0 #1)) (Var (MkVar \"x\" 0 #2))) (NilConditions)))))"},
        // A flat map whose body maps.
        {flat_map(lam("i", map(lam("j", tuple({bvar(1), bvar(0)})), T())), S()), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"i\" 0 #2)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"j\" 0 #3)) (FVar \"T\") (SGeneral)) (ConsConditions (Let (Var (MkVar \"x\" 0 #1)) (Tuple (ConsExprs (Var (MkVar \"i\" 0 #2)) (ConsExprs (Var (MkVar \"j\" 0 #3)) (NilExprs))))) (NilConditions)))))"},
        // A map over a map, both binding i: the source's i is numbered past the outer one.
        {map(lam("i", bvar(0)), map(lam("i", bvar(0)), S())), "(SetComprehension (Var (MkVar \"i\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"i\" 1 #2)) (FVar \"S\") (SGeneral)) (ConsConditions (Let (Var (MkVar \"i\" 0 #1)) (Var (MkVar \"i\" 1 #2))) (NilConditions))))"},
        // A free i in the body: the nested binder of i is numbered past it.
        {map(lam("x", add(var("i"), fold(ast::OverloadedFoldOp::Sum, map(lam("i", bvar(0)), T())))), S()), "(SetComprehension (Bin (FVar \"i\") (BAdd) (Fold (Sum) (ConsConditions (BelongTo (Var (MkVar \"i\" 1 #1)) (FVar \"T\") (SGeneral)) (NilConditions)) (Var (MkVar \"i\" 1 #1)) (FoldRangeHint_none))) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #2)) (FVar \"S\") (SGeneral)) (NilConditions)))"},
        // A function that is not a lambda: no comprehension at the top ...
        {map(var("f"), S()), "(Call (PMap) (ConsExprs (FVar \"f\") (ConsExprs (FVar \"S\") (NilExprs))))"},
        // ... and one membership over the converted map as a source.
        {map(lam("x", bvar(0)), map(var("f"), S())), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (Call (PMap) (ConsExprs (FVar \"f\") (ConsExprs (FVar \"S\") (NilExprs)))) (SGeneral)) (NilConditions)))"},
        // A tuple bound to one variable is a plain set.
        {map(lam("x", bvar(0)), tuple({S(), T()})), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (Tuple (ConsExprs (FVar \"S\") (ConsExprs (FVar \"T\") (NilExprs)))) (SGeneral)) (NilConditions)))"},
        // A sum over a map: a fold with the comprehension's conditions.
        {fold(ast::OverloadedFoldOp::Sum, map(lam("x", bvar(0)), S())), "(Fold (Sum) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (FVar \"S\") (SGeneral)) (NilConditions)) (Var (MkVar \"x\" 0 #1)) (FoldRangeHint_none))"},
    };
    for (const auto& [e, expected] : cases) EXPECT_EQ(convert(e), expected) << ast::to_string(e);
}

TEST(ExpressionToLatexTerm, BoundVariablesDoNotReadLikeFreeOnes) {
    // A variable that would take suffix 0 under the name of a variable free in the
    // lambda's body is numbered past it; a later one of that name is apart already.
    const std::vector<std::pair<UExprBox, std::string>> cases = {
        {lam("x", sub(var("x"), {bvar(0)})), "(Lam (Var (MkVar \"x\" 1 #1)) (Subscript (FVar \"x\") (ConsExprs (Var (MkVar \"x\" 1 #1)) (NilExprs)) (MkSubscriptStyles (vec-empty))) (OptionalType_none))"},
        {map(lam("x", sub(var("x"), {bvar(0)})), S()), "(SetComprehension (Subscript (FVar \"x\") (ConsExprs (Var (MkVar \"x\" 1 #1)) (NilExprs)) (MkSubscriptStyles (vec-empty))) (ConsConditions (BelongTo (Var (MkVar \"x\" 1 #1)) (FVar \"S\") (SGeneral)) (NilConditions)))"},
        {filter(lam("x", cmp(ast::ComparisonOp::Gt, bvar(0), var("x"))), S()), "(SetComprehension (Var (MkVar \"x\" 1 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 1 #1)) (FVar \"S\") (SGeneral)) (ConsConditions (SuchThat (Bin (Var (MkVar \"x\" 1 #1)) (BGt) (FVar \"x\"))) (NilConditions))))"},
        {lam("x", add(var("x"), app(lam("x", bvar(0)), var("x")))), "(Lam (Var (MkVar \"x\" 1 #1)) (Bin (FVar \"x\") (BAdd) (App (Lam (Var (MkVar \"x\" 2 #2)) (Var (MkVar \"x\" 2 #2)) (OptionalType_none)) (FVar \"x\"))) (OptionalType_none))"},
        {lam("y", sub(var("x"), {bvar(0)})), "(Lam (Var (MkVar \"y\" 0 #1)) (Subscript (FVar \"x\") (ConsExprs (Var (MkVar \"y\" 0 #1)) (NilExprs)) (MkSubscriptStyles (vec-empty))) (OptionalType_none))"},
    };
    for (const auto& [e, expected] : cases) EXPECT_EQ(convert(e), expected) << ast::to_string(e);
}

TEST(StreamToComprehension, ProductsPastSixComponentsStartOverAtI) {
    std::vector<UExprBox> parts;
    for (int k = 0; k < 7; ++k) parts.push_back(S());
    EXPECT_EQ(convert(to_stream(tuple(std::move(parts)))), "(SetComprehension (Tuple (ConsExprs (Var (MkVar \"i\" 0 #1)) (ConsExprs (Var (MkVar \"j\" 0 #2)) (ConsExprs (Var (MkVar \"k\" 0 #3)) (ConsExprs (Var (MkVar \"l\" 0 #4)) (ConsExprs (Var (MkVar \"m\" 0 #5)) (ConsExprs (Var (MkVar \"n\" 0 #6)) (ConsExprs (Var (MkVar \"i\" 1 #7)) (NilExprs))))))))) (ConsConditions (BelongTo (Var (MkVar \"i\" 0 #1)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"j\" 0 #2)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"k\" 0 #3)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"l\" 0 #4)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"m\" 0 #5)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"n\" 0 #6)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"i\" 1 #7)) (FVar \"S\") (SGeneral)) (NilConditions)))))))))");
}

TEST(StreamToComprehension, SetStylesNameAndKindMemberships) {
    // The map's set style names its variable k; the pattern's name is not used.
    EXPECT_EQ(convert(with_meta(map(lam("x", bvar(0)), S()), set_style(ast::SetKind::General, "k"))), "(SetComprehension (Var (MkVar \"k\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"k\" 0 #1)) (FVar \"S\") (SGeneral)) (NilConditions)))");
    auto over = [](UExprBox set) { return map(lam("x", bvar(0)), std::move(set)); };
    auto names = std::make_shared<LatexNameTables>();
    names->name_facts[Symbol("N")] = NameFacts{true, std::nullopt};
    const std::vector<std::pair<UExprBox, std::string>> cases = {
        {over(lit(5)), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (Scalar (f64_with_fin_f64_ops 5.0)) (SNatural)) (NilConditions)))"},
        {over(lit(-1)), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (Scalar (f64_with_fin_f64_ops -1.0)) (SGeneral)) (NilConditions)))"},
        {over(flit(2.5)), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (Scalar (f64_with_fin_f64_ops 2.5)) (SGeneral)) (NilConditions)))"},
        {over(with_meta(lit(5), set_style(ast::SetKind::General))), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (Scalar (f64_with_fin_f64_ops 5.0)) (SGeneral)) (NilConditions)))"},
        {over(var("N")), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (FVar \"N\") (SNatural)) (NilConditions)))"},
        {over(var("M")), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (FVar \"M\") (SGeneral)) (NilConditions)))"},
        {over(len_at(S(), 0)), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (Call (PLenAt) (ConsExprs (FVar \"S\") (ConsExprs (Scalar (f64_with_fin_f64_ops 0.0)) (NilExprs)))) (SNatural)) (NilConditions)))"},
    };
    for (const auto& [e, expected] : cases) EXPECT_EQ(convert(e, names), expected) << ast::to_string(e);
}

TEST(ExpressionToLatexTerm, PresentationData) {
    const std::vector<std::pair<UExprBox, std::string>> cases = {
        // Only b has custom LaTeX.
        {add(var("a"), with_meta(var("b"), custom("\\beta"))), "(Bin (FVar \"a\") (BAdd) (Ext \"\\\\beta\"))"},
        // The outer custom LaTeX wins.
        {with_meta(app(var("f"), with_meta(var("x"), custom("\\xi"))), custom("F")), "(Ext \"F\")"},
        // Styles on a subscript are kept, elsewhere dropped.
        {[] {
             ast::LaTeXMetadata m;
             m.subscript_styles = {ast::SubscriptStyle::Sup, ast::SubscriptStyle::Sub};
             return with_meta(sub(var("x"), {var("i"), var("j")}), m);
         }(), "(Subscript (FVar \"x\") (ConsExprs (FVar \"i\") (ConsExprs (FVar \"j\") (NilExprs))) (MkSubscriptStyles (vec-of (Sup) (Sub))))"},
        {sub(var("x"), {var("i")}), "(Subscript (FVar \"x\") (ConsExprs (FVar \"i\") (NilExprs)) (MkSubscriptStyles (vec-empty)))"},
    };
    for (const auto& [e, expected] : cases) EXPECT_EQ(convert(e), expected) << ast::to_string(e);
}

// With the simplification on (the default), bindings of one variable to
// another merge them, and a trailing binding of the yielded variable is inlined.
TEST(StreamToComprehension, SimplifiedForms) {
    const std::vector<std::pair<UExprBox, std::string>> cases = {
        // A map over a filter: y and x are one variable.
        {map(lam("y", add(bvar(0), lit(1))), filter(lam("x", cmp(ast::ComparisonOp::Gt, bvar(0), lit(0))), S())), "(SetComprehension (Bin (Var (MkVar \"y\" 0 #1)) (BAdd) (Scalar (f64_with_fin_f64_ops 1.0))) (ConsConditions (BelongTo (Var (MkVar \"y\" 0 #1)) (FVar \"S\") (SGeneral)) (ConsConditions (SuchThat (Bin (Var (MkVar \"y\" 0 #1)) (BGt) (Scalar (f64_with_fin_f64_ops 0.0)))) (NilConditions))))"},
        // A flat map whose body maps: the yielded x is the tuple it was bound to.
        {flat_map(lam("i", map(lam("j", tuple({bvar(1), bvar(0)})), T())), S()), "(SetComprehension (Tuple (ConsExprs (Var (MkVar \"i\" 0 #1)) (ConsExprs (Var (MkVar \"j\" 0 #2)) (NilExprs)))) (ConsConditions (BelongTo (Var (MkVar \"i\" 0 #1)) (FVar \"S\") (SGeneral)) (ConsConditions (BelongTo (Var (MkVar \"j\" 0 #2)) (FVar \"T\") (SGeneral)) (NilConditions))))"},
        // A map over a map, both binding i: the merged variable keeps the lower suffix.
        {map(lam("i", bvar(0)), map(lam("i", bvar(0)), S())), "(SetComprehension (Var (MkVar \"i\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"i\" 0 #1)) (FVar \"S\") (SGeneral)) (NilConditions)))"},
        // Nothing to merge or inline: as converted.
        {map(lam("x", bvar(0)), tuple({S(), T()})), "(SetComprehension (Var (MkVar \"x\" 0 #1)) (ConsConditions (BelongTo (Var (MkVar \"x\" 0 #1)) (Tuple (ConsExprs (FVar \"S\") (ConsExprs (FVar \"T\") (NilExprs)))) (SGeneral)) (NilConditions)))"},
    };
    for (const auto& [e, expected] : cases) EXPECT_EQ(convert(e), expected) << ast::to_string(e);
}

std::optional<engine::Comprehension<LatexExt>> drop_conditions(const engine::Comprehension<LatexExt>& c) {
    return engine::Comprehension<LatexExt>{c.term, {}};
}
std::optional<engine::Comprehension<LatexExt>> fail(const engine::Comprehension<LatexExt>&) {
    return std::nullopt;
}

TEST(StreamToComprehension, SimplifiesThroughTheSeam) {
    UExprBox e = map(lam("x", bvar(0)), S());
    const std::string plain = convert(e);
    auto& seam = engine::comprehension_simplifier<LatexExt>();
    const engine::ComprehensionSimplifier<LatexExt> installed = seam;
    seam = &drop_conditions;
    const std::string simplified = convert(e);
    seam = &fail;
    const std::string failed = convert(e);
    seam = nullptr;
    const std::string unsimplified = convert(e);
    seam = installed;
    EXPECT_EQ(simplified, "(SetComprehension (Var (MkVar \"x\" 0 #1)) (NilConditions))");
    EXPECT_EQ(failed, unsimplified);
    EXPECT_EQ(plain, unsimplified);
}

TEST(UntypedExprToLatex, RootCustomLatexIsTheResult) {
    LatexContext ctx = new_latex_context({});
    UExprBox e = with_meta(add(var("a"), var("b")), custom("a \\oplus b"));
    EXPECT_EQ(untyped_expr_to_latex(e->inner, ctx, 0), latex_raw("a \\oplus b"));
    UExprBox partly = add(var("a"), with_meta(var("b"), custom("\\beta")));
    EXPECT_EQ(ast::latex_text(untyped_expr_to_latex(partly->inner, ctx, 0)), "a+\\beta");
}

TEST(ExpressionToLatexTerm, RandomExpressionsBindEveryVariable) {
    test::RandomModelExprs gen(11);
    for (int k = 0; k < 200; ++k) {
        UExprBox e = gen.expr(5);
        const std::string text = convert(e);
        EXPECT_EQ(text.find("__dangling_bvar_"), std::string::npos) << ast::to_string(e) << "\n" << text;
    }
}

TEST(ExpressionToLatexTerm, DeepStreamsConvert) {
    UExprBox e = S();
    for (int k = 0; k < 100000; ++k) e = map(lam("x", bvar(0)), std::move(e));
    ExprTermBox t = engine::expression_to_tv_expr<ast::UntypedPhase, LatexExt>(e->inner, seeded());
    const auto* c = t->get_if<ExprTerm::SetComprehension>();
    ASSERT_NE(c, nullptr);
    // One membership, then a definition per map: far more conditions than the
    // simplification takes on, so they stay as converted.
    EXPECT_EQ(c->conditions.size(), 100000u);
}

}  // namespace
}  // namespace tovelin::latex::to_term_test

namespace tovelin::latex::to_term_test {
namespace {

using namespace trees;

//! `leaf` doubled `times` times: `times` + 1 shared nodes over 2^times copies of `leaf`.
template <typename Box, typename Add>
Box doubled(Box leaf, int times, Add add) {
    for (int k = 0; k < times; ++k) leaf = add(leaf, leaf);
    return leaf;
}

TEST(ExpressionToLatexTerm, ConversionStopsPastItsNodeBound) {
    // A part shared in several places is converted at each: 2^30 leaves pass the bound.
    UExprBox untyped = doubled(var("x"), 30, [](const UExprBox& a, const UExprBox& b) { return add(a, b); });
    try {
        engine::expression_to_tv_expr<ast::UntypedPhase, LatexExt>(untyped->inner, seeded());
        ADD_FAILURE() << "no stop";
    } catch (const ast::TextTooLarge& e) {
        EXPECT_STREQ(e.form(), "LaTeX");
        EXPECT_STREQ(e.limit(), "4194304 expression nodes");
    }
    // The free names of a comprehension's body are counted as they are walked.
    UExprBox over = map(lam("i", untyped), S());
    EXPECT_THROW((engine::expression_to_tv_expr<ast::UntypedPhase, LatexExt>(over->inner, seeded())), ast::TextTooLarge);
    TExprBox typed = doubled(typed_var("x", t_int()), 30,
                             [](const TExprBox& a, const TExprBox& b) { return typed_add(a, b, t_int()); });
    const LatexContext ctx = new_latex_context({});
    EXPECT_THROW(refine_expression_for_latex(ctx, typed->inner), ast::TextTooLarge);
    EXPECT_THROW(typed_expr_to_latex(typed->inner, ctx, 0), ast::TextTooLarge);
    // Below the bound the shared part is written at each place; every conversion counts afresh.
    TExprBox small = doubled(typed_var("x", t_int()), 3,
                             [](const TExprBox& a, const TExprBox& b) { return typed_add(a, b, t_int()); });
    for (int k = 0; k < 2; ++k) EXPECT_EQ(ast::latex_text(typed_expr_to_latex(small->inner, ctx, 0)), "x+x+x+x+x+x+x+x");
}

TEST(ExpressionToLatexTerm, TypeFactsFollowTheRecordedTerms) {
    // x carries custom LaTeX: it is recorded under its Ext leaf, then y, then the sum.
    ast::LaTeXMetadata meta;
    meta.custom_latex = ast::LatexBox(latex_raw("\\xi"));
    TExprBox x = ast::box(TExpr(TExpr::FVar{Symbol("x"), ast::WithType{ast::Rc<TType>(t_nat()), ast::Rc<ast::LaTeXMetadata>(meta)}}));
    TExprBox e = typed_add(std::move(x), typed_var("y", t_int()), t_int());
    auto [t, facts] = expression_to_tv_expr_with_type_facts(
        e->inner, engine::NamingEnv::with_generator(Xoshiro256({5, 6, 7, 8})), engine::TypeTable<LatexExt>{});
    EXPECT_EQ(test::term_text(*t), "(Bin (Ext \"\\\\xi\") (BAdd) (FVar \"y\"))");
    std::vector<std::string> texts;
    ASSERT_TRUE(facts.has_value());
    for (const zarnic::Action& f : *facts) {
        const auto& set = std::get<zarnic::Action::Set>(f.node);
        texts.push_back(set.table + " " + zarnic::expr_text(set.args[0]) + " " + zarnic::expr_text(set.value));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "type_of (Ext \"\\\\xi\") (ScalarTy (Natural) (Static))",
                         "type_of (FVar \"y\") (ScalarTy (Integer) (Static))",
                         "type_of (Bin (Ext \"\\\\xi\") (BAdd) (FVar \"y\")) (ScalarTy (Integer) (Static))",
                     }));
}

}  // namespace
}  // namespace tovelin::latex::to_term_test
