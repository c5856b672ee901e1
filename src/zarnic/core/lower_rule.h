// zarnic/core/lower_rule.h - lowering resolved rules to core rules.
//
// The facts become a flat list of query atoms, the actions flat core actions,
// and the query is made canonical. Every query variable must be grounded: it
// must appear as an argument of a function or constructor atom, or be reached
// from one through equalities or through the result of a primitive whose
// inputs are all grounded.
#pragma once

#include <vector>

#include "common/result.h"
#include "zarnic/core/core_rule.h"

namespace tovelin::zarnic::core {

//! The query atoms of resolved facts, post-order; each call's result is a fresh
//! variable named after its head (taken before its arguments are flattened).
std::vector<CoreAtom> flatten_resolved_facts(const std::vector<ResolvedFact>& facts, SymbolGen& symbols);

//! Ungrounded (naming one such variable) when a query variable is not grounded.
Result<void, TypeError> check_grounded(const std::vector<CoreAtom>& query);

//! Lowers a resolved rule: flatten the query, lower the actions (their errors
//! come first), check groundedness, canonicalise. `union_to_set` is handed to
//! the lowering of actions.
Result<CoreRule, TypeError> lower_rule_to_core(const ResolvedRule& rule, const TypeInfo& type_info,
                                               SymbolGen& symbols, bool union_to_set);

}  // namespace tovelin::zarnic::core
