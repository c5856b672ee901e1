// The typed wrappers: functions and comparison functions, binder names,
// static tensors, scalar objectives, bounds and streams.
#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed.h"
#include "typing/infer.h"
#include "typing/typed_node.h"
#include "typing/subtyping.h"
#include "typing/newtypes/bounds.h"
#include "typing/newtypes/stream.h"

namespace tovelin::typing::newtypes_test {
namespace {

using ast::ComparisonOp;

// Feeds typed nodes, built by hand or inferred from a small environment, to the wrappers and
// checks what they accept, the text of what they refuse and the nodes they build. Two kinds of
// failure are kept apart: a program that does not fit comes back as a TypeError in the result,
// while a node that breaks a wrapper's precondition throws InternalError. The tests read the
// returned errors through this helper or by taking out the TypeMismatch they hold.
std::string mismatch_text(const TypeError& e) { return e.error().message(); }

// Declares one name for each kind of value the wrappers must tell apart: functions returning a
// comparison (`f`) or a float (`g`), a bare comparison, a decision variable, jagged and regular
// arrays, and total and partial dictionaries.
class Wrappers : public ::testing::Test {
protected:
    Wrappers() {
        env.types.emplace(Symbol("f"), trees::t_arrow(trees::t_nat(), constraint_comparison_type()));
        env.types.emplace(Symbol("c"), constraint_comparison_type());
        env.types.emplace(Symbol("x"), trees::t_dyn());
        env.types.emplace(Symbol("jag"), trees::t_jagged_dims({trees::open_dim()}, trees::t_float()));
        env.types.emplace(Symbol("vars"), trees::t_tensor_dims({trees::open_dim()}, trees::t_dyn()));
        env.types.emplace(Symbol("costs"), trees::t_total(trees::t_nat(), trees::t_float()));
        env.types.emplace(Symbol("part"), trees::t_partial(trees::t_nat(), trees::t_float()));
        env.types.emplace(Symbol("g"), trees::t_arrow(trees::t_nat(), trees::t_float()));
    }
    TypingEnv env;
};

TEST_F(Wrappers, ComparisonFunctions) {
    struct Case {
        const char* what;
        UExprBox body;
        std::string error;  // empty: accepted
    };
    // A fitting type is not enough. `f` already maps naturals to comparisons but is refused
    // because it is not written as a lambda, and a lambda whose body merely names the comparison
    // `c` is refused because the comparison must stand directly in the body.
    const Case cases[] = {
        {"returns a number", trees::lam("i", trees::var("x")),
         "Could not match actual type `float!` with expected `Comparison[float!, float!]`"},
        {"not a lambda", trees::var("f"),
         "Could not match actual type `natural -> Comparison[float!, float!]` with expected `unary function that "
         "returns a comparison expression immediately` on an expression `f`"},
        {"body names a comparison", trees::lam("i", trees::var("c")),
         "Could not match actual type `Comparison[float!, float!]` with expected `comparison function` on an "
         "expression `c`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_comparison_function(env, c.body, TLocatedType{trees::t_nat(), {}});
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << mismatch_text(r.error());
            continue;
        }
        ASSERT_FALSE(r.ok());
        // Compares just the start of the message, so a case may leave out the part that follows.
        EXPECT_EQ(mismatch_text(r.error()).substr(0, c.error.size()), c.error);
    }
}

// A typed lambda from naturals whose body compares a decision variable with 1.
TExprBox comparison_lambda(ComparisonOp op) {
    // Builds the typed tree by hand instead of inferring it, so that any operator, including the
    // ones a constraint refuses, can reach the wrapper under test.
    const TType cmp = constraint_comparison_type();
    TExprBox body = ast::box(TExpr(TExpr::OverloadedComparison{ast::Comparison<ast::TypedPhase>{
        ast::located(op), trees::typed_var("x", trees::t_dyn()), trees::typed_float(1.0),
        typed_ext(cmp, ast::ComparisonDict{ast::ComparisonDict::Dynamic{}})}}));
    // The pattern binds index 0 as a natural, which must agree with the domain of the arrow type
    // given to the lambda below. The body does not use the binder.
    TPattern p(TPattern::BVar{0, ast::located(ast::IrrelevantName{Symbol("i")}), trees::with_type(trees::t_nat())});
    return ast::box(TExpr(TExpr::Lam{ast::located(std::move(p)), std::nullopt, std::move(body),
                                     typed_ext(trees::t_arrow(trees::t_nat(), cmp), ast::LamDict{ast::LamDict::Discard{}})}));
}

TEST(ComparisonFunctions, OnlyEqualitiesAndWeakInequalities) {
    struct Case {
        ComparisonOp op;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {ComparisonOp::Eql, ""},
        {ComparisonOp::Leq, ""},
        {ComparisonOp::Geq, ""},
        {ComparisonOp::Lt, "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `<`"},
        {ComparisonOp::Gt, "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `>`"},
        {ComparisonOp::Neq, "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `!=`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::op_text(c.op));
        // Wrapping succeeds for each operator, since it asks for a function; the conversion is the
        // step that looks at the operator in the body.
        auto r = FunctionExpression::into_comparison_function(FunctionExpression::wrap(comparison_lambda(c.op)));
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(r.ok());
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(mismatch_text(r.error()), c.error);
        EXPECT_EQ(r.error().error().code().text(), "E-TE0504");
    }
    // A natural is not a function at all, which counts as a broken precondition and so throws
    // instead of giving a TypeError.
    EXPECT_THROW((void)FunctionExpression::wrap(trees::typed_var("n", trees::t_nat())), InternalError);
}

TEST(BinderNames, FreshUniqueAndLatex) {
    std::vector<std::string> texts;
    for (const BinderName& n : fresh_binder_name(7)) texts.push_back(n.text());
    // Six letters are handed out before a suffix appears. Position 6, counted from zero, starts
    // the second round, so it gets the first letter again with suffix 1: `i_1`.
    EXPECT_EQ(texts, (std::vector<std::string>{"i", "j", "k", "l", "m", "n", "i_1"}));
    EXPECT_TRUE(fresh_binder_name(0).empty());
    // The last of 13 names has position 12, and 12 / 6 = 2 with no remainder gives `i_2`.
    EXPECT_EQ(fresh_binder_name(13).back().text(), "i_2");

    const BinderName i{std::nullopt, "i"};
    // The first of two equal names stays as it is and the later one takes the first free index,
    // starting from 0.
    auto twice = unique_symbols({i, i}, {});
    EXPECT_EQ(twice[0].text(), "i");
    EXPECT_EQ(twice[1].text(), "i_0");
    // The second argument lists names already taken. Both `i` and `i_0` are in it, so the search
    // goes on to `i_1`.
    auto avoided = unique_symbols({i}, {Symbol("i"), Symbol("i_0")});
    EXPECT_EQ(avoided[0].text(), "i_1");
    // A name that already has an index counts on from there instead of starting again at 0: `j_1`
    // is taken, so `j_2` follows.
    EXPECT_EQ(unique_symbols({BinderName{1, "j"}}, {Symbol("j_1")})[0].text(), "j_2");
    EXPECT_EQ(i.to_symbol(), Symbol("i"));

    using N = ast::LatexNode;
    // Index 0 is a real index and prints as a subscript; a name with no index prints as plain
    // text.
    EXPECT_EQ(BinderName({0, "i"}).to_latex(),
              (N{N::Subscript{ast::LatexBox(N{N::Text{"i"}}), ast::LatexBox(N{N::Text{"0"}})}}));
    EXPECT_EQ(i.to_latex(), (N{N::Text{"i"}}));

    using G = BinderGroup<int>;
    // Builds the nested group {1, {2, 3}, {}}. Walking it must give the leaves from left to right,
    // and the empty group must add nothing and not end the walk early.
    std::vector<G> inner;
    inner.push_back(G{2});
    inner.push_back(G{3});
    std::vector<G> outer;
    outer.push_back(G{1});
    outer.push_back(G{std::move(inner)});
    outer.push_back(G{std::vector<G>{}});
    const G group{std::move(outer)};
    auto items = binder_group_items(group);
    std::vector<int> seen;
    while (const int* item = items->next()) seen.push_back(*item);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(StaticTensor, DimensionCount) {
    const TExprBox m = trees::typed_var("m", trees::t_tensor_dims({trees::open_dim(), trees::open_dim()}, trees::t_float()));
    // The count must equal the tensor's number of dimensions, here two; one too few and one too
    // many are both refused below.
    EXPECT_TRUE(StaticTensorExpression::make(m, 2).ok());
    for (uint64_t n : {1u, 3u}) {
        auto r = StaticTensorExpression::make(m, n);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(mismatch_text(r.error()),
                  "Could not match actual type `Array[:, :; float]` with expected `Tensor of dimension " +
                      std::to_string(n) + " without decision variable` on an expression `m`");
        // The wrapper reports the mismatch without adding a call frame of its own.
        EXPECT_TRUE(r.error().call_stack().empty());
    }
    // A float is no tensor, so even a requested count of 0 does not make it one: this is a
    // precondition failure, not a mismatch.
    EXPECT_THROW((void)StaticTensorExpression::make(trees::typed_var("s", trees::t_float()), 0), InternalError);
}

TEST(FloatExpressions, BuildTypedNodes) {
    const ast::SourceSpan right_span = trees::span(3, 4);
    const TExprBox l = trees::typed_var("a", trees::t_nat());
    // Reboxes the same node with a position of its own, so that the check on the sum's span can
    // tell where it came from.
    const TExprBox r = ast::box(trees::typed_var("x", trees::t_dyn())->inner, right_span);
    FloatExpression sum = FloatExpression::add(FloatExpression(l), FloatExpression(r));
    // A natural plus a decision variable is typed as a decision variable, so the sum cannot pass
    // for a static value.
    EXPECT_EQ(type_annotation(sum.expr()), trees::t_dyn());
    EXPECT_EQ(sum.expr()->source_span, right_span);
    const auto* node = sum.expr()->inner.get_if<TExpr::OverloadedBinaryNumeric>();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->op.inner, ast::BinaryNumericOp::Add);
    EXPECT_TRUE(std::holds_alternative<ast::BinaryNumericDict::Scalar>(node->ext.dictionary->dict));
    EXPECT_EQ(FloatExpression::sub(FloatExpression(l), FloatExpression(l)).expr()->inner.get_if<TExpr::OverloadedBinaryNumeric>()->op.inner,
              ast::BinaryNumericOp::Sub);

    FloatExpression neg = FloatExpression::neg(FloatExpression(trees::typed_var("b", trees::t_binary())));
    // Negating a binary can give -1, which is neither binary nor natural, so the result is an
    // integer. The dictionary still records the operand's kind, Binary, not the kind of the
    // result.
    EXPECT_EQ(type_annotation(neg.expr()), trees::t_int());
    EXPECT_EQ(*neg.expr()->inner.get_if<TExpr::OverloadedUnaryNumeric>()->ext.dictionary,
              (ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{ast::ScalarKind::Binary}}));
}

TEST_F(Wrappers, BoundForms) {
    struct Case {
        const char* what;
        TypingResult<TExprBox> result;
        std::string expected;  // empty: accepted
    };
    // The wrappers run while this table is being built; the loop below just inspects the stored
    // results. `g` has exactly the type asked for, natural to float, and is still refused because
    // a bound function must be written as a lambda.
    const Case cases[] = {
        {"jagged is no tensor", infer_static_tensor(env, trees::var("jag")), "Tensor without decision variable"},
        {"tensor of variables", infer_static_tensor(env, trees::var("vars")), "Tensor without decision variable"},
        {"total dict", infer_static_total_dict(env, trees::var("costs")), ""},
        {"partial dict", infer_static_total_dict(env, trees::var("part")),
         "A total dictionary without decision variables"},
        {"lambda", check_bound_lambda(env, trees::lam("i", trees::flit(1.5)), TLocatedType{trees::t_nat(), {}},
                                      TLocatedType{trees::t_float(), {}}),
         ""},
        {"named function", check_bound_lambda(env, trees::var("g"), TLocatedType{trees::t_nat(), {}},
                                              TLocatedType{trees::t_float(), {}}),
         "a lambda expression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.expected.empty()) {
            EXPECT_TRUE(c.result.ok()) << mismatch_text(c.result.error());
            continue;
        }
        ASSERT_FALSE(c.result.ok());
        const auto* m = c.result.error().error().get_if<te::TypeMismatch>();
        ASSERT_NE(m, nullptr) << mismatch_text(c.result.error());
        // Checks the `expected` field alone, so the case does not depend on how the rest of the
        // message is worded.
        EXPECT_EQ(m->expected, c.expected);
        EXPECT_TRUE(c.result.error().call_stack().empty());
    }
    // The natural literal 3 is accepted where a static float is wanted, while the decision
    // variable `x` is not.
    EXPECT_TRUE(StaticFloatExpression::make(env, trees::lit(3)).ok());
    EXPECT_FALSE(StaticFloatExpression::make(env, trees::var("x")).ok());

    // The key must match exactly: natural keys are not integer keys.
    const TExprBox costs = trees::typed_var("costs", trees::t_total(trees::t_nat(), trees::t_float()));
    EXPECT_TRUE(StaticTotalDictExpression::make(costs, trees::t_nat()).ok());
    auto wrong_key = StaticTotalDictExpression::make(costs, trees::t_int());
    ASSERT_FALSE(wrong_key.ok());
    EXPECT_EQ(wrong_key.error().error().get_if<te::TypeMismatch>()->expected, "Matching dictionary placeholder");
    // The caller must already have established that the dictionary is total: a partial one throws,
    // whereas the wrong key type above gives a TypeError.
    EXPECT_THROW((void)StaticTotalDictExpression::make(trees::typed_var("p", trees::t_partial(trees::t_nat(), trees::t_float())), trees::t_nat()),
                 InternalError);
}

TEST(Streams, ConstraintSubscriptTypes) {
    struct Case {
        TType type;
        bool accepted;
    };
    // Tuples and arrays are judged by what they contain: one stream or slice inside a tuple is
    // enough to refuse it, and the empty tuple passes because it has no member that could fail.
    // Floats are accepted, but decision variables, which print as `float!`, are not.
    const Case cases[] = {
        {trees::t_range(trees::typed_var("n", trees::t_nat())), true},
        {trees::t_label("L"), true},
        {trees::t_literal({"a"}), true},
        {trees::t_binary(), true},
        {trees::t_float(), true},
        {trees::t_tuple({trees::t_nat(), trees::t_label("L")}), true},
        {trees::t_tensor_dims({trees::open_dim()}, trees::t_jagged_dims({trees::open_dim()}, trees::t_nat())), true},
        {trees::t_tuple({}), true},
        {trees::t_tuple({trees::t_nat(), trees::t_stream(trees::t_nat())}), false},
        {trees::t_tuple({trees::t_slice()}), false},
        {trees::t_arrow(trees::t_nat(), trees::t_nat()), false},
        {trees::t_dyn(), false},
        {trees::t_partial(trees::t_nat(), trees::t_nat()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ast::to_string(c.type));
        EXPECT_EQ(is_constraint_subscript_type(c.type), c.accepted);
    }
}

TEST(Streams, StreamConversionsArePeeled) {
    const TExprBox s = trees::typed_var("s", trees::t_stream(trees::t_nat()));
    // A conversion from a stream to the same stream type changes nothing, so the wrapper should
    // look through it and hold `s` itself.
    const TExprBox wrapped =
        trees::typed_to_stream(s, trees::t_stream(trees::t_nat()), ast::ToStreamDict{ast::ToStreamDict::Stream{boxed(trees::t_nat())}});
    auto r = StreamExpression::make(wrapped);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->expr(), s);
    EXPECT_EQ(r->element_type().inner, trees::t_nat());
    // Unlike the dictionary and tensor wrappers above, this one answers a value of the wrong kind
    // with a TypeError instead of throwing.
    auto bad = StreamExpression::make(trees::typed_var("n", trees::t_nat()));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().error().get_if<te::TypeMismatch>()->expected, "Stream");
}

}  // namespace
}  // namespace tovelin::typing::newtypes_test
