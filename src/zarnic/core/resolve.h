// zarnic/core/resolve.h - resolution of flattened facts and actions with solved sorts.
//
// Once a problem is solved, every variable of the flattened facts and actions
// has a sort and every call, whose result variable its atom or flat action
// holds, can be bound to the one declared function or primitive implementation
// it invokes. Writes into primitives (set, delete, subsume) and unions of
// values that are not e-classes are refused here.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "zarnic/core/flatten.h"
#include "zarnic/core/resolved.h"

namespace tovelin::zarnic::core {

//! The declared function `name` with exactly these input and output sorts
//! (compared by name), or else the one primitive available in `ctx` that
//! accepts them; AmbiguousPrimitive when a second one accepts too,
//! UnresolvedPrimitive when none does.
Result<ResolvedCall, TypeError> resolve_call(const std::string& name, const std::vector<SortRef>& inputs,
                                             const SortRef& output, PrimitiveContext ctx, const RuleSpan& span,
                                             const TypeInfo& type_info);

//! The facts resolved, each in order (the first error stops); `query` is
//! their flattening, which holds the result variable of each call.
Result<std::vector<ResolvedFact>, TypeError> resolve_facts(const SolvedSorts& values, const std::vector<Fact>& facts,
                                                           const FlatQuery& query, const TypeInfo& type_info,
                                                           PrimitiveContext ctx);
//! The actions resolved, each in order (the first error stops); `flat` holds
//! their flat actions, at least those of their calls, in order.
Result<std::vector<ResolvedAction>, TypeError> resolve_actions(const SolvedSorts& values,
                                                               std::span<const Action> actions,
                                                               const std::vector<FlatAction>& flat,
                                                               const TypeInfo& type_info, PrimitiveContext ctx);

}  // namespace tovelin::zarnic::core
