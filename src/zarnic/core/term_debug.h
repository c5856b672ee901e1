// zarnic/core/term_debug.h - the diagnostic form of one TermDag node.
//
// Kept apart from term_dag.h, which nearly every file of the engine includes:
// only the proof machinery quotes single nodes in its messages.
#pragma once

#include <string>

#include "zarnic/core/term_dag.h"

namespace tovelin::zarnic {

//! The diagnostic form of one node: Lit(...), Var("...") or App("head", [children]).
std::string debug_text(const TermDag& dag, TermId id);

}  // namespace tovelin::zarnic
