/*
 * Builds small expression trees by hand, renders them to LaTeX and compares the result with the
 * exact expected text. The builders at the top each wrap one kind of term, so a table row reads
 * like the expression it tests. Most rows go through check_table and render, which calls
 * render_expr_latex and flattens the resulting node to a string. That path also simplifies: a
 * product of 2 and 3 comes out as 6, while calling latex_of_expr directly keeps the product as
 * written. The later tests call the helpers for memberships, binding rows, stacks and elided lists
 * directly, with contexts that carry custom names, name facts or names already bound.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ast/latex_text.h"
#include "common/internal_error.h"
#include "latex/render.h"

namespace tovelin::latex::render_expr_test {
namespace {

using engine::MathBinOp;
using engine::MathPrimOp;
using ast::OverloadedFoldOp;
using ast::SetKind;
using ast::SubscriptStyle;

ExprTermBox x(const char* name) { return term(ExprTerm::FVar{Symbol(name)}); }
// Variables made here carry a suffix that tells apart two with the same name. Suffix 0 prints the
// bare name and a nonzero one becomes a subscript, so i with suffix 2 gives {i}_{2}. Free names
// made by x() have no suffix.
ExprTermBox var(const char* name, uint64_t suffix = 0) { return term(ExprTerm::Var{engine::Var{Symbol(name), suffix, {}}}); }
// Minus infinity is also passed through here and is expected to print as -inf, so the wrapper has
// to keep infinite values.
ExprTermBox num(double v) { return term(ExprTerm::Scalar{engine::finite_float(v)}); }
ExprTermBox nothing() { return term(ExprTerm::Nothing{}); }
ExprTermBox bin(ExprTermBox a, MathBinOp op, ExprTermBox b) { return term(ExprTerm::Bin{std::move(a), op, std::move(b)}); }
ExprTermBox call(MathPrimOp op, std::vector<ExprTermBox> args) { return term(ExprTerm::Call{op, std::move(args)}); }
ExprTermBox tuple(std::vector<ExprTermBox> items) { return term(ExprTerm::Tuple{std::move(items)}); }
ExprTermBox list(std::vector<ExprTermBox> items) { return term(ExprTerm::List{std::move(items)}); }
// Styles pair with indices by position. The list may be shorter than the indices, and each index
// left over is treated as Sub, so the default empty list puts all indices in one subscript.
ExprTermBox sub(ExprTermBox base, std::vector<ExprTermBox> idx, std::vector<SubscriptStyle> styles = {}) {
    return term(ExprTerm::Subscript{std::move(base), std::move(idx), ast::Rc<std::vector<SubscriptStyle>>(std::move(styles))});
}
// The pattern is a term, not a name, so a tuple of variables can bind several indices at once, as
// the two-index genarray row does.
ExprTermBox lam(ExprTermBox pattern, ExprTermBox body) { return term(ExprTerm::Lam{std::move(pattern), std::move(body), std::nullopt}); }
ExprTermBox app(ExprTermBox f, ExprTermBox a) { return term(ExprTerm::App{std::move(f), std::move(a)}); }
// The kind decides how the set prints under a fold: General gives i\in S, while Natural treats the
// set as a count and gives bounds from 0 to N-1.
CondTerm member(ExprTermBox el, ExprTermBox set, SetKind kind = SetKind::General) {
    return CondTerm{CondTerm::BelongTo{std::move(el), std::move(set), ast::Rc<SetKind>(kind)}};
}
CondTerm such_that(ExprTermBox c) { return CondTerm{CondTerm::SuchThat{std::move(c)}}; }
// The order of conds matters, because a membership opens a new operator and a later such_that
// condition joins it. An empty list selects the form with an invented vector index.
ExprTermBox fold(OverloadedFoldOp op, std::vector<CondTerm> conds, ExprTermBox body) {
    return term(ExprTerm::Fold{op, std::move(conds), std::move(body), ast::Rc<FoldRangeHint>(FoldRangeHint{})});
}
ExprTermBox range(std::vector<ExprTermBox> args) { return call(MathPrimOp::Range, std::move(args)); }

// With no name tables, names print as themselves and none is known to be natural, so a plain name
// used as a set stays i\in S when its kind is inferred.
LatexContext empty_ctx() { return new_latex_context({}); }

// prec is the binding level the surroundings demand: 0 leaves a sum bare and 7 wraps a+b in
// parentheses. The default context is a temporary built anew for each call that omits it; it lives
// until the end of the caller's full expression, which is enough because the result is an owned
// string.
std::string render(const ExprTermBox& e, unsigned prec = 0, const LatexContext& ctx = empty_ctx()) {
    return ast::latex_text(render_expr_latex(*e, ctx, prec));
}

// Rows are filled by position, so the field order is part of how the tables are written. Expected
// text is a C++ literal, where each LaTeX backslash is doubled.
struct Case {
    const char* what;
    ExprTermBox expr;
    unsigned prec;
    std::string expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the label in what identifies the row
// that failed. An exception thrown while rendering still ends the whole table.
void check_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(render(c.expr, c.prec), c.expected) << c.what;
}

// Atoms ignore the binding level, hence the high levels 9 and 11 with no parentheses expected.
// Small numbers are written out in full instead of with an exponent, and the raw LaTeX row keeps
// its plus sign bare in a position where an ordinary sum would be wrapped.
TEST(LatexExpr, Leaves) {
    check_table({
        {"none", nothing(), 0, "None"},
        {"true", term(ExprTerm::Bool{true}), 9, "true"},
        {"whole float", num(2.0), 0, "2"},
        {"tenth", num(0.1), 0, "0.1"},
        {"small", num(1e-7), 0, "0.0000001"},
        {"negative", num(-3.5), 0, "-3.5"},
        {"infinity", num(-std::numeric_limits<double>::infinity()), 0, "-inf"},
        {"string escaped", term(ExprTerm::Str{"a_b"}), 0, "a\\_{}b"},
        {"free name", x("x"), 11, "x"},
        {"raw LaTeX kept and never parenthesised",
         bin(num(2), MathBinOp::Mul, term(ExprTerm::Ext{ast::Rc<RawLatex>(RawLatex{latex_raw("\\alpha+1")})})), 0,
         "2\\cdot \\alpha+1"},
    });
}

// Parentheses appear only where dropping them would change the reading. a+(b+c) loses them, but
// a-(b-c) keeps them: with 5, 3 and 1 the grouped form is 3 and the flat one is 1. Fractions and
// max delimit themselves, so they stay bare even at level 7. The dot of a product disappears only
// for a leading number before a non-number, giving 2x but x\cdot 2.
TEST(LatexExpr, BinaryOperatorsAndPrecedence) {
    // These terms are used in many rows, so they are passed as lvalues and copied; moving one into
    // a row would leave the later rows with a moved-from term.
    auto a = x("a"), b = x("b"), c = x("c");
    check_table({
        {"right-nested sum", bin(a, MathBinOp::Add, bin(b, MathBinOp::Add, c)), 0, "a+b+c"},
        {"right-nested difference", bin(a, MathBinOp::Sub, bin(b, MathBinOp::Sub, c)), 0, "a-\\left(b-c\\right)"},
        {"left-nested difference", bin(bin(a, MathBinOp::Sub, b), MathBinOp::Sub, c), 0, "a-b-c"},
        {"sum in product", bin(a, MathBinOp::Mul, bin(b, MathBinOp::Add, c)), 0, "a\\cdot \\left(b+c\\right)"},
        {"sum at level 7", bin(a, MathBinOp::Add, b), 7, "\\left(a+b\\right)"},
        {"coefficient", bin(num(2), MathBinOp::Mul, x("x")), 0, "2x"},
        {"coefficient of subscript", bin(num(3), MathBinOp::Mul, sub(x("x"), {var("i")})), 0, "3{x}_{i}"},
        {"number after", bin(x("x"), MathBinOp::Mul, num(2)), 0, "x\\cdot 2"},
        {"two numbers, folded before printing", bin(num(2), MathBinOp::Mul, num(3)), 0, "6"},
        {"fraction", bin(a, MathBinOp::Div, bin(b, MathBinOp::Add, c)), 7, "\\frac{a}{b+c}"},
        {"power of sum", bin(x("x"), MathBinOp::Pow, bin(x("n"), MathBinOp::Add, num(1))), 0,
         "{x}^{\\left(n+1\\right)}"},
        {"sum to a power", bin(bin(a, MathBinOp::Add, b), MathBinOp::Pow, num(2)), 0, "{\\left(a+b\\right)}^{2}"},
        {"power of power", bin(bin(x("x"), MathBinOp::Pow, num(2)), MathBinOp::Pow, num(3)), 0, "{{x}^{2}}^{3}"},
        {"modulo", bin(a, MathBinOp::Rem, bin(b, MathBinOp::Mul, c)), 0, "a\\bmod \\left(b\\cdot c\\right)"},
        {"max", bin(bin(a, MathBinOp::Add, b), MathBinOp::Max, c), 7, "\\max \\left\\{a+b,c\\right\\}"},
        {"comparison in conjunction", bin(bin(a, MathBinOp::Lt, b), MathBinOp::And, bin(b, MathBinOp::Geq, c)), 0,
         "a<b\\land b\\geq c"},
        {"conjunction in comparison", bin(bin(a, MathBinOp::And, b), MathBinOp::Eql, c), 0,
         "\\left(a\\land b\\right)=c"},
        {"xor", bin(a, MathBinOp::Xor, b), 0, "a\\mathbin{\\mathrm{xor}}b"},
        {"set operators", bin(bin(a, MathBinOp::Union, b), MathBinOp::Intersect, bin(a, MathBinOp::Diff, c)), 0,
         "\\left(a\\cup b\\right)\\cap a\\setminus c"},
        {"not equal", bin(a, MathBinOp::Neq, b), 0, "a\\neq b"},
    });
    // As written, two numbers keep a dot between them.
    EXPECT_EQ(ast::latex_text(latex_of_expr(*bin(num(2), MathBinOp::Mul, num(3)), empty_ctx(), 0)), "2\\cdot 3");
}

// Covers three shapes: operators with their own notation, named calls, and builders that print a
// body with its index sets. Unary operators and keys print the first argument and ignore extras,
// while sum treats the extras as axes. With an empty argument list most operators fall back to a
// bare escaped name, but gendict still prints an empty call. A genarray size n becomes the index
// set 0 to n-1, whereas a gendict domain K prints as given.
TEST(LatexExpr, PrimitiveCalls) {
    auto v = x("x");
    check_table({
        {"sin", call(MathPrimOp::Sin, {v}), 0, "\\sin \\left(x\\right)"},
        {"asinh", call(MathPrimOp::Asinh, {v}), 0, "\\operatorname{asinh}\\left(x\\right)"},
        {"log10", call(MathPrimOp::Log10, {v}), 0, "\\log_{10} \\left(x\\right)"},
        {"unary uses first argument", call(MathPrimOp::Exp, {v, x("y")}), 0, "\\exp \\left(x\\right)"},
        {"sqrt", call(MathPrimOp::Sqrt, {v}), 0, "\\sqrt{x}"},
        {"abs", call(MathPrimOp::Abs, {v}), 0, "\\left \\lvert x\\right \\rvert "},
        {"negated sum", call(MathPrimOp::Neg, {bin(x("a"), MathBinOp::Add, x("b"))}), 0, "-\\left(a+b\\right)"},
        {"negated product", call(MathPrimOp::Neg, {bin(num(2), MathBinOp::Mul, v)}), 0, "-2x"},
        {"negation in product", bin(x("a"), MathBinOp::Mul, call(MathPrimOp::Neg, {v})), 0,
         "a\\cdot \\left(-x\\right)"},
        {"not", call(MathPrimOp::Not, {v}), 0, "\\lnot x"},
        {"sum method", call(MathPrimOp::Sum, {v}), 0, "\\mathop{\\mathtt{sum}}\\left(x\\right)"},
        {"sum along axes", call(MathPrimOp::Sum, {v, num(1), num(2)}), 0,
         "x.\\mathop{\\mathtt{sum}}\\left(\\mathtt{axis}=\\left[1,2\\right]\\right)"},
        {"stream of tuple", call(MathPrimOp::Stream, {tuple({x("A"), x("B")})}), 0, "A\\times B"},
        {"len_at", call(MathPrimOp::LenAt, {v, num(0)}), 0, "\\mathop{\\mathtt{len\\_{}at}}\\left(x,0\\right)"},
        {"count", call(MathPrimOp::CategoryLabelCount, {x("C")}), 0, "\\#C"},
        {"keys", call(MathPrimOp::DictKeys, {v, x("y")}), 0, "\\mathop{\\mathtt{keys}}\\left(x\\right)"},
        {"no arguments", call(MathPrimOp::LenAt, {}), 0, "len\\_{}at"},
        {"no arguments, snake", call(MathPrimOp::NDEnumerate, {}), 0, "n\\_{}d\\_{}enumerate"},
        {"count without arguments", call(MathPrimOp::CategoryLabelCount, {}), 0, "count"},
        {"gendict without arguments", call(MathPrimOp::GenDict, {}), 0,
         "\\mathop{\\mathtt{gendict}}\\left(\\right)"},
        {"genarray", call(MathPrimOp::GenArray, {lam(var("i"), app(x("f"), var("i"))), x("n")}), 0,
         "{\\left( f\\left(i\\right)\\right) }_{i\\in \\left\\{0,\\ldots ,n-1\\right\\}}"},
        {"genarray of two indices",
         call(MathPrimOp::GenArray, {lam(tuple({var("i"), var("j")}), num(0)), x("n"), x("m")}), 0,
         "{\\left( 0\\right) }_{\\begin{subarray}{l}\ni\\in \\left\\{0,\\ldots ,n-1\\right\\}\\\\j\\in "
         "\\left\\{0,\\ldots ,m-1\\right\\}\\end{subarray}\n}"},
        {"genarray without lambda", call(MathPrimOp::GenArray, {x("f"), x("n")}), 0,
         "\\mathop{\\mathtt{genarray}}\\left(f,n\\right)"},
        {"gendict", call(MathPrimOp::GenDict, {lam(var("k"), num(1)), x("K")}), 0,
         "{\\left\\{ 1\\right\\} }_{k\\in K}"},
    });
    // Unlike the empty calls in the table, an empty genarray must be reported as an internal error
    // instead of falling back to a name.
    EXPECT_THROW(render(call(MathPrimOp::GenArray, {})), InternalError);
}

// Half-open ranges turn into inclusive bounds, so range(a, b) ends at b-1. In the grouped row, i
// over range(n) opens the first sum, j\in S opens a second, and j\neq i is stacked under that
// second one. A condition that comes before any membership gets an operator of its own. A sum as
// the body of a product is wrapped, since the product sign would otherwise seem to cover only its
// first term.
TEST(LatexExpr, FoldsAndComprehensions) {
    auto body = sub(x("x"), {var("i")});
    check_table({
        {"sum over range(n)", fold(OverloadedFoldOp::Sum, {member(var("i"), range({x("n")}))}, body), 0,
         "\\sum _{i=0}^{n-1}{{x}_{i}}"},
        {"sum over range(a, b)", fold(OverloadedFoldOp::Sum, {member(var("i"), range({x("a"), x("b")}))}, body), 0,
         "\\sum _{i=a}^{b-1}{{x}_{i}}"},
        {"natural set", fold(OverloadedFoldOp::Sum, {member(var("i"), x("N"), SetKind::Natural)}, body), 0,
         "\\sum _{i=0}^{N-1}{{x}_{i}}"},
        {"general set", fold(OverloadedFoldOp::Sum, {member(var("i"), x("S"))}, body), 0, "\\sum _{i\\in S}{{x}_{i}}"},
        {"grouped conditions",
         fold(OverloadedFoldOp::Sum,
              {member(var("i"), range({x("n")})), member(var("j"), x("S")),
               such_that(bin(var("j"), MathBinOp::Neq, var("i")))},
              sub(x("x"), {var("i"), var("j")})),
         0, "\\sum _{i=0}^{n-1}{\\sum _{\\substack{j\\in S\\\\j\\neq i}}{{x}_{i,j}}}"},
        {"condition before first membership",
         fold(OverloadedFoldOp::Max, {such_that(x("p")), member(var("i"), x("S"))}, body), 0,
         "\\max _{p}{\\max _{i\\in S}{{x}_{i}}}"},
        {"product of a sum parenthesised",
         fold(OverloadedFoldOp::Prod, {member(var("i"), x("S"))}, bin(body, MathBinOp::Add, num(1))), 0,
         "\\prod _{i\\in S}{\\left({x}_{i}+1\\right)}"},
        {"fold in product parenthesised",
         bin(x("c"), MathBinOp::Mul, fold(OverloadedFoldOp::Sum, {member(var("i"), x("S"))}, body)), 0,
         "c\\cdot \\left(\\sum _{i\\in S}{{x}_{i}}\\right)"},
        {"fold in sum bare", bin(x("c"), MathBinOp::Add, fold(OverloadedFoldOp::Sum, {member(var("i"), x("S"))}, body)),
         0, "c+\\sum _{i\\in S}{{x}_{i}}"},
        {"vector index", fold(OverloadedFoldOp::Sum, {}, x("x")), 0,
         "\\sum _{\\vec{\\imath }}{{{\\left(x\\right)}}_{\\vec{\\imath }}}"},
        {"vector index at level 7", fold(OverloadedFoldOp::Prod, {}, x("x")), 7,
         "\\left(\\prod _{\\vec{\\imath }}{{{\\left(x\\right)}}_{\\vec{\\imath }}}\\right)"},
        {"tensor fold",
         term(ExprTerm::TensorFold{OverloadedFoldOp::Sum, x("x"), {num(0)}, ast::Rc<FoldRangeHint>(FoldRangeHint{})}), 7,
         "x.\\mathop{\\mathtt{sum}}\\left(\\mathtt{axis}=\\left[0\\right]\\right)"},
        {"set builder",
         term(ExprTerm::SetComprehension{var("x"), {member(var("x"), x("S")), such_that(bin(var("x"), MathBinOp::Gt, num(0)))}}),
         0, "\\left\\{x\\mid x\\in S,x>0\\right\\}"},
        {"empty set builder", term(ExprTerm::SetComprehension{var("t"), {}}), 0, "\\left\\{t\\mid \\right\\}"},
    });
}

// Neighbouring indices of the same style share one group, and nested subscripts merge into the
// outer list. With indices i, j and the single style Sup, i is the superscript and j defaults to
// Sub; the subscript is printed first, giving {{x}_{j}}^{i}. Slices with both ends are bare up to
// level 1 and wrapped at 2, but one without a start is wrapped even at level 0. Curried
// applications collapse into one argument list.
TEST(LatexExpr, CollectionsSubscriptsAndFunctions) {
    auto i = var("i"), j = var("j");
    check_table({
        {"empty tuple", tuple({}), 0, "\\left\\langle \\right\\rangle "},
        {"tuple", tuple({x("a"), x("b")}), 0, "\\left\\langle a,b\\right\\rangle "},
        {"empty list", list({}), 0, "\\left[\\right]"},
        {"dict", term(ExprTerm::Dict{{ExprTermPair{term(ExprTerm::Str{"a"}), num(1)}}}), 0, "\\left\\{a\\mapsto 1\\right\\}"},
        {"slice 1:n bare", term(ExprTerm::Slice{num(1), x("n"), nothing()}), 1, "1\\colon n"},
        {"slice 1:n at level 2", term(ExprTerm::Slice{num(1), x("n"), nothing()}), 2, "\\left(1\\colon n\\right)"},
        {"slice :n", term(ExprTerm::Slice{nothing(), x("n"), nothing()}), 0, "\\left(\\colon n\\right)"},
        {"subscript", sub(x("x"), {i, j}), 0, "{x}_{i,j}"},
        {"sub and sup", sub(x("x"), {i, j}, {SubscriptStyle::Sub, SubscriptStyle::Sup}), 0, "{{x}_{i}}^{j}"},
        {"bracket", sub(x("x"), {i}, {SubscriptStyle::Bracket}), 0, "x\\left[i\\right]"},
        {"parens then sub", sub(x("x"), {i, j}, {SubscriptStyle::Parens, SubscriptStyle::Sub}), 0,
         "{x\\left(i\\right)}_{j}"},
        {"missing styles are Sub", sub(x("x"), {i, j}, {SubscriptStyle::Sup}), 0, "{{x}_{j}}^{i}"},
        {"nested subscripts flatten", sub(sub(x("x"), {i}), {j}), 0, "{x}_{i,j}"},
        {"subscripted sum", sub(bin(x("a"), MathBinOp::Add, x("b")), {i}), 0, "{\\left(a+b\\right)}_{i}"},
        {"lambda", lam(var("x"), bin(var("x"), MathBinOp::Add, num(1))), 0, "\\lambda x\\ldotp x+1"},
        {"lambda at level 1", lam(var("x"), var("x")), 1, "\\left(\\lambda x\\ldotp x\\right)"},
        {"nested application", app(x("f"), app(x("g"), x("x"))), 0,
         "f\\left(g\\left(x\\right)\\right)"},
        {"curried application", app(app(x("f"), x("a")), x("b")), 0, "f\\left(a,b\\right)"},
        {"signature",
         term(ExprTerm::Sig{TypeTermBox(TypeTerm{TypeTerm::Scalar{ast::ScalarKind::Integer, ast::Stage::Static}}), x("n")}), 2,
         "\\left(n\\colon \\mathbb{Z}\\right)"},
    });
}

// Custom LaTeX is looked up by name for both free and bound variables, and the suffix is added
// afterwards, so alpha with suffix 1 prints as {\alpha}_{1}.
TEST(LatexExpr, BoundVariablesAndNames) {
    LatexNameTables tables;
    tables.custom_latex.emplace(Symbol("alpha"), latex_raw("\\alpha"));
    tables.name_facts.emplace(Symbol("N"), NameFacts{true, std::nullopt});
    LatexContext ctx = new_latex_context(std::move(tables));
    EXPECT_EQ(render(var("i", 2), 0, ctx), "{i}_{2}");
    EXPECT_EQ(render(var("alpha"), 0, ctx), "\\alpha");
    EXPECT_EQ(render(var("alpha", 1), 0, ctx), "{\\alpha}_{1}");
    EXPECT_EQ(render(x("alpha"), 0, ctx), "\\alpha");
    EXPECT_EQ(render(var("a_b"), 0, ctx), "a\\_{}b");
    // A declared natural name reads as a range when a membership's kind is inferred.
    EXPECT_EQ(ast::latex_text(latex_membership_inferred(*var("i"), *x("N"), ctx)),
              "i\\in \\left\\{0,\\ldots ,N-1\\right\\}");
    // An invented index already in scope gets the next suffix.
    LatexContext inside = ctx.with_binder(Symbol("i"));
    // The invented index is drawn as an arrowed i and competes with the bound name i. Because
    // inside already holds i, the index takes suffix 1, both under the operator and on the body.
    // The check after this one uses ctx again and expects no suffix, so with_binder must leave the
    // context it is called on unchanged.
    EXPECT_EQ(ast::latex_text(latex_of_vector_index_fold(OverloadedFoldOp::Sum, *x("x"), inside, 0)),
              "\\sum _{{\\vec{\\imath }}_{1}}{{{\\left(x\\right)}}_{{\\vec{\\imath }}_{1}}}");
    // The body of a vector-index fold sees the caller's context, not the extended one.
    EXPECT_EQ(render(fold(OverloadedFoldOp::Sum, {}, fold(OverloadedFoldOp::Sum, {}, x("x"))), 0, ctx),
              "\\sum _{\\vec{\\imath }}{{{\\left(\\sum _{\\vec{\\imath }}{{{\\left(x\\right)}}_{\\vec{\\imath }}}"
              "\\right)}}_{\\vec{\\imath }}}");
}

// The kind of a set is inferred here from the term itself, with no facts about names. A
// nonnegative whole number or a len_at call reads as a count and becomes a range from 0, while
// 2.5, -1 and the undeclared name S remain ordinary sets.
TEST(LatexExpr, MembershipsAndRanges) {
    LatexContext ctx = empty_ctx();
    struct Inferred {
        ExprTermBox set;
        std::string expected;
    };
    for (const Inferred& c : std::vector<Inferred>{
             // The upper bound goes through the refinement: 3-1 prints as 2.
             {num(3), "i\\in \\left\\{0,\\ldots ,2\\right\\}"},
             {num(2.5), "i\\in 2.5"},
             {num(-1), "i\\in -1"},
             {call(MathPrimOp::LenAt, {x("x"), num(0)}),
              "i\\in \\left\\{0,\\ldots ,\\mathop{\\mathtt{len\\_{}at}}\\left(x,0\\right)-1\\right\\}"},
             {x("S"), "i\\in S"},
         }) {
        EXPECT_EQ(ast::latex_text(latex_membership_inferred(*var("i"), *c.set, ctx)), c.expected);
    }
    // A range with no arguments or with three has no bounds to print, so the result is empty and
    // has to be tested before it is used.
    EXPECT_FALSE(range_bounds_latex(*range({}), ctx));
    EXPECT_FALSE(range_bounds_latex(*range({x("a"), x("b"), x("c")}), ctx));
    // Pattern parts against set parts, or the whole pattern against one set.
    auto rows_of = [&](const ExprTermBox& pattern, const ExprTermBox& set) {
        // Each membership or condition becomes one string, which lets the checks below compare
        // both the number of rows and their order.
        std::vector<std::string> out;
        for (const LatexNode& n : latex_binding_memberships(*pattern, *set, ctx)) out.push_back(ast::latex_text(n));
        return out;
    };
    // A tuple pattern and a tuple set of the same size are paired part by part, giving one row for
    // each index.
    EXPECT_EQ(rows_of(tuple({var("i"), var("j")}), tuple({x("I"), x("J")})),
              (std::vector<std::string>{"i\\in I", "j\\in J"}));
    EXPECT_EQ(rows_of(tuple({var("i"), var("j")}), x("S")),
              (std::vector<std::string>{"\\left\\langle i,j\\right\\rangle \\in S"}));
    // When the set is a comprehension whose element matches the pattern, its own conditions become
    // the rows, so no nested set builder is printed.
    EXPECT_EQ(rows_of(tuple({var("i"), var("j")}),
                      term(ExprTerm::SetComprehension{tuple({var("i"), var("j")}),
                                                  {member(var("i"), x("I")), such_that(x("p"))}})),
              (std::vector<std::string>{"i\\in I", "p"}));
    // The two stacks differ at the small end: an empty substack still emits its command, while a
    // subarray with a single row returns just that row without the environment.
    EXPECT_EQ(ast::latex_text(stack_in_substack({})), "\\substack{}");
    EXPECT_EQ(ast::latex_text(stack_in_subarray({latex_text("a")})), "a");
}

// Guards against recursion that goes one call deeper per term, which could exhaust the stack on a
// tree nested 100000 levels deep. The tree is also destroyed when the test ends, so its teardown
// has to cope with the same depth.
TEST(LatexExpr, DeepExpressionsRenderWithoutOverflow) {
    ExprTermBox e = x("x");
    // Moving e into the new node avoids copying the growing tree on each pass, and the assignment
    // then gives e a fresh value. The sum grows on its left side, so no parentheses are needed.
    for (int k = 0; k < 100000; ++k) e = bin(std::move(e), MathBinOp::Add, num(1));
    const std::string text = render(e);
    // One character for x plus two for each "+1" makes 200001. The count also shows that the added
    // ones are not merged into a single number.
    EXPECT_EQ(text.size(), 1 + 2 * 100000u);
}

}  // namespace
}  // namespace tovelin::latex::render_expr_test

namespace tovelin::latex::render_expr_test {
namespace {

// An entry without a variable stands for the elided middle and prints as "...". Named entries
// follow the usual rules, so k takes its custom form first and its suffix after that.
TEST(LatexLists, ElidedListsOfBoundVariables) {
    LatexNameTables tables;
    tables.custom_latex.emplace(Symbol("k"), latex_raw("\\kappa"));
    const LatexContext ctx = new_latex_context(std::move(tables));
    const std::vector<std::optional<engine::Var>> entries{engine::Var{Symbol("i"), 0, {}}, std::nullopt,
                                                          engine::Var{Symbol("k"), 2, {}}};
    std::vector<LatexNode> nodes = latex_elided_list(entries, ctx, latex_raw(","));
    // Three entries and the two separators between them make five nodes. ASSERT stops the test on
    // a wrong count, before the nodes are moved into the concatenation below.
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(ast::latex_text(latex_concat(std::move(nodes))), "i,...,{\\kappa}_{2}");
    EXPECT_TRUE(latex_elided_list({}, ctx, latex_raw(",")).empty());
}

}  // namespace
}  // namespace tovelin::latex::render_expr_test
