// latex/problem.h - LaTeX of placeholders, constraints and whole problems.
//
// A problem reads as a two-column array: its name and description, the
// objective with its sense, the constraints under "s.t." and the declarations
// under "where", each kind in a table of its own sorted by name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "latex/builders.h"
#include "latex/context.h"
#include "model/problem/problem.h"
#include "typing/newtypes/function.h"

namespace tovelin::latex {

//! The name tables of a problem's declarations: their custom LaTeX, which of
//! them hold natural numbers, and all their names.
LatexNameTables problem_name_tables(const model::Namespace& ns);

// ---- placeholders ----------------------------------------------------------------------------
size_t placeholder_dimensions(const model::Placeholder& p);
std::vector<typing::BinderName> placeholder_index_names(const model::Placeholder& p, const LatexNameTables& tables);
LatexNode render_placeholder_symbol_latex(const model::Placeholder& p, const LatexNameTables& tables);
//! The type of the placeholder's elements.
LatexNode render_placeholder_element_type_latex(const model::Placeholder& p, const LatexNameTables& tables);
LatexNode render_placeholder_type_latex(const model::Placeholder& p, const LatexNameTables& tables);
LatexNode placeholder_description_latex(const model::Placeholder& p, const LatexNameTables& tables);
//! "$$name\in type$$" for a scalar, "$$name,\text{a ...}$$" otherwise, then the description.
std::string placeholder_repr_latex(const model::Placeholder& p, LatexNameTables tables);
//! The index-domain clauses ("\forall i\in ..."); none for a scalar placeholder.
std::optional<LatexNode> render_placeholder_latex(const model::Placeholder& p, const LatexNameTables& tables);
std::optional<LatexNode> render_decision_var_domain_latex(const model::DecisionVariable& v,
                                                          const LatexNameTables& tables);

// ---- constraints and problems ----------------------------------------------------------------
//! The body of a constraint: its comparison, and for a family the quantifier
//! over its variables and the conditions of its domain.
LatexNode render_constraints_latex(const model::Constraint& c, const LatexContext& ctx);
//! "$$\text{name}\colon \quad body$$".
std::string render_constraint_latex(const model::Constraint& c, LatexNameTables tables);
LatexNode render_problem_latex(const model::Problem& p, const LatexContext& ctx);
//! The problem's display: "$$\begin{array}{rl} ... \end{array}\n$$".
std::string render_problem_document_latex(const model::Problem& p);

}  // namespace tovelin::latex
