// zarnic/core/call_constraints.h - the sort constraints of literals, globals,
// equalities and calls.
//
// A call of a name offers one alternative per declared function of that name
// and per primitive implementation available in the call's context; several
// alternatives become one exclusive choice, which the solver decides once the
// known sorts leave one of them. A wrong number of arguments is not an error
// here but an unsatisfiable alternative, so that another overload may still fit.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "zarnic/core/sort_constraints.h"
#include "zarnic/core/type_info.h"

namespace tovelin::zarnic::core {

using Atom = GenericAtom<AtomArg>;

//! Appends nothing for a variable; the literal's sort for a literal; the
//! declared sort for a global.
void literal_constraint(const SortTerm& term, const TypeInfo& type_info, SortConstraints& out);

//! Appends the constraints of a call of `name` over `args` (inputs, then the
//! result); UnboundFunction when neither a function nor a primitive available
//! in `ctx` has that name. Terms made for them are numbered in `terms`.
Result<void, TypeError> call_atom_constraints(const std::string& name, std::span<const SortTerm> args,
                                              SortTerms& terms, const RuleSpan& span, const TypeInfo& type_info,
                                              PrimitiveContext ctx, SortConstraints& out);

//! Appends the constraints of a whole query, atom by atom; `args` holds the
//! atoms' arguments numbered, one atom after the other. The first error met.
Result<void, TypeError> query_constraints(const std::vector<Atom>& atoms, std::span<const SortTerm> args,
                                          SortTerms& terms, const TypeInfo& type_info, PrimitiveContext ctx,
                                          SortConstraints& out);

//! Whether the primitive's typing holds when its inputs and result have these
//! sorts (inputs first, result last).
bool primitive_accepts(const PrimitiveWithId& prim, const std::vector<SortRef>& sorts, const TypeInfo& type_info);

}  // namespace tovelin::zarnic::core
