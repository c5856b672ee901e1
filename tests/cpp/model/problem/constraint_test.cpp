/*
 * Checks how a built constraint reports its sides, sense and text, using typed trees made by hand
 * instead of the builder. A simple comparison stores its sides and sense directly, while a family
 * stores a domain and a lambda, from which `left`, `right` and `sense` are derived on request.
 * Because that derivation happens late, a malformed family can be constructed and fails only when
 * it is asked for a part.
 */
#include "model/problem/constraint.h"

#include <gtest/gtest.h>

#include "ast/print.h"
#include "common/internal_error.h"
#include "model/problem/constraint_nodes.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::constraint_test {
namespace {

using namespace ::tovelin::trees;
using ast::ComparisonOp;

TType stream_of(TType t) { return TType(TType::Stream{ast::type_box(std::move(t))}); }

// Builds `i + x <= b` for each natural `i` of the stream `S`, with the operator replaceable. Only
// the operator has a real span here, and the description holds quotes so that the text output has
// something to escape.
Constraint family_leq(const char* name, ComparisonOp op = ComparisonOp::Leq) {
    ast::SourceSpan op_span = ast::SourceSpan::real({"m.py", {5, 12}, {5, 14}});
    auto body = typed_lambda(1, t_nat(), typed_compare(op, typed_add(typed_bvar(0, t_nat()), typed_var("x", t_dyn()), t_dyn()), typed_var("b", t_nat()), op_span));
    return Constraint{name, ComparisonFamily{typed_var("S", stream_of(t_nat())), body}, "all \"i\""};
}

TEST(Constraint, SimpleSidesSenseAndText) {
    ast::SourceSpan xs = ast::SourceSpan::real({"m.py", {1, 0}, {1, 1}});
    Constraint c{"c1", SimpleComparison{ast::located(ConstraintSense::LessThanEq), typed_var("x", t_dyn(), xs), typed_int(5),
                                        {ComparisonShape::Scalar{}}},
                 {}};
    EXPECT_EQ(c.left()->source_span, xs);
    // Two separate calls to `left` must give equal nodes.
    EXPECT_EQ(c.left()->inner, c.left()->inner);
    EXPECT_EQ(c.sense().inner, ConstraintSense::LessThanEq);
    EXPECT_TRUE(c.children().empty());
    // With no description given, the text has no description field at all.
    EXPECT_EQ(constraint_text(c), "Constraint(name=\"c1\", sense=LESS_THAN_EQUAL, left=x, right=5)");

    ast::SourceSpan at = ast::SourceSpan::real({"m.py", {2, 2}, {2, 4}});
    // Goes the other way, from a stored sense back to a comparison operator. The rebuilt
    // expression takes the span of the sense, since that is where the operator stood.
    for (auto [sense, op] : {std::pair{ConstraintSense::Equal, ComparisonOp::Eql},
                             std::pair{ConstraintSense::LessThanEq, ComparisonOp::Leq},
                             std::pair{ConstraintSense::GreaterThanEq, ComparisonOp::Geq}}) {
        SimpleComparison s{ast::located(sense, at), typed_var("x", t_dyn()), typed_int(5), {ComparisonShape::Scalar{}}};
        TExprBox e = constraint_expression(s);
        const auto* node = e->inner.get_if<TExpr::OverloadedComparison>();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->comparison.op.inner, op);
        EXPECT_EQ(e->source_span, at);
        // The comparison type keeps both operand types as they are, `float!` and `natural`,
        // without widening one to the other.
        EXPECT_EQ(ast::to_string(typing::type_annotation(e->inner)), ast::to_string(TType(TType::Comparison{
                                                            ast::type_box(t_dyn()), ast::type_box(t_nat())})));
    }
}

// Each side of a family is a lambda of its own: for `i + x >= b` the left is a function from
// `natural` to `float!`, and the right one from `natural` to `natural`, even though `b` does not
// use the element.
TEST(Constraint, FamilySidesAreFunctionsOfTheElement) {
    Constraint c = family_leq("c2", ComparisonOp::Geq);
    TExprBox left = c.left();
    const auto* lam = left->inner.get_if<TExpr::Lam>();
    ASSERT_NE(lam, nullptr);
    const auto* arrow = lam->ext.type_->get_if<TType::Arrow>();
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(ast::to_string(arrow->domain->inner), "natural");
    EXPECT_EQ(ast::to_string(arrow->codomain->inner), "float!");
    TExprBox right = c.right();
    const auto* right_arrow = right->inner.get_if<TExpr::Lam>()->ext.type_->get_if<TType::Arrow>();
    EXPECT_EQ(ast::to_string(right_arrow->codomain->inner), "natural");
    // The side reuses the parameter pattern of the family's body, so references to the parameter
    // inside the side still resolve.
    EXPECT_EQ(lam->pattern, family_comparison(c.family()->body).lambda->pattern);

    auto sense = c.sense();
    EXPECT_EQ(sense.inner, ConstraintSense::GreaterThanEq);
    EXPECT_EQ(sense.source_span, ast::SourceSpan::real({"m.py", {5, 12}, {5, 14}}));
    EXPECT_EQ(c.subscript_count(), 1u);

    std::string text = constraint_text(c);
    // `rfind` with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("Constraint(name=\"c2\", ", 0), 0u);
    EXPECT_NE(text.find(", domain=S, description=\"all \\\"i\\\"\")"), std::string::npos);
}

TEST(Constraint, BrokenFamiliesAreInternalErrors) {
    // `<` has no matching constraint sense. Construction succeeds, and the error appears when
    // `sense` reads the operator.
    Constraint lt = family_leq("c3", ComparisonOp::Lt);
    EXPECT_THROW((void)lt.sense(), InternalError);
    // The body is a plain variable of type `natural` instead of a function, so there is no arrow
    // type to split into sides.
    Constraint not_lambda{"c4", ComparisonFamily{typed_var("S", stream_of(t_nat())), typed_var("f", t_nat())}, {}};
    try {
        (void)not_lambda.left();
        // Reached only if `left` returns instead of throwing.
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "internal error: entered unreachable code: FunctionExpression must have type Arrow");
    }
}

}  // namespace
}  // namespace tovelin::model::constraint_test
