/*
 * Builds constraints from untyped comparisons against a small namespace and checks what is kept,
 * what is refused and in which order the checks win. `declarations` supplies the names,
 * `comparison` wraps an operator with its two sides, and the results go through `make_constraint`
 * for one comparison or `make_constraint_family` for a lambda over a domain. The last test skips
 * typing and hands overload instances straight to `comparison_shape`, which classifies the two
 * sides. Refusals are compared by error code, so the expected codes also fix the precedence
 * between checks.
 */
#include "model/problem/constraint_builder.h"

#include <gtest/gtest.h>

#include "support/tree_builders.h"
#include "typing/infer.h"
#include "typing/typed_node.h"
#include "ast/print.h"
#include "model/problem/namespace.h"

namespace tovelin::model::constraint_builder_test {
namespace {

using ast::ComparisonOp;
using ast::ScalarKind;
using ast::Stage;
using Dyn = typing::overload::DynamicComparisonInstance;

//! N: natural, A: a float vector, J: a jagged float matrix, S: a string,
//! x: a continuous variable.
Namespace declarations() {
    Namespace ns;
    // Declares one placeholder. The dimension count and the jagged flag are given separately, and
    // the shape stays `std::nullopt`, so an array such as `A` is known only by its number of
    // dimensions.
    auto add = [&](const char* n, uint64_t ndim, bool jagged, ScalarKind k) {
        PlaceholderRepr repr{PlaceholderRepr::Array{ast::located(ndim), std::nullopt, jagged}};
        PlaceholderDType dtype{PlaceholderDType::Scalar{k}};
        // `EXPECT_TRUE` rather than `ASSERT_TRUE`, because GoogleTest's fatal assertions need a
        // function returning void and `declarations` returns a namespace.
        EXPECT_TRUE(ns.add_placeholder(ast::located(Placeholder{Symbol(n), repr, dtype, {}, {}})).ok());
    };
    add("N", 0, false, ScalarKind::Natural);
    add("A", 1, false, ScalarKind::Float);
    add("J", 2, true, ScalarKind::Float);
    // The array representation is left empty, with no dimensions, so `x` types as a scalar in the
    // comparisons below.
    DecisionVariable x{Symbol("x"), DecisionVarRepr{DecisionVarRepr::Array{}}, DecisionVarKind::Continuous,
                       {}, {}, {}, {}};
    EXPECT_TRUE(ns.add_decision_variable(ast::located(std::move(x))).ok());
    return ns;
}

// The span belongs to the operator, not to the whole comparison or its sides. That lets a test
// tell whether the constraint's sense took its location from the operator.
ast::Comparison<ast::UntypedPhase> comparison(ComparisonOp op, UExprBox l, UExprBox r, ast::SourceSpan at = {}) {
    return ast::Comparison<ast::UntypedPhase>{ast::located(op, at), std::move(l), std::move(r), {}};
}

// Traces `x <= 5`: the sense becomes `LessThanEq` at the operator's span, the literal stays typed
// as natural, and the shape records one scalar kind for both sides.
TEST(MakeConstraint, TypesTheSidesAndKeepsTheSenseAtTheOperator) {
    Namespace ns = declarations();
    ast::SourceSpan at = trees::span(3, 8);
    auto c = make_constraint(ns, comparison(ComparisonOp::Leq, trees::var("x"), trees::lit(5), at), "cap", "at most five");
    ASSERT_TRUE(c.ok()) << c.error().error().message();
    EXPECT_EQ(c->name, "cap");
    EXPECT_EQ(c->description, "at most five");
    ASSERT_NE(c->simple(), nullptr);
    EXPECT_EQ(c->simple()->sense.inner, ast::ConstraintSense::LessThanEq);
    EXPECT_EQ(c->simple()->sense.source_span, at);
    EXPECT_EQ(ast::to_string(c->simple()->left), "x");
    EXPECT_EQ(ast::to_string(typing::type_annotation(c->simple()->right->inner)), "natural");
    const auto* scalar = std::get_if<ComparisonShape::Scalar>(&c->simple()->shape.shape);
    ASSERT_NE(scalar, nullptr);
    // The sides are a float variable and a natural literal; the comparison as a whole is recorded
    // at the wider kind, `Float`.
    EXPECT_EQ(scalar->scalar, ScalarKind::Float);

    // Arrays against scalars, a jagged one included, keep their spec.
    auto v = make_constraint(ns, comparison(ComparisonOp::Geq, trees::var("A"), trees::var("x")), "lower", std::nullopt);
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE(std::holds_alternative<ComparisonShape::TensorLikeVsScalar>(v->simple()->shape.shape));
    // Operand order picks the alternative: `A >= x` above is `TensorLikeVsScalar`, while `x == J`
    // is `ScalarVsTensorLike`. The sides are not swapped into a common form.
    auto j = make_constraint(ns, comparison(ComparisonOp::Eql, trees::var("x"), trees::var("J")), "eq", std::nullopt);
    ASSERT_TRUE(j.ok());
    const auto* jagged = std::get_if<ComparisonShape::ScalarVsTensorLike>(&j->simple()->shape.shape);
    ASSERT_NE(jagged, nullptr);
    EXPECT_TRUE(std::holds_alternative<ast::JaggedSpec<ast::TypedPhase>>(jagged->spec.spec));
}

TEST(MakeConstraint, Refusals) {
    Namespace ns = declarations();
    struct Case {
        const char* name;
        ast::Comparison<ast::UntypedPhase> comparison;
        const char* code;
        const char* message;
    };
    // The third row is wrong twice: `>` alone would give E-TE0504, as `<` does in the row above,
    // and two jagged arrays give E-MD0004. Getting E-MD0004 shows that the shape is settled before
    // the sense is checked.
    const Case cases[] = {
        {"not equal", comparison(ComparisonOp::Neq, trees::var("x"), trees::lit(1)), "E-TE0504",
         "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `!=`"},
        {"strictly less", comparison(ComparisonOp::Lt, trees::var("x"), trees::lit(1)), "E-TE0504", nullptr},
        {"two jagged arrays, with a sense that is also refused", comparison(ComparisonOp::Gt, trees::var("J"), trees::var("J")),
         "E-MD0004", nullptr},
        {"unknown name", comparison(ComparisonOp::Leq, trees::var("x"), trees::var("nowhere")), "E-TE0005", nullptr},
        {"string side", comparison(ComparisonOp::Leq, trees::var("x"), trees::slit("a")), "E-TE0015", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = make_constraint(ns, c.comparison, "c", std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().error().code().text(), c.code) << r.error().error().message();
        // A null `message` means that only the code is compared for that row.
        if (c.message) {
            EXPECT_EQ(r.error().error().message(), c.message);
        }
    }
    // A type error keeps the checker's frames.
    auto typed = make_constraint(ns, comparison(ComparisonOp::Leq, trees::var("x"), trees::slit("a")), "c", std::nullopt);
    EXPECT_FALSE(typed.error().call_stack().empty());
}

TEST(MakeConstraintFamily, OverADomainOfSubscripts) {
    Namespace ns = declarations();
    // `bvar(0)` refers to the parameter of the innermost enclosing lambda by index; the `"i"`
    // given to `lam` is what the printed body shows, as in `A[i] <= x`.
    auto body = trees::lam("i", trees::cmp(ComparisonOp::Leq, trees::sub(trees::var("A"), {trees::bvar(0)}), trees::var("x")));
    auto c = make_constraint_family(ns, "rows", trees::range_to(trees::var("N")), body, "per row");
    ASSERT_TRUE(c.ok()) << c.error().error().message();
    EXPECT_EQ(c->name, "rows");
    EXPECT_EQ(c->description, "per row");
    ASSERT_NE(c->family(), nullptr);
    EXPECT_EQ(ast::to_string(c->family()->domain), "range(N)");
    EXPECT_EQ(ast::to_string(c->family()->body), "lambda i: A[i] <= x");

    // The body is `x > i`, so the rule on the operator holds inside a family too, with the same
    // code as for a single comparison.
    auto strict = make_constraint_family(ns, "rows", trees::range_to(trees::var("N")),
                                         trees::lam("i", trees::cmp(ComparisonOp::Gt, trees::var("x"), trees::bvar(0))), std::nullopt);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().error().code().text(), "E-TE0504");
    // The domain here is the decision variable `x`, which is refused as something to iterate over.
    // The body is the one accepted above, so the failure comes from the domain.
    auto dynamic = make_constraint_family(ns, "rows", trees::var("x"), body, std::nullopt);
    ASSERT_FALSE(dynamic.ok());
}

TEST(ComparisonShape, OnlyScalarElementsCanBeConstrained) {
    const TType dyn = typing::scalar_type(Stage::Dynamic, ScalarKind::Float);
    // Wraps an element type as the innermost scalar comparison, the point where `comparison_shape`
    // finds the kind.
    auto leaf = [](TType t) { return Dyn::Box(Dyn{Dyn::Scalar{std::move(t)}}); };
    // The two specs have the same element type and empty leading fields, so only jaggedness can
    // explain why a jagged pair is refused and a tensor pair accepted.
    ast::TensorLikeSpec jagged{ast::JaggedSpec<ast::TypedPhase>{{}, ast::type_box(dyn)}};
    ast::TensorLikeSpec tensor{ast::TensorSpec<ast::TypedPhase>{{}, ast::type_box(dyn)}};
    struct Case {
        const char* name;
        Dyn dict;
        const char* code;  // nullptr when accepted
    };
    // In the "nested before jagged" row both faults are present, a jagged pair and a stream inside
    // it, and E-MD0003 wins: the element is examined before the pair of specs. A boolean element
    // fails as a non-scalar operand, with E-TE0507.
    const Case cases[] = {
        {"range element", Dyn{Dyn::StreamVsScalar{leaf(TType(TType::RangeNat{trees::typed_int(3)}))}}, nullptr},
        {"category label", Dyn{Dyn::CategoryLabel{ComparisonOp::Eql, Symbol("colors")}}, "E-TE0506"},
        {"nested", Dyn{Dyn::ScalarVsStream{Dyn::Box(Dyn{Dyn::ScalarVsStream{leaf(dyn)}})}}, "E-MD0003"},
        {"two jagged arrays", Dyn{Dyn::TensorLikeVsTensorLike{{jagged, leaf(dyn)}}}, "E-MD0004"},
        {"two tensors", Dyn{Dyn::TensorLikeVsTensorLike{{tensor, leaf(dyn)}}}, nullptr},
        {"nested before jagged", Dyn{Dyn::TensorLikeVsTensorLike{{jagged, Dyn::Box(Dyn{Dyn::ScalarVsStream{leaf(dyn)}})}}},
         "E-MD0003"},
        {"boolean element", Dyn{Dyn::ScalarVsStream{leaf(TType(TType::Bool{}))}}, "E-TE0507"},
    };
    // Picks the range row by position, so it has to stay first in the table. Its element is a
    // range bounded by 3, which is reduced to the kind `Natural`.
    auto range = comparison_shape(cases[0].dict);
    ASSERT_TRUE(range.ok());
    EXPECT_EQ(std::get<ComparisonShape::StreamVsScalar>(range->shape).scalar, ScalarKind::Natural);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = comparison_shape(c.dict);
        if (!c.code) {
            EXPECT_TRUE(r.ok());
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code().text(), c.code);
    }
}

}  // namespace
}  // namespace tovelin::model::constraint_builder_test
