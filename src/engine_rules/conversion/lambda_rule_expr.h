// engine_rules/conversion/lambda_rule_expr.h - a typed lambda as a rule
// expression over its own variables, with those variables bound to given
// component expressions.
//
// A rule that speaks of a function of a variable's indices (a function-valued
// bound of a decision variable) matches the indices as component expressions
// and writes the function's body with its parameters as rule variables; the
// bindings tie each parameter to its component, for the rule's query.
#pragma once

#include <vector>

#include "engine_rules/conversion/detection_to_term.h"
#include "engine_rules/conversion/naming_env.h"
#include "engine_rules/conversion/to_term.h"
#include "zarnic/frontend/expr.h"

namespace tovelin::typing {
struct LambdaExpression;
}  // namespace tovelin::typing

namespace tovelin::engine {

//! A variable of a lambda's pattern, written in rules as its rule variable
//! (rule_var_name, engine_rules/variable_names.h), and the expression it
//! stands for.
struct RuleBinding {
    Var var;
    zarnic::Expr value;
};

//! The lambda's body with its variables as rule variables, and the bindings
//! of those variables in pattern order.
struct LambdaRuleExpr {
    std::vector<RuleBinding> bindings;
    zarnic::Expr body;
};

//! Appends one binding per name of `names` (the scope of a lambda's pattern):
//! a single name is bound to (Tuple (Exprs c_0 ... c_{n-1})), all components
//! grouped, also for one component; a tuple of names must have as many names
//! as there are components and binds its i-th name to the i-th component, a
//! nested tuple being matched against that single component. A tuple of the
//! wrong length stops with an internal error, `out` left as it was.
void match_tuple_pattern(const NameTree& names, std::vector<zarnic::Expr> components, std::vector<RuleBinding>& out);

//! Names the lambda's pattern in `env`, converts its body with those names
//! (recording node types in `table` when given) and writes it with the
//! pattern's variables open, then binds the pattern to `components`. A value
//! that is not a lambda stops with the accessor's internal error.
LambdaRuleExpr lambda_to_rule_expr(const typing::LambdaExpression& lambda, std::vector<zarnic::Expr> components,
                                   NamingEnv env, TypeTable<PlainExt>* table = nullptr);

//! The same with the body converted into a term of constraint detection,
//! whose conversion may stop with DetectionTermTooLarge.
LambdaRuleExpr lambda_to_detection_rule_expr(const typing::LambdaExpression& lambda,
                                             std::vector<zarnic::Expr> components, NamingEnv env,
                                             DetectionTypeTable* table);

}  // namespace tovelin::engine
