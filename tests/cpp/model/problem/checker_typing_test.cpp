/*
 * Checks the typing steps between a namespace and its declarations: turning bound expressions into
 * one of the bound forms, comparing the two sides of a constraint, and building the typing
 * environment. Most tests start from the same set of declarations and pair a variable
 * representation, scalar, vector or dictionary, with a bound expression. An accepted bound is
 * judged by its kind and sometimes its printed form, a rejected one by its code and message. The
 * same conversion is then reached through the declaration of a decision variable, where its errors
 * must come out unchanged.
 */
#include "model/problem/checker_typing.h"

#include <gtest/gtest.h>

#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"
#include "ast/print.h"
#include "model/parameters/shape_and_bounds.h"
#include "model/problem/namespace.h"

namespace tovelin::model::checker_typing_test {
namespace {

using ast::ScalarKind;
using ast::Stage;

PlaceholderDType scalar_dtype(ScalarKind k) { return PlaceholderDType{PlaceholderDType::Scalar{k}}; }

//! N: natural, F: float, A: a float vector, J: a jagged float matrix, D: a
//! float dictionary over the naturals below N, L: one over the strings "a" and
//! "b", x: a continuous variable.
Namespace declarations() {
    Namespace ns;
    auto add = [&](const char* n, uint64_t ndim, bool jagged, ScalarKind k) {
        PlaceholderRepr repr{PlaceholderRepr::Array{ast::located(ndim), std::nullopt, jagged}};
        EXPECT_TRUE(ns.add_placeholder(ast::located(Placeholder{Symbol(n), repr, scalar_dtype(k), {}, {}})).ok());
    };
    add("N", 0, false, ScalarKind::Natural);
    add("F", 0, false, ScalarKind::Float);
    add("A", 1, false, ScalarKind::Float);
    add("J", 2, true, ScalarKind::Float);
    using Kind = ast::DictKeyKind;
    // Declares a float placeholder that is a total dictionary over a single, non-tuple key kind.
    auto keyed = [&](const char* n, Kind kind) {
        TotalKeySpec keys{TotalKeySpec::Type{KeyTypeSpec<Kind>{KeyTypeSpec<Kind>::Prim{std::move(kind)}}}};
        PlaceholderRepr repr{PlaceholderRepr::TotalDict{keys}};
        EXPECT_TRUE(
            ns.add_placeholder(ast::located(Placeholder{Symbol(n), repr, scalar_dtype(ScalarKind::Float), {}, {}})).ok());
    };
    // The range bound is checked in the namespace being filled, so N must already be declared when
    // D is added.
    keyed("D", Kind{Kind::RangeNat{check_in(ns, trees::var("N"), typing::scalar_type(Stage::Static, ScalarKind::Natural)).value()}});
    keyed("L", Kind{Kind::Literal{ast::Variants(std::vector<Symbol>{Symbol("a"), Symbol("b")})}});
    // No axes and no explicit bounds: x is a scalar variable, and its type prints as `float!`, the
    // mark of a dynamic value.
    DecisionVariable x{Symbol("x"), DecisionVarRepr{DecisionVarRepr::Array{}}, DecisionVarKind::Continuous,
                       {}, {}, {}, {}};
    EXPECT_TRUE(ns.add_decision_variable(ast::located(std::move(x))).ok());
    return ns;
}

// Builds a shape with one axis of length N. N is looked up in the namespace passed in, which
// therefore has to declare it as a natural.
ShapeSpec<ast::TypedPhase> vector_of_n(const Namespace& ns) {
    auto n = check_in(ns, trees::var("N"), typing::scalar_type(Stage::Static, ScalarKind::Natural));
    EXPECT_TRUE(n.ok());
    ShapeSpec<ast::TypedPhase> s;
    s.inner.push_back(std::move(n).value());
    return s;
}

TEST(CheckerTyping, BoundsTakeTheFormOfTheirExpression) {
    Namespace ns = declarations();
    using Kind = DecisionVarBound::Kind;
    struct Case {
        const char* name;
        bool vector;
        UExprBox bound;
        Kind kind;
        // Null where just the kind is compared, as for the lambda.
        const char* printed;
    };
    // The kind follows the expression and not the variable: a vector accepts a number, an array or
    // a function. A single number such as 1.5 stays a scalar bound for a vector and is not widened
    // into a tensor.
    const Case cases[] = {
        {"scalar number", false, trees::lit(3), Kind::Scalar, "3"},
        {"scalar placeholder", false, trees::var("F"), Kind::Scalar, "F"},
        {"vector number", true, trees::flit(1.5), Kind::Scalar, "1.5"},
        {"vector tensor", true, trees::var("A"), Kind::Tensor, "A"},
        {"vector lambda", true, trees::lam("i", trees::var("F")), Kind::Func, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A shape without axes stands for a scalar variable, so the flag switches between
        // dimension 0 and dimension 1.
        DecisionVarRepr repr{DecisionVarRepr::Array{c.vector ? vector_of_n(ns) : ShapeSpec<ast::TypedPhase>{}}};
        auto r = convert_bound(ns, repr, c.bound);
        ASSERT_TRUE(r.ok()) << r.error().error().message();
        EXPECT_EQ(r->kind, c.kind);
        if (c.printed) {
            EXPECT_EQ(ast::to_string(r->expr), c.printed);
        }
    }
}

TEST(CheckerTyping, BoundsOutsideEveryFormAreTypeErrors) {
    Namespace ns = declarations();
    struct Case {
        const char* name;
        bool vector;
        UExprBox bound;
        const char* code;
        const char* message;
    };
    // An unbound name keeps its own error, E-TE0005, since no type was found to compare. The other
    // rows do have a type, and their message states what the bound may be, with the dimension of
    // the variable filled in: 0 for the scalar, 1 for the vectors.
    const Case cases[] = {
        {"decision variable", false, trees::var("x"), "E-TE0004",
         "Could not match actual type `float!` with expected `A scalar value or array of dimension 0 containing no decision "
         "variables` on an expression `x`"},
        {"unknown name", false, trees::var("nowhere"), "E-TE0005",
         "Unbound variable `nowhere`.\n\nPossible fix: define it in the problem before using it."},
        {"string for a vector", true, trees::slit("a"), "E-TE0004",
         "Could not match actual type `Literal[\"a\"]` with expected `A scalar value or array of dimension 1 containing no "
         "decision variables` on an expression `\"a\"`"},
        {"jagged array for a vector", true, trees::var("J"), "E-TE0004",
         "Could not match actual type `JaggedArray[:, :; float]` with expected `A scalar value or array of dimension 1 "
         "containing no decision variables` on an expression `J`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecisionVarRepr repr{DecisionVarRepr::Array{c.vector ? vector_of_n(ns) : ShapeSpec<ast::TypedPhase>{}}};
        auto r = convert_bound(ns, repr, c.bound);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().error().code().text(), c.code) << r.error().error().message();
        EXPECT_EQ(r.error().error().message(), c.message);
    }
}

TEST(CheckerTyping, DictionaryVariableBounds) {
    Namespace ns = declarations();
    // The variable takes over the key specification of D itself, so D as a bound has matching keys
    // by construction.
    const auto& d_repr = std::get<PlaceholderRepr::TotalDict>(ns.placeholders.find(Symbol("D"))->second.inner.repr.repr);
    DecisionVarRepr repr{DecisionVarRepr::Dict{d_repr.spec}};
    auto same_keys = convert_bound(ns, repr, trees::var("D"));
    ASSERT_TRUE(same_keys.ok()) << same_keys.error().error().message();
    EXPECT_EQ(same_keys->kind, DecisionVarBound::Kind::Dict);
    // A lambda over the keys is accepted next to a dictionary, and its kind is Func, the same as
    // for array variables.
    auto lambda = convert_bound(ns, repr, trees::lam("k", trees::flit(2.0)));
    ASSERT_TRUE(lambda.ok()) << lambda.error().error().message();
    EXPECT_EQ(lambda->kind, DecisionVarBound::Kind::Func);

    // L is also a total dictionary of floats, so its keys are the one thing that does not match.
    // The expected side prints the key range by its bound, N.
    auto other_keys = convert_bound(ns, repr, trees::var("L"));
    ASSERT_FALSE(other_keys.ok());
    EXPECT_EQ(other_keys.error().error().code().text(), "E-TE0004");
    EXPECT_EQ(other_keys.error().error().message(),
              "Could not match actual type `TotalDict[Literal[\"a\", \"b\"]; float]` with expected `A total dictionary "
              "placeholder matching keys: N` on an expression `L`");
}

// A rejected bound names what a bound of its variable may be: one text per shape
// and form, whatever the check that failed inside.
TEST(CheckerTyping, RejectedBoundsDescribeWhatTheBoundMayBe) {
    Namespace ns = declarations();
    const auto& d_repr = std::get<PlaceholderRepr::TotalDict>(ns.placeholders.find(Symbol("D"))->second.inner.repr.repr);
    const DecisionVarRepr scalar{DecisionVarRepr::Array{}};
    const DecisionVarRepr vector{DecisionVarRepr::Array{vector_of_n(ns)}};
    const DecisionVarRepr dict{DecisionVarRepr::Dict{d_repr.spec}};
    struct Case {
        const char* name;
        // A reference, so the three representations above must outlive the table; they are locals
        // of the same test.
        const DecisionVarRepr& repr;
        UExprBox bound;
        std::string expected;
    };
    // The expression picks the description: a lambda gets the function text, anything else the
    // array or dictionary text. The scalar with a lambda follows the same rule, with 0 arguments.
    // Expected texts come from the description helpers, and the fixed strings at the end of the
    // test pin their wording.
    const Case cases[] = {
        {"array of another dimension", vector, trees::var("J"), array_bound_description(1)},
        {"decision variable for a scalar", scalar, trees::var("x"), array_bound_description(0)},
        {"function returning a decision variable", vector, trees::lam("i", trees::var("x")),
         array_function_bound_description(1)},
        {"function for a scalar", scalar, trees::lam("i", trees::var("x")), array_function_bound_description(0)},
        {"dictionary over other keys", dict, trees::var("L"), dict_bound_description(key_type(d_repr.spec))},
        {"array for a dictionary", dict, trees::var("A"), dict_bound_description(key_type(d_repr.spec))},
        {"function returning a decision variable, by key", dict, trees::lam("k", trees::var("x")),
         kDictFunctionBoundDescription},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = convert_bound(ns, c.repr, c.bound);
        ASSERT_FALSE(r.ok());
        // The error is read as a structured mismatch, so the expected part can be compared alone,
        // without the actual type and the expression that the full message adds.
        const auto* m = r.error().error().get_if<typing::te::TypeMismatch>();
        ASSERT_NE(m, nullptr) << r.error().error().message();
        EXPECT_EQ(m->expected, c.expected);
        EXPECT_EQ(r.error().error().code().text(), "E-TE0004");
        // The conversion leaves no frames of its inner checks behind; a caller sees just the
        // description of the bound.
        EXPECT_TRUE(r.error().call_stack().empty());
    }
    // Dimension 2 does not occur in the table, so these lines also show that the number is filled
    // in and not fixed.
    EXPECT_EQ(array_bound_description(2), "A scalar value or array of dimension 2 containing no decision variables");
    EXPECT_EQ(array_function_bound_description(2),
              "A function/closure taking 2 arguments and returning a scalar, not including decision variables");
    EXPECT_EQ(dict_bound_description(TType(TType::String{})), "A total dictionary placeholder matching keys: str");
    EXPECT_STREQ(kDictFunctionBoundDescription,
                 "A function/closure with arguments matching `dict_keys`, returning a scalar, not including decision "
                 "variables");
}

TEST(CheckerTyping, DecisionVariableDeclarationChecksItsBounds) {
    Namespace ns = declarations();
    // The two bounds are converted independently: for one vector variable the lower is the number
    // 0 and the upper the array A.
    DecisionVariableArgs ok{"y", DecisionVarKind::Continuous, {}, vector_of_n(ns), trees::lit(0), trees::var("A"),
                            {}, {}};
    auto y = make_decision_variable(ns, ok);
    ASSERT_TRUE(y.ok());
    EXPECT_EQ(y->lower_bound.kind, DecisionVarBound::Kind::Scalar);
    EXPECT_EQ(y->upper_bound.kind, DecisionVarBound::Kind::Tensor);

    // The lower bound is valid, so the error can only come from the upper one. Its text is the one
    // the conversion gives for x directly, which shows that the declaration passes it on as it is.
    DecisionVariableArgs dynamic_upper{"z", DecisionVarKind::Continuous, {}, {}, trees::lit(0), trees::var("x"), {}, {}};
    auto z = make_decision_variable(ns, dynamic_upper);
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.error().error().code().text(), "E-TE0004");
    EXPECT_EQ(z.error().error().message(),
              "Could not match actual type `float!` with expected `A scalar value or array of dimension 0 containing "
              "no decision variables` on an expression `x`");
}

TEST(CheckerTyping, ConstraintComparisons) {
    const TType dyn = typing::scalar_type(Stage::Dynamic, ScalarKind::Float);
    const TType nat = typing::scalar_type(Stage::Static, ScalarKind::Natural);
    const TType str = TType(TType::String{});
    // One dynamic side is enough to make the comparison dynamic. A dynamic float against a static
    // natural joins to the dynamic float, and that type is stored in the instance.
    auto dynamic = check_constraint_comparison(dyn, nat, ast::ComparisonOp::Leq, {});
    ASSERT_TRUE(dynamic.ok());
    using Dyn = ast::DynamicComparisonInstance;
    using Sta = ast::StaticComparisonInstance;
    // The instance comes whole: the scalars are compared in the join of the two types.
    EXPECT_EQ(*dynamic, (ast::ComparisonDict{ast::ComparisonDict::Dynamic{Dyn{Dyn::Scalar{dyn}}}}));
    // With both sides static the instance records a scalar kind, natural here, in place of a full
    // type.
    auto fixed = check_constraint_comparison(nat, nat, ast::ComparisonOp::Eql, {});
    ASSERT_TRUE(fixed.ok());
    EXPECT_EQ(*fixed, (ast::ComparisonDict{ast::ComparisonDict::Static{Sta{Sta::Scalar{ScalarKind::Natural}}}}));

    // A location of its own lets the test see that the position passed in ends up on the call
    // stack frame.
    ast::SourceSpan at = trees::span(7, 3);
    auto refused = check_constraint_comparison(str, dyn, ast::ComparisonOp::Geq, at);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().error().code().text(), "E-TE0015");
    EXPECT_EQ(refused.error().error().message(), "`comparison operator >=` is not supported between types `str` and `float!`");
    // Unlike a rejected bound, a refused comparison keeps one frame, which names both types and
    // the operator being checked.
    ASSERT_EQ(refused.error().call_stack().size(), 1u);
    EXPECT_EQ(refused.error().call_stack()[0].text(), "checking if types `str` and `float!` can be compared with `>=`");
    EXPECT_EQ(refused.error().call_stack()[0].loc(), at);
}

}  // namespace
}  // namespace tovelin::model::checker_typing_test

namespace tovelin::model::checker_typing_test {
namespace {

TEST(CheckerTyping, TypingEnvOfANamespace) {
    // Only category labels: no typed names, the labels in their own set.
    Namespace labels_only;
    // Written straight into the map, so the environment is built from the stored label alone.
    labels_only.category_labels.insert({Symbol("Color"), CategoryLabel{Symbol("Color"), {}, {}}});
    typing::TypingEnv env = typing_env_of(labels_only);
    EXPECT_TRUE(env.types.empty());
    EXPECT_TRUE(env.category_labels.contains(Symbol("Color")));

    // A name held both by a decision variable and a placeholder takes the placeholder's type.
    Namespace ns = declarations();
    Placeholder n{Symbol("x"), PlaceholderRepr{PlaceholderRepr::Array{ast::located(uint64_t{0}), std::nullopt, false}},
                  PlaceholderDType{PlaceholderDType::Scalar{ScalarKind::Natural}}, {}, {}};
    // Inserted directly, so `add_placeholder` does not run on a name that the decision variable x
    // already holds.
    ns.placeholders.insert({Symbol("x"), ast::located(std::move(n))});
    typing::TypingEnv both = typing_env_of(ns);
    // The variable alone would give `float!`, so `natural` can only have come from the
    // placeholder.
    EXPECT_EQ(ast::to_string(both.types.at(Symbol("x"))), "natural");
}

}  // namespace
}  // namespace tovelin::model::checker_typing_test
