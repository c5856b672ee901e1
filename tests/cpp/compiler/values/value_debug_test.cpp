// Debug text of values: payload notations, lambdas, neutral terms in surface syntax, stream plans.
#include "compiler/values/value_debug.h"

#include <gtest/gtest.h>

#include "value_builders.h"

namespace tovelin::compiler::value_debug_test {
namespace {

using namespace testing;
using N = NeutralTerm;
using Plan = StreamPlan::Base;

// Terms and values refer to their children through shared const pointers. These two helpers box a
// child by moving it in, so building a deep term doesn't copy what is already built.
NeutralBox nb(N t) { return std::make_shared<const N>(std::move(t)); }
ValueBox vb(EvalValue v) { return std::make_shared<const EvalValue>(std::move(v)); }
// Distinct levels print as _0, _1 and so on, which lets the expected texts show operand order.
N q(uint64_t level) { return N{N::QuotedVar{level}}; }
// Both operands are neutral here. A pair with a plain value on one side is built by hand where a
// case needs it.
N bin(ast::BinaryNumericOp op, N a, N b) { return N{N::BinaryNumeric{NeutralPair{NeutralPair::NeutralBoth{nb(std::move(a)), nb(std::move(b))}}, op}}; }
// Logical operators are carried by the stream set operation node, so && and || share it with diff.
N both_logical(ast::BinaryLogicalOp op, N a, N b) {
    return N{N::StreamSetOp{NeutralPair{NeutralPair::NeutralBoth{nb(std::move(a)), nb(std::move(b))}}, op}};
}
N cmp(ast::ComparisonOp op, N a, N b) { return N{N::Comparison{NeutralPair{NeutralPair::NeutralBoth{nb(std::move(a)), nb(std::move(b))}}, op}}; }
N neg(N a) { return N{N::UnaryNumeric{nb(std::move(a)), ast::UnaryNumericOp::Neg}}; }
// Order matters to callers: the printer puts the second member in front for filter and flat_map,
// but keeps the stored order for map and roll.
NeutralPair pair(N a, N b) { return NeutralPair{NeutralPair::NeutralBoth{nb(std::move(a)), nb(std::move(b))}}; }

// A default print context means no lambda names are in use yet. The printer appends to its output,
// so the string must start empty.
std::string neutral_text(const N& t) {
    std::string out;
    fmt_neutral(t, ValuePrintContext{}, out);
    return out;
}

TEST(NeutralPrinter, SurfaceSyntaxWithTheFewestParentheses) {
    using B = ast::BinaryNumericOp;
    using L = ast::BinaryLogicalOp;
    using C = ast::ComparisonOp;
    struct Case {
        N term;
        const char* text;
    };
    // Grouping on the left is implied for subtraction, so only a right-nested one keeps its
    // parentheses: _0 - (_1 - _2) against _0 - _1 - _2. Power is the reverse, and nested sums drop
    // parentheses on either side. Method-style operators wrap a compound receiver, as in (_0 *
    // _1).abs(). A plain value inside a neutral term falls back to its debug notation, such as
    // Constant(Integer(1)), and an empty subscript list still prints its brackets.
    std::vector<Case> cases = {
        {q(0), "_0"},
        {bin(B::Sub, q(0), bin(B::Sub, q(1), q(2))), "_0 - (_1 - _2)"},
        {bin(B::Sub, bin(B::Sub, q(0), q(1)), q(2)), "_0 - _1 - _2"},
        {bin(B::Add, q(0), bin(B::Add, q(1), q(2))), "_0 + _1 + _2"},
        {bin(B::Pow, bin(B::Pow, q(0), q(1)), q(2)), "(_0 ** _1) ** _2"},
        {bin(B::Pow, q(0), bin(B::Pow, q(1), q(2))), "_0 ** _1 ** _2"},
        {bin(B::Div, q(0), bin(B::Div, q(1), q(2))), "_0 / (_1 / _2)"},
        {bin(B::Mul, bin(B::Add, q(0), q(1)), q(2)), "(_0 + _1) * _2"},
        {bin(B::Mul, q(0), neg(q(1))), "_0 * (- _1)"},
        {neg(bin(B::Add, q(0), q(1))), "- _0 + _1"},
        {neg(neg(q(0))), "- - _0"},
        {bin(B::Min, q(0), q(1)), "min(_0, _1)"},
        {N{N::UnaryNumeric{nb(bin(B::Mul, q(0), q(1))), ast::UnaryNumericOp::Abs}}, "(_0 * _1).abs()"},
        {N{N::UnaryNumeric{nb(q(0)), ast::UnaryNumericOp::Log10}}, "log10(_0)"},
        {N{N::ShapeOp{ast::ShapeOp::len_at(2), nb(q(0))}}, "_0.len_at(2)"},
        {N{N::ShapeOp{ast::ShapeOp::shape(), nb(q(0))}}, "_0.shape()"},
        {both_logical(L::And, cmp(C::Eql, q(0), q(1)), q(2)), "_0 == _1 && _2"},
        {cmp(C::Eql, both_logical(L::And, q(0), q(1)), q(2)), "(_0 && _1) == _2"},
        {both_logical(L::Or, both_logical(L::Or, q(0), q(1)), q(2)), "_0 || _1 || _2"},
        {both_logical(L::Diff, q(0), q(1)), "diff(_0, _1)"},
        {N{N::Roll{pair(q(0), q(1)), std::nullopt}}, "_0.roll(_1)"},
        {N{N::Roll{pair(q(0), q(1)), 1}}, "_0.roll(_1, axis=1)"},
        {N{N::Filter{pair(q(0), q(1))}}, "_1.filter(_0)"},
        {N{N::FlatMap{pair(q(0), q(1))}}, "_1.flat_map(_0)"},
        {N{N::Map{pair(q(0), q(1))}}, "map(_0, _1)"},
        {N{N::NumericFold{nb(q(0)), ast::OverloadedFoldOp::Prod}}, "prod(_0)"},
        {N{N::Rows{nb(q(0))}}, "_0.rows()"},
        {N{N::DictOp{nb(q(0)), ast::DictOpKind::Items}}, "_0.items()"},
        {N{N::Unique{nb(q(0))}}, "unique(_0)"},
        {N{N::BinaryNumeric{NeutralPair{NeutralPair::NeutralLeft{nb(q(0)), vb(num(1))}}, B::Add}}, "_0 + Constant(Integer(1))"},
        {N{N::Application{nb(q(0)), vb(tuple({num(1)}))}}, "_0(Tuple(Tuple([Constant(Integer(1))])))"},
        {N{N::Subscript{vb(quoted(0)), std::make_shared<const std::vector<EvalValue>>()}}, "Neutral(_0)[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(neutral_text(c.term), c.text);
}

// A printer that followed every level to the bottom could exhaust the call stack, so very deep
// parts are replaced by an ellipsis.
TEST(NeutralPrinter, DeepTermsPrintTheirInnermostPartsElided) {
    N t = q(0);
    // Each step moves the previous term into a new box, which keeps building linear in the depth
    // of 100000.
    for (int i = 0; i < 100000; ++i) t = neg(std::move(t));
    std::string text = neutral_text(t);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The cut-off depth is deliberately left open: only the ellipsis is required to appear
    // somewhere.
    EXPECT_EQ(text.rfind("- ", 0), 0u);
    EXPECT_NE(text.find("…"), std::string::npos);
}

//! λ arg. arg + 1, as a neutral sum.
LamPayload plus_one() {
    // The body accepts neutral arguments only; std::get throws for any other kind. That suits
    // printing, where the lambda is applied to a neutral variable standing for its parameter. The
    // argument's box is shared, not copied.
    return lam([](EvalValue arg) {
        return EvalValue(EvalValue::Neutral{N{N::BinaryNumeric{
            NeutralPair{NeutralPair::NeutralLeft{nb(std::get<EvalValue::Neutral>(arg.node()).term), vb(num(1))}},
            ast::BinaryNumericOp::Add}}});
    });
}

TEST(ValueDebug, PayloadNotations) {
    // A single entry keeps the expected text free of any question of entry order. Its key has two
    // parts, an integer and a string, and prints as a subscript list.
    ValueDict::Map one;
    one.insert_or_assign(DictKey{int64_t{1}, std::string("a")}, str("v"));
    struct Case {
        EvalValue value;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({tuple({num(1), flt(2.5)}), "Tuple(Tuple([Constant(Integer(1)), Constant(Float(2.5))]))"});
    // Floats in their shortest form: positional with a fraction from 1e-4 up to 1e16, else with an exponent.
    cases.push_back({flt(2.0), "Constant(Float(2.0))"});
    // The sign of zero is kept, and the fraction marks it as a float beside Integer(0).
    cases.push_back({flt(-0.0), "Constant(Float(-0.0))"});
    // The upper bound itself already takes the exponent form.
    cases.push_back({flt(1e16), "Constant(Float(1e16))"});
    // Below 1e-4, so the exponent form applies at the small end too.
    cases.push_back({flt(1e-5), "Constant(Float(1e-5))"});
    // This is 2^63. It lies above 1e16, and 9.223372036854776 holds the fewest digits that still
    // read back as the same double.
    cases.push_back({flt(9223372036854775808.0), "Constant(Float(9.223372036854776e18))"});
    // A null pointer stands for an absent bound and prints as None; only the start is given here.
    cases.push_back({EvalValue::Slice{std::make_shared<const SliceBounds>(SliceBounds{vb(num(1)), nullptr, nullptr})},
                     "Slice(Slice { start: Some(Constant(Integer(1))), stop: None, step: None })"});
    cases.push_back({EvalValue::Dict{ValueDict::from_map({})}, "Dict({})"});
    // The map is moved from here, so `one` must not be used again after this case.
    cases.push_back({EvalValue::Dict{ValueDict::from_map(std::move(one))}, "Dict({Subscript([Integer(1), String(\"a\")]): String(\"v\")})"});
    // As with slice bounds, null means None. The next case boxes a value to get Some.
    cases.push_back({EvalValue::Option{nullptr}, "Option(None)"});
    cases.push_back({EvalValue::Option{vb(boolean(true))}, "Option(Some(Bool(true)))"});
    cases.push_back({var(3), "Function(DecVar(3))"});
    cases.push_back({str("a\"b"), "String(\"a\\\"b\")"});
    cases.push_back({EvalValue::Lam{plus_one()}, "Lam(λx. Neutral(x + Constant(Integer(1))))"});
    cases.push_back({EvalValue::Comparison{ComparisonValue{vb(num(1)), vb(var(2)), ast::ComparisonOp::Leq}},
                     "Comparison(Constant(Integer(1)) <= Function(DecVar(2)))"});
    // An empty range keeps its bounds in the text rather than collapsing to an empty form.
    cases.push_back({StreamPlan(Plan::Range{3, 3}).into_value(), "Stream(Range(3..3))"});
    for (const auto& c : cases) EXPECT_EQ(value_debug(c.value), c.text);
    // Only the beginning is compared, up to the opening of the second row; the array test below
    // compares the complete text.
    EXPECT_EQ(value_debug(tensor({2, 2}, {num(1), num(2), num(3), num(4)})).rfind(
                  "Tensor(DelayedArray(shape=[2, 2], [[Constant(Integer(1)), Constant(Integer(2))], [", 0),
              0u);
}

TEST(ValueDebug, NestedLambdasGetFreshNamesAndSiblingsDoNot) {
    // λx. λx_1. x_1 + ...: the inner lambda sees the outer name in use.
    LamPayload outer = lam([](EvalValue) { return EvalValue(EvalValue::Lam{plus_one()}); });
    // The outer parameter takes x, so the inner one must become x_1; reusing x would make the body
    // ambiguous about which parameter it means.
    EXPECT_EQ(value_debug(EvalValue::Lam{outer}), "Lam(λx. Lam(λx_1. Neutral(x_1 + Constant(Integer(1)))))");
    // Each call builds its own map over the range 0..5. The two sides sit next to each other, not
    // inside one another, so a name taken on the left is free again on the right and both print x.
    auto mapped = [] { return Plan::share(StreamPlan(Plan::Map{LamCall{plus_one()}, Plan::share(StreamPlan(Plan::Range{0, 5}))})); };
    // The Xor plan is printed under the name SymmetricDiff.
    StreamPlan sym(Plan::Xor{mapped(), mapped()});
    std::string text;
    fmt_stream_plan(sym, ValuePrintContext{}, text);
    EXPECT_EQ(text,
              "SymmetricDiff { lhs: Map { fun: λx. Neutral(x + Constant(Integer(1))), inner: Range(0..5) }, "
              "rhs: Map { fun: λx. Neutral(x + Constant(Integer(1))), inner: Range(0..5) } }");
}

TEST(ValueDebug, ArraysListEveryElementInBracketsAlongTheAxes) {
    std::vector<EvalValue> seven;
    // Seven elements on one axis check that a longer row is written in full, with no ellipsis.
    for (int64_t i = 0; i < 7; ++i) seven.push_back(num(i));
    struct Case {
        EvalValue value;
        std::string text;
    };
    // Strides are counted in elements from the last axis back: for [2, 1, 2] the last is 1, the
    // middle is 1*2 = 2 and the first is 2*1 = 2. Rank 0 prints the bare element without brackets.
    // For [2, 0] the first stride is 0, and a single empty inner pair of brackets stands for both
    // rows.
    const Case cases[] = {
        {tensor({2, 2}, {num(1), num(2), num(3), num(4)}),
         "Tensor(DelayedArray(shape=[2, 2], [[Constant(Integer(1)), Constant(Integer(2))], "
         "[Constant(Integer(3)), Constant(Integer(4))]], shape=[2, 2], strides=[2, 1], layout=C, dynamic ndim=2))"},
        {tensor({2, 1, 2}, {num(1), num(2), num(3), num(4)}),
         "Tensor(DelayedArray(shape=[2, 1, 2], [[[Constant(Integer(1)), Constant(Integer(2))]], "
         "[[Constant(Integer(3)), Constant(Integer(4))]]], shape=[2, 1, 2], strides=[2, 2, 1], layout=C, "
         "dynamic ndim=3))"},
        {tensor({7}, seven),
         "Tensor(DelayedArray(shape=[7], [Constant(Integer(0)), Constant(Integer(1)), Constant(Integer(2)), "
         "Constant(Integer(3)), Constant(Integer(4)), Constant(Integer(5)), Constant(Integer(6))], shape=[7], "
         "strides=[1], layout=C, dynamic ndim=1))"},
        {tensor({}, {num(5)}),
         "Tensor(DelayedArray(shape=[], Constant(Integer(5)), shape=[], strides=[], layout=C, dynamic ndim=0))"},
        {tensor({0}, {}), "Tensor(DelayedArray(shape=[0], [], shape=[0], strides=[1], layout=C, dynamic ndim=1))"},
        {tensor({2, 0}, {}),
         "Tensor(DelayedArray(shape=[2, 0], [[]], shape=[2, 0], strides=[0, 1], layout=C, dynamic ndim=2))"},
    };
    for (const Case& c : cases) EXPECT_EQ(value_debug(c.value), c.text);
}

TEST(StreamPlanDebug, RangeBoundsInTheRequestedIntegerStyle) {
    struct Case {
        IntegerStyle style;
        std::string text;
    };
    const Case cases[] = {
        {IntegerStyle::Decimal, "Enumerate { inner: Range(0..255) }"},
        {IntegerStyle::LowerHex, "Enumerate { inner: Range(0..ff) }"},
        {IntegerStyle::UpperHex, "Enumerate { inner: Range(0..FF) }"},
    };
    // The range is nested inside another plan on purpose: the requested style has to be passed
    // down to reach it. Here 255 comes out as 255, ff or FF.
    const StreamPlan plan(Plan::Enumerate{Plan::share(StreamPlan(Plan::Range{0, 255}))});
    for (const Case& c : cases) {
        std::string text;
        fmt_stream_plan(plan, ValuePrintContext{}, text, /*alternate=*/false, c.style);
        EXPECT_EQ(text, c.text);
    }
    std::string widest;
    // The largest 64-bit bound needs all sixteen hex digits, and 10 becomes a, so neither bound is
    // cut short or given a prefix.
    fmt_stream_plan(StreamPlan(Plan::Range{10, UINT64_MAX}), ValuePrintContext{}, widest, false, IntegerStyle::LowerHex);
    EXPECT_EQ(widest, "Range(a..ffffffffffffffff)");
}

TEST(StreamPlanDebug, OneLineAndAlternateForms) {
    ast::UnaryOpDoc map_doc = map_op_to_doc();
    EXPECT_EQ(map_doc.text, "map");
    EXPECT_TRUE(std::holds_alternative<ast::UnaryOpDoc::Function>(map_doc.form));
    std::string empty;
    // With no components the list still prints as empty brackets.
    fmt_stream_plan(StreamPlan(Plan::Product{{}}), ValuePrintContext{}, empty);
    EXPECT_EQ(empty, "Product { components: [] }");
    StreamPlan map(Plan::Map{LamCall{plus_one()}, Plan::share(StreamPlan(Plan::Range{0, 5}))});
    std::string alt;
    // The alternate form puts each field on its own line, four spaces deeper per level and with a
    // trailing comma. The range opens a block of its own, but the lambda text stays on one line.
    fmt_stream_plan(map, ValuePrintContext{}, alt, /*alternate=*/true);
    EXPECT_EQ(alt,
              "Map {\n"
              "    fun: λx. Neutral(x + Constant(Integer(1))),\n"
              "    inner: Range(\n"
              "        0..5,\n"
              "    ),\n"
              "}");
    std::string product;
    // Product holds its component plans directly in a vector, whereas Unique refers to its inner
    // plan through a shared box. Components print in the order given.
    fmt_stream_plan(StreamPlan(Plan::Product{{StreamPlan(Plan::Range{0, 2}), StreamPlan(Plan::Unique{Plan::share(StreamPlan(Plan::Range{1, 2}))})}}),
                    ValuePrintContext{}, product);
    EXPECT_EQ(product, "Product { components: [Range(0..2), Unique { inner: Range(1..2) }] }");
}

}  // namespace
}  // namespace tovelin::compiler::value_debug_test
