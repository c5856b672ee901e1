// latex/convert.h - type-checked expressions and types as the renderer's terms.
//
// Bound variables get the names their binders were written with (a fresh
// letter where a binder has none); same-named binders nested in one another
// are told apart by their suffixes. Sums, products, minima and maxima over
// comprehensions (maps, flat maps and filters of a stream) become folds with
// membership and predicate conditions, so they read as big operators.
// Custom LaTeX carried by a node stands in for the node.
#pragma once

#include <string>
#include <vector>

#include "ast/expr.h"
#include "latex/context.h"

namespace tovelin::latex {

ExprTermBox expression_to_term(const TExpr& e);
TypeTerm type_to_term(const TType& t);
//! An expression as written, before type checking: memberships read as ranges
//! only where the set carries the natural set style.
ExprTermBox untyped_expression_to_term(const UExpr& e);
//! The body of a lambda with its parameters named by `names`, in offset order.
ExprTermBox lambda_body_to_term(const TExpr& lambda, const std::vector<std::string>& names);

//! A constraint family as terms: the variables its body binds, the two sides
//! of its comparison and the conditions its domain puts on the variables.
struct FamilyTerms {
    std::vector<engine::Var> vars;
    bool tuple_pattern = false;
    ExprTermBox lhs;
    ast::ComparisonOp op = ast::ComparisonOp::Eql;
    ExprTermBox rhs;
    std::vector<CondTerm> conditions;
};
//! `body` is a lambda whose body is a comparison; `domain` the stream it ranges over.
FamilyTerms family_to_terms(const TExpr& body, const TExpr& domain);

//! The form of an expression that reads best in LaTeX. The rewriting rules that
//! simplify it further are not part of this build, so this is the plain term.
ExprTermBox refine_expression_for_latex(const LatexContext& ctx, const TExpr& e);
//! A type rendered with the context.
ast::LatexNode render_type_latex(const TType& t, const LatexContext& ctx, unsigned prec);

}  // namespace tovelin::latex
