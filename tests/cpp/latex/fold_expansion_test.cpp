/*
 * Checks how a sum without written conditions is spelled out as nested sums over indices, using
 * the dimensions recorded in its range hint. The helpers build terms, types and hints; expanded
 * and tensor pass them to the two expansion functions and turn a missing result into "none", so
 * one table can hold successes and refusals alike. The tables then compare LaTeX text, with the
 * case name printed on a mismatch.
 */
#include <gtest/gtest.h>

#include "ast/latex_text.h"
#include "latex/fold_expansion.h"
#include "latex/render.h"

namespace tovelin::latex::fold_expansion_test {
namespace {

using engine::MathPrimOp;
using ast::OverloadedFoldOp;
using ast::SetKind;

ExprTermBox x(const char* name) { return term(ExprTerm::FVar{Symbol(name)}); }
ExprTermBox var(const char* name) { return term(ExprTerm::Var{engine::Var{Symbol(name), 0, {}}}); }
ExprTermBox num(double v) { return term(ExprTerm::Scalar{engine::finite_float(v)}); }
TypeTermBox type(TypeTerm t) { return TypeTermBox(std::move(t)); }
TypeTermBox range_nat(const char* n) { return type(TypeTerm{TypeTerm::RangeNat{x(n)}}); }
TypeTermBox element_of(ExprTermBox set) { return type(TypeTerm{TypeTerm::ElementOf{std::move(set)}}); }
TypeTermBox label(const char* name) { return type(TypeTerm{TypeTerm::CategoryLabel{name}}); }
TypeTermBox tuple_type(std::vector<TypeTermBox> items) { return type(TypeTerm{TypeTerm::Tuple{std::move(items)}}); }
TypeTermBox scalar() { return type(TypeTerm{TypeTerm::Scalar{ast::ScalarKind::Float, ast::Stage::Static}}); }
ArrayDimTerm fixed(TypeTermBox t) { return ArrayDimTerm{ArrayDimTerm::Fixed{std::move(t)}}; }
FoldRangeHint hint(std::vector<ArrayDimTerm> dims) { return FoldRangeHint{std::move(dims)}; }
CondTerm member(ExprTermBox el, ExprTermBox set) {
    return CondTerm{CondTerm::BelongTo{std::move(el), std::move(set), ast::Rc<SetKind>(SetKind::General)}};
}
ExprTermBox comprehension(ExprTermBox t, std::vector<CondTerm> conds) {
    return term(ExprTerm::SetComprehension{std::move(t), std::move(conds)});
}

//! The hinted fold of `body` as the renderer writes it; "none" when it is not expanded.
std::string expanded(const FoldRangeHint& h, const ExprTermBox& body = x("x"),
                     const LatexContext& ctx = new_latex_context({})) {
    auto node = expand_range_hint_fold(OverloadedFoldOp::Sum, body, h, ctx, 0);
    return node ? ast::latex_text(*node) : "none";
}

std::string tensor(const FoldRangeHint& h, std::vector<ExprTermBox> axis) {
    auto node = expand_tensor_fold(OverloadedFoldOp::Sum, x("x"), axis, h, new_latex_context({}), 0);
    return node ? ast::latex_text(*node) : "none";
}

TEST(FoldExpansion, IndexNames) {
    // Positions 0 to 7 take the letters i to p; from 8 on the name is i_ and the position.
    EXPECT_EQ(fold_index_name(0).str(), "i");
    EXPECT_EQ(fold_index_name(7).str(), "p");
    EXPECT_EQ(fold_index_name(8).str(), "i_8");
    EXPECT_EQ(fold_index_name(12).str(), "i_12");
}

TEST(FoldExpansion, HintedFolds) {
    // The pairs (a, b) with a in A and b in B. As a dimension it opens into one sum per
    // membership; as the key of a dictionary it lends just its shape and names to the index.
    const auto set = comprehension(term(ExprTerm::Tuple{{var("a"), var("b")}}), {member(var("a"), x("A")), member(var("b"), x("B"))});
    std::vector<ArrayDimTerm> nine;
    // Nine dimensions run one past the eight single letters, so the last index is i_8, whose
    // underscore is escaped in the LaTeX.
    for (int k = 0; k < 9; ++k) nine.push_back(fixed(range_nat("N")));
    struct Case {
        const char* what;
        FoldRangeHint hint;
        std::string expected;
    };
    // A tuple of N and M counts as two dimensions, with i and j both in the subscript. An
    // ElementOf dimension after a key dimension is read as the key set: one sum runs over S, and
    // the first dimension decides whether its index is i or a tuple. Outside a key, a data-sized,
    // bounded or scalar dimension gives none for the whole fold, not a partial expansion.
    const std::vector<Case> cases = {
        {"no hint", FoldRangeHint{}, "none"},
        {"no dimension", hint({}), "none"},
        {"natural range", hint({fixed(range_nat("N"))}), "\\sum _{i=0}^{N-1}{{x}_{i}}"},
        {"range and category label", hint({fixed(range_nat("N")), fixed(label("L"))}), "\\sum _{i=0}^{N-1}{\\sum _{j\\in L}{{x}_{i,j}}}"},
        {"tuple of two ranges", hint({fixed(tuple_type({range_nat("N"), range_nat("M")}))}), "\\sum _{i=0}^{N-1}{\\sum _{j=0}^{M-1}{{x}_{i,j}}}"},
        {"elements of a set", hint({fixed(element_of(x("S")))}), "\\sum _{i\\in S}{{x}_{i}}"},
        {"data-sized dimension", hint({fixed(range_nat("N")), ArrayDimTerm{ArrayDimTerm::InferredFromData{}}}), "none"},
        {"bounded dimension", hint({ArrayDimTerm{ArrayDimTerm::AtMost{range_nat("N")}}}), "none"},
        {"scalar leaf", hint({fixed(tuple_type({range_nat("N"), scalar()}))}), "none"},
        {"keys of a dictionary", hint({fixed(tuple_type({scalar(), scalar()})), fixed(element_of(x("S")))}), "\\sum _{\\left\\langle i,j\\right\\rangle \\in S}{{x}_{i,j}}"},
        {"one key", hint({fixed(label("L")), fixed(element_of(x("S")))}), "\\sum _{i\\in S}{{x}_{i}}"},
        {"keys shaped by a comprehension", hint({fixed(element_of(set)), fixed(element_of(x("S")))}), "\\sum _{\\left\\langle a,b\\right\\rangle \\in S}{{x}_{a,b}}"},
        {"comprehension", hint({fixed(element_of(set))}), "\\sum _{a\\in A}{\\sum _{b\\in B}{{x}_{a,b}}}"},
        {"nine indices", hint(std::move(nine)), "\\sum _{i=0}^{N-1}{\\sum _{j=0}^{N-1}{\\sum _{k=0}^{N-1}{\\sum _{l=0}^{N-1}{\\sum _{m=0}^{N-1}{\\sum _{n=0}^{N-1}{"
         "\\sum _{o=0}^{N-1}{\\sum _{p=0}^{N-1}{\\sum _{i\\_{}8=0}^{N-1}{{x}_{i,j,k,l,m,n,o,p,i\\_{}8}}}}}}}}}}"},
    };
    for (const Case& c : cases) EXPECT_EQ(expanded(c.hint), c.expected) << c.what;
}

TEST(FoldExpansion, NestedExpansionsTakeTheNextSuffix) {
    const FoldRangeHint h = hint({fixed(range_nat("N"))});
    const ExprTermBox inner = term(ExprTerm::Fold{OverloadedFoldOp::Sum, {}, x("x"), ast::Rc<FoldRangeHint>(h)});
    // The outer expansion has taken i, so the inner one writes i with suffix 1. The inner sum is
    // the body being indexed, hence its parentheses and the trailing _{i}.
    EXPECT_EQ(expanded(h, inner), "\\sum _{i=0}^{N-1}{{\\left(\\sum _{{i}_{1}=0}^{N-1}{{x}_{{i}_{1}}}\\right)}_{i}}");
    // The renderer expands a fold with no conditions from its hint.
    EXPECT_EQ(ast::latex_text(latex_of_expr(*inner, new_latex_context({}), 7)), "\\left(\\sum _{i=0}^{N-1}{{x}_{i}}\\right)");
}

TEST(FoldExpansion, TensorFolds) {
    const FoldRangeHint two = hint({fixed(range_nat("N")), fixed(range_nat("M"))});
    const FoldRangeHint three = hint({fixed(range_nat("N")), fixed(range_nat("M")), fixed(range_nat("K"))});
    struct Case {
        const char* what;
        FoldRangeHint hint;
        std::vector<ExprTermBox> axis;
        std::string expected;
    };
    // Summed axes become sums and the remaining dimensions a subscript on the parenthesised whole.
    // Index letters follow the position of the dimension: summing axis 0 of N by M uses i inside
    // and leaves j outside. Axis numbers are cut to whole numbers, 1.9 to 1, and -1 is read as 0;
    // a repeated axis counts once. With two dimensions left over, as for axis 1 of three, the
    // subscript stacks them in a subarray.
    const std::vector<Case> cases = {
        {"inner axis", two, {num(1)}, "{\\left( \\sum _{j=0}^{M-1}{{x}_{i,j}}\\right) }_{i\\in \\left\\{0,\\ldots ,N-1\\right\\}}"},
        {"every axis", two, {num(0), num(1)}, "\\sum _{i=0}^{N-1}{\\sum _{j=0}^{M-1}{{x}_{i,j}}}"},
        {"repeated axis", two, {num(1), num(1)}, "{\\left( \\sum _{j=0}^{M-1}{{x}_{i,j}}\\right) }_{i\\in \\left\\{0,\\ldots ,N-1\\right\\}}"},
        {"axis truncated", two, {num(1.9)}, "{\\left( \\sum _{j=0}^{M-1}{{x}_{i,j}}\\right) }_{i\\in \\left\\{0,\\ldots ,N-1\\right\\}}"},
        {"negative axis reads 0", two, {num(-1)}, "{\\left( \\sum _{i=0}^{N-1}{{x}_{i,j}}\\right) }_{j\\in \\left\\{0,\\ldots ,M-1\\right\\}}"},
        {"middle of three", three, {num(1)}, "{\\left( \\sum _{j=0}^{M-1}{{x}_{i,j,k}}\\right) }_{\\begin{subarray}{l}\ni\\in \\left\\{0,\\ldots ,N-1\\right\\}"
         "\\\\k\\in \\left\\{0,\\ldots ,K-1\\right\\}\\end{subarray}\n}"},
        {"no such axis", two, {num(2)}, "none"},
        {"no axis", two, {}, "none"},
        {"axis not a literal", two, {x("a")}, "none"},
        {"no hint", FoldRangeHint{}, {num(0)}, "none"},
        {"dimension not a range", hint({fixed(label("L"))}), {num(0)}, "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(tensor(c.hint, c.axis), c.expected) << c.what;
}

}  // namespace
}  // namespace tovelin::latex::fold_expansion_test
