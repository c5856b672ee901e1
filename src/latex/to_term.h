// latex/to_term.h - model expressions as terms of the LaTeX extension.
//
// The conversion of engine_rules/conversion/to_term.h with the expressions'
// presentation data carried into the terms: custom LaTeX replaces a node's
// term by an `Ext` leaf (the outermost one wins), a subscript keeps the styles
// of its indices, every fold starts without index ranges, a membership gets
// the set kind it reads with, and a combinator or product component whose set
// style names its element binds its variable under that name.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine_rules/conversion/to_term.h"
#include "latex/context.h"

namespace tovelin::latex {

inline constexpr uint64_t kNoFactBound = UINT64_MAX;

//! The term of a type-checked expression and one fact (set (type_of t) τ) per
//! type the conversion recorded, in the order the terms were first met; no
//! facts when, written out, they would pass `max_fact_nodes` term nodes.
std::pair<ExprTermBox, std::optional<std::vector<zarnic::Action>>> expression_to_tv_expr_with_type_facts(
    const TExpr& e, const engine::NamingEnv& env, engine::TypeTable<LatexExt> table,
    uint64_t max_fact_nodes = kNoFactBound);

//! The LaTeX of an expression as written: the custom LaTeX of its root when it
//! has some (its children are not looked at), else its term rendered with `ctx`.
ast::LatexNode untyped_expr_to_latex(const UExpr& e, const LatexContext& ctx, unsigned prec);
//! The same for a type-checked expression.
ast::LatexNode typed_expr_to_latex(const TExpr& e, const LatexContext& ctx, unsigned prec);

//! The form of a type-checked expression that reads best in LaTeX, its bound
//! variables named in `ctx`. The rules that rewrite it on the rule engine
//! before printing are not built yet, so this is its plain term.
ExprTermBox refine_expression_for_latex(const LatexContext& ctx, const TExpr& e);

//! The domain conditions of a constraint family whose variables are `names`
//! (bound in `env`), as the constraint shows them: the domain's memberships
//! read against the index ranges its type gives (the axes of an array's
//! indices, the key components of a total dictionary's keys), definitions of
//! variables merged into the variables they define, and the rest simplified
//! on a refinement engine. A simplification that fails keeps its input.
std::vector<CondTerm> family_domain_conditions(const TExpr& domain, const engine::NameTree& names,
                                               const engine::NamingEnv& env);

//! A type rendered with the context; expressions inside it (sizes, sets) are
//! named in the context like those of the expression around it.
ast::LatexNode render_type_latex(const TType& t, const LatexContext& ctx, unsigned prec);

}  // namespace tovelin::latex

namespace tovelin::engine {

TOVELIN_TYPE_TABLE_EXTERN(latex::LatexExt)
TOVELIN_TO_TERM_EXTERN(ast::TypedPhase, latex::LatexExt)
TOVELIN_TO_TERM_EXTERN(ast::UntypedPhase, latex::LatexExt)

}  // namespace tovelin::engine
