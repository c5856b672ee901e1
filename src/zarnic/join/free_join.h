// zarnic/join/free_join.h - running a rule's join plan over the database's tables.
//
// The stages of a plan run depth first. Each atom of the query holds the set
// of its table's rows that can still match (its start subset at first); a stage
// binds variables and narrows the sets of the atoms it touches to the rows that
// agree, then runs the next stage. An Intersect enumerates the distinct values
// of the scan with the fewest keys and probes the others; a FusedIntersect
// walks the rows of its cover atom. Probes use an index over the row set,
// built on first use and kept with the set (shared with its whole subtree of
// the join), or the table's own cached index when the set covers most of the
// table, so a set is indexed once however many times it is probed.
// Materialised sub-plans run first, each into a store keyed by its key
// variables. Every complete binding goes to the sink. In a parallel run the
// matches of the first stages are handed on as tasks of a pool, each of which
// continues the join on its own copy of the bindings; row sets are then shared
// between tasks, and their lazily built indexes are guarded by a lock per set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zarnic/database/database.h"
#include "zarnic/planning/plan.h"

namespace tovelin::zarnic {

//! Columns that a sink lets the join write matches into in place instead of
//! handing each to on_match: the value of variable vars[j] of match number m
//! goes to at[j * stride + m]. The join may write the matches numbered
//! `filled` to `room` - 1 (none when the two are equal, as when the sink has
//! none open), counts each in `filled`, and calls JoinSink::columns_full once
//! `filled` reaches `room`. No match is written while `*stop` is set. A sink
//! opens its columns as it takes a match through on_match, so the first match
//! of each of its batches comes that way, and every later one of the same join
//! binds the same variables; a match of fewer than `width` values (the number
//! of the one that opened them) goes to on_match too.
struct MatchColumns {
    Value* at = nullptr;
    const Variable* vars = nullptr;
    size_t num_vars = 0;
    size_t stride = 0;
    size_t filled = 0;
    size_t room = 0;
    size_t width = 0;
    const std::atomic<bool>* stop = nullptr;
};

class JoinSink {
public:
    virtual ~JoinSink() = default;
    //! A match: values[v] holds variable v where bound[v] is set.
    virtual void on_match(std::span<const Value> values, std::span<const uint8_t> bound) = 0;
    //! The sink's in-place columns (see MatchColumns), at one address for the
    //! sink's life; none: every match goes to on_match.
    virtual MatchColumns* match_columns() { return nullptr; }
    //! The join filled the in-place columns to their room.
    virtual void columns_full() {}
    //! Whether every match handed from now on would only be counted: the
    //! join may then hand over how many there are (count_matches) instead
    //! of each of them. The default says not.
    virtual bool only_counts() { return false; }
    //! Takes `n` matches that only_counts lets the join count.
    virtual void count_matches(uint64_t n) { (void)n; }
    //! A flag of the sink's own, set once it wants no more matches: its join
    //! ends there as at the run's stop, while the run's other joins go on.
    //! Read when the join starts: the sinks forked from this one share it.
    //! The default has none.
    virtual const std::atomic<bool>* own_stop() const { return nullptr; }
};

//! Hands a match to `sink`: into the columns `columns` (the sink's
//! match_columns()) while they have room for it, else to on_match.
[[gnu::always_inline]] inline void hand_match(JoinSink& sink, MatchColumns* columns, std::span<const Value> values,
                                              std::span<const uint8_t> bound) {
    MatchColumns* const c = columns;
    if (c == nullptr || c->filled == c->room || values.size() < c->width) [[unlikely]] {
        sink.on_match(values, bound);
        return;
    }
    if (c->stop != nullptr && c->stop->load(std::memory_order_relaxed)) return;
    Value* const out = c->at + c->filled;
    const Value* const vals = values.data();
    const Variable* const vars = c->vars;
    const size_t stride = c->stride;
    for (size_t j = 0; j < c->num_vars; ++j) out[j * stride] = vals[vars[j].index()];
    if (++c->filled == c->room) [[unlikely]]
        sink.columns_full();
}

class StartSubsetCache;
class Scope;

//! What one stage did over a run of its plan. A candidate is a key of the
//! stage's iterated scan (an Intersect) or a live row of its cover that passes
//! the cover's constraints (a FusedIntersect); it succeeds when every other
//! scan of the stage holds rows for it, so that the rest of the plan runs on it.
struct StageStats {
    uint64_t num_candidates = 0;
    uint64_t num_succeeded = 0;
    friend bool operator==(const StageStats&, const StageStats&) = default;
};

//! The stage counts of one plan's runs. A stage adds its counts once each time
//! it runs; forked tasks of the same run add to the same counters.
class JoinStageCounters {
public:
    explicit JoinStageCounters(const Plan& plan);
    //! Adds to the counts of stage `stage` of the sub-plan `into` (none: the rule's own stages).
    void add(const std::optional<MatId>& into, size_t stage, uint64_t candidates, uint64_t succeeded);
    //! The counts of the stages a plan description lists, in its order: the
    //! sub-plans' stages that read tables, in sub-plan order, then the rule's own.
    std::vector<StageStats> in_description_order() const;

private:
    struct Cell {
        std::atomic<uint64_t> candidates{0};
        std::atomic<uint64_t> succeeded{0};
    };
    const Plan& m_plan;
    //! Per stage list (the sub-plans in order, then the rule's own stages).
    std::vector<std::vector<Cell>> m_lists;
};

//! A sink whose join may be forked: each forked task gets a sink of its own.
class ForkableSink : public JoinSink {
public:
    //! A sink for a forked task: the same shared parts, nothing collected yet.
    //! It is made where the task's part lies in the join's order of matches:
    //! after what this sink was handed so far and before what it is handed next.
    virtual std::shared_ptr<ForkableSink> fork() = 0;
    //! The forked task's part of the join is done: run what the sink still holds.
    virtual void finish() = 0;
};

//! How a stage reads the candidate rows of a scan by the key columns `cols`.
enum class StageIndexKind : uint8_t {
    //! At most 8 candidates and one key column: the rows are grouped and
    //! probed by walking them, keys in ascending order, whatever else is built.
    Small,
    //! The table's shared index of the key columns, clipped to the candidates.
    Shared,
    //! An index of the candidates alone.
    Local,
};

//! The index a stage reads the candidates of a scan through: Small for at most
//! 8 candidates and one key column; otherwise Shared when no key column is
//! uncacheable in `spec`, the candidates are a dense range and that range holds
//! more than half of the table's rows, counted over the table's full range
//! `full` when it is dense and as its number of rows otherwise; else Local.
StageIndexKind stage_index_kind(const TableSpec& spec, const Subset& full, const Subset& candidates,
                                std::span<const ColumnId> cols);

//! Runs the plan's join and hands every match to the sink. The atoms start from
//! the rows their prefilters select (shared through `start_subsets` with other
//! atoms of the run when given); when one of them selects nothing, or a stop is
//! requested, nothing more runs. `start_slots`, when not empty, holds the slot
//! in `start_subsets` of each atom that reads a table, in atom order (see
//! StartSubsetCache::atom_slots); else each atom computes its own.
//! With `counters`, every stage adds what it tried and what passed.
void run_query_stages(const Database& db, const Plan& plan, JoinSink& sink,
                      const std::atomic<bool>* stop_requested = nullptr, StartSubsetCache* start_subsets = nullptr,
                      JoinStageCounters* counters = nullptr, std::span<const uint32_t> start_slots = {});

//! The same, with the matches of the rule's own stages found above `fork_depth`
//! (positions 0 to fork_depth - 1) handed on as tasks of `scope`: each task
//! continues the join from its match with a copy of the bindings and a sink
//! forked from `sink`. Materialised sub-results are filled first (by forked
//! tasks too, when a pool is installed for the calling thread).
//! The caller waits for the scope.
void run_query_stages_forking(const Database& db, const Plan& plan, ForkableSink& sink, Scope& scope,
                              size_t fork_depth, const std::atomic<bool>* stop_requested = nullptr,
                              StartSubsetCache* start_subsets = nullptr, JoinStageCounters* counters = nullptr,
                              std::span<const uint32_t> start_slots = {});

}  // namespace tovelin::zarnic
