// latex/declarations.h - LaTeX of decision variables and named expressions.
//
// A decision variable reads as its symbol with one index per dimension, the
// set its values come from, its bounds around the symbol and a line of text
// saying what it is; a named expression as its symbol, "=" and its definition.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "latex/builders.h"
#include "latex/context.h"
#include "model/parameters/declarations.h"
#include "typing/newtypes/function.h"

namespace tovelin::latex {

//! The number of indices a decision variable's symbol carries.
size_t decision_var_dimensions(const model::DecisionVariable& v);
//! Names of the indices: the parameter names of a bound written as a function of
//! one parameter per dimension (the lower bound first), fresh letters otherwise,
//! kept apart from the declared names.
std::vector<typing::BinderName> decision_var_index_names(const model::DecisionVariable& v,
                                                         const LatexNameTables& tables);
//! Custom LaTeX as written, else the escaped name.
LatexNode decision_var_name_latex(const model::DecisionVariable& v);
LatexNode render_decision_var_symbol_latex(const model::DecisionVariable& v, const LatexNameTables& tables);
LatexNode scalar_set_latex(const model::DecisionVariable& v);
//! One bound written with the index names of the variable.
LatexNode render_decision_var_bound_latex(const model::DecisionVarBound& b,
                                          const std::vector<typing::BinderName>& names,
                                          const LatexNameTables& tables);
//! lower \leq x_{i} \leq upper; none for binary variables.
std::optional<LatexNode> render_decision_var_bounds_latex(const model::DecisionVariable& v,
                                                          const LatexNameTables& tables);
LatexNode decision_var_text_latex(const model::DecisionVariable& v);
//! The description in \text{...}, as written (not escaped); none without one.
std::optional<LatexNode> decision_var_description_latex(const model::DecisionVariable& v);
//! "$$x\in ...$$", the whole display of one variable.
std::string render_decision_var_document_latex(const model::DecisionVariable& v, LatexNameTables tables);
//! A named expression's label: its custom LaTeX as Raw when set (an empty
//! text counts as set), else its name, as Text where math mode takes every
//! character and in \text otherwise (latex_name).
LatexNode named_expr_latex_label(const model::NamedExpr& n);
//! "$$name = definition$$".
std::string render_named_expr_latex(const model::NamedExpr& n, LatexNameTables tables);

}  // namespace tovelin::latex
