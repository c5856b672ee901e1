// zarnic/join/rule_set_run.h - running every rule of a set once, then merging.
//
// Each rule's join hands its matches to one SerialActionSink shared by the whole
// run: the sink keeps one batch per action, and a batch that reaches 128
// matches runs its actions at once through a fresh copy of the run's state
// (whose staged writes are published when the copy is dropped). Batches still
// partly filled when the last rule's join ends run together in a final flush.
// The staged writes become visible at the merge that ends the run, so rows that
// one rule stages are not seen by a later rule of the same run. A serial run
// whose every action adds a row with a fresh id to one table stages its rows as
// inserts, and the merge adds and numbers those of the keys the table lacks, as
// the run's own lookups would have, with a pool installed or not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/flat_hash.h"
#include "common/ordered.h"
#include "common/shared_name.h"

#include "zarnic/database/bindings.h"
#include "zarnic/join/free_join.h"
#include "zarnic/planning/describe_plan.h"
#include "zarnic/planning/rule_set.h"

namespace tovelin::zarnic {

//! The stages of a rule's plan in reader's names, with what each did.
struct PlanReport {
    std::vector<StageDescription> stages;
    //! One entry per stage of `stages`, or none when the stages were not counted.
    std::vector<StageStats> stats;
    friend bool operator==(const PlanReport&, const PlanReport&) = default;
};

struct RuleReport {
    //! Present only when the run was asked for plan reports.
    std::optional<PlanReport> plan;
    //! The rule's own join and the action batches that ran during it.
    std::chrono::nanoseconds search_and_apply_time{0};
    //! Matches that passed all of the rule's actions (counted after the final flush).
    size_t num_matches = 0;
};

//! Rule descriptions hash by content with the database's fixed hash.
struct DescriptionHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
    template <typename T>
    size_t operator()(const T& name) const {
        return (*this)(name_text(name));
    }
};

struct RuleSetReport {
    bool changed = false;
    //! Whether the run's stop flag was raised (a panic, the cancellation of
    //! the calling thread, a search past its room): the joins may have ended
    //! before their last match, and the run then merged none of its writes
    //! unless its caller kept them (see RunEnd).
    bool stopped = false;
    //! By rule description (the rules' own strings, not copies), in the order
    //! the rules ran, so that a report reads alike in every process (a hash
    //! table's order changes with its seed); rules with equal descriptions
    //! share a list, in rule order. The entries sit in a vector, as a run
    //! report's do.
    using ByRule = tsl::ordered_map<SharedName, std::vector<RuleReport>, DescriptionHash, SharedNameEq,
                                    std::allocator<std::pair<SharedName, std::vector<RuleReport>>>,
                                    std::vector<std::pair<SharedName, std::vector<RuleReport>>>>;
    ByRule rule_reports;
    //! Every rule's join and actions, the final flush included.
    std::chrono::nanoseconds search_and_apply_time{0};
    std::chrono::nanoseconds merge_time{0};

    //! The sum of num_matches over every report.
    size_t total_matches() const;
};

//! How a caller of run_rule_set has a stopped run end, and how it ended.
struct RunEnd {
    //! Asked once a stopped run's joins are done: whether the run merges what
    //! it staged all the same (a run that failed, which keeps its writes up
    //! to the failure) rather than drop it.
    std::function<bool()> keeps_stopped;
    //! Set once the run starts merging its writes: an exception from then on
    //! leaves what the merge had applied.
    bool merging = false;
    //! Whether the run was stopped and dropped what it staged.
    bool dropped = false;
};

//! One match count per action, each on its own 128-byte cell.
class MatchCounter {
public:
    explicit MatchCounter(size_t actions) : m_cells(actions) {}
    void add(ActionId action, size_t n);
    size_t read(ActionId action) const;
    size_t size() const { return m_cells.size(); }

private:
    struct alignas(128) Cell {
        std::atomic<size_t> n{0};
    };
    std::vector<Cell> m_cells;
};

//! The sink of a serial run: per-action batches of 128 matches.
class SerialActionSink final : public JoinSink {
public:
    static constexpr size_t kBatchSize = 128;

    //! `state` is the run's state: the full batches, and the last batch of
    //! each rule's matches, run through one copy of it, which publishes what
    //! they staged every kPublishMatches matches and at flush_all, in the
    //! batches' order.
    SerialActionSink(const ExecutionState& state, const std::vector<ActionInfo>& actions, MatchCounter& counters);
    //! The batch of the one action that gets matches while no other action's
    //! batch runs in between: the full batches it holds would run back to back.
    static constexpr size_t kWideBatchSize = 8 * kBatchSize;

    //! Lets the batches of an action whose program runs alike in any batches
    //! (see runs_alike_in_any_batches) take up to kWideBatchSize matches
    //! before they run, while no other action's batch runs in between: such a
    //! batch does what its full batches of kBatchSize would do one after
    //! another, and costs one run of the program instead of eight. Before
    //! anything else runs (another action's batch, or the flush), the wide
    //! batch's whole batches run and the rest stays, as a serial sink would
    //! hold it.
    void allow_wide_batches() { m_wide_ok = true; }
    //! The action that the coming matches feed. The batch of the action fed
    //! before runs now, so that the writes of a set's rules come rule by rule,
    //! as a pooled run, which runs each rule as a task, places them.
    void begin(ActionId action) {
        close_columns();
        end_action();
        m_current = action;
    }
    void on_match(std::span<const Value> values, std::span<const uint8_t> bound) override;
    //! The current batch's columns: after a match taken by on_match, the join
    //! writes the next ones of the batch there.
    MatchColumns* match_columns() override { return &m_columns; }
    void columns_full() override;
    //! Publishes what the full batches staged, then runs every batch holding
    //! matches through `state`, in action order (also after a stop was
    //! requested: matches collected before it still run).
    void flush_all(ExecutionState& state);
    //! The place among a pooled run's writes of what the full batches stage
    //! from now on (see ExecutionState::set_publish_order); what they staged
    //! before is published at the place it was staged for.
    void set_publish_order(std::vector<uint32_t> order);
    //! Counts `n` matches that the current action would do nothing for (a
    //! filter found every key they look up stored) towards its batch as if
    //! they had been handed on: a batch runs where a serial run's would.
    void pass_over(size_t n);
    //! Whether the current action is a lone call of a function that, as its
    //! last batch left it, only counts its calls (see ExternalFunction::only_counts).
    bool only_counts() override {
        const size_t a = m_current.index();
        return a < m_counting.size() && m_counting[a] != 0;
    }
    //! Counts the matches as the current action's batches would, without them.
    void count_matches(uint64_t n) override;

private:
    //! The matches passed over in the current action's batch.
    size_t passed_over() const { return m_current.index() < m_passed.size() ? m_passed[m_current.index()] : 0; }
    void run_batch(ExecutionState& state, ActionId action, Bindings& batch);
    //! Counts `n` matches of `action`, a lone call (read through `state`) of
    //! a function that only counts, towards the action's matches and the
    //! function's calls; false when the calls found no room (the search is
    //! then to stop).
    bool count_lone_calls(const ExecutionState& state, ActionId action, uint64_t n);
    //! Runs the batch of the current action if it holds matches (through the
    //! full batches' state, a wide one's whole batches first); the matches
    //! passed over towards it are forgotten.
    void end_action();
    //! run_batch of a full batch through the sink's state, whose writes are
    //! published once kPublishMatches matches ran since they last were.
    void run_full_batch(ActionId action, Bindings& batch);
    //! Publishing per batch would cost each batch a buffer per table it writes
    //! and each table's merge a queued batch per batch; holding every write
    //! until the run's end would grow one buffer through the whole run.
    static constexpr size_t kPublishMatches = 64 * kBatchSize;
    //! Opens the columns of the current action's batch `batch` after the match
    //! just pushed, of `values` values.
    void open_columns(Bindings& batch, size_t values);
    //! Counts the matches written into the open columns in their batch, and closes them.
    void close_columns();
    //! The current action's batch `slot` holds as many matches as it may:
    //! it goes on as a wide batch, or runs.
    void batch_full(Bindings& slot, size_t values);
    //! Whether the batches of `action` may be wide (see allow_wide_batches).
    bool may_widen(size_t action);
    //! The matches the current action's batch may hold before it runs.
    size_t batch_limit() const { return m_current.index() == m_wide ? kWideBatchSize : kBatchSize; }
    //! Runs the whole batches that the wide batch holds, keeping the rest in
    //! it, and ends the wide batch.
    void settle_wide();

    const ExecutionState& m_state;
    //! The state the full batches run through (a copy of the run's).
    ExecutionState m_batch_state;
    //! Matches of full batches run since their writes were last published.
    size_t m_unpublished = 0;
    const std::vector<ActionInfo>& m_actions;
    MatchCounter& m_counters;
    std::vector<std::optional<Bindings>> m_batches;  // by ActionId
    std::vector<size_t> m_passed;                    // by ActionId: matches passed over in the batch
    std::vector<uint8_t> m_counting;                 // by ActionId: only_counts as its last batch left it
    ActionId m_current;
    MatchColumns m_columns;
    //! The batch whose columns are open (none: closed, room 0).
    Bindings* m_open = nullptr;
    static constexpr size_t kNoWide = SIZE_MAX;
    bool m_wide_ok = false;
    //! The action whose batch is wide (kNoWide: none).
    size_t m_wide = kNoWide;
    std::vector<uint8_t> m_widens;  // by ActionId: 0 not yet known, 1 may widen, 2 may not
};

class Scope;

//! Over the process, the matches that the pooled joins of rules which kept
//! too many of them (see ParallelCutoffs::kept_match_values) were handed
//! before they stopped: what those joins walked before running again.
uint64_t matches_walked_before_kept_reruns();

//! The sink of one rule task of a parallel run and of the tasks its join forks:
//! per-action batches of `batch_size` matches (whose columns grow from room for
//! 128 matches as they fill); a full batch is handed whole to a
//! task of `scope`, which runs its actions through its own copy of the run's
//! state, and the join goes on at once with a fresh batch -- unless a job
//! already waits for every worker, when the join runs the batch's actions
//! itself, at the batch's place in the publish order, and refills it.
class ForkingActionSink final : public ForkableSink {
public:
    ForkingActionSink(const ExecutionState& state, const std::vector<ActionInfo>& actions, MatchCounter& counters,
                      Scope& scope, size_t batch_size);
    void begin(ActionId action) {
        close_columns();
        m_current = action;
    }
    //! The publish order of the sink's writes (see ExecutionState::set_publish_order):
    //! a rule's sink starts at the rule's place; forks and batches follow it.
    void set_order(std::vector<uint32_t> order) { m_order = std::move(order); }
    void on_match(std::span<const Value> values, std::span<const uint8_t> bound) override;
    //! The current batch's columns, open after a match taken by on_match while
    //! the batch has room (as the serial sink's are).
    MatchColumns* match_columns() override { return &m_columns; }
    //! The join filled the open columns: the batch grows, or goes to its task
    //! when full, as on_match does with the match that fills it.
    void columns_full() override;
    //! A sink for a forked part of the join: the same action, no batches yet.
    //! The batches holding matches go to tasks first, so that they keep their
    //! place before the fork's.
    std::shared_ptr<ForkableSink> fork() override;
    //! Runs what the batches still hold through a fresh copy of the run's state.
    void finish() override;
    //! Runs the batches still holding matches through `state`, on the calling thread.
    void flush_all(ExecutionState& state);
    //! Whether any match reached the sink.
    bool pushed() const { return m_pushed; }

private:
    //! The matches a new batch of `action` has room for.
    size_t first_batch_room(const ActionInfo& action) const;
    //! The publish order of the next batch or fork of this sink.
    std::vector<uint32_t> next_order();
    //! Hands the batch of `action` (holding matches) to a task of the scope.
    void spawn_batch(ActionId action, Bindings&& batch);
    //! What happens to the current action's batch `slot` once it holds as many
    //! matches as it has room for: it moves to a batch of twice the room, or
    //! below the full batch size, or else goes to its task (or runs here when
    //! the pool's queue already holds a job for every worker).
    void batch_filled(Bindings& slot);
    //! Opens the columns of the current action's batch `batch` after its last
    //! match, of `values` values; left closed when the batch is full or its
    //! columns are not laid out in place.
    void open_columns(Bindings& batch, size_t values);
    //! Counts the matches written into the open columns in their batch, and closes them.
    void close_columns();

    const ExecutionState& m_state;
    const std::vector<ActionInfo>& m_actions;
    MatchCounter& m_counters;
    Scope& m_scope;
    size_t m_batch_size;
    std::vector<std::optional<Bindings>> m_batches;  // by ActionId
    ActionId m_current;
    bool m_pushed = false;
    //! The sink's place in the run; its batches and forks are numbered below it.
    std::vector<uint32_t> m_order;
    uint32_t m_next = 0;
    MatchColumns m_columns;
    //! The batch whose columns are open (none: closed, room 0).
    Bindings* m_open = nullptr;
};

//! Runs every rule of the set once and merges. With `plan_reports` each rule's
//! report carries the description of its plan and its stages' counts; `context` is handed to every
//! execution state of the run (ExecutionState::run_context). The run is serial
//! unless a pool of two or more workers is installed for the calling thread and
//! the step is larger than the parallel cut-off (the rules' smallest start rows,
//! summed: a round of a closure over a large table starts from the few rows of
//! the round before), or the set's last run on the database had more matches
//! than it; then each rule runs as a task of the pool. The matches are the same, and so are the tables the
//! merge makes. The fresh numbers of counters (new e-class ids, new container
//! values) would go out in the order the tasks happen to run, so the actions
//! that may take them (see ExternalFunction::needs_serial_order) do not run in
//! the tasks: their rules' joins run on the pool and keep the matches, and
//! once the tasks are done these run from the calling thread in the order of
//! the serial run, which hands out the same numbers. The tasks drop the kept
//! matches that their actions would do nothing for (see StoredKeyFilter): a
//! match whose keys all have stored rows takes no number, and still counts
//! where the serial run's batches are cut. When every rule's actions are
//! such, only the joins go to the pool and the run's default rows are a
//! serial run's. When each kept action adds one row with a fresh number (a
//! relation's or a term's row, say), the kept matches are numbered on the
//! pool instead (see number_first_keys), with the numbers of that order.
//! A serial step that the merge can number (see the file's comment) is
//! numbered with a pool installed as without one.
//! Without `figures` the report files no rule's report (its flag and the
//! set's times are still there) and `plan_reports` is not read: a caller that
//! reads only whether the run changed the database builds no list per rule.
//! A run is all or nothing: one stopped at its stop flag (RuleSetReport::
//! stopped), or left by an exception before its merge, drops every write it
//! staged (fresh numbers taken stay taken), so that the tables are those it
//! found, unless `end` keeps them; its report still counts the matches its
//! joins reached.
RuleSetReport run_rule_set(Database& db, const RuleSet& rules, bool plan_reports = false, void* context = nullptr,
                           bool figures = true, RunEnd* end = nullptr);

}  // namespace tovelin::zarnic
