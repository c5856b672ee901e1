// Exact printed texts of expressions: precedence, associativity, prefix
// operators, literals, method and call forms, lambdas and dangling variables.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ast/print.h"
#include "tree_builders.h"

namespace tovelin::ast::testing {
namespace {

using B = BinaryNumericOp;

EB a() { return fv("a"); }
EB b() { return fv("b"); }
EB c() { return fv("c"); }
EB x() { return fv("x"); }
EB sub(EB l, EB r) { return bin(B::Sub, l, r); }
EB mul(EB l, EB r) { return bin(B::Mul, l, r); }
EB pow(EB l, EB r) { return bin(B::Pow, l, r); }
EB neg(EB e) { return unary(UnaryNumericOp::Neg, e); }
EB method(EB recv, int which) {
    switch (which) {
        case 0: return box<U>(E::Rows{recv, {}});
        case 1: return box<U>(E::DictOp{located(DictOpKind::Keys), recv, {}});
        default: return box<U>(E::Indices{recv, {}});
    }
}

struct Case {
    const char* name;
    EB expr;
    const char* text;
};

TEST(PrintExpr, OperatorsAndPrecedence) {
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
        {"not comparison", lnot(cmp(ComparisonOp::Lt, a(), b())), "! a < b"},
        {"abs", unary(UnaryNumericOp::Abs, add(a(), b())), "(a + b).abs()"},
        {"sin", unary(UnaryNumericOp::Sin, add(a(), b())), "sin(a + b)"},
        {"log10", unary(UnaryNumericOp::Log10, x()), "log10(x)"},
        {"min", bin(B::Min, a(), b()), "min(a, b)"},
        {"diff", logic(BinaryLogicalOp::Diff, a(), b()), "diff(a, b)"},
        {"len_at", box<U>(E::OverloadedShapeOp{located(ShapeOp::len_at(0)), x(), {}}), "x.len_at(0)"},
        {"shape", box<U>(E::OverloadedShapeOp{located(ShapeOp::shape()), x(), {}}), "x.shape()"},
        {"comparison operands", cmp(ComparisonOp::Leq, add(a(), b()), mul(c(), x())), "a + b <= c * x"},
        {"comparison in product", mul(cmp(ComparisonOp::Eql, a(), b()), c()), "a == b * c"},
        {"fold", box<U>(E::OverloadedNumericFold{located(OverloadedFoldOp::Max), add(a(), b()), {}}), "max(a + b)"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

TEST(PrintExpr, Literals) {
    const Case cases[] = {
        {"one", float_lit(1.0), "1"},
        {"half", float_lit(0.5), "0.5"},
        {"small", float_lit(1e-7), "0.0000001"},
        {"large", float_lit(1e21), "1000000000000000000000"},
        {"negative zero", float_lit(-0.0), "-0"},
        {"nan", float_lit(std::nan("")), "NaN"},
        {"inf", float_lit(std::numeric_limits<double>::infinity()), "inf"},
        {"int times neg", mul(x(), int_lit(-3)), "x * (-3)"},
        {"float times neg", mul(x(), float_lit(-2.5)), "x * (-2.5)"},
        {"times neg zero", mul(x(), float_lit(-0.0)), "x * -0"},
        {"plus neg", add(x(), int_lit(-3)), "x + -3"},
        {"neg alone", int_lit(-3), "-3"},
        {"neg receiver", method(int_lit(-3), 0), "(-3).rows()"},
        {"quote", str_lit("a\"b"), "\"a\\\"b\""},
        {"controls", str_lit("a\nb\t\\\r"), "\"a\\nb\\t\\\\\\r\""},
        {"nul and bell", str_lit(std::string("a\0\x07", 3)), "\"a\\0\\u{7}\""},
        {"apostrophe and unicode", str_lit("it's é"), "\"it's é\""},
        {"combining mark", str_lit("e\xcc\x81"), "\"e\\u{301}\""},
        {"line separator", str_lit("\xe2\x80\xa8"), "\"\\u{2028}\""},
        {"true", bool_lit(true), "true"},
        {"false", bool_lit(false), "false"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

TEST(PrintExpr, CollectionsCallsAndMethods) {
    auto roll = [](std::optional<uint64_t> axis) { return box<U>(E::Roll{a(), fv("k"), axis, {}}); };
    auto fold = [](std::optional<std::vector<Located<uint64_t>>> axis) {
        return box<U>(E::FoldTensorLike{located(OverloadedFoldOp::Sum), a(), std::move(axis), {}});
    };
    auto range = [](RangeSpec<U> spec) { return box<U>(E::Range{std::move(spec), {}}); };
    auto slice = [](std::optional<EB> s, std::optional<EB> t, std::optional<EB> k) {
        return box<U>(E::Slice{located(SliceSpec<U>{s, t, k}), {}});
    };
    auto sig = [](EB e, TB t) { return box<U>(E::Sig{e, t, {}}); };
    TB T_ = scalar_t(ScalarKind::Integer);
    TB U_ = scalar_t(ScalarKind::Float);
    EB f = fv("f");
    const Case cases[] = {
        {"pair", tuple({a(), b()}), "(a, b)"},
        {"single", tuple({a()}), "(a, )"},
        {"unit", tuple({}), "()"},
        {"list", list({a(), int_lit(1)}), "[a, 1]"},
        {"empty list", list({}), "[]"},
        {"dict", dict({{str_lit("k"), a()}, {int_lit(2), b()}}), "{\"k\": a, 2: b}"},
        {"empty dict", dict({}), "{}"},
        {"sum receiver", method(add(a(), b()), 0), "(a + b).rows()"},
        {"subscript receiver", method(subscript(a(), {b()}), 0), "a[b].rows()"},
        {"app receiver", method(app(f, x()), 0), "(f(x)).rows()"},
        {"keys of sum", method(add(fv("d"), fv("e")), 1), "(d + e).keys()"},
        {"keys", method(fv("d"), 1), "d.keys()"},
        {"comparison receiver", method(cmp(ComparisonOp::Gt, a(), b()), 2), "a > b.indices()"},
        {"roll", roll(std::nullopt), "a.roll(k)"},
        {"roll axis", roll(1), "a.roll(k, axis=1)"},
        {"fold all", fold(std::nullopt), "a.sum()"},
        {"fold empty axes", fold(std::vector<Located<uint64_t>>{}), "a.sum()"},
        {"fold axes", fold(std::vector<Located<uint64_t>>{located<uint64_t>(0), located<uint64_t>(2)}), "a.sum(0, 2)"},
        {"range to", range({typename RangeSpec<U>::To{fv("n")}}), "range(n)"},
        {"range from", range({typename RangeSpec<U>::FromTo{a(), b()}}), "range(a, b)"},
        {"range step", range({typename RangeSpec<U>::FromToStep{a(), b(), fv("s")}}), "range(a, b, s)"},
        {"genarray empty", box<U>(E::GenArray{f, {}, {}}), "genarray(f, ())"},
        {"genarray one", box<U>(E::GenArray{f, {fv("n")}, {}}), "genarray(f, (n))"},
        {"genarray two", box<U>(E::GenArray{f, {fv("n"), fv("m")}, {}}), "genarray(f, (n, m))"},
        {"gendict", box<U>(E::GenDict{fv("K"), f, {}}), "gendict(f, (K))"},
        {"map", box<U>(E::Map{f, fv("xs"), {}}), "xs.map(f)"},
        {"filter", box<U>(E::Filter{fv("p"), fv("xs"), {}}), "xs.filter(p)"},
        {"flat_map", box<U>(E::FlatMap{f, add(a(), b()), {}}), "(a + b).flat_map(f)"},
        {"enumerate", box<U>(E::Enumerate{fv("xs"), {}}), "xs.enumerate()"},
        {"ndenumerate", box<U>(E::NDEnumerate{fv("xs"), {}}), "xs.ndenumerate()"},
        {"stream", box<U>(E::ToStream{add(a(), b()), {}}), "stream(a + b)"},
        {"unique", box<U>(E::Unique{fv("xs"), {}}), "unique(xs)"},
        {"labels", box<U>(E::IterCategoryLabels{Symbol("I"), {}}), "I"},
        {"label count", box<U>(E::CategoryLabelCount{Symbol("I"), {}}), "I.count()"},
        {"app", app(f, x()), "f(x)"},
        {"app arg", app(fv("g"), app(f, x())), "g(f(x))"},
        {"curried", app(app(f, x()), fv("y")), "f(x)(y)"},
        {"app subscripted", subscript(app(f, x()), {fv("i")}), "(f(x))[i]"},
        {"subscript empty", subscript(a(), {}), "a[]"},
        {"subscript app", app(subscript(a(), {fv("i")}), x()), "a[i](x)"},
        {"subscript twice", subscript(subscript(a(), {fv("i")}), {fv("j")}), "a[i][j]"},
        {"slices", subscript(a(), {slice(fv("i"), fv("j"), std::nullopt), slice(std::nullopt, std::nullopt, std::nullopt)}),
         "a[i:j, :]"},
        {"slice step only", slice(std::nullopt, std::nullopt, fv("k")), "::k"},
        {"slice start step", slice(fv("i"), std::nullopt, fv("k")), "i::k"},
        {"slice stop step", slice(std::nullopt, fv("j"), fv("k")), ":j:k"},
        {"slice bound sum", slice(add(a(), b()), std::nullopt, std::nullopt), "a + b:"},
        {"slice bound or", slice(logic(BinaryLogicalOp::Or, a(), b()), std::nullopt, std::nullopt), "a || b:"},
        {"sig", sig(x(), T_), "x as int"},
        {"sig arg", app(f, sig(x(), T_)), "f(x as int)"},
        {"sig fn", app(sig(x(), T_), fv("y")), "(x as int)(y)"},
        {"sig nested", sig(sig(x(), T_), U_), "(x as int) as float"},
        {"sig sum", sig(add(a(), b()), T_), "a + b as int"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

TEST(PrintExpr, LambdasNameTheirVariables) {
    TB arrow = type_box<U>(T::Arrow{scalar_t(ScalarKind::Integer), scalar_t(ScalarKind::Float)});
    const Case cases[] = {
        {"hinted", lam(pvar(0, "i"), add(bv(0, 0), int_lit(1))), "lambda i: i + 1"},
        {"type hint", lam(pvar(0, "i"), add(bv(0, 0), int_lit(1)), scalar_t(ScalarKind::Integer)),
         "lambda (i: int): i + 1"},
        {"arrow hint", lam(pvar(0, "f"), bv(0, 0), arrow), "lambda (f: int -> float): f"},
        {"tuple", lam(ptuple({pvar(0), pvar(1)}), add(bv(0, 0), bv(0, 1))), "lambda (x, x1): x + x1"},
        {"three", lam(ptuple({pvar(0), pvar(1), pvar(2)}), bv(0, 2)), "lambda (x, x1, x2): x2"},
        {"nested", lam(pvar(0), lam(pvar(0), add(bv(1, 0), bv(0, 0)))), "lambda x: lambda x1: x + x1"},
        {"shadowed hint", lam(pvar(0, "k"), lam(pvar(0, "k"), add(bv(1, 0), bv(0, 0)))),
         "lambda k: lambda k1: k + k1"},
        {"siblings", tuple({lam(pvar(0), bv(0, 0)), lam(pvar(0), bv(0, 0))}), "(lambda x: x, lambda x: x)"},
        {"nested tuple", lam(ptuple({ptuple({pvar(0), pvar(1)}), pvar(2)}), bv(0, 1)), "lambda ((x, x1), x2): x1"},
        {"gap", lam(ptuple({pvar(0), pvar(2)}), bv(0, 2)), "lambda (x, x2): x2"},
        {"one element tuple", lam(ptuple({pvar(0)}), bv(0, 0)), "lambda (x): x"},
        {"free in pattern", lam(located(Pat(Pat::FVar{Symbol("q"), {}})), int_lit(1)), "lambda q: 1"},
        {"map func", box<U>(E::Map{lam(pvar(0, "i"), bv(0, 0)), fv("xs"), {}}), "xs.map(lambda i: i)"},
        {"list of var", lam(pvar(0, "i"), list({bv(0, 0)})), "lambda i: [i]"},
        {"tuple of var", lam(pvar(0, "i"), tuple({bv(0, 0)})), "lambda i: (i, )"},
        {"as argument", app(fv("f"), lam(pvar(0), bv(0, 0))), "f(lambda x: x)"},
        {"as function", app(lam(pvar(0), bv(0, 0)), fv("y")), "(lambda x: x)(y)"},
        {"as operand", add(lam(pvar(0), bv(0, 0)), fv("y")), "(lambda x: x) + y"},
        {"dangling", bv(2, 0), "__dangling_2"},
        {"dangling body", add(bv(0, 0), bv(0, 1)), "__dangling_0 + __dangling_0"},
        {"offset beyond frame", lam(pvar(0), bv(0, 3)), "lambda x: __dangling_0"},
    };
    for (const auto& tc : cases) EXPECT_EQ(to_string(tc.expr), tc.text) << tc.name;
}

class FailAfter final : public TextSink {
public:
    explicit FailAfter(size_t writes) : m_left(writes) {}
    FmtResult write(std::string_view text) override {
        if (m_left == 0) return Err(FmtError{});
        --m_left;
        m_text.append(text);
        return {};
    }
    std::string m_text;

private:
    size_t m_left;
};

TEST(PrintExpr, FailingSinkStopsAtTheFirstFailedWrite) {
    EB e = add(a(), mul(b(), c()));
    FailAfter sink(3);
    FmtResult r = print_expr(e->inner, PrintContext(), sink);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(sink.m_text, "a + b");
}

TEST(PrintExpr, DeepChainPrintsWithoutRecursion) {
    EB e = x();
    const int depth = 100000;
    for (int i = 0; i < depth; ++i) e = sub(e, int_lit(1));
    std::string s = to_string(e);
    EXPECT_EQ(s.size(), 1 + 4 * static_cast<size_t>(depth));
    EB nested = x();
    for (int i = 0; i < depth; ++i) nested = sub(int_lit(1), nested);
    EXPECT_EQ(to_string(nested).substr(0, 10), "1 - (1 - (");
}

}  // namespace
}  // namespace tovelin::ast::testing
