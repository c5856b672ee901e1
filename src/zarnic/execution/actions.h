// zarnic/execution/actions.h - running action instructions over a batch of matches.
//
// `run_actions` makes the batch's mask with every row live and runs the rule's
// instructions in order, stopping as soon as no row is live; it returns the
// number of rows that passed them all. Each instruction handles every live row
// in one call; a row that fails leaves the mask. Lookups read stored rows only:
// writes staged by earlier rows of the run are not seen, except the default rows
// staged for lookup-or-insert: by the same state, or with the run's shared
// default rows by any state of the run.
#pragma once

#include <cstddef>
#include <span>

#include "zarnic/database/bindings.h"
#include "zarnic/database/execution_state.h"
#include "zarnic/database/mask.h"
#include "zarnic/planning/action_instr.h"

namespace tovelin::zarnic {

//! Runs one instruction over the live rows of the batch.
void run_action_instrs(ExecutionState& state, Mask& mask, const ActionInstr& instr, Bindings& bindings);

//! Runs the instructions over the batch; returns the rows left live.
size_t run_actions(ExecutionState& state, std::span<const ActionInstr> instrs, Bindings& bindings);

//! For every set bit of `missing`, writes column `col` of the key's default row
//! (found in the run's shared rows or else the state's remembered rows, or
//! built from the defaults and staged)
//! into entry i of `column`.
void fill_default_rows(ExecutionState& state, const Mask& missing, const ActionInstr& instr, const Bindings& bindings,
                       std::span<Value> column);

}  // namespace tovelin::zarnic
