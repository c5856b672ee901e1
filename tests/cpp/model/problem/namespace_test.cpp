/*
 * Exercises the namespace that holds a model's declarations: placeholders, named expressions,
 * decision variables and category labels share one set of names. Reference walks list the names a
 * declaration reads, and the dependency graph uses such references to link declarations by node
 * index. Adding a declaration does not check that the names it reads exist, so declarations may
 * come in any order, and an unresolved name surfaces only when the graph is built.
 */
#include "model/problem/namespace.h"

#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::namespace_test {
namespace {

using namespace ::tovelin::trees;

// A `std::nullopt` inside the shape is a dimension without an expression, whereas a `std::nullopt`
// shape gives no dimensions at all. `ndim` is passed separately, so a caller giving a shape must
// keep the two in step.
Placeholder scalar_placeholder(const char* n, std::optional<std::vector<std::optional<TExprBox>>> shape = {},
                               uint64_t ndim = 0, PlaceholderDType dtype = {PlaceholderDType::Scalar{ast::ScalarKind::Float}}) {
    return Placeholder{Symbol(n), PlaceholderRepr{PlaceholderRepr::Array{ast::located(ndim), std::move(shape), false}},
                       std::move(dtype), {}, {}};
}

// Both bounds are marked as scalar expressions; a test that needs a lambda bound or dictionary
// keys overwrites the field afterwards.
DecisionVariable variable(const char* n, std::vector<TExprBox> shape, TExprBox lower, TExprBox upper) {
    return DecisionVariable{Symbol(n), DecisionVarRepr{DecisionVarRepr::Array{{std::move(shape), {}}}},
                            DecisionVarKind::Continuous, {DecisionVarBound::Kind::Scalar, std::move(lower)},
                            {DecisionVarBound::Kind::Scalar, std::move(upper)}, {}, {}};
}

// Drains the walk into a list. A walk borrows its declaration, so a temporary declaration works
// only because it lives until the end of the full expression that calls `names`.
std::vector<std::string> names(ReferenceWalk w) {
    std::vector<std::string> out;
    while (auto s = w.next()) out.emplace_back(s->str());
    return out;
}

TEST(Namespace, LookupAndConflicts) {
    Namespace ns;
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("b"), ast::SourceSpan::real({"m.py", {1, 0}, {1, 3}}))).ok());
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("a"))).ok());
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("B"))).ok());
    ASSERT_TRUE(ns.add_category_label(CategoryLabel{Symbol("colors"), {}, {}}).ok());
    ASSERT_TRUE(ns.add_named_expr(ast::located(NamedExpr{Symbol("e"), typed_var("a", t_nat()), {}, {}, false},
                                               ast::SourceSpan::real({"m.py", {7, 0}, {7, 3}})))
                    .ok());

    auto b = ns.type_of(Symbol("b"));
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->kind, DeclarationKind::Placeholder);
    EXPECT_EQ(ast::to_string(b->type_->inner), "float");
    // The type carries the span of the declaration, so a message about it can point to where the
    // name was declared.
    EXPECT_EQ(b->type_->source_span, ast::SourceSpan::real({"m.py", {1, 0}, {1, 3}}));
    auto e = ns.type_of(Symbol("e"));
    EXPECT_EQ(e->type_->source_span, ast::SourceSpan::real({"m.py", {7, 0}, {7, 3}}));
    // A category label is found by name but has no type, which is why its conflict message below
    // mentions none.
    EXPECT_FALSE(ns.type_of(Symbol("colors"))->type_.has_value());

    struct Case {
        const char* name;
        const char* message;
    };
    // One row for each kind of declaration already present; each tries to add a decision variable
    // under a taken name.
    const Case cases[] = {
        {"colors", "The name `colors` is already used by a category label.\n\nPossible fix: choose a different name."},
        {"a", "The name `a` is already used by a placeholder of type `float`.\n\nPossible fix: choose a different name."},
        {"e", "The name `e` is already used by a named expression of type `natural`.\n\nPossible fix: choose a "
              "different name."},
    };
    for (const Case& c : cases) {
        auto r = ns.add_decision_variable(ast::located(variable(c.name, {}, typed_int(0), typed_int(1))));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().code().text(), "E-MD0101");
    }
    // A refused addition leaves no trace in the table.
    EXPECT_TRUE(ns.decision_vars.empty());

    // The message sorts names by character code: the placeholders were added as `b`, `a`, `B` and
    // print as `B`, `a`, `b`, capitals first. Kinds without entries still appear, with an empty
    // list.
    auto undefined = ns.type_of(Symbol("zz"));
    ASSERT_FALSE(undefined.ok());
    EXPECT_EQ(undefined.error().message(),
              "No placeholder, named expression, decision variable, or category label named `zz` is defined.\n\n"
              "Currently defined names:\n  - decision variables: []\n  - placeholders: [`B`, `a`, `b`]\n"
              "  - named expressions: [`e`]\n  - category labels: [`colors`]");
    EXPECT_EQ(undefined.error().code().text(), "E-MD0100");
}

TEST(Namespace, ReferenceWalks) {
    auto N = typed_var("N", t_nat()), M = typed_var("M", t_nat()), K = typed_var("K", t_nat());
    EXPECT_TRUE(names(decision_variable_references(variable("x", {}, typed_int(0), typed_float(1.5)))).empty());
    // The order is fixed: shape, then lower bound, then upper bound. `N` appears twice because it
    // is read in both the shape and the upper bound, and repeats are kept.
    EXPECT_EQ(names(decision_variable_references(
                  variable("x", {N, M}, typed_var("lb", t_nat()), typed_add(N, typed_var("ub", t_nat()), t_nat())))),
              (std::vector<std::string>{"N", "M", "lb", "N", "ub"}));
    // A lambda bound yields the names of its body, not its parameter.
    auto func = typed_lambda(1, t_nat(), typed_add(typed_bvar(0, t_nat()), typed_var("ub", t_nat()), t_nat()));
    DecisionVariable f = variable("y", {N}, typed_int(0), typed_int(1));
    f.upper_bound = {DecisionVarBound::Kind::Func, func};
    EXPECT_EQ(names(decision_variable_references(f)), (std::vector<std::string>{"N", "ub"}));
    // A bound that doubles a part 64 times names what it reads, walking each shared part once.
    TExprBox doubled = typed_add(typed_var("ub", t_nat()), typed_int(1), t_nat());
    // Both operands are the same box, so 64 rounds add only 64 nodes, while a walk that ignored
    // sharing would visit 2^64 copies of the first sum. The expected list has `ub` once for each
    // bound, so the memory of visited parts does not carry over from the lower bound to the upper.
    for (int i = 0; i < 64; ++i) doubled = typed_add(doubled, doubled, t_nat());
    EXPECT_EQ(names(decision_variable_references(variable("d", {N}, doubled, doubled))),
              (std::vector<std::string>{"N", "ub", "ub"}));

    PlaceholderDType tuple{PlaceholderDType::Tuple{{PlaceholderDType{PlaceholderDType::Scalar{ast::ScalarKind::Integer}},
                                                    PlaceholderDType{PlaceholderDType::RangeNat{K}}}}};
    // The dimension without an expression is skipped, and the element type comes after the shape.
    // In the tuple, the integer part reads nothing and the range contributes its bound `K`.
    EXPECT_EQ(names(placeholder_references(scalar_placeholder("p", {{N, std::nullopt, M}}, 3, tuple))),
              (std::vector<std::string>{"N", "M", "K"}));

    DecisionVariable keyed = variable("z", {}, typed_int(0), typed_int(1));
    // Switches the variable from an array to a dictionary, where the references come from the key
    // type: a range of keys reads its bound `K`.
    keyed.repr.repr = DecisionVarRepr::Dict{TotalKeySpec{TotalKeySpec::Type{
        KeyTypeSpec<TotalKeyType>{KeyTypeSpec<TotalKeyType>::Prim{TotalKeyType{TotalKeyType::RangeNat{K}}}}}}};
    EXPECT_EQ(names(decision_variable_references(keyed)), (std::vector<std::string>{"K"}));

    DecisionVariable x = variable("x", {N, M}, typed_var("lb", t_nat()), typed_var("ub", t_nat()));
    ReferenceWalk w = decision_variable_references(x);  // borrows x
    // `advance_by` returns how many steps could not be taken. Three steps pass `N`, `M` and `lb`
    // and give 0; after `ub` the walk is exhausted, so asking for two more gives 2.
    EXPECT_EQ(w.advance_by(3), 0u);
    EXPECT_EQ(w.next(), Symbol("ub"));
    EXPECT_EQ(w.advance_by(2), 2u);
}

TEST(Namespace, DependencyGraph) {
    EXPECT_EQ(Namespace().dependency_graph().node_count(), 0u);
    Namespace ns;
    auto N = typed_var("N", t_nat());
    // `x` reads `N`, `L` and `U` before they are declared, and the addition succeeds.
    ASSERT_TRUE(ns.add_decision_variable(ast::located(variable("x", {N}, typed_var("L", t_nat()), typed_var("U", t_nat())))).ok());
    ASSERT_TRUE(ns.add_named_expr(ast::located(NamedExpr{Symbol("e"), typed_add(typed_var("x", t_dyn()), N, t_dyn()), {}, {}, false})).ok());
    for (const char* p : {"N", "L", "U"}) ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder(p))).ok());
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("P", {{typed_add(N, N, t_nat())}}, 1))).ok());
    ASSERT_TRUE(ns.add_category_label(CategoryLabel{Symbol("colors"), {}, {}}).ok());

    DependencyGraph g = ns.dependency_graph();
    // Four placeholders, one named expression and one variable; the category label gets no node.
    ASSERT_EQ(g.node_count(), 6u);
    std::vector<std::string> order;
    for (uint32_t i = 0; i < g.node_count(); ++i) order.emplace_back(g.node(i).name.str());
    // Nodes are grouped by kind, with placeholders first, then named expressions, then decision
    // variables. Inside a group they keep the order of declaration, so `N` precedes `L`. The
    // indices used below depend on this order.
    EXPECT_EQ(order, (std::vector<std::string>{"N", "L", "U", "P", "e", "x"}));
    EXPECT_EQ(g.node(4).kind, ParameterId::Kind::NamedExpr);
    EXPECT_EQ(g.node(5).kind, ParameterId::Kind::DecisionVar);
    // Newest edge first: x's edges were added to N, L, U in that order.
    EXPECT_EQ(g.targets(5), (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(g.targets(3), (std::vector<uint32_t>{0, 0}));  // parallel edges
    // `e` is `x + N`, so the edge to `x` (5) is added first and the one to `N` (0) is listed ahead
    // of it.
    EXPECT_EQ(g.targets(4), (std::vector<uint32_t>{0, 5}));
}

TEST(Namespace, UndefinedReferenceIsABrokenInvariant) {
    Namespace ns;
    // Accepted even though `ghost` is declared nowhere; the missing name is noticed only when
    // `dependency_graph` looks up its node.
    ASSERT_TRUE(ns.add_placeholder(ast::located(scalar_placeholder("P", {{typed_var("ghost", t_nat())}}, 1))).ok());
    try {
        (void)ns.dependency_graph();
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "no entry found for key");
    }
}

}  // namespace
}  // namespace tovelin::model::namespace_test
