// Typed model expressions and types as plain engine terms: one row per node
// kind, bound variables named through the environment (dangling ones
// included), types recorded and joined per term, type terms per variant, and
// a chain of 10^5 sums converted without exhausting the stack.
#include "engine_rules/conversion/to_term.h"

#include <gtest/gtest.h>

#include "ast/print.h"
#include "support/term_text.h"
#include "support/tree_builders.h"

namespace tovelin::engine::to_term_test {
namespace {

using namespace trees;
using test::term_text;

NamingEnv seeded() { return NamingEnv::with_generator(Xoshiro256({0x1234567, 0x89abcdef, 0xdeadbeef, 0x42})); }

std::string convert(const TExprBox& e, TypeTable<PlainExt>* table = nullptr) {
    return term_text(*expression_to_tv_expr<ast::TypedPhase, PlainExt>(e->inner, seeded(), table));
}
std::string convert_type(const TType& t) { return term_text(type_to_tv_type<ast::TypedPhase, PlainExt>(t, seeded())); }

TExprBox node(TExpr e) { return ast::box(std::move(e)); }
TExprBox x() { return typed_var("x", t_nat()); }
TExprBox y() { return typed_var("y", t_nat()); }

TEST(ExpressionToTerm, NodeKinds) {
    using ast::BinaryNumericOp;
    const std::vector<std::pair<TExprBox, std::string>> cases = {
        {typed_int(3), "(Scalar (f64_with_fin_f64_ops 3.0))"},
        {typed_float(2.5), "(Scalar (f64_with_fin_f64_ops 2.5))"},
        {typed_str("s"), "(Str \"s\")"},
        {x(), "(FVar \"x\")"},
        {typed_binop(BinaryNumericOp::Min, x(), y()), "(Bin (FVar \"x\") (BMin) (FVar \"y\"))"},
        {typed_binop(BinaryNumericOp::Max, x(), y()), "(Bin (FVar \"x\") (BMax) (FVar \"y\"))"},
        {typed_compare(ast::ComparisonOp::Leq, x(), y()), "(Bin (FVar \"x\") (BLeq) (FVar \"y\"))"},
        {typed_unop(ast::UnaryNumericOp::Floor, x()), "(Call (PFloor) (ConsExprs (FVar \"x\") (NilExprs)))"},
        {typed_label_set("Color"), "(Call (PIterCategoryLabels) (ConsExprs (Str \"Color\") (NilExprs)))"},
        {node(TExpr::Tuple{{x(), y()}, with_type(t_tuple({t_nat(), t_nat()}))}), "(Tuple (ConsExprs (FVar \"x\") (ConsExprs (FVar \"y\") (NilExprs))))"},
        // A bound variable that no binder covers: named by its offset, suffix and nonce 0.
        {node(TExpr::BVar{ast::BoundVar{4, 3}, with_type(t_nat())}), "(Var (MkVar \"__dangling_bvar_3\" 0 0))"},
    };
    for (const auto& [e, expected] : cases) EXPECT_EQ(convert(e), expected);
}

TEST(ExpressionToTerm, LambdasNameTheirVariables) {
    // λx. λx. (inner x) + (outer x): suffixes 0 and 1, the outer one reached at binder index 1.
    TExprBox inner_body = typed_add(typed_bvar(0, t_nat()),
                                    node(TExpr::BVar{ast::BoundVar{1, 0}, with_type(t_nat())}), t_nat());
    TExprBox e = typed_lambda(1, t_nat(), typed_lambda(1, t_nat(), inner_body));
    EXPECT_EQ(convert(e), "(Lam (Var (MkVar \"x\" 0 #1)) (Lam (Var (MkVar \"x\" 1 #2)) (Bin (Var (MkVar \"x\" 1 #2)) (BAdd) (Var (MkVar \"x\" 0 #1))) (OptionalType_none)) (OptionalType_none))");
    // Two sibling lambdas: equal suffixes, distinct nonces.
    TExprBox siblings = node(TExpr::Tuple{{typed_lambda(1, t_nat(), typed_bvar(0, t_nat())),
                                           typed_lambda(1, t_nat(), typed_bvar(0, t_nat()))},
                                          with_type(t_nat())});
    EXPECT_EQ(convert(siblings), "(Tuple (ConsExprs (Lam (Var (MkVar \"x\" 0 #1)) (Var (MkVar \"x\" 0 #1)) (OptionalType_none)) (ConsExprs (Lam (Var (MkVar \"x\" 0 #2)) (Var (MkVar \"x\" 0 #2)) (OptionalType_none)) (NilExprs))))");
}

TEST(ExpressionToTerm, RecordsOneJoinedTypePerTerm) {
    TypeTable<PlainExt> table;
    TExprBox e = typed_add(typed_var("v", t_nat()), typed_var("v", t_int()), t_int());
    convert(e, &table);
    ASSERT_EQ(table.size(), 2u);
    auto it = table.entries().begin();
    EXPECT_EQ(term_text(*it->first), "(FVar \"v\")");
    EXPECT_EQ(ast::to_string(it->second.type), "int");
    EXPECT_EQ(term_text(it->second.type_term), "(ScalarTy (Integer) (Static))");
    std::vector<zarnic::Action> facts = collect_typing_facts(table);
    EXPECT_EQ(facts.size(), 2u);
}

TEST(TypeToTerm, Variants) {
    const std::vector<std::pair<TType, std::string>> cases = {
        {t_tuple({}), "(TupleTy (MkTypes (vec-empty)))"},
        {t_tensor_dims({}, t_nat()), "(ArrayLikeTy (ScalarTy (Natural) (Static)) (MkArrayDims (vec-empty)) false)"},
        {t_tensor_dims({open_dim(), given(t_range(typed_int(3)))}, t_nat()), "(ArrayLikeTy (ScalarTy (Natural) (Static)) (MkArrayDims (vec-of (InferredFromData) (Fixed (RangeNatTy (Scalar (f64_with_fin_f64_ops 3.0)))))) false)"},
        {t_jagged_dims({open_dim(), given(t_range(typed_int(3)))}, t_nat()), "(ArrayLikeTy (ScalarTy (Natural) (Static)) (MkArrayDims (vec-of (InferredFromData) (AtMost (RangeNatTy (Scalar (f64_with_fin_f64_ops 3.0)))))) true)"},
        {t_partial(t_string(), t_float()), "(PartialDictTy (ScalarTy (Float) (Static)) (StringTy))"},
        {t_total(t_string(), t_float()), "(TotalDictTy (ScalarTy (Float) (Static)) (StringTy))"},
        {t_literal({"b", "a"}), "(LiteralStringTy (MkStrs (vec-of \"b\" \"a\")))"},
        {t_literal({}), "(LiteralStringTy (MkStrs (vec-empty)))"},
        {t_dyn(), "(ScalarTy (Float) (Dynamic))"},
        {t_arrow(t_nat(), t_bool()), "(ArrowTy (ScalarTy (Natural) (Static)) (BoolTy))"},
    };
    for (const auto& [t, expected] : cases) EXPECT_EQ(convert_type(t), expected);
}

TEST(ExpressionToTerm, DeepChainsConvert) {
    TExprBox e = x();
    const int depth = 100000;
    for (int k = 0; k < depth; ++k) e = typed_add(std::move(e), y(), t_nat());
    TVExprBox<PlainExt> t = expression_to_tv_expr<ast::TypedPhase, PlainExt>(e->inner, seeded());
    int seen = 0;
    const TVExpr<PlainExt>* at = &*t;
    while (const auto* b = at->get_if<TVExpr<PlainExt>::Bin>()) {
        at = &*b->lhs;
        ++seen;
    }
    EXPECT_EQ(seen, depth);
}

}  // namespace
}  // namespace tovelin::engine::to_term_test
