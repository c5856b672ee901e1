// zarnic/core/resolve.h - resolution of linked trees with solved sorts.
//
// Once a problem is solved, every variable of a linked tree has a sort and every
// call can be bound to the one declared function or primitive implementation
// it invokes. Writes into primitives (set, delete, subsume) and unions of
// values that are not e-classes are refused here.
#pragma once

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

Result<ResolvedExpr, TypeError> resolve_linked_expr(const SolvedSorts& values, const LinkedExpr& expr,
                                                    const TypeInfo& type_info, PrimitiveContext ctx);
Result<ResolvedFact, TypeError> resolve_linked_fact(const SolvedSorts& values, const LinkedFact& fact,
                                                    const TypeInfo& type_info, PrimitiveContext ctx);
Result<ResolvedAction, TypeError> resolve_linked_action(const SolvedSorts& values, const LinkedAction& action,
                                                        const TypeInfo& type_info, PrimitiveContext ctx);

//! Each in order; the first error stops.
Result<std::vector<ResolvedFact>, TypeError> resolve_linked_facts(const SolvedSorts& values,
                                                                  const std::vector<LinkedFact>& facts,
                                                                  const TypeInfo& type_info, PrimitiveContext ctx);
Result<std::vector<ResolvedAction>, TypeError> resolve_linked_actions(const SolvedSorts& values,
                                                                      const std::vector<LinkedAction>& actions,
                                                                      const TypeInfo& type_info,
                                                                      PrimitiveContext ctx);

}  // namespace tovelin::zarnic::core
