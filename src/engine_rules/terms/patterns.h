// engine_rules/terms/patterns.h - the building blocks of the rules written in code.
//
// The rule sets of the analyses (simplification, typing and facts, constraint
// detection, the model analysis) are assembled from rule-language expressions
// that stand for patterns over expression and type terms. Each node-shape
// function here builds the same call that the term encoder writes for that node
// (engine_rules/terms/expr_codec.h: same constructor, same argument order),
// with some arguments replaced by pattern variables or sub-patterns. The rule
// builders of every rule set take their shapes from this header and add the
// ones they need to it.
//
// A number placed where an expression goes becomes the expression term
// (Scalar x). NaN is a broken rule definition and stops the building of the
// rule set ("float literal in a rule must not be NaN"); infinities are values.
//
// Every function returns a new expression; expression and vector operands are
// taken over.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/symbol.h"
#include "engine_rules/terms/expr_codec.h"
#include "engine_rules/terms/tv_expr.h"
#include "zarnic/frontend/expr.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::engine {

// ---------------------------------------------------------------------------
// Operands.

//! The pattern variable named by the symbol's text.
zarnic::Expr char_var(Symbol name);

//! (Scalar n), the integer converted to the nearest double.
zarnic::Expr scalar_int_pattern(int64_t n);
//! (Scalar x).
zarnic::Expr scalar_float_pattern(double x);

//! The expression as it stands, or the terms as an "Exprs" list.
template <typename X>
zarnic::Expr exprs_term_from_vec(ExprOr<std::vector<TVExprBox<X>>> items);
//! The expression as it stands, or the conditions as a "Conditions" list.
template <typename X>
zarnic::Expr conditions_to_expr(ExprOr<std::vector<Condition<X>>> conditions);

// ---------------------------------------------------------------------------
// Node shapes.

//! (Bin lhs op rhs).
zarnic::Expr bin_pattern(MathBinOp op, zarnic::Expr lhs, zarnic::Expr rhs);
//! (Bin e op (Scalar x)).
zarnic::Expr bin_pattern_lit_rhs(MathBinOp op, zarnic::Expr e, double x);
//! (Bin (Scalar x) op e).
zarnic::Expr bin_pattern_lit_lhs(MathBinOp op, zarnic::Expr e, double x);
//! (Bin (Scalar n) op e).
zarnic::Expr bin_pattern_int_lhs(MathBinOp op, int64_t n, zarnic::Expr e);

//! (Bin a (BPow) (Scalar n)), a the pattern variable of `a`.
zarnic::Expr pow_pattern_var_int(Symbol a, int64_t n);
//! (Bin (Scalar x) (BPow) a).
zarnic::Expr pow_pattern_lit_var(Symbol a, double x);
//! (Bin (Scalar n) (BPow) a).
zarnic::Expr pow_pattern_int_var(int64_t n, Symbol a);

//! (ScalarTy kind stage).
zarnic::Expr scalar_ty_pattern(ExprOr<ast::ScalarKind> kind, ast::Stage stage);
//! (ArrayLikeTy el shape false), el the pattern variable of `element`.
template <typename X>
zarnic::Expr array_like_ty_pattern(Symbol element, ExprOr<std::vector<ArrayDim<X>>> shape);

//! (Bool v).
zarnic::Expr bool_pattern(ExprOr<bool> value);

//! (Call p args), args the "Exprs" list of copies of `args` in order.
zarnic::Expr exprs_term(MathPrimOp p, std::span<const zarnic::Expr> args);

//! (Fold op c (Scalar x) e), c and e the pattern variables of `conditions` and `ext`.
zarnic::Expr fold_pattern_lit_body(ast::OverloadedFoldOp op, Symbol conditions, Symbol ext, double x);
//! (Fold op conditions b e), b and e the pattern variables of `body` and `ext`.
template <typename X>
zarnic::Expr fold_pattern_vars(ExprOr<ast::OverloadedFoldOp> op, ExprOr<std::vector<Condition<X>>> conditions,
                               Symbol body, Symbol ext);

//! (Subscript base subscripts (MkNoExt)); subscripts given as expressions
//! become an "Exprs" list.
zarnic::Expr subscript_pattern(zarnic::Expr base, ExprOr<std::vector<zarnic::Expr>> subscripts);
//! (Tuple items); items given as expressions become an "Exprs" list.
zarnic::Expr tuple_pattern(ExprOr<std::vector<zarnic::Expr>> items);

// ---------------------------------------------------------------------------
// Lengths of axes.

//! The term (Call LenAt e k): the length of axis k of e.
template <typename X>
TVExpr<X> len_at_term(const TVExprBox<X>& e, uint64_t k);
//! len_at_term(e, k) for k from `start` up to `end` (exclusive), in order;
//! none when `end` is not above `start`.
template <typename X>
std::vector<TVExpr<X>> len_at_terms(const TVExprBox<X>& e, uint64_t start, uint64_t end);
//! Per symbol s_j, in order: the fact (belong_to s_j L_j), s_j as a pattern
//! variable and L_j the encoded length of axis j of e: each index ranges over
//! its axis.
template <typename X>
std::vector<zarnic::Fact> index_membership_facts(const TVExprBox<X>& e, std::span<const Symbol> indices);

#define TOVELIN_PATTERNS_EXTERN(X)                                                                               \
    extern template zarnic::Expr exprs_term_from_vec<X>(ExprOr<std::vector<TVExprBox<X>>>);                      \
    extern template zarnic::Expr conditions_to_expr<X>(ExprOr<std::vector<Condition<X>>>);                       \
    extern template zarnic::Expr array_like_ty_pattern<X>(Symbol, ExprOr<std::vector<ArrayDim<X>>>);             \
    extern template zarnic::Expr fold_pattern_vars<X>(ExprOr<ast::OverloadedFoldOp>,                             \
                                                      ExprOr<std::vector<Condition<X>>>, Symbol, Symbol);        \
    extern template TVExpr<X> len_at_term<X>(const TVExprBox<X>&, uint64_t);                                     \
    extern template std::vector<TVExpr<X>> len_at_terms<X>(const TVExprBox<X>&, uint64_t, uint64_t);            \
    extern template std::vector<zarnic::Fact> index_membership_facts<X>(const TVExprBox<X>&,                     \
                                                                         std::span<const Symbol>);
TOVELIN_PATTERNS_EXTERN(PlainExt)
TOVELIN_PATTERNS_EXTERN(ConstraintDetection)

}  // namespace tovelin::engine
