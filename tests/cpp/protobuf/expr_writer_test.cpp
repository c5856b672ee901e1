#include "protobuf/expr_writer.h"

#include <gtest/gtest.h>

#include "support/tree_builders.h"
#include "ast/erase.h"
#include "model/problem/checker_typing.h"
#include "model/problem/namespace.h"
#include "protobuf/expr_reader.h"
#include "message_builders.h"

namespace tovelin::protobuf::expr_writer_test {
namespace {

using namespace testing;

//! The untyped expression typed in a namespace where x and s are declared.
ast::ExprBox<ast::TypedPhase> typed(const UExprBox& e) {
    model::Namespace ns;
    using model::PlaceholderRepr;
    auto scalar = [](const char* n, ast::ScalarKind k, uint64_t ndim) {
        std::optional<std::vector<std::optional<TExprBox>>> shape;
        return model::Placeholder{Symbol(n), PlaceholderRepr{PlaceholderRepr::Array{ast::located(ndim), shape, false}},
                                  model::PlaceholderDType{model::PlaceholderDType::Scalar{k}}, {}, {}};
    };
    EXPECT_TRUE(ns.add_placeholder(ast::located(scalar("x", ast::ScalarKind::Float, 0))).ok());
    EXPECT_TRUE(ns.add_placeholder(ast::located(scalar("s", ast::ScalarKind::Float, 1))).ok());
    auto r = model::infer_in(ns, e);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().error().message());
    return *r;
}

ast::LaTeXMetadata latex(const char* text) {
    ast::LaTeXMetadata m;
    m.custom_latex = ast::LatexBox(ast::LatexNode{ast::LatexNode::Raw{text}});
    return m;
}

TEST(ExprWriter, NodeTables) {
    using ast::ComparisonOp;
    auto x = trees::var("x");
    auto x_styled = ast::box<ast::UntypedPhase>(UExpr::FVar{Symbol("x"), latex("\\chi")});
    // map(lambda i: i + x, s): the body comes before its pattern, and the
    // pattern's variable (offset only) is a node apart from the body's.
    auto mapped = ast::box<ast::UntypedPhase>(UExpr::Map{trees::lam(trees::pvar(0), trees::add(trees::bvar(0, 0), x)), trees::var("s"), {}});
    struct Case {
        const char* what;
        UExprBox expr;
        Expr expected;
        bool reads_back_equal = true;  //!< false where typing added a lambda type hint, which is not written
    };
    LatexMetadata chi{"\\chi", std::nullopt, {}};
    const Case cases[] = {
        {"x + x stores x once", trees::add(x, x), Expr{1, {fvar("x"), binary(1, 0, 0)}}},
        {"other LaTeX, other node", trees::add(x, x_styled),
         Expr{2, {fvar("x"), node<ExprKindIndex::FVar>(FVar{"x"}, chi), binary(1, 0, 1)}}},
        {"x < x", trees::cmp(ComparisonOp::Lt, x, x),
         Expr{1, {fvar("x"), node<ExprKindIndex::Comparison>(Comparison{3, 0, 0})}}},
        {"x >= x", trees::cmp(ComparisonOp::Geq, x, x),
         Expr{1, {fvar("x"), node<ExprKindIndex::Comparison>(Comparison{6, 0, 0})}}},
        {"lambda pattern after its body", mapped,
         Expr{6, {bvar(0, 0), fvar("x"), binary(1, 0, 1), bvar(std::nullopt, 0), lambda(2, 3), fvar("s"),
                  node<ExprKindIndex::ArrayApplication>(ArrayApplication{1, 4, 5})}},
         false},
    };
    for (const Case& c : cases) {
        auto e = expr_to_graph(typed(c.expr)->inner);
        ASSERT_TRUE(e.ok()) << c.what;
        EXPECT_EQ(*e, c.expected) << c.what;
        // Reading the table gives the untyped form back.
        NodeBudget budget(1000);
        auto back = decode_root_expr(*e, budget);
        ASSERT_TRUE(back.ok()) << c.what;
        if (c.reads_back_equal) {
            EXPECT_EQ((*back)->inner, ast::erase_types(typed(c.expr)->inner)) << c.what;
        }
        // Written again after typing, the table is the same.
        auto again = expr_to_graph(typed(*back)->inner);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(*again, *e) << c.what;
    }
}

TEST(ExprWriter, SignaturesHaveNoSerialisedForm) {
    // A signature inside a lambda body fails the whole write.
    auto sig = ast::box<ast::UntypedPhase>(UExpr::Sig{trees::var("x"), trees::u_scalar(ast::Stage::Static, ast::ScalarKind::Float), {}});
    auto e = typed(ast::box<ast::UntypedPhase>(UExpr::Map{trees::lam(trees::pvar(0), trees::add(trees::bvar(0, 0), sig)), trees::var("s"), {}}));
    auto r = expr_to_graph(e->inner);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code().text(), "E-PE0100");
    EXPECT_TRUE(r.error().is_internal());
    EXPECT_EQ(std::get<EncodeError::SerializationUnsupported>(r.error().error).construct, "Expression::Sig");
}

}  // namespace
}  // namespace tovelin::protobuf::expr_writer_test
