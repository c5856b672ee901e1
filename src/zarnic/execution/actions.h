// zarnic/execution/actions.h - running action instructions over a batch of matches.
//
// `run_actions` makes the batch's mask with every row live and runs the rule's
// instructions in order, stopping as soon as no row is live; it returns the
// number of rows that passed them all. Each instruction handles every live row
// in one call; a row that fails leaves the mask. Lookups read stored rows only:
// writes staged by earlier rows of the run are not seen, except the default rows
// staged for lookup-or-insert: by the same state, or with the run's shared
// default rows by any state of the run. An on-demand lookup-or-insert is
// skipped in that order and runs when an InsertMissing needs it, for the rows
// whose key that insert finds without a stored row and only once per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <absl/container/inlined_vector.h>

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

//! Whether the program does the same over one batch of matches as over
//! consecutive batches of them run one after another: one write (an insert,
//! or a lookup-or-insert whose default rows are looked up and numbered row by
//! row) beside instructions that only read stored rows and counters it does
//! not step. Instructions run over the whole batch in turn, so two writes, or
//! a counter read after a write steps it, would meet the rows of a batch in
//! another order.
bool runs_alike_in_any_batches(std::span<const ActionInstr> instrs);

//! The matches that an action program need not run: a program whose only
//! instructions are counter reads and lookup-or-inserts of keys that the
//! matches give does nothing with a match whose every key has a stored row,
//! and the match passes. The lookups read the stored rows alone, which stay
//! put while a run searches, so any task may make them in any order; the
//! other matches still run the program, and only they may add rows.
class StoredKeyFilter {
public:
    //! The most matches that one call of find_stored takes.
    static constexpr size_t kMaxMatches = 256;

    //! The filter of `instrs`, whose matches carry the variables `used`
    //! (increasing); none when an instruction does anything else, or reads a
    //! key that the matches do not give.
    static std::optional<StoredKeyFilter> of(std::span<const ActionInstr> instrs, std::span<const Variable> used);

    //! Of `n` matches (at most kMaxMatches) laid out by variable, match m's
    //! value of used[j] at columns[j * stride + m]: sets bit m of `stored`
    //! (word m / 64, the other bits cleared) for each match whose keys all
    //! have rows in the state's tables, and returns how many do. A table whose
    //! rows it cannot look up by the batch makes every bit clear.
    size_t find_stored(const ExecutionState& state, const Value* columns, size_t stride, size_t n,
                       std::span<uint64_t> stored) const;
    //! Whether find_stored looks up every key in the state's tables: a
    //! match it leaves then has a key without a stored row.
    bool looks_up_every_key(const ExecutionState& state) const;

private:
    //! A key value: column `column` of the matches, or `value` when it is kConst.
    struct KeyPart {
        static constexpr uint32_t kConst = UINT32_MAX;
        uint32_t column = kConst;
        Value value{0};
    };
    struct Probe {
        TableId table;
        ColumnId col;
        absl::InlinedVector<KeyPart, 4> key;
    };
    absl::InlinedVector<Probe, 2> m_probes;
};

}  // namespace tovelin::zarnic
