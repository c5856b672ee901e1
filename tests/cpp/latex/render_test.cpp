/*
 * Checks the LaTeX text of term types against a table of exact strings. Small builders make boxed
 * types, render turns one into text by way of latex_of_type and latex_text, and the single test
 * runs the table through it. Each row also carries the precedence of the place the type is printed
 * in, since that decides whether a tuple or an arrow gets parentheses. The rows share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "ast/latex_text.h"
#include "latex/render.h"

namespace tovelin::latex::render_test {
namespace {

TypeTermBox scalar(ast::ScalarKind k) { return TypeTermBox(TypeTerm{TypeTerm::Scalar{k, ast::Stage::Dynamic}}); }
TypeTermBox arrow(TypeTermBox a, TypeTermBox b) { return TypeTermBox(TypeTerm{TypeTerm::Arrow{std::move(a), std::move(b)}}); }
TypeTermBox tuple(std::vector<TypeTermBox> c) { return TypeTermBox(TypeTerm{TypeTerm::Tuple{std::move(c)}}); }
TypeTermBox named(const char* n) { return TypeTermBox(TypeTerm{TypeTerm::Other{n}}); }
// The bound is a whole expression term, here a free variable, so the type prints as that
// expression: range_nat("n") gives n.
TypeTermBox range_nat(const char* n) { return TypeTermBox(TypeTerm{TypeTerm::RangeNat{term(ExprTerm::FVar{Symbol(n)})}}); }

// The context is built anew on each call, so nothing one case leaves in it can change the text of
// the next.
std::string render(const TypeTermBox& t, unsigned prec = 0) {
    return ast::latex_text(latex_of_type(*t, new_latex_context({}), prec));
}

TEST(LatexType, EveryVariant) {
    using K = ast::ScalarKind;
    ArrayDimTerm fixed{ArrayDimTerm::Fixed{range_nat("N")}};
    ArrayDimTerm at_most{ArrayDimTerm::AtMost{range_nat("n")}};
    ArrayDimTerm inferred{ArrayDimTerm::InferredFromData{}};
    struct Case {
        TypeTermBox type;
        unsigned prec;
        std::string expected;
    };
    // Precedence rows pin both sides of a threshold: a tuple is bare at 7 and parenthesised at 8,
    // an arrow is bare at 0 and parenthesised at 1. Arrows group to the right, so an arrow on the
    // left of another keeps its parentheses and one on the right does not. Dictionaries print
    // their second field first: TotalDict{Float, Integer} gives Z before the semicolon and R after
    // it.
    std::vector<Case> cases{
        {TypeTermBox(TypeTerm{TypeTerm::Bool{}}), 0, "\\mathrm{Bool}"},
        {TypeTermBox(TypeTerm{TypeTerm::String{}}), 0, "\\mathrm{String}"},
        {TypeTermBox(TypeTerm{TypeTerm::LiteralString{{"a_b", "c"}}}), 0, "\\left\\{a\\_{}b,c\\right\\}"},
        {TypeTermBox(TypeTerm{TypeTerm::LiteralString{{}}}), 0, "\\left\\{\\right\\}"},
        {TypeTermBox(TypeTerm{TypeTerm::CategoryLabel{"Color"}}), 0, "\\mathrm{Color}"},
        {scalar(K::Binary), 0, "\\left\\{0, 1\\right\\}"},
        {scalar(K::Natural), 0, "\\mathbb{N}"},
        {scalar(K::Integer), 0, "\\mathbb{Z}"},
        {scalar(K::Float), 0, "\\mathbb{R}"},
        {range_nat("n"), 0, "n"},
        {TypeTermBox(TypeTerm{TypeTerm::ArrayLike{scalar(K::Float), {fixed, at_most, inferred}, false}}), 0,
         "\\mathop{\\mathrm{Array}}\\left[N\\times {{<}n}\\times (-);\\mathbb{R}\\right]"},
        {TypeTermBox(TypeTerm{TypeTerm::ArrayLike{scalar(K::Float), {}, true}}), 0,
         "\\mathop{\\mathrm{JaggedArray}}\\left[;\\mathbb{R}\\right]"},
        {TypeTermBox(TypeTerm{TypeTerm::TotalDict{scalar(K::Float), scalar(K::Integer)}}), 0,
         "\\mathop{\\mathrm{TotalDict}}\\left[\\mathbb{Z};\\mathbb{R}\\right]"},
        {TypeTermBox(TypeTerm{TypeTerm::PartialDict{scalar(K::Float), scalar(K::Integer)}}), 0,
         "\\mathop{\\mathrm{PartialDict}}\\left[\\mathbb{Z};\\mathbb{R}\\right]"},
        {TypeTermBox(TypeTerm{TypeTerm::Stream{scalar(K::Natural)}}), 0, "\\mathop{\\mathrm{Stream}}\\left[\\mathbb{N}\\right]"},
        {tuple({scalar(K::Integer), scalar(K::Float)}), 7, "\\mathbb{Z}\\times \\mathbb{R}"},
        {tuple({scalar(K::Integer), scalar(K::Float)}), 8, "\\left(\\mathbb{Z}\\times \\mathbb{R}\\right)"},
        {tuple({}), 0, ""},
        {tuple({}), 8, "\\left(\\right)"},
        {arrow(arrow(named("S"), named("T")), named("U")), 0, "\\left(S\\to T\\right)\\to U"},
        {arrow(named("S"), arrow(named("T"), named("U"))), 0, "S\\to T\\to U"},
        {arrow(named("S"), named("T")), 1, "\\left(S\\to T\\right)"},
        {TypeTermBox(TypeTerm{TypeTerm::Comparison{arrow(named("S"), named("T")), tuple({named("A"), named("B")})}}), 0,
         "\\mathop{\\mathrm{Comparison}}\\left[\\left(S\\to T\\right),A\\times B\\right]"},
        {TypeTermBox(TypeTerm{TypeTerm::Bottom{}}), 0, "\\bot "},
        {TypeTermBox(TypeTerm{TypeTerm::Slice{}}), 0, "\\mathrm{Slice}"},
        {named("a_b"), 0, "a_b"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.type, c.prec), c.expected);
}

}  // namespace
}  // namespace tovelin::latex::render_test
