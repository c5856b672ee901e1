// ast/binder_slot_names.h - the names of the variables a binding pattern introduces.
//
// One name per binder slot of a pattern (Pattern::collect_vars): the slot's
// hint, or "x" for a slot that no variable fills or whose variable has no
// hint. The printers and the naming environment of the term conversion both
// name binders through it.
#pragma once

#include <optional>
#include <vector>

#include "ast/annotations.h"
#include "common/symbol.h"

namespace tovelin::ast {

using BinderSlot = std::optional<Located<IrrelevantName>>;

//! Appends one name per slot, in slot order, to `out`.
void binder_slot_names(std::vector<BinderSlot> slots, std::vector<Symbol>& out);

}  // namespace tovelin::ast
