// Evaluated values read back as expression text, lambdas and neutral terms included.
#include "compiler/values/value_display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ast/print.h"

namespace tovelin::compiler::value_display_test {
namespace {

using V = EvalValue;
using N = NeutralTerm;

// Runs both steps of the readback: the value becomes an untyped expression, then text. The second
// argument is 0 throughout these tests because the displayed values sit under no binder.
std::string shown(const EvalValue& v) { return ast::to_string(display_ir_value(v, 0)); }

ValueBox boxed(EvalValue v) { return std::make_shared<const EvalValue>(std::move(v)); }
NeutralBox boxed(NeutralTerm t) { return std::make_shared<const NeutralTerm>(std::move(t)); }

// Adapts a C++ closure to the ValueFunction interface, so a test can write a lambda's body as
// plain code. The readback calls it with a quoted variable, so the closure has to cope with a
// neutral argument, as `plus` does.
class Fn final : public ValueFunction {
public:
    explicit Fn(std::function<EvalValue(EvalValue)> f) : m_f(std::move(f)) {}
    EvalValue call(EvalValue argument) const override { return m_f(std::move(argument)); }

private:
    std::function<EvalValue(EvalValue)> m_f;
};

// Without a hint the payload carries a default Symbol and the display picks a name itself; the
// tests below expect `x` for it.
EvalValue lambda(std::function<EvalValue(EvalValue)> f, const char* hint = nullptr) {
    return V::Lam{LamPayload{std::make_shared<const Fn>(std::move(f)), hint ? Symbol(hint) : Symbol()}};
}

//! The neutral sum `arg + other` of a quoted variable and a value or another neutral.
EvalValue plus(const EvalValue& lhs, const EvalValue& rhs) {
    // At least one operand must be neutral: when l is null, the last branch below reads r->term
    // without a test.
    const auto* l = lhs.get_if<V::Neutral>();
    const auto* r = rhs.get_if<V::Neutral>();
    // The pair records which side is stuck. x + 2 becomes NeutralLeft with the term x and the
    // value 2, while i + j becomes NeutralBoth. A neutral side is stored as its bare term, the
    // other side as a whole value.
    NeutralPair pair = l && r   ? NeutralPair{NeutralPair::NeutralBoth{boxed(l->term), boxed(r->term)}}
                       : l ? NeutralPair{NeutralPair::NeutralLeft{boxed(l->term), boxed(rhs)}}
                           : NeutralPair{NeutralPair::NeutralRight{boxed(lhs), boxed(r->term)}};
    return V::Neutral{N{N::BinaryNumeric{std::move(pair), ast::BinaryNumericOp::Add}}};
}

// The expected texts show the shape alone, so the elements are irrelevant and the producer answers
// 0 for each index.
EvalValue tensor_of_shape(model::Shape shape) {
    return V::Tensor{ValueTensor(std::move(shape), model::make_producer<EvalValue>([](model::Index) {
                                     return EvalValue::integer(0);
                                 }))};
}

TEST(ValueDisplay, ValuesWithAnExpressionForm) {
    struct Case {
        const char* name;
        EvalValue value;
        std::string text;
    };
    // The tensor rows pin how a shape prints: {2, 3} gives its rank 2 and four slots padded with
    // zeros, and {} gives rank 0 with four zeros. Five axes exceed the four slots and print in the
    // Heap form.
    const std::vector<Case> cases = {
        {"integer", V::integer(3), "3"},
        {"float", V::floating(2.5), "2.5"},
        {"infinite float stays", V::floating(std::numeric_limits<double>::infinity()), "inf"},
        {"boolean", V::Bool{true}, "true"},
        {"empty tuple", V::Tuple{{}}, "()"},
        {"tuple keeps its order", V::Tuple{{V::Bool{false}, V::String{"a"}}}, "(false, \"a\")"},
        {"dictionary", V::Dict{ValueDict::from_map({})}, "<dictionary>"},
        {"jagged array", V::JaggedArray{ValueJagged::empty()}, "<jagged array>"},
        {"stream", V::Stream{nullptr}, "<set>"},
        {"error", V::Error{nullptr}, "<error>"},
        {"decision variable", V::Function{FunctionTerm{FunctionTerm::DecVar{7}}}, "<decision variable 7>"},
        {"constant function", V::Function{FunctionTerm{FunctionTerm::Constant{model::Number::integer(4)}}}, "4"},
        {"sum of variables",
         V::Function{FunctionTerm{FunctionTerm::AssocOp{
             AssocOpKind::Add, {FunctionTerm{FunctionTerm::DecVar{1}}, FunctionTerm{FunctionTerm::DecVar{2}}}}}},
         "<function>"},
        {"empty option", V::Option{nullptr}, "None"},
        {"option holding 2", V::Option{boxed(V::integer(2))}, "Some(2)"},
        {"slice with a stop only", V::Slice{std::make_shared<const SliceBounds>(SliceBounds{nullptr, boxed(V::integer(2)), nullptr})}, ":2"},
        {"comparison", V::Comparison{ComparisonValue{boxed(V::integer(1)), boxed(V::floating(0.5)), ast::ComparisonOp::Leq}},
         "1 <= 0.5"},
        {"2 by 3 tensor", tensor_of_shape({2, 3}), "<tensor with shape Shape(Inline(2, [2, 3, 0, 0]))>"},
        {"scalar tensor", tensor_of_shape({}), "<tensor with shape Shape(Inline(0, [0, 0, 0, 0]))>"},
        {"vector", tensor_of_shape({5}), "<tensor with shape Shape(Inline(1, [5, 0, 0, 0]))>"},
        {"five axes", tensor_of_shape({1, 2, 3, 4, 5}), "<tensor with shape Shape(Heap([1, 2, 3, 4, 5]))>"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.value), c.text) << c.name;
}

TEST(ValueDisplay, LambdasReadBackThroughQuotedVariables) {
    // λx. x + 2, without a name hint.
    EvalValue add_two = lambda([](EvalValue x) { return plus(x, V::integer(2)); });
    EXPECT_EQ(shown(add_two), "lambda x: x + 2");
    // λi. λj. i + j: the outer parameter is binder 1 inside the inner body.
    EvalValue both = lambda([](EvalValue i) { return lambda([i](EvalValue j) { return plus(i, j); }, "j"); }, "i");
    // The tree is inspected before the text because the printed names hide the binder indices that
    // this test is about.
    UExprBox e = display_ir_value(both, 0);
    const auto* outer = e->inner.get_if<ast::AstExpr<ast::UntypedPhase>::Lam>();
    ASSERT_NE(outer, nullptr);
    const auto* inner = outer->body->inner.get_if<ast::AstExpr<ast::UntypedPhase>::Lam>();
    ASSERT_NE(inner, nullptr);
    const auto* sum = inner->body->inner.get_if<ast::AstExpr<ast::UntypedPhase>::OverloadedBinaryNumeric>();
    ASSERT_NE(sum, nullptr);
    // Indices count outward from the innermost binder, so inside the body j is 0 and i, one lambda
    // further out, is 1.
    EXPECT_EQ(sum->lhs->inner.get_if<ast::AstExpr<ast::UntypedPhase>::BVar>()->index, (ast::BoundVar{1, 0}));
    EXPECT_EQ(sum->rhs->inner.get_if<ast::AstExpr<ast::UntypedPhase>::BVar>()->index, (ast::BoundVar{0, 0}));
    EXPECT_EQ(ast::to_string(e), "lambda i: lambda j: i + j");
}

TEST(ValueDisplay, NeutralTermsAndTheirPhrases) {
    EvalValue quoted = V::Neutral{N{N::QuotedVar{7}}};
    // A neutral term is named by what it would evaluate to where that is known, such as a stream
    // for a filter; a bare quoted variable is named by its own number.
    EXPECT_EQ(quoted.kind_name(), "quoted var(7)");
    // A quoted variable with no binder around it in the text has no name to take.
    EXPECT_EQ(shown(quoted), "<unbound variable>");
    // The predicate side is the plain value 1 and the other side is stuck, which is enough to keep
    // the whole filter neutral.
    EvalValue filtered = V::Neutral{N{N::Filter{NeutralPair{NeutralPair::NeutralRight{boxed(V::integer(1)),
                                                                                        boxed(N{N::QuotedVar{0}})}}}}};
    EXPECT_EQ(filtered.kind_name(), "stream");
    EvalValue rolled = V::Neutral{N{N::Roll{NeutralPair{NeutralPair::NeutralLeft{boxed(N{N::QuotedVar{0}}),
                                                                                  boxed(V::integer(1))}},
                                            std::nullopt}}};
    EXPECT_EQ(rolled.kind_name(), "tensor");
    EXPECT_EQ(V::integer(3).kind_name(), "integer");
    EXPECT_EQ(V::floating(0.5).kind_name(), "float");
    EXPECT_EQ(EvalValue(V::Function{FunctionTerm{FunctionTerm::DecVar{1}}}).kind_name(), "function of decision variable");
}

TEST(ValueDisplay, DeepNeutralSum) {
    // λx. x + 1 + 1 + ... with 10^5 terms: the readback keeps off the bottom of the stack.
    EvalValue deep = lambda([](EvalValue x) {
        EvalValue acc = x;
        // Each step wraps the previous sum as the left operand, so the term is a left-leaning
        // chain 100000 levels deep.
        for (int i = 0; i < 100000; ++i) acc = plus(acc, V::integer(1));
        return acc;
    });
    std::string text = shown(deep);
    EXPECT_EQ(text.substr(0, 18), "lambda x: x + 1 + ");
    // `lambda x: ` is 10 characters, the variable 1, and each ` + 1` adds 4, which makes 400011.
    // Parentheses around the nested sums would change the size, so this also checks that none are
    // printed.
    EXPECT_EQ(text.size(), 10 + 1 + 100000 * 4u);
}

}  // namespace
}  // namespace tovelin::compiler::value_display_test
