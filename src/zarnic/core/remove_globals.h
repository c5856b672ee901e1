// zarnic/core/remove_globals.h - turning global variables into nullary functions.
//
// The backend knows no global variables. Each top-level binding becomes a
// nullary function of the global's sort plus a `set` of it; every reference
// becomes a call of that function; a rule whose actions read globals reads each
// of them once in its query into a fresh variable and uses that in its actions.
#pragma once

#include <vector>

#include "zarnic/core/resolved.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic::core {

//! Every command rewritten in order; never fails.
std::vector<ResolvedNCommand> remove_globals(std::vector<ResolvedNCommand> program, SymbolGen& symbols);

//! One command: two for a global binding, as many as its inner command gives for
//! a `fail`, one otherwise.
std::vector<ResolvedNCommand> remove_globals_cmd(ResolvedNCommand command, SymbolGen& symbols);

//! The proof-mode variant: a global becomes a constructor without inputs whose
//! term is united with the bound value (the global's sort must be an eq sort),
//! and every reference, in rule heads too, becomes a call of that constructor.
//! Draws no fresh names.
std::vector<ResolvedNCommand> remove_globals_for_proofs(std::vector<ResolvedNCommand> program);
std::vector<ResolvedNCommand> remove_globals_cmd_for_proofs(ResolvedNCommand command);

//! A call with no arguments of the function that stands for a global reference.
ResolvedCall resolved_var_to_call(const ResolvedVar& var);

}  // namespace tovelin::zarnic::core
