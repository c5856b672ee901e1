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
#include <string>
#include <vector>

#include "common/finite_float.h"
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
zarnic::Expr scalar_ty_pattern(ExprOr<ast::ScalarKind> kind, ExprOr<ast::Stage> stage);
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

//! (Fold op conditions body ext) and (TensorFold op operand axis ext), every
//! field a pattern of its own.
zarnic::Expr fold_node_pattern(zarnic::Expr op, zarnic::Expr conditions, zarnic::Expr body, zarnic::Expr ext);
zarnic::Expr tensor_fold_pattern(zarnic::Expr op, zarnic::Expr operand, zarnic::Expr axis, zarnic::Expr ext);

//! (Bin x op y), x and y the pattern variables of the two symbols.
zarnic::Expr bin_pattern_vars(MathBinOp op, Symbol x, Symbol y);
//! (Bin lhs op v).
zarnic::Expr bin_pattern_var_rhs(MathBinOp op, zarnic::Expr lhs, Symbol v);
//! (Bin v op rhs).
zarnic::Expr bin_pattern_var_lhs(MathBinOp op, Symbol v, zarnic::Expr rhs);
//! (Bin e (BAdd) v), (Bin v (BAdd) e), (Bin e (BSub) v), (Bin e (BMul) v),
//! (Bin v (BMul) e) and (Bin e (BDiv) v).
zarnic::Expr add_pattern_var_rhs(zarnic::Expr e, Symbol v);
zarnic::Expr add_pattern_var_lhs(Symbol v, zarnic::Expr e);
zarnic::Expr sub_pattern_var_rhs(zarnic::Expr e, Symbol v);
zarnic::Expr mul_pattern_var_rhs(zarnic::Expr e, Symbol v);
zarnic::Expr mul_pattern_var_lhs(Symbol v, zarnic::Expr e);
zarnic::Expr div_pattern_var_rhs(zarnic::Expr e, Symbol v);
//! (Bin v (BPow) (Scalar -1.0)).
zarnic::Expr reciprocal_var_pattern(Symbol v);
//! (Bin e (BXor) (Bool value)).
zarnic::Expr xor_bool_pattern(zarnic::Expr e, bool value);

//! (Call p (ConsExprs e (NilExprs))).
zarnic::Expr unary_call_pattern(MathPrimOp p, zarnic::Expr e);
//! (Call p (ConsExprs a (NilExprs))), a the pattern variable of `arg`.
zarnic::Expr prim_call_pattern(MathPrimOp p, Symbol arg);
//! unary_call_pattern and prim_call_pattern with the primitive fixed.
zarnic::Expr abs_pattern(zarnic::Expr e);
zarnic::Expr abs_var_pattern(Symbol v);
zarnic::Expr ceil_pattern(zarnic::Expr e);
zarnic::Expr ceil_var_pattern(Symbol v);
zarnic::Expr floor_pattern(zarnic::Expr e);
zarnic::Expr floor_var_pattern(Symbol v);
zarnic::Expr neg_pattern(zarnic::Expr e);
zarnic::Expr not_pattern(zarnic::Expr e);

//! (Scalar v), v the pattern variable of the payload.
zarnic::Expr scalar_var_pattern(Symbol v);
//! (Scalar n) of a value, or (Scalar e) of a payload pattern e.
zarnic::Expr scalar_pattern(ExprOr<F64WithFinF64Ops> payload);
//! (f64_with_fin_f64_ops e): the payload built from an f64 pattern.
zarnic::Expr payload_pattern(zarnic::Expr e);
//! (f64_with_fin_f64_ops x), x a float literal; no NaN check.
zarnic::Expr payload_literal_pattern(double x);

//! (Fold op c body x), c and x the pattern variables of the conditions and
//! the extension payload.
zarnic::Expr fold_body_pattern(ast::OverloadedFoldOp op, Symbol conditions, zarnic::Expr body, Symbol ext);

//! (ElementOfTy v), (RangeNatTy v) and (TotalDictTy k t).
zarnic::Expr element_of_ty_pattern(Symbol v);
zarnic::Expr range_nat_ty_pattern(Symbol v);
zarnic::Expr total_dict_ty_pattern(zarnic::Expr k, zarnic::Expr t);
//! (ElementOfTy e), e a sub-pattern.
zarnic::Expr element_of_ty_pattern(zarnic::Expr e);
//! (PartialDictTy element keys).
zarnic::Expr partial_dict_ty_pattern(zarnic::Expr element, zarnic::Expr keys);

//! (have e): the boolean expression e is known to hold.
zarnic::Expr have_pattern(zarnic::Expr e);

//! (Subscript base subscripts (MkNoExt)); subscripts given as expressions
//! become an "Exprs" list.
zarnic::Expr subscript_pattern(zarnic::Expr base, ExprOr<std::vector<zarnic::Expr>> subscripts);
//! (Tuple items); items given as expressions become an "Exprs" list.
zarnic::Expr tuple_pattern(ExprOr<std::vector<zarnic::Expr>> items);

// ---------------------------------------------------------------------------
// Shapes of the typing, fact, shape and bound rules, whose parts are pattern
// variables or sub-patterns.

//! (Fold op conds body ext), each field the pattern variable of its name.
zarnic::Expr fold_pattern(Symbol op, Symbol conditions, Symbol body, Symbol ext);

//! (Call p args), the argument list as it stands.
zarnic::Expr call_list_pattern(MathPrimOp p, zarnic::Expr args);
//! The "Exprs" list of the items in order: (ConsExprs e1 ... (NilExprs)).
zarnic::Expr exprs_list_pattern(std::vector<zarnic::Expr> items);
//! (ConsExprs head tail).
zarnic::Expr cons_exprs_pattern(zarnic::Expr head, zarnic::Expr tail);
//! (Var v): the expression term of a variable.
zarnic::Expr var_term_pattern(zarnic::Expr variable);

//! (ConsConditions head tail).
zarnic::Expr cons_conditions_pattern(zarnic::Expr head, zarnic::Expr tail);
//! (Let lhs rhs).
zarnic::Expr let_condition_pattern(zarnic::Expr lhs, zarnic::Expr rhs);
//! (BelongTo element set ext).
zarnic::Expr belong_to_condition_pattern(zarnic::Expr element, zarnic::Expr set, zarnic::Expr ext);
//! (SuchThat p).
zarnic::Expr such_that_condition_pattern(zarnic::Expr predicate);

//! (StreamTy el).
zarnic::Expr stream_ty_pattern(zarnic::Expr element);
//! (ArrayLikeTy el shape jagged).
zarnic::Expr array_like_ty_pattern(zarnic::Expr element, zarnic::Expr shape, ExprOr<bool> jagged);

//! (MkIdx j), j an `i64` expression.
zarnic::Expr idx_pattern(zarnic::Expr position);
//! (MkArrayDims dims), dims an engine vector of dimensions as it stands.
zarnic::Expr array_dims_vec_pattern(zarnic::Expr dims);
//! (Fixed t).
zarnic::Expr fixed_dim_pattern(zarnic::Expr extent);
//! (InferredFromData).
zarnic::Expr inferred_dim_pattern();
//! (MkArrayDims (vec-of (Fixed t1) ... (Fixed tn))), in the order of `extents`;
//! (MkArrayDims (vec-empty)) for none.
zarnic::Expr array_dims_pattern(std::vector<zarnic::Expr> extents);

// ---------------------------------------------------------------------------
// Shapes of the detection rules: variable sets (the "Vars{}" constructors of
// `Variables`, engine_rules/detection/hint_types.h), global variables,
// subscripts, folds and scalar types.

//! (VarsVar v subs), both pattern variables.
zarnic::Expr vars_var_pattern(Symbol v, Symbol subs);
//! (VarsVar v L), L the "Exprs" list of `subs` ((NilExprs) when empty).
zarnic::Expr vars_var_exprs_pattern(Symbol v, std::vector<zarnic::Expr> subs);
//! (VarsUnion l r).
zarnic::Expr vars_union_pattern(Symbol l, Symbol r);
//! (VarsFamily cs body).
zarnic::Expr vars_family_pattern(Symbol conditions, Symbol body);
//! (VarsFamily CL body), CL the "Conditions" list of `conditions`
//! ((NilConditions) when empty), `body` a variable-set pattern.
zarnic::Expr vars_family_conditions_pattern(std::vector<Condition<ConstraintDetection>> conditions,
                                            zarnic::Expr body);
//! (VarsStream x).
zarnic::Expr vars_stream_pattern(Symbol x);
//! (FVar v).
zarnic::Expr fvar_pattern(Symbol v);
//! (Subscript base subs (MkNoExt)), subs one pattern variable bound to the
//! whole "Exprs" list, so any number of indices matches.
zarnic::Expr subscript_pattern_var(zarnic::Expr base, Symbol subs);
//! (Fold op conditions body ext), the conditions as given.
zarnic::Expr fold_pattern_with_conditions(ast::OverloadedFoldOp op, zarnic::Expr conditions, Symbol body, Symbol ext);
//! (ScalarTy ?kind (Dynamic)): the variable is named "?kind", question mark included.
zarnic::Expr dynamic_scalar_ty_pattern();

//! Hints, their sources and the constraint instances they name
//! (engine_rules/detection/hint_types.h), each field as given:
//! (OneHot sources vars) and (Sos1 sources instances vars).
zarnic::Expr one_hot_hint_pattern(zarnic::Expr sources, zarnic::Expr variables);
zarnic::Expr sos1_hint_pattern(zarnic::Expr sources, zarnic::Expr instances, zarnic::Expr variables);
//! (MkConstraintSource name domain), (Single) and (Instantiated subs).
zarnic::Expr constraint_source_pattern(zarnic::Expr name, zarnic::Expr domain);
zarnic::Expr single_domain_pattern();
zarnic::Expr instantiated_domain_pattern(zarnic::Expr subscripts);
//! (MkConstraintInstance name subs).
zarnic::Expr constraint_instance_pattern(zarnic::Expr name, zarnic::Expr subscripts);
//! (ConstrsInstance i), (ConstrsUnion l r), (ConstrsFamily conditions body) and (ConstrsEmpty).
zarnic::Expr constrs_instance_pattern(zarnic::Expr instance);
zarnic::Expr constrs_union_pattern(zarnic::Expr left, zarnic::Expr right);
zarnic::Expr constrs_family_pattern(zarnic::Expr conditions, zarnic::Expr body);
zarnic::Expr constrs_empty_pattern();

// ---------------------------------------------------------------------------
// Sort names for the declarations of rule builders.

//! "Expr", "Type", "Exprs", "ArrayDims" and "Idx".
std::string tv_expr_sort_name();
std::string tv_type_sort_name();
std::string exprs_sort_name();
std::string array_dims_sort_name();
std::string idx_sort_name();
//! "bool", the engine's sort of truth values (a cost table's input sort).
std::string bool_sort_name();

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
