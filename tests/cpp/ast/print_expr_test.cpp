// Exact printed texts of expressions: precedence, associativity, prefix
// operators, literals, method and call forms, lambdas and dangling variables.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::print_expr_test {

using namespace ::tovelin::trees;
namespace {

using B = BinaryNumericOp;

// The one-letter helpers are functions rather than shared objects, so each use in a table calls
// the builder again and gets an operand of its own.
UExprBox a() { return var("a"); }
UExprBox b() { return var("b"); }
UExprBox c() { return var("c"); }
UExprBox x() { return var("x"); }
// At file scope this name hides the `sub` of `trees`, which builds a subscript. Tables that need a
// subscript therefore write `trees::sub(...)`; a plain `sub(a(), b())` gives the subtraction `a -
// b`.
UExprBox sub(UExprBox l, UExprBox r) { return binop(B::Sub, l, r); }
UExprBox mul(UExprBox l, UExprBox r) { return binop(B::Mul, l, r); }
UExprBox pow(UExprBox l, UExprBox r) { return binop(B::Pow, l, r); }
UExprBox neg(UExprBox e) { return unary(UnaryNumericOp::Neg, e); }
// Builds a postfix method call around `recv`, to test when a receiver needs parentheses: 0 gives
// `rows`, 1 gives `keys`, and any other number gives `indices`. A new method needs its own case
// label, or it falls into `indices`.
UExprBox method(UExprBox recv, int which) {
    switch (which) {
        case 0: return box<UntypedPhase>(UExpr::Rows{recv, {}});
        case 1: return box<UntypedPhase>(UExpr::DictOp{located(DictOpKind::Keys), recv, {}});
        default: return box<UntypedPhase>(UExpr::Indices{recv, {}});
    }
}

// One row of a table: the tree, the exact text it must print as, and a label that appears only in
// the failure message. The text is compared whole, so a changed space breaks a row as surely as a
// changed operator.
struct Case {
    const char* name;
    UExprBox expr;
    const char* text;
};

// Parentheses depend on the operator and on the side of the nested operand. A `Sub` nested on the
// right keeps them and one on the left drops them, while `Pow` is the mirror image: `a ** b ** c`
// is the right-nested tree. `Add` prints both nestings alike. A right-nested `Xor` is wrapped as
// well.
TEST(PrintExpr, OperatorsAndPrecedence) {
    // A negation is wrapped as an operand of `Mul` or `Pow`, giving `(- a) * b`, but stays bare on
    // the right of `Add`, giving `b + - a`. Function forms such as `sin(a + b)` already enclose
    // their operand, whereas the method form has to wrap it: `(a + b).abs()`.
    const Case cases[] = {
        {"left assoc sub", sub(sub(a(), b()), c()), "a - b - c"},
        {"right nested sub", sub(a(), sub(b(), c())), "a - (b - c)"},
        {"add both ways", add(a(), add(b(), c())), "a + b + c"},
        {"sum times", mul(add(a(), b()), c()), "(a + b) * c"},
        {"pow left", pow(pow(a(), b()), c()), "(a ** b) ** c"},
        {"pow right", pow(a(), pow(b(), c())), "a ** b ** c"},
        {"xor right", logic(BinaryLogicalOp::Xor, a(), logic(BinaryLogicalOp::Xor, b(), c())), "a ^ (b ^ c)"},
        {"or under and", logic(BinaryLogicalOp::And, logic(BinaryLogicalOp::Or, a(), b()), c()), "(a || b) && c"},
        {"neg", neg(a()), "- a"},
        {"neg of sum", neg(add(a(), b())), "- a + b"},
        {"neg times", mul(neg(a()), b()), "(- a) * b"},
        {"neg pow", pow(neg(a()), b()), "(- a) ** b"},
        {"add neg", add(b(), neg(a())), "b + - a"},
        {"not comparison", not_(cmp(ComparisonOp::Lt, a(), b())), "! a < b"},
        {"abs", unary(UnaryNumericOp::Abs, add(a(), b())), "(a + b).abs()"},
        {"sin", unary(UnaryNumericOp::Sin, add(a(), b())), "sin(a + b)"},
        {"log10", unary(UnaryNumericOp::Log10, x()), "log10(x)"},
        {"min", binop(B::Min, a(), b()), "min(a, b)"},
        {"diff", logic(BinaryLogicalOp::Diff, a(), b()), "diff(a, b)"},
        {"len_at", box<UntypedPhase>(UExpr::OverloadedShapeOp{located(ShapeOp::len_at(0)), x(), {}}), "x.len_at(0)"},
        {"shape", box<UntypedPhase>(UExpr::OverloadedShapeOp{located(ShapeOp::shape()), x(), {}}), "x.shape()"},
        {"comparison operands", cmp(ComparisonOp::Leq, add(a(), b()), mul(c(), x())), "a + b <= c * x"},
        {"comparison in product", mul(cmp(ComparisonOp::Eql, a(), b()), c()), "a == b * c"},
        {"fold", box<UntypedPhase>(UExpr::OverloadedNumericFold{located(OverloadedFoldOp::Max), add(a(), b()), {}}), "max(a + b)"},
    };
    // The check is an `EXPECT`, so one wrong row does not hide the rows after it, and the label
    // tells which row failed.
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

// Floats print in plain digits and without an exponent, whatever their size: 1e-7 becomes
// `0.0000001` and 1e21 is written out with all its zeros. A whole float such as 1.0 prints as `1`,
// so the text alone does not tell it from an integer literal.
TEST(PrintExpr, Literals) {
    // A negative literal gets parentheses as the right factor of a product or as a method
    // receiver, but not alone or after `+`. Negative zero stays bare even in a product: `x * -0`.
    // For strings, `é` passes through unchanged, while control characters, a combining mark and
    // the line separator are escaped. The string holding a NUL is built with an explicit length of
    // 3, since the constructor from a plain C string would stop at that NUL.
    const Case cases[] = {
        {"one", flit(1.0), "1"},
        {"half", flit(0.5), "0.5"},
        {"small", flit(1e-7), "0.0000001"},
        {"large", flit(1e21), "1000000000000000000000"},
        {"negative zero", flit(-0.0), "-0"},
        {"nan", flit(std::nan("")), "NaN"},
        {"inf", flit(std::numeric_limits<double>::infinity()), "inf"},
        {"int times neg", mul(x(), lit(-3)), "x * (-3)"},
        {"float times neg", mul(x(), flit(-2.5)), "x * (-2.5)"},
        {"times neg zero", mul(x(), flit(-0.0)), "x * -0"},
        {"plus neg", add(x(), lit(-3)), "x + -3"},
        {"neg alone", lit(-3), "-3"},
        {"neg receiver", method(lit(-3), 0), "(-3).rows()"},
        {"quote", slit("a\"b"), "\"a\\\"b\""},
        {"controls", slit("a\nb\t\\\r"), "\"a\\nb\\t\\\\\\r\""},
        {"nul and bell", slit(std::string("a\0\x07", 3)), "\"a\\0\\u{7}\""},
        {"apostrophe and unicode", slit("it's é"), "\"it's é\""},
        {"combining mark", slit("e\xcc\x81"), "\"e\\u{301}\""},
        {"line separator", slit("\xe2\x80\xa8"), "\"\\u{2028}\""},
        {"true", blit(true), "true"},
        {"false", blit(false), "false"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

TEST(PrintExpr, CollectionsCallsAndMethods) {
    // Without an axis the argument is left out altogether: `a.roll(k)` against `a.roll(k,
    // axis=1)`.
    auto roll = [](std::optional<uint64_t> axis) { return box<UntypedPhase>(UExpr::Roll{a(), var("k"), axis, {}}); };
    // No axis list and an empty axis list are different trees that print the same, `a.sum()`. Both
    // are in the table so that the empty list does not start printing some other form.
    auto fold = [](std::optional<std::vector<Located<uint64_t>>> axis) {
        return box<UntypedPhase>(UExpr::FoldTensorLike{located(OverloadedFoldOp::Sum), a(), std::move(axis), {}});
    };
    // The spec is a variant of three shapes, and each prints just the bounds it holds: `range(n)`,
    // `range(a, b)` or `range(a, b, s)`.
    auto range = [](RangeSpec<UntypedPhase> spec) { return box<UntypedPhase>(UExpr::Range{std::move(spec), {}}); };
    // The arguments are start, stop and step, each optional. A missing bound leaves its place
    // empty and the first colon is always there, so a slice with nothing set prints `:`. The
    // second colon comes only with a step: start `i` and step `k` give `i::k`.
    auto slice = [](std::optional<UExprBox> s, std::optional<UExprBox> t, std::optional<UExprBox> k) {
        return box<UntypedPhase>(UExpr::Slice{located(SliceSpec<UntypedPhase>{s, t, k}), {}});
    };
    // Puts a type annotation on an expression, printed as `e as T`. An annotated expression is
    // wrapped when it is called or annotated again, but not as a call argument, where the call's
    // own parentheses enclose it.
    auto sig = [](UExprBox e, UTypeBox t) { return box<UntypedPhase>(UExpr::Sig{e, t, {}}); };
    UTypeBox T_ = u_scalar(Stage::Static, ScalarKind::Integer);
    UTypeBox U_ = u_scalar(Stage::Static, ScalarKind::Float);
    // The same box is used in many rows. No row may move from it, because later rows still read
    // it.
    UExprBox f = var("f");
    // Some rows pin an argument order that differs from the order in the tree: `GenDict` holds the
    // key type first but prints the function first, and `Map` holds the function first but prints
    // the sequence as receiver. A one-element tuple prints as `(a, )`, while a one-element
    // `genarray` shape prints as `(n)` with no comma. A call is wrapped before `.rows()` or `[i]`,
    // yet not before a further call: `f(x)(y)`.
    const Case cases[] = {
        {"pair", tuple({a(), b()}), "(a, b)"},
        {"single", tuple({a()}), "(a, )"},
        {"unit", tuple({}), "()"},
        {"list", list({a(), lit(1)}), "[a, 1]"},
        {"empty list", list({}), "[]"},
        {"dict", dict({{slit("k"), a()}, {lit(2), b()}}), "{\"k\": a, 2: b}"},
        {"empty dict", dict({}), "{}"},
        {"sum receiver", method(add(a(), b()), 0), "(a + b).rows()"},
        {"subscript receiver", method(trees::sub(a(), {b()}), 0), "a[b].rows()"},
        {"app receiver", method(app(f, x()), 0), "(f(x)).rows()"},
        {"keys of sum", method(add(var("d"), var("e")), 1), "(d + e).keys()"},
        {"keys", method(var("d"), 1), "d.keys()"},
        {"comparison receiver", method(cmp(ComparisonOp::Gt, a(), b()), 2), "a > b.indices()"},
        {"roll", roll(std::nullopt), "a.roll(k)"},
        {"roll axis", roll(1), "a.roll(k, axis=1)"},
        {"fold all", fold(std::nullopt), "a.sum()"},
        {"fold empty axes", fold(std::vector<Located<uint64_t>>{}), "a.sum()"},
        {"fold axes", fold(std::vector<Located<uint64_t>>{located<uint64_t>(0), located<uint64_t>(2)}), "a.sum(0, 2)"},
        {"range to", range({typename RangeSpec<UntypedPhase>::To{var("n")}}), "range(n)"},
        {"range from", range({typename RangeSpec<UntypedPhase>::FromTo{a(), b()}}), "range(a, b)"},
        {"range step", range({typename RangeSpec<UntypedPhase>::FromToStep{a(), b(), var("s")}}), "range(a, b, s)"},
        {"genarray empty", box<UntypedPhase>(UExpr::GenArray{f, {}, {}}), "genarray(f, ())"},
        {"genarray one", box<UntypedPhase>(UExpr::GenArray{f, {var("n")}, {}}), "genarray(f, (n))"},
        {"genarray two", box<UntypedPhase>(UExpr::GenArray{f, {var("n"), var("m")}, {}}), "genarray(f, (n, m))"},
        {"gendict", box<UntypedPhase>(UExpr::GenDict{var("K"), f, {}}), "gendict(f, (K))"},
        {"map", box<UntypedPhase>(UExpr::Map{f, var("xs"), {}}), "xs.map(f)"},
        {"filter", box<UntypedPhase>(UExpr::Filter{var("p"), var("xs"), {}}), "xs.filter(p)"},
        {"flat_map", box<UntypedPhase>(UExpr::FlatMap{f, add(a(), b()), {}}), "(a + b).flat_map(f)"},
        {"enumerate", box<UntypedPhase>(UExpr::Enumerate{var("xs"), {}}), "xs.enumerate()"},
        {"ndenumerate", box<UntypedPhase>(UExpr::NDEnumerate{var("xs"), {}}), "xs.ndenumerate()"},
        {"stream", box<UntypedPhase>(UExpr::ToStream{add(a(), b()), {}}), "stream(a + b)"},
        {"unique", box<UntypedPhase>(UExpr::Unique{var("xs"), {}}), "unique(xs)"},
        {"labels", box<UntypedPhase>(UExpr::IterCategoryLabels{Symbol("I"), {}}), "I"},
        {"label count", box<UntypedPhase>(UExpr::CategoryLabelCount{Symbol("I"), {}}), "I.count()"},
        {"app", app(f, x()), "f(x)"},
        {"app arg", app(var("g"), app(f, x())), "g(f(x))"},
        {"curried", app(app(f, x()), var("y")), "f(x)(y)"},
        {"app subscripted", trees::sub(app(f, x()), {var("i")}), "(f(x))[i]"},
        {"subscript empty", trees::sub(a(), {}), "a[]"},
        {"subscript app", app(trees::sub(a(), {var("i")}), x()), "a[i](x)"},
        {"subscript twice", trees::sub(trees::sub(a(), {var("i")}), {var("j")}), "a[i][j]"},
        {"slices", trees::sub(a(), {slice(var("i"), var("j"), std::nullopt), slice(std::nullopt, std::nullopt, std::nullopt)}),
         "a[i:j, :]"},
        {"slice step only", slice(std::nullopt, std::nullopt, var("k")), "::k"},
        {"slice start step", slice(var("i"), std::nullopt, var("k")), "i::k"},
        {"slice stop step", slice(std::nullopt, var("j"), var("k")), ":j:k"},
        {"slice bound sum", slice(add(a(), b()), std::nullopt, std::nullopt), "a + b:"},
        {"slice bound or", slice(logic(BinaryLogicalOp::Or, a(), b()), std::nullopt, std::nullopt), "a || b:"},
        {"sig", sig(x(), T_), "x as int"},
        {"sig arg", app(f, sig(x(), T_)), "f(x as int)"},
        {"sig fn", app(sig(x(), T_), var("y")), "(x as int)(y)"},
        {"sig nested", sig(sig(x(), T_), U_), "(x as int) as float"},
        {"sig sum", sig(add(a(), b()), T_), "a + b as int"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

// `bvar(binder, offset)` counts enclosing lambdas outward from 0, then picks the variable with
// that offset in the lambda's pattern. In the nested row, `bvar(1, 0)` is the outer variable and
// `bvar(0, 0)` the inner one, so the body prints as `x + x1`. Siblings are not in each other's
// scope and both use `x`.
TEST(PrintExpr, LambdasNameTheirVariables) {
    // A function type as hint shows that the arrow needs no parentheses of its own inside `(f: int
    // -> float)`.
    UTypeBox arrow = type_box<UntypedPhase>(UType::Arrow{u_scalar(Stage::Static, ScalarKind::Integer), u_scalar(Stage::Static, ScalarKind::Float)});
    // Offsets in a pattern may have gaps: 0 and 2 print as `x` and `x2`. A variable with no
    // matching binder prints as `__dangling_` and its binder index; the offset is not shown, so
    // `bvar(0, 0)` and `bvar(0, 1)` look alike. The same happens when the binder exists but its
    // pattern lacks the offset, as with offset 3 under a single variable.
    const Case cases[] = {
        {"hinted", lam(pvar(0, "i"), add(bvar(0, 0), lit(1))), "lambda i: i + 1"},
        {"type hint", lam(pvar(0, "i"), add(bvar(0, 0), lit(1)), u_scalar(Stage::Static, ScalarKind::Integer)),
         "lambda (i: int): i + 1"},
        {"arrow hint", lam(pvar(0, "f"), bvar(0, 0), arrow), "lambda (f: int -> float): f"},
        {"tuple", lam(ptuple({pvar(0), pvar(1)}), add(bvar(0, 0), bvar(0, 1))), "lambda (x, x1): x + x1"},
        {"three", lam(ptuple({pvar(0), pvar(1), pvar(2)}), bvar(0, 2)), "lambda (x, x1, x2): x2"},
        {"nested", lam(pvar(0), lam(pvar(0), add(bvar(1, 0), bvar(0, 0)))), "lambda x: lambda x1: x + x1"},
        {"shadowed hint", lam(pvar(0, "k"), lam(pvar(0, "k"), add(bvar(1, 0), bvar(0, 0)))),
         "lambda k: lambda k1: k + k1"},
        {"siblings", tuple({lam(pvar(0), bvar(0, 0)), lam(pvar(0), bvar(0, 0))}), "(lambda x: x, lambda x: x)"},
        {"nested tuple", lam(ptuple({ptuple({pvar(0), pvar(1)}), pvar(2)}), bvar(0, 1)), "lambda ((x, x1), x2): x1"},
        {"gap", lam(ptuple({pvar(0), pvar(2)}), bvar(0, 2)), "lambda (x, x2): x2"},
        {"one element tuple", lam(ptuple({pvar(0)}), bvar(0, 0)), "lambda (x): x"},
        {"free in pattern", lam(located(UPattern(UPattern::FVar{Symbol("q"), {}})), lit(1)), "lambda q: 1"},
        {"map func", box<UntypedPhase>(UExpr::Map{lam(pvar(0, "i"), bvar(0, 0)), var("xs"), {}}), "xs.map(lambda i: i)"},
        {"list of var", lam(pvar(0, "i"), list({bvar(0, 0)})), "lambda i: [i]"},
        {"tuple of var", lam(pvar(0, "i"), tuple({bvar(0, 0)})), "lambda i: (i, )"},
        {"as argument", app(var("f"), lam(pvar(0), bvar(0, 0))), "f(lambda x: x)"},
        {"as function", app(lam(pvar(0), bvar(0, 0)), var("y")), "(lambda x: x)(y)"},
        {"as operand", add(lam(pvar(0), bvar(0, 0)), var("y")), "(lambda x: x) + y"},
        {"dangling", bvar(2, 0), "__dangling_2"},
        {"dangling body", add(bvar(0, 0), bvar(0, 1)), "__dangling_0 + __dangling_0"},
        {"offset beyond frame", lam(pvar(0), bvar(0, 3)), "lambda x: __dangling_0"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

// A bound variable never shows under a name that its body uses for a free
// variable (a declaration): its suffix rises past every such name.
TEST(PrintExpr, BoundNamesStepAroundFreeNames) {
    // Within this test the name means a subscript of a free variable, `v[i]`, and hides the
    // subtraction helper defined at file scope.
    auto sub = [](const char* v, UExprBox i) { return trees::sub(var(v), {std::move(i)}); };
    // Free names are skipped one by one. With `x` and `x1` both free, the first bound variable
    // becomes `x2` and the second `x3`; with only `x1` free, the first keeps `x` and the second
    // moves on to `x2`. A hint is treated the same way, so `i` becomes `i1` when the body also
    // uses a free `i`.
    const Case cases[] = {
        {"no collision", lam(pvar(0), mul(sub("v", bvar(0, 0)), sub("y", bvar(0, 0)))), "lambda x: v[x] * y[x]"},
        {"default over x", lam(pvar(0), mul(sub("v", bvar(0, 0)), sub("x", bvar(0, 0)))),
         "lambda x1: v[x1] * x[x1]"},
        {"default over x and x1", lam(pvar(0), add(sub("x", bvar(0, 0)), var("x1"))), "lambda x2: x[x2] + x1"},
        {"hint over its own name", lam(pvar(0, "i"), mul(var("i"), bvar(0, 0))), "lambda i1: i * i1"},
        {"hint kept", lam(pvar(0, "i"), mul(sub("x", bvar(0, 0)), var("j"))), "lambda i: x[i] * j"},
        {"tuple", lam(ptuple({pvar(0), pvar(1)}), add(sub("x", bvar(0, 0)), var("x1"))),
         "lambda (x2, x3): x[x2] + x1"},
        {"tuple, second only", lam(ptuple({pvar(0), pvar(1)}), add(bvar(0, 0), var("x1"))),
         "lambda (x, x2): x + x1"},
        // Only names free in the lambda's own body count; an inner lambda's
        // names also keep apart from the outer ones.
        {"outer body clean", add(lam(pvar(0), bvar(0, 0)), var("x")), "(lambda x: x) + x"},
        {"nested", lam(pvar(0), lam(pvar(0), add(sub("x", bvar(1, 0)), bvar(0, 0)))),
         "lambda x1: lambda x2: x[x1] + x2"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

// A sink that accepts a fixed number of writes and refuses all later ones. It keeps the accepted
// text, so a test can see exactly how far the printer got.
class FailAfter final : public TextSink {
public:
    explicit FailAfter(size_t writes) : m_left(writes) {}
    FmtResult write(std::string_view text) override {
        // The check comes before the decrement because `m_left` is unsigned: taking one from zero
        // would wrap round and the sink would accept again. Refused text is not appended.
        if (m_left == 0) return Err(FmtError{});
        --m_left;
        m_text.append(text);
        return {};
    }
    std::string m_text;

private:
    size_t m_left;
};

// The error must travel out of the printer, and nothing may be written after it. Three accepted
// writes add up to `a + b`, so the test also depends on how the printer splits its output: writing
// the same full text in more or fewer pieces would change what the sink holds.
TEST(PrintExpr, FailingSinkStopsAtTheFirstFailedWrite) {
    UExprBox e = add(a(), mul(b(), c()));
    FailAfter sink(3);
    FmtResult r = print_expr(e->inner, PrintContext(), sink);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(sink.m_text, "a + b");
}

// A printer that called itself for each level would need 100000 nested calls here and could
// exhaust the stack. Both directions are built, since a loop along left operands alone would still
// go deep on the right.
TEST(PrintExpr, DeepChainPrintsWithoutRecursion) {
    UExprBox e = x();
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) e = sub(e, lit(1));
    std::string s = to_string(e);
    // The left-nested chain needs no parentheses: one character for `x`, then the four of ` - 1`
    // for each level, 400001 in all.
    EXPECT_EQ(s.size(), 1 + 4 * static_cast<size_t>(depth));
    UExprBox nested = x();
    for (int i = 0; i < depth; ++i) nested = sub(lit(1), nested);
    // In the right-nested chain each inner subtraction opens a parenthesis, so the first ten
    // characters already show the pattern.
    EXPECT_EQ(to_string(nested).substr(0, 10), "1 - (1 - (");
}

}  // namespace
}  // namespace tovelin::ast::testing::print_expr_test
