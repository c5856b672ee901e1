// zarnic/core/resolve.h - resolution of flattened facts and actions with solved sorts.
//
// Once a problem is solved, every variable of the flattened facts and actions
// has a sort and every call, whose result variable its atom or flat action
// holds, can be bound to the one declared function or primitive implementation
// it invokes. Writes into primitives (set, delete, subsume) and unions of
// values that are not e-classes are refused here.
#pragma once

#include <cstdint>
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
//! their flattening, which holds the result variable of each call. When
//! given, `query_terms` are the query's terms as add_query numbered them
//! (every argument of every atom, in order): a call's result is found by its
//! number rather than by its name.
Result<std::vector<ResolvedFact>, TypeError> resolve_facts(const SolvedSorts& values, const std::vector<Fact>& facts,
                                                           const FlatQuery& query, const TypeInfo& type_info,
                                                           PrimitiveContext ctx,
                                                           std::span<const SortTerm> query_terms = {});
//! The actions resolved, each in order (the first error stops); `flat` holds
//! their flat actions, at least those of their calls, in order. When given,
//! `call_numbers` are the numbers of the variables of the calls among `flat`,
//! in order, as add_flat_actions gives them.
Result<std::vector<ResolvedAction>, TypeError> resolve_actions(const SolvedSorts& values,
                                                               std::span<const Action> actions,
                                                               const std::vector<FlatAction>& flat,
                                                               const TypeInfo& type_info, PrimitiveContext ctx,
                                                               std::span<const uint32_t> call_numbers = {});

}  // namespace tovelin::zarnic::core
