// latex/render.h - engine terms of expressions and types as LaTeX trees.
//
// `render_expr_latex` is the entry for callers; `latex_of_expr` is the
// recursive walk. Both take a precedence level: a construct is wrapped in
// \left( \right) exactly when the level demanded by its position is above its
// own level (0 lambda; 1 signature and two-sided slice; 2 or, xor, union;
// 3 and, intersection; 4 comparisons; 6 sums, differences, negation, folds;
// 7 products; 10 application; 11 subscript; 8 is used for powers' bases,
// right operands of modulo and bodies of products).
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "latex/builders.h"
#include "latex/context.h"

namespace tovelin::latex {

//! The expression in its most readable form, rendered. Rendering never fails.
LatexNode render_expr_latex(const ExprTerm& e, LatexContext ctx, unsigned prec);
LatexNode latex_of_expr(const ExprTerm& e, LatexContext ctx, unsigned prec);

LatexNode latex_of_type(const TypeTerm& t, LatexContext ctx, unsigned prec);
LatexNode latex_of_array_dim(const ArrayDimTerm& d, LatexContext ctx, unsigned prec);

// ---- conditions, memberships and ranges ------------------------------------------------------
LatexNode latex_of_condition(const CondTerm& c, LatexContext ctx);
LatexNode latex_membership(const ExprTerm& element, const ExprTerm& set, ast::SetKind kind, LatexContext ctx);
//! The membership with the set kind read off the set expression.
LatexNode latex_membership_inferred(const ExprTerm& element, const ExprTerm& set, LatexContext ctx);
//! x - 1, rendered through the entry so it may be simplified.
LatexNode latex_minus_one(const ExprTerm& x, LatexContext ctx, unsigned prec);
//! Lower and upper bound of a range(n) or range(a, b) set; none for other sets.
std::optional<std::pair<LatexNode, LatexNode>> range_bounds_latex(const ExprTerm& set, LatexContext ctx);
//! Lines saying that `pattern` ranges over `set`.
std::vector<LatexNode> latex_binding_memberships(const ExprTerm& pattern, const ExprTerm& set, const LatexContext& ctx);
std::vector<LatexNode> latex_of_conditions(std::span<const CondTerm> conds, const LatexContext& ctx);
//! One line as it is; several under one \substack.
LatexNode stack_in_substack(std::vector<LatexNode> rows);
//! One line as it is; several in a "subarray" environment.
LatexNode stack_in_subarray(std::vector<LatexNode> rows);
LatexNode latex_subarray(std::string_view column_spec, std::vector<LatexNode> rows);

// ---- bound variables and child lists --------------------------------------------------------------
//! A bound variable: its registered LaTeX or its name, subscripted by a nonzero suffix.
LatexNode latex_bound_context(const engine::Var& v, LatexContext ctx);
//! A fold over every element of its body, written over an invented vector index.
LatexNode latex_of_vector_index_fold(ast::OverloadedFoldOp op, const ExprTerm& body, const LatexContext& ctx,
                                     unsigned prec);
//! Bound variables separated by copies of `separator`; an absent entry is an elision "...".
std::vector<LatexNode> latex_elided_list(std::span<const std::optional<engine::Var>> entries, const LatexContext& ctx,
                                         const LatexNode& separator);
LatexNode latex_of_dict_entry(const ExprTermPair& entry, const LatexContext& ctx);
//! Attaches the subscripts, then the superscripts, each joined by commas.
LatexNode latex_attach_scripts(LatexNode base, const LatexContext& ctx, std::vector<const ExprTerm*>& sups,
                               std::vector<const ExprTerm*>& subs);

}  // namespace tovelin::latex
