// zarnic/frontend/desugar.h - lowering surface commands to normalized commands.
//
// Declarations of datatypes and relations become sort and function
// declarations, rewrites become rules, a proof request becomes a small generated
// program, and `fail` wraps the last command of its expansion. Every invented
// name comes from the parser's SymbolGen, so names depend on what the engine
// desugared before.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "zarnic/frontend/desugar_error.h"
#include "zarnic/frontend/ncommand.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic {

//! Lowers one command. `prove_checks` makes `check` behave like `prove`.
//! An `include` must have been expanded before (an InternalError otherwise).
Result<std::vector<NCommand>, DesugarError> desugar_command(Command command, SymbolGen& symbols, bool prove_checks);

//! The name of a rule: its own when it has one, otherwise its printed form with
//! every quotation mark replaced by an apostrophe.
std::string rule_name_or_text(const Rule& rule);

}  // namespace tovelin::zarnic
