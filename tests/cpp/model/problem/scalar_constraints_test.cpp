/*
 * Checks the rewriting of a constraint over whole collections into a family: a domain to run
 * through and a lambda that compares one pair of scalars. declarations() supplies the names,
 * constraint() turns an untyped comparison into a typed Constraint against them, and
 * constraint_support() produces the form under test. The remaining helpers walk from the family to
 * its lambda, its comparison and the dictionaries attached to them. A comparison of two scalars is
 * expected to stay single, and an existing family to come back with the same body.
 */
#include "model/problem/scalar_constraints.h"

#include <gtest/gtest.h>

#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"
#include "ast/print.h"
#include "model/problem/constraint_builder.h"
#include "model/problem/namespace.h"

namespace tovelin::model::scalar_constraints_test {
namespace {

using ast::ComparisonOp;
using ast::ScalarKind;

//! N: natural, A: a float vector, J: a jagged float matrix, D: a float
//! dictionary keyed by pairs of naturals below N, x: a continuous variable.
Namespace declarations() {
    Namespace ns;
    auto add = [&](const char* n, PlaceholderRepr repr, ScalarKind k) {
        PlaceholderDType dtype{PlaceholderDType::Scalar{k}};
        EXPECT_TRUE(ns.add_placeholder(ast::located(Placeholder{Symbol(n), std::move(repr), dtype, {}, {}})).ok());
    };
    // Zero dimensions make a scalar, which is how N becomes a plain natural that can bound ranges
    // and dictionary keys.
    auto array = [](uint64_t ndim, bool jagged) {
        return PlaceholderRepr{PlaceholderRepr::Array{ast::located(ndim), std::nullopt, jagged}};
    };
    add("N", array(0, false), ScalarKind::Natural);
    add("A", array(1, false), ScalarKind::Float);
    add("J", array(2, true), ScalarKind::Float);
    using Kind = ast::DictKeyKind;
    // Each call builds a fresh key kind over N. It prints by its bound, so a pair of them shows as
    // Tuple[N, N] in the expected lambdas.
    auto below_n = [] { return Kind{Kind::RangeNat{trees::typed_var("N", trees::t_nat())}}; };
    TotalKeySpec pairs{TotalKeySpec::Type{KeyTypeSpec<Kind>{KeyTypeSpec<Kind>::Tuple{{below_n(), below_n()}}}}};
    add("D", PlaceholderRepr{PlaceholderRepr::TotalDict{pairs}}, ScalarKind::Float);
    DecisionVariable x{Symbol("x"), DecisionVarRepr{DecisionVarRepr::Array{}}, DecisionVarKind::Continuous,
                       {}, {}, {}, {}};
    EXPECT_TRUE(ns.add_decision_variable(ast::located(std::move(x))).ok());
    return ns;
}

// `at` is attached to the operator alone, so a test can follow that span through to the resulting
// sense or comparison.
Constraint constraint(const Namespace& ns, ComparisonOp op, UExprBox l, UExprBox r, ast::SourceSpan at = {}) {
    auto c = make_constraint(ns, ast::Comparison<ast::UntypedPhase>{ast::located(op, at), std::move(l), std::move(r), {}},
                             "c", std::nullopt);
    // The streamed operand is evaluated on failure only, so error() is not asked for on a
    // successful result.
    EXPECT_TRUE(c.ok()) << c.error().error().message();
    return std::move(c).value();
}

// Needs a family whose body is a lambda; comparison_of further needs that lambda's body to be an
// overloaded comparison. Both return references into the family, which must therefore outlive
// them.
const TExpr::Lam& lambda_of(const ComparisonFamily& f) { return *f.body->inner.get_if<TExpr::Lam>(); }
const ast::Comparison<ast::TypedPhase>& comparison_of(const ComparisonFamily& f) {
    return lambda_of(f).body->inner.get_if<TExpr::OverloadedComparison>()->comparison;
}

//! The subscript instance of the first generated subscript among the sides:
//! its kind and how many of its axes take a single index.
std::string subscript_mode(const ast::Comparison<ast::TypedPhase>& c) {
    // The left side is looked at first, so A[i] <= A[i] is judged by its left operand alone.
    const auto* s = c.lhs->inner.get_if<TExpr::Subscript>();
    if (!s) s = c.rhs->inner.get_if<TExpr::Subscript>();
    if (!s) return "none";
    using SD = ast::SubscriptDict;
    const auto& d = s->ext.dictionary->dict;
    if (std::holds_alternative<SD::Dict>(d)) return "Dict";
    const bool jagged = std::holds_alternative<SD::Jagged>(d);
    const ast::ArraySubscriptDict& a = jagged ? std::get<SD::Jagged>(d).dict : std::get<SD::Tensor>(d).dict;
    const auto* into = std::get_if<ast::ArraySubscriptDict::IntoElement>(&a.dict);
    if (!into) return "TakingImage";
    size_t singles = 0;
    // A bool counts as 0 or 1 here, so `singles` ends as the number of single-index axes: J[i, j]
    // gives "Jagged into element, 2 of 2 single".
    for (const auto& axis : into->axes) singles += std::holds_alternative<ast::AxisSubscript::SingleIndex>(axis.axis);
    return std::string(jagged ? "Jagged" : "Tensor") + " into element, " + std::to_string(singles) + " of " +
           std::to_string(into->axes.size()) + " single";
}

//! The type in which a generated comparison compares its scalars.
std::string compared_in(const ast::Comparison<ast::TypedPhase>& c) {
    // std::get throws on another alternative, so a comparison that is not dynamic, or not between
    // scalars, fails the test here.
    const auto& dynamic = std::get<ast::ComparisonDict::Dynamic>(c.ext.dictionary->dict).instance;
    return ast::to_string(std::get<ast::DynamicComparisonInstance::Scalar>(dynamic.instance).type);
}

TEST(ConstraintSupport, ScalarSidesStayOneComparison) {
    Namespace ns = declarations();
    ast::SourceSpan at = trees::span(2, 4);
    Constraint c = constraint(ns, ComparisonOp::Leq, trees::var("x"), trees::lit(5), at);
    auto s = constraint_support(c.body);
    const auto* simple = std::get_if<ScalarComparison>(&s.body);
    ASSERT_NE(simple, nullptr);
    EXPECT_EQ(simple->sense.inner, ConstraintSense::LessThanEq);
    EXPECT_EQ(simple->sense.source_span, at);
    EXPECT_EQ(ast::to_string(simple->left.expr()), "x");
    EXPECT_EQ(ast::to_string(simple->right.expr()), "5");

    // A family comes back as it is.
    Constraint f = constraint(ns, ComparisonOp::Geq, trees::var("A"), trees::var("x"));
    // The family is held by value because the result of constraint_support is a temporary that
    // ends with this statement.
    const ComparisonFamily family = std::get<ComparisonFamily>(constraint_support(f.body).body);
    auto again = constraint_support(ConstraintBody{family});
    EXPECT_EQ(ast::to_string(std::get<ComparisonFamily>(again.body).body), ast::to_string(family.body));
}

TEST(ConstraintSupport, CollectionSidesBecomeFamiliesOverTheirElements) {
    Namespace ns = declarations();
    using LD = ast::LamDict;
    struct Case {
        const char* name;
        ComparisonOp op;
        UExprBox left, right;
        const char* domain;
        const char* body;
        size_t lam_dict;  // index of the lambda dictionary's variant
        const char* subscript;
        const char* scalar = "float!";  // generated scalars are dynamic, static sides included
    };
    // A stream is its own domain and its element is compared directly, so nothing is subscripted.
    // Arrays run over indices() and dictionaries over keys(), with the collection subscripted by
    // the bound variables. When both sides are collections, one domain serves both and the same
    // index goes into each. The lambda variant is 0 for the stream, 1 for one array index, 2 for
    // two and 3 for dictionary keys.
    const Case cases[] = {
        {"stream on the left", ComparisonOp::Leq, trees::range_to(trees::var("N")), trees::lit(3), "range(N)",
         "lambda (x: natural!): x <= 3", 0, "none", "natural!"},
        {"vector and scalar", ComparisonOp::Geq, trees::var("A"), trees::var("x"), "A.indices()",
         "lambda (i: Tuple[natural]): A[i] >= x", 1,
         "Tensor into element, 1 of 1 single"},
        {"scalar and jagged matrix", ComparisonOp::Eql, trees::var("x"), trees::var("J"), "J.indices()",
         "lambda ((i, j): Tuple[natural, natural]): x == J[i, j]", 2,
         "Jagged into element, 2 of 2 single"},
        {"two vectors", ComparisonOp::Leq, trees::var("A"), trees::var("A"), "A.indices()",
         "lambda (i: Tuple[natural]): A[i] <= A[i]", 1,
         "Tensor into element, 1 of 1 single"},
        {"dictionary and scalar", ComparisonOp::Leq, trees::var("D"), trees::var("x"), "D.keys()",
         "lambda ((i, j): Tuple[N, N]): D[i, j] <= x", 3, "Dict"},
        {"two dictionaries", ComparisonOp::Geq, trees::var("D"), trees::var("D"), "D.keys()",
         "lambda ((i, j): Tuple[N, N]): D[i, j] >= D[i, j]", 3, "Dict"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ast::SourceSpan at = trees::span(9, 1);
        Constraint k = constraint(ns, c.op, c.left, c.right, at);
        // Taken before the rewriting and compared afterwards, to show that constraint_support
        // leaves its input unchanged.
        const std::string before = constraint_text(k);
        auto s = constraint_support(k.body);
        const auto* f = std::get_if<ComparisonFamily>(&s.body);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(ast::to_string(f->domain), c.domain);
        EXPECT_EQ(ast::to_string(f->body), c.body);
        // The lambda's type is an arrow whose codomain names both compared types, so the
        // annotation must agree with what compared_in reads from the dictionary.
        EXPECT_EQ(ast::to_string(typing::type_annotation(f->body->inner).get_if<TType::Arrow>()->codomain->inner),
                  std::string("Comparison[") + c.scalar + ", " + c.scalar + "]");
        EXPECT_EQ(lambda_of(*f).ext.dictionary->dict.index(), c.lam_dict);
        EXPECT_EQ(comparison_of(*f).op.inner, c.op);
        EXPECT_EQ(compared_in(comparison_of(*f)), c.scalar);
        EXPECT_EQ(subscript_mode(comparison_of(*f)), c.subscript);
        EXPECT_EQ(comparison_of(*f).op.source_span, at);
        EXPECT_EQ(constraint_text(k), before);
        // The same body gives the same form again.
        EXPECT_EQ(ast::to_string(std::get<ComparisonFamily>(constraint_support(k.body).body).body), c.body);
    }
    // Tuple keys bind one variable each, written into a tuple.
    Constraint d = constraint(ns, ComparisonOp::Leq, trees::var("D"), trees::var("x"));
    auto keyed = std::get<ComparisonFamily>(constraint_support(d.body).body);
    const auto& tuple = std::get<LD::Tuple>(lambda_of(keyed).ext.dictionary->dict);
    ASSERT_EQ(tuple.dicts.size(), 2u);
    EXPECT_EQ(std::get<LD::WriteTo>(tuple.dicts[1].dict).slot, 1u);
}

TEST(ConstraintSupport, NestedTupleKeysGiveNestedPatternsAndFlatSubscripts) {
    using LD = ast::LamDict;
    const TType n = trees::t_nat();
    TTypeBox pair = ast::type_box(TType(TType::Tuple{{ast::type_box(n), ast::type_box(n)}}));
    // The key is ((natural, natural), natural). The pattern keeps that nesting, ((i, j), k), while
    // the subscript is flattened to D[i, j, k].
    TTypeBox key = ast::type_box(TType(TType::Tuple{{pair, ast::type_box(n)}}));
    TType dict(TType::TotalDict{key, ast::type_box(typing::scalar_type(ast::Stage::Static, ScalarKind::Float))});
    // The shape is stated outright, since no namespace takes part in resolving this comparison.
    SimpleComparison c{ast::located(ConstraintSense::LessThanEq), trees::typed_var("D", dict), trees::typed_var("x", trees::t_dyn()),
                       ComparisonShape{ComparisonShape::TotalDictVsScalar{key, key, ScalarKind::Float}}};
    auto f = std::get<ComparisonFamily>(constraint_support(ConstraintBody{c}).body);
    EXPECT_EQ(ast::to_string(f.body),
              "lambda (((i, j), k): Tuple[Tuple[natural, natural], natural]): D[i, j, k] <= x");
    const auto& outer = std::get<LD::Tuple>(lambda_of(f).ext.dictionary->dict).dicts;
    ASSERT_EQ(outer.size(), 2u);
    const auto& inner = std::get<LD::Tuple>(outer[0].dict).dicts;
    ASSERT_EQ(inner.size(), 2u);
    // Slots are counted across the nesting and do not restart in the inner tuple: j writes slot 1
    // and k, one level up, slot 2.
    EXPECT_EQ(std::get<LD::WriteTo>(inner[1].dict).slot, 1u);
    EXPECT_EQ(std::get<LD::WriteTo>(outer[1].dict).slot, 2u);
}

TEST(ConstraintSupport, StreamOnTheRightIsTheRightOperand) {
    Namespace ns = declarations();
    Constraint c = constraint(ns, ComparisonOp::Geq, trees::var("x"), trees::range_to(trees::var("N")));
    auto f = std::get<ComparisonFamily>(constraint_support(c.body).body);
    const auto& cmp = comparison_of(f);
    // The range must stay on the right as the bound variable, with x free on the left. Exchanging
    // the sides without turning the sense round would change x >= n into n >= x.
    EXPECT_NE(cmp.rhs->inner.get_if<TExpr::BVar>(), nullptr);
    EXPECT_NE(cmp.lhs->inner.get_if<TExpr::FVar>(), nullptr);
}

TEST(ConstraintSupport, IndexNamesCycleWhileOffsetsGrow) {
    Namespace ns = declarations();
    PlaceholderDType dtype{PlaceholderDType::Scalar{ScalarKind::Float}};
    PlaceholderRepr seven{PlaceholderRepr::Array{ast::located(uint64_t{7}), std::nullopt, false}};
    ASSERT_TRUE(ns.add_placeholder(ast::located(Placeholder{Symbol("G"), seven, dtype, {}, {}})).ok());
    Constraint c = constraint(ns, ComparisonOp::Leq, trees::var("G"), trees::lit(1));
    auto f = std::get<ComparisonFamily>(constraint_support(c.body).body);
    const auto& members = lambda_of(f).pattern.inner.get_if<ast::Pattern<ast::TypedPhase>::Tuple>()->patterns;
    ASSERT_EQ(members.size(), 7u);
    // Six letters are in use, so the seventh axis is named i again. Names are hints; var_offset,
    // running from 0 to 6, is what tells the variables apart.
    const char* names[] = {"i", "j", "k", "l", "m", "n", "i"};
    for (uint64_t j = 0; j < 7; ++j) {
        const auto* v = members[j]->inner.get_if<ast::Pattern<ast::TypedPhase>::BVar>();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->var_offset, j);
        EXPECT_EQ(v->name_hint->inner.name, Symbol(names[j]));
    }
}

}  // namespace
}  // namespace tovelin::model::scalar_constraints_test
