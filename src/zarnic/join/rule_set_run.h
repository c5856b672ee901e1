// zarnic/join/rule_set_run.h - running every rule of a set once, then merging.
//
// Each rule's matches are collected into batches of at most the action batch
// size and its actions run over each batch through one ExecutionState for the
// whole run (so default rows made for a key are shared by every rule of the
// run). The staged writes become visible at the merge that ends the run.
#pragma once

#include <cstddef>
#include <vector>

#include "zarnic/join/free_join.h"
#include "zarnic/query/bindings.h"
#include "zarnic/query/rule_set.h"

namespace tovelin::zarnic {

struct RuleReport {
    size_t num_matches = 0;  //!< rows that passed all of the rule's actions
};

struct RuleSetReport {
    bool changed = false;
    std::vector<RuleReport> rule_reports;  //!< by RuleId
};

//! Batches a rule's matches and runs its actions on each full batch and at the end.
class ActionBatchSink final : public JoinSink {
public:
    ActionBatchSink(ExecutionState& state, const ActionInfo& action, size_t batch_size);
    void on_match(std::span<const Value> values, std::span<const uint8_t> bound) override;
    //! Runs the actions over what is buffered.
    void flush();
    size_t live_rows() const { return m_live; }

private:
    ExecutionState& m_state;
    const ActionInfo& m_action;
    Bindings m_batch;
    size_t m_live = 0;
};

//! Runs every rule of the set once and merges; whether the database changed.
RuleSetReport run_rule_set(Database& db, const RuleSet& rules);

}  // namespace tovelin::zarnic
