// zarnic/core/rule_mapping.h - resolved trees turned back into surface trees.
//
// Calls and variables are renamed by two mappings; literals, spans, the order
// and number of facts and actions, and a rule's other fields stay as they are.
#pragma once

#include <functional>
#include <string>

#include "zarnic/core/resolved.h"

namespace tovelin::zarnic::core {

using CallMapping = std::function<std::string(const ResolvedCall&)>;
using VarMapping = std::function<std::string(const ResolvedVar&)>;

Expr map_calls_and_vars(const ResolvedExpr& expr, const CallMapping& map_call, const VarMapping& map_var);
Fact map_calls_and_vars(const ResolvedFact& fact, const CallMapping& map_call, const VarMapping& map_var);
Action map_calls_and_vars(const ResolvedAction& action, const CallMapping& map_call, const VarMapping& map_var);
//! The rule with every call and variable mapped; consumes the rule.
Rule map_calls_and_vars(ResolvedRule rule, const CallMapping& map_call, const VarMapping& map_var);

//! The printing mappings: a call by its function's or primitive's name, a variable by its name.
std::string call_name(const ResolvedCall& call);
std::string var_name(const ResolvedVar& var);

}  // namespace tovelin::zarnic::core
