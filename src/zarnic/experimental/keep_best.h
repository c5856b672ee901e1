// zarnic/experimental/keep_best.h - shrinking the e-graph to the best rows.
//
// (keep-best "T1" ... "Tk") keeps, of the named tables, each row rebuilt from
// the cheapest terms (declared costs) of its values, and drops everything
// else: every function table is emptied and the kept rows are written back,
// which re-creates the constructor rows their terms need. Everything that can
// fail (arguments, names, extraction, evaluating the kept terms, writing the
// rows) is tried before any table is emptied, so a failing keep-best leaves
// the e-graph as it was.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::experimental {

//! Empties the table of the function `name`; "Unbound function" when there is none.
Result<void, core::EngineError> clear_function_table(core::EGraph& egraph, const std::string& name, const RuleSpan& span);

std::shared_ptr<core::CommandHandler> make_keep_best_command();

}  // namespace tovelin::zarnic::experimental
