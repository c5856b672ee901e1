/*
 * Checks how latex_of_type prints the Type family, row by row, against exact LaTeX strings. The
 * builders nest boxed types, and render passes one of them with a precedence to latex_of_type and
 * flattens the result to the string that the test compares. The comparison is on text, so spacing
 * and delimiters count: a change that leaves the typeset result alone can still fail a row.
 */
#include <gtest/gtest.h>

#include "ast/latex_text.h"
#include "latex/render.h"

namespace tovelin::latex {
namespace {

// The stage is fixed at Dynamic and no expected string mentions it, so these rows say nothing
// about how other stages print.
TypeBox scalar(ast::ScalarKind k) { return TypeBox(Type{Type::Scalar{k, ast::Stage::Dynamic}}); }
TypeBox arrow(TypeBox a, TypeBox b) { return TypeBox(Type{Type::Arrow{std::move(a), std::move(b)}}); }
TypeBox tuple(std::vector<TypeBox> c) { return TypeBox(Type{Type::Tuple{std::move(c)}}); }
TypeBox named(const char* n) { return TypeBox(Type{Type::Other{n}}); }
TypeBox range_nat(const char* n) { return TypeBox(Type{Type::RangeNat{term(Expr::FVar{Symbol(n)})}}); }

std::string render(const TypeBox& t, unsigned prec = 0) {
    return ast::latex_text(latex_of_type(*t, new_latex_context({}), prec));
}

TEST(LatexType, EveryVariant) {
    using K = ast::ScalarKind;
    // One array row uses the three dimension forms in this order: a fixed N prints as N, an upper
    // bound n as <n, and an inferred size as (-).
    ArrayDim fixed{ArrayDim::Fixed{range_nat("N")}};
    ArrayDim at_most{ArrayDim::AtMost{range_nat("n")}};
    ArrayDim inferred{ArrayDim::InferredFromData{}};
    struct Case {
        TypeBox type;
        unsigned prec;
        std::string expected;
    };
    // Strings in a LiteralString are escaped, so a_b becomes a\_{}b, while the name in Other goes
    // out as written. An empty tuple is empty text at 0 but a pair of parentheses at 8.
    std::vector<Case> cases{
        {TypeBox(Type{Type::Bool{}}), 0, "\\mathrm{Bool}"},
        {TypeBox(Type{Type::String{}}), 0, "\\mathrm{String}"},
        {TypeBox(Type{Type::LiteralString{{"a_b", "c"}}}), 0, "\\left\\{a\\_{}b,c\\right\\}"},
        {TypeBox(Type{Type::LiteralString{{}}}), 0, "\\left\\{\\right\\}"},
        {TypeBox(Type{Type::CategoryLabel{"Color"}}), 0, "\\mathrm{Color}"},
        {scalar(K::Binary), 0, "\\left\\{0, 1\\right\\}"},
        {scalar(K::Natural), 0, "\\mathbb{N}"},
        {scalar(K::Integer), 0, "\\mathbb{Z}"},
        {scalar(K::Float), 0, "\\mathbb{R}"},
        {range_nat("n"), 0, "n"},
        {TypeBox(Type{Type::ArrayLike{scalar(K::Float), {fixed, at_most, inferred}, false}}), 0,
         "\\mathop{\\mathrm{Array}}\\left[N\\times {{<}n}\\times (-);\\mathbb{R}\\right]"},
        {TypeBox(Type{Type::ArrayLike{scalar(K::Float), {}, true}}), 0,
         "\\mathop{\\mathrm{JaggedArray}}\\left[;\\mathbb{R}\\right]"},
        {TypeBox(Type{Type::TotalDict{scalar(K::Float), scalar(K::Integer)}}), 0,
         "\\mathop{\\mathrm{TotalDict}}\\left[\\mathbb{Z};\\mathbb{R}\\right]"},
        {TypeBox(Type{Type::PartialDict{scalar(K::Float), scalar(K::Integer)}}), 0,
         "\\mathop{\\mathrm{PartialDict}}\\left[\\mathbb{Z};\\mathbb{R}\\right]"},
        {TypeBox(Type{Type::Stream{scalar(K::Natural)}}), 0, "\\mathop{\\mathrm{Stream}}\\left[\\mathbb{N}\\right]"},
        {tuple({scalar(K::Integer), scalar(K::Float)}), 7, "\\mathbb{Z}\\times \\mathbb{R}"},
        {tuple({scalar(K::Integer), scalar(K::Float)}), 8, "\\left(\\mathbb{Z}\\times \\mathbb{R}\\right)"},
        {tuple({}), 0, ""},
        {tuple({}), 8, "\\left(\\right)"},
        {arrow(arrow(named("S"), named("T")), named("U")), 0, "\\left(S\\to T\\right)\\to U"},
        {arrow(named("S"), arrow(named("T"), named("U"))), 0, "S\\to T\\to U"},
        {arrow(named("S"), named("T")), 1, "\\left(S\\to T\\right)"},
        {TypeBox(Type{Type::Comparison{arrow(named("S"), named("T")), tuple({named("A"), named("B")})}}), 0,
         "\\mathop{\\mathrm{Comparison}}\\left[\\left(S\\to T\\right),A\\times B\\right]"},
        {TypeBox(Type{Type::Bottom{}}), 0, "\\bot "},
        {TypeBox(Type{Type::Slice{}}), 0, "\\mathrm{Slice}"},
        {named("a_b"), 0, "a_b"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all rows that differ.
    for (const Case& c : cases) EXPECT_EQ(render(c.type, c.prec), c.expected);
}

}  // namespace
}  // namespace tovelin::latex
