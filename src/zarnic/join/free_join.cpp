// zarnic/join/free_join.cpp - the serial free-join executor.
//
// The executor's row sets, carried indexes and buffers are in detail/.
#include "zarnic/join/free_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>

#include "zarnic/join/binding_frames.h"
#include "zarnic/join/detail/carried_indexes.h"
#include "zarnic/join/detail/executor_scratch.h"
#include "zarnic/join/detail/row_sets.h"
#include "zarnic/planning/shared_scans.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/row_buffer.h"
#include "zarnic/relations/start_subset_cache.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/tuple_index_lookup.h"

namespace tovelin::zarnic {
namespace {

using namespace join_detail;

//! Narrowings of more than this many rows are kept with their parent (so
//! that their indexes are built once). A narrowing of no more rows than
//! kWalkedSet is walked by its one-column probes and rarely indexed: keeping
//! it spared only its lookup again, for a key most runs over small tables
//! probe once, and adding and dropping the entry cost more than the lookup
//! (a twentieth of the narrowings kept on assign 25 were ever found again).
//! An unbroken run of rows no longer than this, which is never kept, is
//! carried inline as a range (see narrowing_of) rather than in a set.
constexpr size_t kCachedChildRows = 32;
//! Row sets of at most this many rows are grouped or probed by one key column
//! by walking them (StageIndexKind::Small).
constexpr size_t kSmallSet = 8;
//! Whether a scan of `candidates` by `cols` is Small (see StageIndexKind).
bool is_small_stage(const Subset& candidates, std::span<const ColumnId> cols) {
    return cols.size() == 1 && candidates.size() <= kSmallSet;
}
//! Row sets of more rows than kSmallSet and at most this many that a key of one
//! column would read through an index of their own (StageIndexKind::Local) are
//! walked instead: building the index costs more than walking them for every
//! probe, and the walk gives what the index would (see walks_medium_set).
//! The congruence and rebuild rules of proof mode narrow many sets to 17-32
//! rows: walking those too took 1.5% of the instructions off ac 7 and
//! 1.5-2% of the time off ac 8 and 9, the other joins unchanged.
constexpr size_t kWalkedSet = 32;
//! A narrowed set of more rows than this takes its index from one kept for
//! another set of the same rows when there is one; a smaller set builds its
//! own (finding a kept one costs about as much).
constexpr size_t kCarriedSetRows = 16;
//! After the stages of one candidate a join starts with, the atoms they
//! narrowed are checked for partners only when the next stages have this many
//! candidates or more (see narrowed_rows_meet): fewer are joined about as
//! fast. The start rows are checked however few they are (see start_rows_meet).
constexpr size_t kCheckedStartRows = 64;
//! The longest list of rows that a retired set keeps for its next use.
constexpr size_t kKeptListRows = 64;
//! The rows from which a table's index and rows are fetched ahead of a walked
//! set's probes (see intersect_keys): those of a smaller one are in the cache
//! already, and the joins over small tables paid the fetches for nothing
//! (the batch lookups of actions draw the same line).
constexpr size_t kFetchedAheadRows = 4096;
//! Deferred rows that fit in the open columns are written a column at a time
//! from this many on, and a row at a time below.
constexpr size_t kRowWiseRows = 5;
//! The stages between two looks at the room left on the stack (see
//! run_stages): a stage's frames take about 4 KB, and a look every 64 of
//! them (~256 KB) stays well inside the 1 MB slack kept below the red zone.
constexpr size_t kStagesPerStackCheck = 64;
//! The stages of a run between barriers from which reorder finds each
//! position's stage in a tournament rather than a scan (see reorder).
constexpr size_t kTournamentOrderStages = 128;
//! The stack a stage's frames take, a little over what they do (3.8 KB).
constexpr size_t kStageStackBytes = 4096;

//! Calls `f` with the index of every atom that stage `s` reads.
template <typename F>
void for_each_read_atom(const JoinStage& s, F&& f) {
    switch (s.kind) {
        case JoinStage::Kind::Intersect:
            for (const SingleScanSpec& sc : s.scans) f(static_cast<uint32_t>(sc.atom.index()));
            break;
        case JoinStage::Kind::FusedIntersect:
            f(static_cast<uint32_t>(s.cover.to_index.atom.index()));
            [[fallthrough]];
        case JoinStage::Kind::FusedIntersectMat:
            for (const auto& [spec, positions] : s.to_intersect) f(static_cast<uint32_t>(spec.to_index.atom.index()));
            break;
    }
}


//! Runs `f`, a walk of `stages` stages, on a new stack segment from the start
//! when they will not fit in what is left of the thread's stack: a deep query
//! with many matches then takes one segment, where the look every
//! kStagesPerStackCheck stages started one for each match that reached it.
//! The look stays, for stages that take more than their share.
template <typename F>
void with_room_for_stages(size_t stages, F&& f) {
    if (stages < kStagesPerStackCheck) [[likely]] {
        f();
        return;
    }
    with_pool_stack_room_for(stages * kStageStackBytes, f);
}

//! What an executor without a stop flag reads as one: never set.
const std::atomic<bool> g_never_stops{false};

//! Ids of executors (a forked task's copy gets its own); 0 is no executor.
std::atomic<uint64_t> g_next_executor_id{1};

//! clip_rows of rows that do not all lie in `clip`.
[[gnu::noinline]] std::span<const RowId> clip_rows_past(std::span<const RowId> rows, OffsetRange clip) {
    size_t lo = lower_bound(rows, clip.start), hi = lower_bound(rows, clip.end);
    return rows.subspan(lo, hi - lo);
}

//! The ascending rows that lie in `clip`. Inline: a probe of a table's index
//! clips every key's rows, and they nearly always lie in the clip already.
[[gnu::always_inline]] inline std::span<const RowId> clip_rows(std::span<const RowId> rows, OffsetRange clip) {
    if (rows.empty() || (clip.start <= rows.front() && rows.back() < clip.end)) [[likely]]
        return rows;
    return clip_rows_past(rows, clip);
}

//! The value at `i` of a sub-result's rows.
Value value_at(std::span<const Value> rows, size_t i) {
    TOVELIN_ASSERT(i < rows.size(), "a bound column past the sub-result's row");
    return rows[i];
}

class Executor {
public:
    Executor(const Database& db, const Plan& plan, JoinSink& sink, const std::atomic<bool>* stop,
             StartSubsetCache* start_subsets, JoinStageCounters* counters, std::span<const uint32_t> start_slots)
        : m_db(db), m_plan(plan), m_sink(&sink), m_columns(sink.match_columns()),
          m_stop(stop != nullptr ? stop : &g_never_stops),
          m_own_stop(sink.own_stop() != nullptr ? sink.own_stop() : &g_never_stops), m_start_subsets(start_subsets), m_start_slots(start_slots), m_counters(counters) {
        take_scratch();
    }
    //! A forked task's copy: the same state with an id of its own.
    Executor(const Executor& o)
        : m_db(o.m_db), m_plan(o.m_plan), m_sink(o.m_sink), m_columns(o.m_columns), m_scope(o.m_scope),
          m_fork_depth(o.m_fork_depth), m_forkable(o.m_forkable), m_stop(o.m_stop), m_own_stop(o.m_own_stop), m_start_subsets(o.m_start_subsets), m_start_slots(o.m_start_slots), m_counters(o.m_counters), m_mats(o.m_mats),
          m_rising(o.m_rising) {
        take_scratch();
        m_atoms = o.m_atoms;
        m_cur = o.m_cur;
        m_vals = o.m_vals;
        m_bound = o.m_bound;
        m_deferred = o.m_deferred;
    }
    Executor& operator=(const Executor&) = delete;
    //! The buffers go back to the thread's shelf (emptied there).
    ~Executor() {
        // The atoms' last sets go back to the free list that the next
        // executor of the thread takes its sets from, instead of being freed.
        for (RowSetRef& set : m_cur) retire(std::move(set));
        m_scratch->cur.swap(m_cur);
        m_scratch->vals.swap(m_vals);
        m_scratch->bound.swap(m_bound);
        m_scratch->deferred.swap(m_deferred);
        m_scratch->atoms.swap(m_atoms);
        m_scratch->free_sets.swap(m_free_sets);
        m_scratch->reorder_counts.swap(m_reorder_counts);
        m_scratch->reorder_parts.swap(m_reorder_parts);
        m_mats.reset();
        ScratchShelf::put(std::move(m_scratch));
    }

    //! Forks the rule's own stages above `depth` into tasks of `scope`, each with
    //! a sink of its own made by `sink`.
    void fork_into(Scope& scope, size_t depth, ForkableSink& sink) {
        m_scope = &scope;
        m_fork_depth = depth;
        m_forkable = &sink;
    }

    void run();

private:
    using AtomCtx = join_detail::AtomCtx;

    //! Takes buffers from the thread's shelf (all of them empty, the atoms reset).
    void take_scratch() {
        m_scratch = ScratchShelf::take();
        m_cur.swap(m_scratch->cur);
        m_vals.swap(m_scratch->vals);
        m_bound.swap(m_scratch->bound);
        m_deferred.swap(m_scratch->deferred);
        m_atoms.swap(m_scratch->atoms);
        m_free_sets.swap(m_scratch->free_sets);
        m_reorder_counts.swap(m_scratch->reorder_counts);
        m_reorder_parts.swap(m_scratch->reorder_parts);
        // Room for every set retire() keeps, so that keeping one never
        // allocates: the destructor retires the atoms' sets also while an
        // out-of-memory error unwinds, and must not throw.
        m_free_sets.reserve(ExecutorScratch::kKeptSets);
    }
    //! The run's stop, or the sink's own (see JoinSink::own_stop). Inline:
    //! the walks ask at every key.
    [[gnu::always_inline]] bool stopped() const {
        // Both flags read, no branch between them.
        return (static_cast<int>(m_stop->load(std::memory_order_relaxed)) |
                static_cast<int>(m_own_stop->load(std::memory_order_relaxed))) != 0;
    }
    //! Adds a stage run's counts when the run keeps them.
    void count(const StageRun& run, size_t pos, uint64_t candidates, uint64_t succeeded) const {
        if (m_counters != nullptr) m_counters->add(run.into, run.order[pos], candidates, succeeded);
    }

    template <typename F>
    void with_row(const AtomCtx& a, RowId r, F&& f) const {
        if (a.sorted_rows != nullptr) [[likely]] {
            f(std::span<const Value>(a.sorted_rows->row_ptr(r.index()), a.width));
            return;
        }
        std::array<Value, 3> row = static_cast<const DisplacedTable&>(*a.table).row_at(r.index());
        f(std::span<const Value>(row));
    }
    //! Calls f(row id, row) for each row of `subset`.
    template <typename F>
    void for_each_set_row(const AtomCtx& a, const Subset& subset, F&& f) const {
        if (a.sorted_rows != nullptr) {
            const RowBuffer& data = *a.sorted_rows;
            const size_t width = a.width;
            subset.iter_bounded(0, SIZE_MAX,
                                [&](RowId r) { f(r, std::span<const Value>(data.row_ptr(r.index()), width)); });
            return;
        }
        const DisplacedTable& t = static_cast<const DisplacedTable&>(*a.table);
        subset.iter_bounded(0, SIZE_MAX, [&](RowId r) {
            std::array<Value, 3> row = t.row_at(r.index());
            f(r, std::span<const Value>(row));
        });
    }
    bool row_ok(const AtomCtx& a, std::span<const Value> row) const {
        return row[0] != STALE && row_satisfies(a.slow, row);
    }
    //! Whether each atom that shares a variable with the atom of the fewest
    //! start rows that its constraints narrowed holds a row agreeing with one
    //! of that atom's rows on the variable (see run()).
    bool start_rows_meet();
    //! The same for each atom that the stages before `pos`, each of one
    //! candidate at most, narrowed (see run_reordered).
    bool narrowed_rows_meet(const StageRun& run, size_t pos);
    //! Whether each atom that shares a variable with atom `from` holds a row
    //! agreeing with one of its rows on the variable, as start_rows_meet
    //! checks it against each of them. With `indexed_only`, only the atoms
    //! whose tables hold a built index of the variable's column are checked.
    bool rows_meet(size_t from, bool indexed_only = false);
    //! Whether some live start row of `from` holds in `from_col` a value that
    //! a row of `to`'s start set holds in `to_col`; true as well when `to`'s
    //! set holds fewer rows than `from`'s, or when the check would take an
    //! index of a set of more rows than twice `from`'s, or (`indexed_only`)
    //! any index but a built one of `to`'s table.
    bool pair_rows_meet(AtomId from, ColumnId from_col, AtomId to, ColumnId to_col, bool indexed_only);
    //! The table's own index of `cols` for probing the atom's start set `set`
    //! (stage_kind Shared), when the table holds one built over its rows of
    //! this generation; brought up to date. Nothing otherwise: no index is built.
    std::optional<IndexHandle> built_table_index(AtomId atom, const RowSet& set, std::span<const ColumnId> cols);
    //! The table-level index of `a` on `cols`, brought up to date; with
    //! `built_only`, none unless it was built before in the table's generation.
    std::optional<IndexHandle> shared_table_index(AtomCtx& a, const RowSet& set, std::span<const ColumnId> cols,
                                                  bool built_only);
    //! Whether probe(value) holds for the value in `col` of some live start row of the atom.
    template <typename Probe>
    bool any_start_row_meets(AtomId atom, ColumnId col, Probe&& probe) const;

    const TupleIndex& local_index(const AtomCtx& a, RowSet& set, std::span<const ColumnId> cols);
    //! Whether the set is iterated by `col` without an index: a dense set of
    //! a sorted table whose every row matches (the set is clean or the atom
    //! plain), of more rows than are walked, that would take an index of its
    //! own, and whose values in `col` rise strictly with the rows. Each row
    //! is then a key of its own and the rows in order are the keys in the
    //! order the index would number them (a semi-naive round's new rows,
    //! staged in the order of the join that made them, nearly always are), so
    //! building the index would only hand back the rows as they lie. The
    //! answer for the last (atom, column, rows) walked is kept, and a forked
    //! task's copy keeps it too: the parts of a first stage do not walk the
    //! values again.
    bool rises_by(AtomId atom, const RowSet& set, ColumnId col);
    //! rises_by of a set whose stage_kind by `col` is `kind`.
    bool rises_by(AtomId atom, const RowSet& set, ColumnId col, StageIndexKind kind);
    IndexHandle index_for(AtomId atom, RowSet& set, std::span<const ColumnId> cols);
    //! index_for of a set whose stage_kind by `cols` is `kind`.
    IndexHandle index_for(AtomId atom, RowSet& set, std::span<const ColumnId> cols, StageIndexKind kind);
    //! The keys of the set by `cols`, for choosing the scan a stage iterates;
    //! `kind` is its stage_kind, and `*found` gets the index handle the count
    //! was read from, if it was (left as it is otherwise).
    size_t key_count(AtomId atom, RowSet& set, std::span<const ColumnId> cols, StageIndexKind kind,
                     IndexHandle* found);
    //! The rows of an index entry over `set` that the atom may still match, as a narrowing.
    //! Rows of the set's own index are all of them: only those of the table's
    //! index are clipped and checked, out of line.
    [[gnu::always_inline]] Narrowing narrow_rows(AtomId atom, const RowSet& set, std::span<const RowId> rows,
                                                 const IndexHandle& h) {
        if (h.table_level) {
            if (!m_atoms[atom.index()].plain) [[unlikely]]
                return narrow_table_rows(atom, set, rows, h);
            rows = clip_rows(rows, h.clip);
        }
        if (rows.empty()) return {};
        return rows.size() == set.rows().size() ? Narrowing::all_rows() : narrowing_of_rows(rows);
    }
    //! narrow_rows of rows read through the table's own index of an atom
    //! that is not plain: each row is checked.
    [[gnu::noinline]] Narrowing narrow_table_rows(AtomId atom, const RowSet& set, std::span<const RowId> rows,
                                                  const IndexHandle& h);
    //! A narrowing holding `s` (not empty): small dense ones inline.
    Narrowing narrowing_of(Subset&& s);
    //! narrowing_of the ascending rows `rows` (not empty), a short unbroken
    //! run of them inline without a subset made first (the common case, kept
    //! inline at the callers).
    [[gnu::always_inline]] Narrowing narrowing_of_rows(std::span<const RowId> rows) {
        const size_t n = rows.size();
        if (n <= kCachedChildRows && rows.back().rep - rows.front().rep + 1 == n)
            return Narrowing{nullptr, OffsetRange{rows.front(), RowId(rows.back().rep + 1)}, true};
        return narrowing_of_scattered(rows);
    }
    //! narrowing_of_rows of rows that are not a short unbroken run.
    Narrowing narrowing_of_scattered(std::span<const RowId> rows);
    //! The rows of `set` whose `cols` hold `key`. Narrowings of more than a
    //! handful of rows are kept with `set` (so that their own indexes are built
    //! once); small dense ones come back as ranges.
    //! A set that is not walked is probed through `*kept` as by probe_index.
    Narrowing probe(AtomId atom, RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key,
                    IndexHandle* kept);
    //! probe of a set that is not walked: through `*kept` once it holds the
    //! set's index handle (else found and kept there; none: found each time).
    //! Inline for the common case of a stage's candidates (a kept handle, no
    //! narrowings cached, a narrowing too small to cache); probe_index_cached
    //! for the others.
    [[gnu::always_inline]] Narrowing probe_index(AtomId atom, RowSet& set, std::span<const ColumnId> cols,
                                                 std::span<const Value> key, IndexHandle* kept) {
        if (kept == nullptr || kept->index == nullptr || set.any_children.load(std::memory_order_acquire))
            return probe_index_cached(atom, set, cols, key, kept);
        Narrowing child = narrow_rows(atom, set, kept->index->lookup_inline(key), *kept);
        if (child.set != nullptr && child.set->rows().size() > kCachedChildRows) cache_child(set, cols, key, child);
        return child;
    }
    Narrowing probe_index_cached(AtomId atom, RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key,
                                 IndexHandle* kept);
    //! Keeps `child`, a narrowing of `set` by `key` of more than kCachedChildRows
    //! rows, in the set's cache (or takes the one a forked task kept meanwhile);
    //! nothing while another task holds the cache's lock.
    void cache_child(RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key, Narrowing& child);

    void run_list(const JoinStages& stages, const std::optional<MatId>& into);
    void run_stages(StageRun& run, size_t pos);
    //! run_stages at a position before the end: the stage there, ordered
    //! again first when it is due. Inline: every stage of a join comes here.
    [[gnu::always_inline]] inline void enter_stage(StageRun& run, size_t pos);
    //! Orders the stages from `pos` on again, runs the stage there and puts the order back.
    [[gnu::noinline]] void run_reordered(StageRun& run, size_t pos);
    //! Runs the stage at `pos` of the run's order as it stands.
    void run_stage(StageRun& run, size_t pos);
    //! A match of every stage: stored, or expanded over the deferred rows
    //! (out of line). Inline: this runs once per match.
    [[gnu::always_inline]] void leaf(const std::optional<MatId>& into) {
        if (m_deferred.empty()) [[likely]] {
            store(into);
            return;
        }
        leaf_deferred(into);
    }
    //! leaf with deferred rows.
    void leaf_deferred(const std::optional<MatId>& into);
    //! Stores the binding once per row of the product of the deferred rows from `start` on.
    void expand_deferred(size_t start, const std::optional<MatId>& into);
    //! Hands the sink the number of rows of the product of every deferred
    //! row set, for a sink that only counts the rule's matches.
    void count_deferred();
    //! The rows of the product of the deferred row sets from `start` on
    //! (saturated at UINT64_MAX).
    uint64_t deferred_product(size_t start) const;
    //! The walk of the deferred rows found the sink counting (see
    //! expand_deferred): hands it the rows of level `level` from row `from` on
    //! times those of the levels after it, and leaves the level's variables
    //! bound to its last row, as the walk would.
    void count_rest(size_t level, size_t from, const uint32_t* slots, size_t nv);
    //! The last level of expand_deferred for the rule's own stages into the
    //! sink's in-place columns: the rows of `chunk`, whose first `nv` values
    //! bind the variables numbered `slots`, the first row bound already.
    //! How many of the rows it handed on: all of them (also when a stop was
    //! requested), or those before the sink took to only counting, which sets
    //! m_counting_rest (the rest are then the caller's to count).
    size_t expand_into_columns(const DeferredRowBuffer& chunk, const uint32_t* slots, size_t nv);
    //! Whether the sink took to only counting the matches while a run of the
    //! sink's batches ran from within the walk of the deferred rows (set by
    //! the walk's last level, read by the levels around it).
    bool m_counting_rest = false;
    //! Hands the binding to the sink (written into its open columns when it
    //! has some room), or adds it to the sub-result `into`.
    [[gnu::always_inline]] void store(const std::optional<MatId>& into) {
        if (into) [[unlikely]] {
            store_into(*into);
            return;
        }
        hand_match(*m_sink, m_columns, m_vals, m_bound);
    }
    //! Hands matches to `sink` from here on.
    void set_sink(JoinSink* sink) {
        m_sink = sink;
        m_columns = sink->match_columns();
    }
    void store_into(MatId into);
    void set_defer_flags(StageRun& run, size_t pos) const;
    //! A buffer for the deferred rows of the stage at `pos`: in a serial run the
    //! position's own, reused; where tasks may fork, a new one.
    DeferredRowBuffer& deferred_buffer(size_t pos, size_t arity) {
        if (m_scope == nullptr) return m_scratch->deferred_rows.take(pos, arity);
        m_forked_rows.emplace().reset(arity);
        return *m_forked_rows;
    }
    //! Runs the rest of the stages once with `rows` (from deferred_buffer(pos))
    //! deferred; nothing when it is empty.
    void run_deferred(StageRun& run, size_t pos, const JoinStage& st, DeferredRowBuffer& rows);
    void run_intersect(StageRun& run, size_t pos, const JoinStage& st);
    //! Into how many tasks the walk over `keys` keys of position `pos` is cut (1: none).
    size_t key_parts(const StageRun& run, size_t pos, size_t keys) const;
    //! intersect_keys of a stage of two scans that no later stage reads, run
    //! straight from a run that reaches later stages itself: when the iterated
    //! set is walked as a small one and the other set is walked too, the
    //! other's values are listed and the iterated keys, ascending, checked
    //! against them, as intersect_keys would, without its scans made (a
    //! triangle search's last stage, run once per match of the two before,
    //! paid more for making them than for the check). False, with nothing
    //! done, for any other stage.
    bool intersect_walked_pair(StageRun& run, size_t pos, const JoinStage& st, size_t it);
    struct ScanChoice;
    //! intersect_keys of a stage of two scans of different atoms whose
    //! iterated set holds one row, run straight from a run that reaches later
    //! stages itself: the row's value is the one key, the other scan is
    //! checked or narrowed by it as intersect_keys would, and the counts and
    //! the atoms' sets come out as they would, without its scans made (when
    //! every later stage is a deferred fused one over the other atom, a
    //! narrowing of one row binds their values straight from it, as
    //! intersect_keys does). Seven in ten of the Intersect stages that
    //! constraint detection runs are such (an operator's or a constant's table
    //! of one row against the table it selects from), and making the scans
    //! cost them more than the probe. False, with nothing done, for any other
    //! stage.
    bool intersect_one_row(StageRun& run, size_t pos, const JoinStage& st, size_t it, LaterReads later,
                           const ScanChoice* choice);
    //! What choosing the iterated scan of a stage of up to three scans found
    //! out about each, for the run of the stage that follows: its stage_kind
    //! and the index handle its keys were counted through (none when they
    //! were counted otherwise). The sets stay as they are until the run.
    struct ScanChoice {
        static constexpr size_t kScans = 3;
        StageIndexKind kind[kScans];
        IndexHandle handle[kScans];
    };
    //! The intersection with scan `it` iterated, over its keys numbered
    //! [first_key, last_key) (a walk of a small set takes all of its keys).
    //! With `choice`, the scans' kinds and handles come from there instead of
    //! being worked out again.
    void intersect_keys(StageRun& run, size_t pos, const JoinStage& st, size_t it, size_t first_key,
                        size_t last_key, const ScanChoice* choice = nullptr);
    void run_fused(StageRun& run, size_t pos, const JoinStage& st);
    void run_fused_mat(StageRun& run, size_t pos, const JoinStage& st);
    //! Whether stages before `pos` that are not deferred bind every variable
    //! that the sub-result stage `st` binds: a stage that reads its keys
    //! then looks up the one key they hold instead of walking all of them.
    bool binds_before(const StageRun& run, size_t pos, const JoinStage& st) const;
    size_t estimate(const JoinStage& st) const;
    void reorder(StageRun& run, size_t pos);
    using AtomFlags = absl::InlinedVector<uint8_t, 16>;
    using Saved = absl::InlinedVector<std::pair<AtomId, RowSetRef>, 4>;
    //! Per atom of a stage's entry sets, the index handle its probes keep.
    using Handles = absl::InlinedVector<IndexHandle, 4>;
    //! The frames a stage holds before it drains or forks them.
    size_t batch_limit(const StageRun& run, size_t pos) const {
        return m_scope != nullptr && !run.into && pos == 0 && run.order.size() >= 3 ? 32 : 256;
    }
    //! Records the narrowing of the atom's set `from`: a narrowing to all of
    //! its rows gives the atom `from` again (an earlier frame of the batch may
    //! have left another set in its slot).
    static void push(Frames& frames, AtomId atom, Narrowing&& n, const RowSetRef& from) {
        if (n.whole) {
            frames.push_shared(atom, from);
        } else if (n.is_dense) {
            frames.push_dense(atom, n.dense);
        } else {
            frames.push_shared(atom, std::move(n.set));
        }
    }
    //! Gives the atom its narrowing of `from` at once, as draining its record does.
    void apply(AtomId atom, Narrowing&& n, const RowSetRef& from) {
        if (n.whole) {
            put_back(atom, from);
        } else if (n.is_dense) {
            set_dense(atom, n.dense);
        } else {
            retire(std::exchange(m_cur[atom.index()], std::move(n.set)));
        }
    }
    //! Runs the frames, one run of the next position each, or hands them to a
    //! forked task; false once a stop was requested (the frames are then dropped).
    bool flush(StageRun& run, size_t pos, Frames& frames);
    void drain(StageRun& run, size_t pos, Frames& frames);
    void fork(StageRun& run, size_t pos, Frames& frames);
    //! What a DenseSubset record does: the atom's set becomes the range, updated
    //! in place when nothing else holds the set (in a serial run).
    void set_dense(AtomId atom, OffsetRange r);
    //! The frames of the stage at `pos` (one stage per position runs at a
    //! time), kept so that their storage serves every run of that position.
    Frames& frames_at(size_t pos) { return m_scratch->frames.at(pos); }
    //! The atoms that the stages after position `pos` read. Inline once the
    //! order's last reads are worked out (every run of a stage but the first
    //! after a reorder).
    LaterReads later_atoms(StageRun& run, size_t pos) const {
        if (run.later.stale_from == SIZE_MAX) [[likely]]
            return LaterReads(run.later.last.data(), pos);
        return make_later_atoms(run, pos);
    }
    [[gnu::noinline]] LaterReads make_later_atoms(StageRun& run, size_t pos) const;
    //! Whether a probe would find a row (without building the narrowed set).
    //! Inline: rows of the set's own index all match, only those of the
    //! table's index are clipped and checked, out of line.
    bool any_row(AtomId atom, std::span<const RowId> rows, const IndexHandle& h) const {
        return h.table_level ? any_table_row(atom, rows, h) : !rows.empty();
    }
    [[gnu::noinline]] bool any_table_row(AtomId atom, std::span<const RowId> rows, const IndexHandle& h) const;
    //! Whether a row of the set holds `key` in `cols`; a set that is not
    //! walked is read through `*kept` as by exists_index.
    bool exists(AtomId atom, RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key,
                IndexHandle* kept);
    //! stage_index_kind for the atom's table.
    static StageIndexKind stage_kind(const AtomCtx& a, const Subset& candidates, std::span<const ColumnId> cols);
    //! exists of a walked set.
    bool walk_exists(AtomId atom, const RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key) const;
    //! exists of a set that is not walked, its index handle kept as by probe_index.
    bool exists_index(AtomId atom, RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key,
                      IndexHandle* kept);
    //! Records the narrowings of the to_intersect atoms for a candidate whose
    //! values, in `bind` order, are `vals`; the atoms' sets at the stage's entry
    //! are in `entry`, read through the handles in `kept` (one per entry set,
    //! found at its first probe). False on a miss. Atoms that no later stage
    //! reads are only checked.
    bool narrow_into(const JoinStage& st, LaterReads later, std::span<const Value> vals, const Saved& entry,
                     Frames& frames, Handles& kept);
    //! The sets of the stage's to_intersect atoms at its entry.
    Saved entry_sets(const JoinStage& st) const {
        Saved out;
        for (const auto& [spec, positions] : st.to_intersect) out.emplace_back(spec.to_index.atom, m_cur[spec.to_index.atom.index()]);
        return out;
    }
    void restore(const Saved& sets) {
        for (auto it = sets.rbegin(); it != sets.rend(); ++it) put_back(it->first, it->second);
    }
    //! Gives the atom's slot the set `set`, retiring the set it held.
    void put_back(AtomId atom, const RowSetRef& set) {
        RowSetRef& slot = m_cur[atom.index()];
        if (slot == set) return;
        retire(std::exchange(slot, set));
    }
    void bind(Variable v, Value x) {
        const size_t i = v.index();
        if (i >= m_vals.size()) [[unlikely]]
            grow_bindings(i + 1);
        m_vals[i] = x;
        m_bound[i] = 1;
    }
    [[gnu::noinline]] void grow_bindings(size_t n) {
        m_vals.resize(n);
        m_bound.resize(n, 0);
    }

    //! A new row set of this executor holding `s`, all of whose rows match:
    //! a retired one when there is one.
    RowSetRef new_set(Subset&& s) {
        RowSetRef out = take_set();
        // A retired set given a range keeps its list's storage for a later
        // list (narrowing_of_scattered).
        if (s.is_dense())
            out->subset.assign_dense(s.range());
        else
            out->subset = std::move(s);
        return out;
    }
    //! A new row set of this executor, all of whose rows match, its rows
    //! still to be given: a retired one (holding the rows it had) when there is one.
    RowSetRef take_set() {
        RowSetRef out;
        if (m_free_sets.empty()) {
            out = make_row_set();
        } else {
            out = std::move(m_free_sets.back());
            m_free_sets.pop_back();
        }
        out->clean = true;
        out->owner = m_id;
        return out;
    }
    //! Drops a set; one that nothing else holds and that no other executor can
    //! reach is emptied (as a new set is) and kept for new_set instead of freed.
    void retire(RowSetRef&& set) {
        if (!set || set.use_count() != 1 || !is_private(*set) || m_free_sets.size() >= ExecutorScratch::kKeptSets) {
            set.reset();
            return;
        }
        RowSet& s = *set;
        s.clear_caches();
        // A large list of rows is not kept for a set that may wait long.
        if (!s.subset.is_dense() && s.subset.size() > kKeptListRows) s.subset = Subset();
        s.origin.reset();
        s.root = false;
        s.shared = false;
        m_free_sets.push_back(std::move(set));
    }
    //! Whether no other executor can reach the set (always so in a serial run).
    bool is_private(const RowSet& set) const { return m_scope == nullptr || (set.owner == m_id && !set.shared); }
    //! From here on other executors may reach the set: a set of this executor
    //! is marked (sets of others are shared already).
    void mark_shared(const RowSetRef& set) const {
        if (set && set->owner == m_id) set->shared = true;
    }
    //! Locks a row set's caches for an update while forked tasks may share it
    //! (lookups take no lock).
    std::unique_lock<std::mutex> guard(RowSet& set) const {
        return is_private(set) ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(set.lock);
    }
    //! guard without waiting: the lock (none for a private set) and whether
    //! the caches may be added to, false when another task holds the lock.
    std::pair<std::unique_lock<std::mutex>, bool> try_guard(RowSet& set) const {
        if (is_private(set)) return {std::unique_lock<std::mutex>(), true};
        std::unique_lock<std::mutex> g(set.lock, std::try_to_lock);
        const bool held = g.owns_lock();
        return {std::move(g), held};
    }
    bool has_local(RowSet& set) const { return set.any_local.load(std::memory_order_acquire); }
    //! A key of one column over at most 8 candidate rows: the rows are walked
    //! instead of indexed (StageIndexKind::Small), whatever indexes of them exist.
    static bool walks_small_set(const RowSet& set, std::span<const ColumnId> cols) {
        return is_small_stage(set.rows(), cols);
    }
    //! A key of one column over more than kSmallSet and at most kWalkedSet
    //! candidate rows of a Local stage: the rows are walked as the index of
    //! the set would be read, its keys in the order of their first rows and
    //! each key's rows ascending, so that matches come in the same order.
    bool walks_medium_set(AtomId atom, const RowSet& set, std::span<const ColumnId> cols) const {
        const Subset& rows = set.rows();
        return cols.size() == 1 && rows.size() > kSmallSet && rows.size() <= kWalkedSet &&
               stage_kind(m_atoms[atom.index()], rows, cols) == StageIndexKind::Local;
    }
    //! walks_medium_set of a set whose stage_kind by `cols` is `kind`.
    static bool walks_medium_set(const RowSet& set, std::span<const ColumnId> cols, StageIndexKind kind) {
        const size_t n = set.rows().size();
        return cols.size() == 1 && n > kSmallSet && n <= kWalkedSet && kind == StageIndexKind::Local;
    }
    //! Whether probes of the set by `cols` walk its rows.
    bool walks_set(AtomId atom, const RowSet& set, std::span<const ColumnId> cols) const {
        return walks_small_set(set, cols) || walks_medium_set(atom, set, cols);
    }
    //! walks_set of a set whose stage_kind by `cols` is `kind`.
    static bool walks_set(const RowSet& set, std::span<const ColumnId> cols, StageIndexKind kind) {
        return kind == StageIndexKind::Small || walks_medium_set(set, cols, kind);
    }
    //! The live rows of a set walked by walks_medium_set as (value of `col`,
    //! row) pairs in ascending row order, into `out` (kWalkedSet of them); their number.
    size_t walked_pairs(const AtomCtx& a, const RowSet& set, ColumnId col, std::pair<Value, RowId>* out) const {
        size_t n = 0;
        for_each_live_row(a, set, [&](RowId r, std::span<const Value> row) { out[n++] = {row[col.index()], r}; });
        for (size_t i = 1; i < n; ++i)
            for (size_t j = i; j > 0 && out[j].second < out[j - 1].second; --j) std::swap(out[j], out[j - 1]);
        return n;
    }
    //! Whether the values of walked_pairs rise with the rows (a narrowing of
    //! a table's rows by their first column, nearly always): each is then a
    //! key of its own, and grouping them is not needed.
    static bool rising_values(const std::pair<Value, RowId>* pairs, size_t n) {
        for (size_t i = 1; i < n; ++i)
            if (!(pairs[i - 1].first < pairs[i].first)) return false;
        return true;
    }
    //! Calls f(row id, row) for each row of the set that the atom may match.
    template <typename F>
    void for_each_live_row(const AtomCtx& a, const RowSet& set, F&& f) const {
        const bool clean = set.clean;
        for_each_set_row(a, set.rows(), [&](RowId r, std::span<const Value> row) {
            if (clean || row_ok(a, row)) f(r, row);
        });
    }
    //! Calls f(value in column `col`) for each row of the set that the atom
    //! may match, in row order: the rows of a dense set of a sorted table
    //! read straight from its buffer, any other set as by for_each_live_row.
    template <typename F>
    [[gnu::always_inline]] void for_each_live_value(const AtomCtx& a, const RowSet& set, size_t col, F&& f) const {
        const Subset& rows = set.rows();
        if (a.sorted_rows == nullptr || !rows.is_dense()) {
            for_each_live_row(a, set, [&](RowId, std::span<const Value> row) { f(row[col]); });
            return;
        }
        const OffsetRange range = rows.range();
        const size_t width = a.width;
        const Value* row = a.sorted_rows->row_ptr(range.start.index());
        const Value* const end = row + range.size() * width;
        if (set.clean) {
            for (; row != end; row += width) f(row[col]);
            return;
        }
        for (; row != end; row += width)
            if (row_ok(a, std::span<const Value>(row, width))) f(row[col]);
    }
    //! Whether `row` holds `key` in `cols`.
    static bool holds_key(std::span<const Value> row, std::span<const ColumnId> cols, std::span<const Value> key) {
        for (size_t i = 0; i < cols.size(); ++i)
            if (row[cols[i].index()] != key[i]) return false;
        return true;
    }
    //! The rows of a walked set whose `cols` hold `key`.
    Narrowing walk_probe(AtomId atom, const RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key);

    const uint64_t m_id = g_next_executor_id.fetch_add(1, std::memory_order_relaxed);
    const Database& m_db;
    const Plan& m_plan;
    JoinSink* m_sink;
    //! The sink's in-place columns, if it has any.
    MatchColumns* m_columns;
    Scope* m_scope = nullptr;
    //! A task of one part of a first stage walked in parts (see run_intersect).
    bool m_part = false;
    size_t m_fork_depth = 0;
    ForkableSink* m_forkable = nullptr;
    std::shared_ptr<ForkableSink> m_owned_sink;  // a forked task's own
    //! The run's stop flag and the sink's own (a flag never set where there is none).
    const std::atomic<bool>* m_stop;
    const std::atomic<bool>* m_own_stop;
    StartSubsetCache* m_start_subsets;
    //! Per atom that reads a table, its slot in m_start_subsets (empty: found by key).
    std::span<const uint32_t> m_start_slots;
    JoinStageCounters* m_counters;
    std::vector<AtomCtx> m_atoms;
    std::vector<RowSetRef> m_cur;
    std::vector<Value> m_vals;
    std::vector<uint8_t> m_bound;
    //! Made by run() when the plan has sub-results.
    std::shared_ptr<MatStores> m_mats;
    //! While a sub-result is filled by forked tasks: this executor's place
    //! among them, the number of the next piece or fork it makes, and the
    //! rows it added since its last fork (see hand_in_piece), with the
    //! numbers of their keys among the piece's.
    std::vector<uint32_t> m_mat_place;
    uint32_t m_mat_next = 0;
    MatPiece m_mat_piece;
    FlatHashMap<Key, uint32_t, KeyHash> m_mat_piece_keys;
    //! Hands the rows added since the last fork to the sub-results as a piece
    //! at its place; the next rows come after it.
    void hand_in_piece();
    std::vector<DeferredRows> m_deferred;
    //! Retired sets (see retire).
    std::vector<RowSetRef> m_free_sets;
    //! The frames and deferred rows by position, and the storage of the
    //! vectors above while the executor is not using it.
    std::unique_ptr<ExecutorScratch> m_scratch;
    //! The one buffer handed out by deferred_buffer where tasks may fork.
    std::optional<DeferredRowBuffer> m_forked_rows;
    Key m_key;
    //! Per atom, reorder's count of constrained columns (kept for its storage).
    std::vector<size_t> m_reorder_counts;
    //! Per stage, what reorder rates it by besides the counts (see StageRatingParts).
    std::vector<StageRatingParts> m_reorder_parts;
    //! rises_by's last answer and what it was asked (no atom: none yet).
    struct RisingCheck {
        AtomId atom = AtomId(UINT32_MAX);
        ColumnId col = ColumnId(0);
        OffsetRange range{};
        bool rising = false;
    } m_rising;
};

bool Executor::rises_by(AtomId atom, const RowSet& set, ColumnId col) {
    const Subset& rows = set.rows();
    if (!rows.is_dense() || rows.size() <= kWalkedSet) return false;
    const AtomCtx& a = m_atoms[atom.index()];
    if (a.sorted_rows == nullptr || !(set.clean || a.plain)) return false;
    const ColumnId cols[] = {col};
    return rises_by(atom, set, col, stage_kind(a, rows, cols));
}

bool Executor::rises_by(AtomId atom, const RowSet& set, ColumnId col, StageIndexKind kind) {
    const Subset& rows = set.rows();
    if (!rows.is_dense() || rows.size() <= kWalkedSet) return false;
    const AtomCtx& a = m_atoms[atom.index()];
    if (a.sorted_rows == nullptr || !(set.clean || a.plain)) return false;
    if (kind != StageIndexKind::Local) return false;
    // Only the walk over the values is kept: the other scans of the stage
    // are asked in between, and answered above.
    const OffsetRange r = rows.range();
    if (m_rising.atom == atom && m_rising.col == col && m_rising.range.start == r.start && m_rising.range.end == r.end)
        return m_rising.rising;
    // A shared set keeps the answer for every executor: the parts of a first
    // stage walked in parts would each walk a large narrowing they all reach.
    const bool kept = !is_private(set) && col.index() < 32;
    const uint32_t bit = kept ? uint32_t(1) << col.index() : 0;
    if (kept && (set.rising_known.load(std::memory_order_acquire) & bit) != 0)
        return (set.rising.load(std::memory_order_relaxed) & bit) != 0;
    const size_t width = a.width;
    const Value* const v = a.sorted_rows->row_ptr(r.start.index()) + col.index();
    bool rising = true;
    for (size_t i = 1, n = rows.size(); i < n && rising; ++i) rising = v[(i - 1) * width] < v[i * width];
    m_rising = RisingCheck{atom, col, r, rising};
    if (kept) {
        if (rising) set.rising.fetch_or(bit, std::memory_order_relaxed);
        set.rising_known.fetch_or(bit, std::memory_order_release);
    }
    return rising;
}

const TupleIndex& Executor::local_index(const AtomCtx& a, RowSet& set, std::span<const ColumnId> cols) {
    if (set.any_local.load(std::memory_order_acquire))
        if (const TupleIndex* idx = set.local.find(cols)) return *idx;
    auto g = guard(set);
    if (const TupleIndex* idx = set.local.find(cols)) return *idx;
    const std::span<const ColumnConstraint> slow = set.clean ? std::span<const ColumnConstraint>() : a.slow;
    auto build = [&]() -> std::shared_ptr<const TupleIndex> {
        auto idx = std::make_shared<TupleIndex>(cols.size());
        if (should_run_parallel(set.rows().size(), parallel_cutoffs().index_construction_cutoff)) {
            // A large set is indexed on the pool kept for index builds, as the
            // table's own indexes are; the scan keeps the rows that row_ok keeps.
            index_rows_parallel(*idx, cols, a.entry->table.view(), set.rows().as_ref(), fallback_thread_pool_get(),
                                slow);
        } else if (cols.size() == 1 && current_num_threads() >= 2 &&
                   index_column_by_value_parallel(*idx, cols[0], a.entry->table.view(), set.rows().as_ref(), slow)) {
            // A set of fewer rows whose keys are found by value is indexed in
            // chunks on that pool too: on one thread, with the other workers
            // waiting for the index, its build is the round's longest wait
            // (a closure's sets of a few hundred thousand rows).
        } else {
            // The scratch only grows, to a power of two and without its old
            // contents: nothing past what the walk writes is ever read.
            auto room = [](auto& v, size_t n) {
                if (v.size() >= n) return;
                v.clear();
                v.resize(std::bit_ceil(n));
            };
            const size_t width = cols.size();
            // The keys and rows of the set, then one load, each key found
            // once and its rows laid out once. The thread's scratch is reached
            // once (each use of a thread_local of a shared library looks its
            // address up).
            struct Scratch {
                std::vector<Value> keys;
                std::vector<RowId> rows;
                std::vector<std::pair<Value, RowId>> pairs, sorted;
                SortedColumnIndex groups;
            };
            Scratch& scratch = thread_scratch<Scratch>();
            std::vector<Value>& keys = scratch.keys;
            std::vector<RowId>& rows = scratch.rows;
            if (width == 1) {
                // Most keys are of one column (those of Intersect stages
                // always are). A set whose rows come in ascending order (all
                // but a few) is loaded as a column: its keys numbered in the
                // order of their first rows, the order its walk's matches
                // follow. Other sets have their (value, row) pairs grouped
                // by value, and the index takes the groups with its keys in
                // that same order. A set that is not clean checks each row as
                // row_ok does.
                room(keys, set.rows().size());
                room(rows, set.rows().size());
                Value* key_out = keys.data();
                RowId* row_out = rows.data();
                const size_t c = cols[0].index();
                if (set.clean) {
                    for_each_set_row(a, set.rows(), [&](RowId r, std::span<const Value> row) {
                        *key_out++ = row[c];
                        *row_out++ = r;
                    });
                } else {
                    for_each_set_row(a, set.rows(), [&](RowId r, std::span<const Value> row) {
                        if (row[0] == STALE || (!slow.empty() && !row_satisfies(slow, row))) return;
                        *key_out++ = row[c];
                        *row_out++ = r;
                    });
                }
                const size_t n = static_cast<size_t>(row_out - rows.data());
                bool ascending = true;
                for (size_t i = 1; i < n && ascending; ++i) ascending = rows[i - 1] < rows[i];
                if (ascending) {
                    idx->load_column(std::span<const Value>(keys.data(), n), std::span<const RowId>(rows.data(), n));
                    return idx;
                }
                std::vector<std::pair<Value, RowId>>& pairs = scratch.pairs;
                room(pairs, n);
                for (size_t i = 0; i < n; ++i) pairs[i] = {keys[i], rows[i]};
                SortedColumnIndex& groups = scratch.groups;
                build_sorted_column_index(std::span<std::pair<Value, RowId>>(pairs.data(), n), scratch.sorted, groups);
                idx->load_value_groups(groups.keys, groups.offsets);
                return idx;
            }
            // Wider keys.
            room(keys, set.rows().size() * width);
            room(rows, set.rows().size());
            Value* key_out = keys.data();
            RowId* row_out = rows.data();
            for_each_set_row(a, set.rows(), [&](RowId r, std::span<const Value> row) {
                if (!set.clean && !row_ok(a, row)) return;
                for (size_t i = 0; i < width; ++i) key_out[i] = row[cols[i].index()];
                key_out += width;
                *row_out++ = r;
            });
            const size_t n = static_cast<size_t>(row_out - rows.data());
            idx->load_rows(std::span<const Value>(keys.data(), n * width), std::span<const RowId>(rows.data(), n));
        }
        return idx;
    };
    // A set of a sorted table: the index kept in `kept` for the same rows of
    // the unchanged table, else a new one, kept there.
    auto carried = [&](CarriedIndexes& kept) -> std::shared_ptr<const TupleIndex> {
        if (a.entry->table.view().kind() != TableKind::Sorted) return build();
        std::shared_ptr<TupleIndexEntry> token = a.entry->index_cache.get_or_create(cols);
        const TableVersion version = a.table->version();
        const size_t live = a.table->len();
        if (std::shared_ptr<const TupleIndex> idx = kept.find(token.get(), version, live, set.rows(), cols, slow))
            return idx;
        std::shared_ptr<const TupleIndex> idx = build();
        std::shared_ptr<const Subset> rows = set.origin ? std::shared_ptr<const Subset>(set.origin, &set.origin->subset)
                                                        : std::make_shared<const Subset>(set.rows().as_ref().to_owned());
        kept.keep(CarriedIndexes::Key{token, token.get(), version, live, std::move(rows), Cols(cols.begin(), cols.end()),
                                      ConstraintVec::copy_of(slow)},
                  idx);
        return idx;
    };
    // The same rows in the same order make the same index: a start set takes
    // the one its origin holds, which other atoms of the run may have built;
    // a narrowed set of more rows than are ever walked takes one kept from
    // another set of the same rows.
    std::shared_ptr<const TupleIndex> idx;
    if (set.origin) {
        idx = set.origin->indexes.get_or_build(cols, slow, [&] { return carried(CarriedIndexes::start_sets()); });
    } else if (set.rows().size() > kCarriedSetRows) {
        idx = carried(CarriedIndexes::narrowed_sets());
    } else {
        idx = build();
    }
    const TupleIndex& added = set.local.add(cols, std::move(idx));
    set.any_local.store(true, std::memory_order_release);
    return added;
}

std::optional<IndexHandle> Executor::shared_table_index(AtomCtx& a, const RowSet& set, std::span<const ColumnId> cols,
                                                        bool built_only) {
    // Bounded to the candidate range; a range equal to the table's own
    // bounds nothing.
    for (const auto& [c, e] : a.table_indexes)
        if (std::equal(c.begin(), c.end(), cols.begin(), cols.end())) return IndexHandle{&e->index, true, set.rows().range()};
    std::shared_ptr<TupleIndexEntry> e = a.entry->index_cache.get_or_create(cols);
    {
        std::lock_guard g(e->lock);
        const TableView view = a.entry->table.view();
        // A table rebuilt since (a new generation) has its index built again in full.
        if (built_only && (!e->built || e->seen.major != view.table().version().major)) return std::nullopt;
        refresh_tuple_index(*e, view);
    }
    a.table_indexes.emplace_back(Cols(cols.begin(), cols.end()), e);
    return IndexHandle{&e->index, true, set.rows().range()};
}

IndexHandle Executor::index_for(AtomId atom, RowSet& set, std::span<const ColumnId> cols) {
    return index_for(atom, set, cols, stage_kind(m_atoms[atom.index()], set.rows(), cols));
}

IndexHandle Executor::index_for(AtomId atom, RowSet& set, std::span<const ColumnId> cols, StageIndexKind kind) {
    AtomCtx& a = m_atoms[atom.index()];
    if (kind == StageIndexKind::Shared) return *shared_table_index(a, set, cols, false);
    return IndexHandle{&local_index(a, set, cols), false, {}};
}

size_t Executor::key_count(AtomId atom, RowSet& set, std::span<const ColumnId> cols, StageIndexKind kind,
                           IndexHandle* found) {
    if (kind == StageIndexKind::Small) return set.rows().size();
    if (walks_medium_set(set, cols, kind)) {
        // The index's keys: the distinct values of the live rows.
        std::pair<Value, RowId> pairs[kWalkedSet];
        const size_t n = walked_pairs(m_atoms[atom.index()], set, cols[0], pairs);
        if (rising_values(pairs, n)) return n;
        // The values sorted, their runs counted (no pair compared with every other).
        Value values[kWalkedSet];
        for (size_t i = 0; i < n; ++i) values[i] = pairs[i].first;
        std::sort(values, values + n);
        size_t keys = n != 0;
        for (size_t i = 1; i < n; ++i) keys += values[i] != values[i - 1];
        return keys;
    }
    if (cols.size() == 1 && rises_by(atom, set, cols[0], kind)) return set.rows().size();
    const IndexHandle h = index_for(atom, set, cols, kind);
    *found = h;
    return std::min(h.index->num_keys(), set.rows().size());
}

Narrowing Executor::narrowing_of(Subset&& s) {
    if (s.is_dense() && s.size() <= kCachedChildRows) return Narrowing{nullptr, s.range(), true};
    return Narrowing{new_set(std::move(s))};
}

// An unbroken run becomes a range; other rows are written into the list of
// the set that holds them (a retired set's list keeps its storage).
Narrowing Executor::narrowing_of_scattered(std::span<const RowId> rows) {
    if (rows.back().rep - rows.front().rep + 1 == rows.size())
        return narrowing_of(Subset::dense(rows.front().index(), rows.back().index() + 1));
    RowSetRef set = take_set();
    set->subset.assign_sparse().assign(rows.begin(), rows.end());
    return Narrowing{std::move(set)};
}

// The rows come from the table's index clipped to the set's range, so as many
// rows as the set holds are all of them.
Narrowing Executor::narrow_table_rows(AtomId atom, const RowSet& set, std::span<const RowId> rows,
                                      const IndexHandle& h) {
    rows = clip_rows(rows, h.clip);
    if (rows.empty()) return {};
    const size_t all = set.rows().size();
    const AtomCtx& a = m_atoms[atom.index()];
    if (rows.size() == 1) {
        // One row (a key of a union-find or a term table, nearly always):
        // checked and narrowed to without a list.
        bool ok = false;
        with_row(a, rows[0], [&](std::span<const Value> row) { ok = row_ok(a, row); });
        if (!ok) return {};
        return all == 1 ? Narrowing::all_rows() : Narrowing{nullptr, OffsetRange{rows[0], RowId(rows[0].rep + 1)}, true};
    }
    // The rows that pass, gathered first: the subset is then laid out once.
    absl::InlinedVector<RowId, kCarriedSetRows> kept;
    for (RowId r : rows)
        with_row(a, r, [&](std::span<const Value> row) {
            if (row_ok(a, row)) kept.push_back(r);
        });
    if (kept.empty()) return {};
    return kept.size() == all ? Narrowing::all_rows() : narrowing_of_rows(kept);
}

Narrowing Executor::walk_probe(AtomId atom, const RowSet& set, std::span<const ColumnId> cols,
                              std::span<const Value> key) {
    // A walked set has at most kWalkedSet rows: the matching ones are
    // gathered on the stack and laid out as a subset once.
    absl::InlinedVector<RowId, kWalkedSet> found;
    const AtomCtx& a = m_atoms[atom.index()];
    if (cols.size() == 1 && a.sorted_rows != nullptr) {
        // One column of a sorted table's rows (nearly always): the column is
        // read from the table's buffer, and only a row that holds the key is
        // checked for being live.
        const Value* const data = a.sorted_rows->row_ptr(0);
        const size_t width = a.width;
        const size_t col = cols[0].index();
        const Value k = key[0];
        const bool clean = set.clean;
        auto check = [&](uint32_t r) {
            const Value* const row = data + size_t(r) * width;
            if (row[col] == k && (clean || row_ok(a, std::span<const Value>(row, width)))) found.push_back(RowId(r));
        };
        const Subset& rows = set.rows();
        if (rows.is_dense()) {
            for (uint32_t r = rows.range().start.rep; r != rows.range().end.rep; ++r) check(r);
        } else {
            for (const RowId r : rows.offsets()) check(r.rep);
        }
    } else {
        for_each_live_row(a, set, [&](RowId r, std::span<const Value> row) {
            if (holds_key(row, cols, key)) found.push_back(r);
        });
    }
    if (found.empty()) return {};
    if (found.size() == set.rows().size()) return Narrowing::all_rows();
    return narrowing_of_rows(found);
}

Narrowing Executor::probe(AtomId atom, RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key,
                          IndexHandle* kept) {
    if (walks_set(atom, set, cols)) return walk_probe(atom, set, cols, key);
    return probe_index(atom, set, cols, key, kept);
}

Narrowing Executor::probe_index_cached(AtomId atom, RowSet& set, std::span<const ColumnId> cols,
                                       std::span<const Value> key, IndexHandle* kept) {
    if (set.any_children.load(std::memory_order_acquire))
        if (const RowSetRef* kept_child = set.children.find(cols, key)) {
            // A part of a first stage walked in parts runs every later stage
            // straight through (it forks nothing), so the narrowing is dropped
            // before this stage ends, and `set` holds it until then: a shared
            // set's is borrowed, without a reference counted up and down in a
            // count that the other parts write too (a hub's narrowing is found
            // at nearly every candidate of a triangle search).
            if (m_part && !is_private(set)) return Narrowing{RowSetRef(RowSetRef(), kept_child->get())};
            return Narrowing{*kept_child};
        }
    IndexHandle found;
    if (kept == nullptr || kept->index == nullptr) {
        found = index_for(atom, set, cols);
        if (kept != nullptr) *kept = found;
    }
    const IndexHandle& h = kept != nullptr ? *kept : found;
    Narrowing child = narrow_rows(atom, set, h.index->lookup_inline(key), h);
    if (child.set != nullptr && child.set->rows().size() > kCachedChildRows) cache_child(set, cols, key, child);
    return child;
}

// Kept in the cache, the narrowing may reach other executors.
void Executor::cache_child(RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key,
                           Narrowing& child) {
    // The cache only spares building a narrowing again: while another task
    // adds to it, this one is not kept rather than waited for (a thread that
    // waits on the lock sleeps, and waking it takes far longer).
    auto g = try_guard(set);
    if (!g.second) return;
    mark_shared(child.set);
    // A forked task may have kept the same narrowing meanwhile: share that one.
    child.set = set.children.add(cols, key, child.set);
    set.any_children.store(true, std::memory_order_release);
}

void Executor::leaf_deferred(const std::optional<MatId>& into) {
    if (!into && m_sink->only_counts()) {
        count_deferred();
        return;
    }
    m_counting_rest = false;
    expand_deferred(0, into);
}

// The matches of the product are counted, not walked; the deferred variables
// are left bound to the last rows, as after the walk.
void Executor::count_deferred() {
    if (stopped()) return;
    uint64_t product = 1;
    for (const DeferredRows& d : m_deferred) {
        const size_t rows = d.rows->size();
        if (rows == 0) return;
        product = product > UINT64_MAX / rows ? UINT64_MAX : product * rows;
    }
    for (const DeferredRows& d : m_deferred) {
        const DeferredRowBuffer& chunk = *d.rows;
        const Value* last = chunk.data() + (chunk.size() - 1) * chunk.width();
        const size_t nv = std::min(chunk.width(), d.vars.size());
        for (size_t k = 0; k < nv; ++k) bind(d.vars[k].second, last[k]);
    }
    m_sink->count_matches(product);
}

uint64_t Executor::deferred_product(size_t start) const {
    uint64_t product = 1;
    for (size_t l = start; l < m_deferred.size(); ++l) {
        const size_t rows = m_deferred[l].rows->size();
        if (rows == 0) return 0;
        product = product > UINT64_MAX / rows ? UINT64_MAX : product * rows;
    }
    return product;
}

void Executor::count_rest(size_t level, size_t from, const uint32_t* slots, size_t nv) {
    const DeferredRowBuffer& chunk = *m_deferred[level].rows;
    const size_t rows = chunk.size();
    const uint64_t inner = deferred_product(level + 1);
    const uint64_t rest = rows - from;
    m_sink->count_matches(rest != 0 && inner > UINT64_MAX / rest ? UINT64_MAX : rest * inner);
    const Value* last = chunk.data() + (rows - 1) * chunk.width();
    Value* const vals = m_vals.data();
    for (size_t k = 0; k < nv; ++k) vals[slots[k]] = last[k];
}

// The first deferred stage is the outermost loop. After the walk the deferred
// variables keep the last row's values.
// A walk into the sink's columns runs the sink's full batches as it goes; the
// first of them may leave the sink only counting the matches (a search's
// collector that has kept as many as it keeps): the walk's last level then
// hands over how many rows it has left instead of them, and each level around
// it the rest of its rows times the rows within, as count_deferred would have.
void Executor::expand_deferred(size_t start, const std::optional<MatId>& into) {
    if (stopped()) return;
    if (start >= m_deferred.size()) {
        store(into);
        return;
    }
    const DeferredRows& d = m_deferred[start];
    const DeferredRowBuffer& chunk = *d.rows;  // kept alive by the run or by `owner`
    const size_t rows = chunk.size();
    if (rows == 0) return;
    const bool last = start + 1 == m_deferred.size();
    const size_t width = chunk.width();
    const size_t nv = std::min(width, d.vars.size());
    // Binding the first row marks the variables bound (and grows the
    // bindings); every row then only writes their values.
    const Value* row = chunk.data();
    absl::InlinedVector<uint32_t, 8> slots;
    slots.reserve(nv);
    for (size_t k = 0; k < nv; ++k) {
        bind(d.vars[k].second, row[k]);
        slots.push_back(static_cast<uint32_t>(d.vars[k].second.index()));
    }
    if (last && !into && m_columns != nullptr) {
        const size_t done = expand_into_columns(chunk, slots.data(), nv);
        if (m_counting_rest) count_rest(start, done, slots.data(), nv);
        return;
    }
    for (size_t i = 0; i < rows; ++i, row += width) {
        // Read again for each row: a deeper level may have grown the bindings.
        Value* const vals = m_vals.data();
        for (size_t k = 0; k < nv; ++k) vals[slots[k]] = row[k];
        if (!last) {
            expand_deferred(start + 1, into);
            if (m_counting_rest) [[unlikely]] {
                if (!stopped()) count_rest(start, i + 1, slots.data(), nv);
                return;
            }
            continue;
        }
        if (stopped()) return;
        store(into);
    }
}

// Each run of rows that fits in the open columns is written a column at a
// time (a run of a few rows, a row at a time): a column of a variable of the
// rows takes its values from their column, any other the variable's value,
// which the walk does not change.
// Where the columns are full or closed, or the bindings are narrower than the
// columns' matches, a row goes the way store hands it on.
// Each time the sink may have run a batch (its columns filled, or a match
// handed on through on_match), the walk asks whether it now only counts: it
// then ends (m_counting_rest set) with the rows it handed on.
size_t Executor::expand_into_columns(const DeferredRowBuffer& chunk, const uint32_t* slots, size_t nv) {
    const size_t rows = chunk.size();
    const size_t width = chunk.width();
    const Value* const data = chunk.data();
    MatchColumns* const c = m_columns;
    auto bind_row = [&](size_t i) {
        Value* const vals = m_vals.data();
        for (size_t k = 0; k < nv; ++k) vals[slots[k]] = data[i * width + k];
    };
    // The sink took to counting: the rest is the caller's to count.
    auto batch_may_have_run = [&] {
        m_counting_rest = m_sink->only_counts();
        return m_counting_rest;
    };
    size_t i = 0;
    while (i < rows) {
        if (stopped()) return rows;
        if (c->filled == c->room || m_vals.size() < c->width) {
            bind_row(i++);
            hand_match(*m_sink, c, m_vals, m_bound);
            if (batch_may_have_run()) [[unlikely]]
                return i;
            continue;
        }
        // No match is written while a stop is requested.
        if (c->stop != nullptr && c->stop->load(std::memory_order_relaxed)) break;
        const size_t n = std::min(rows - i, c->room - c->filled);
        Value* const out = c->at + c->filled;
        if (n < kRowWiseRows) {
            // A few rows go a row at a time: each is bound and its match
            // written as hand_match writes one, which costs less than a walk
            // over the columns for so few.
            for (size_t r = 0; r < n; ++r) {
                bind_row(i + r);
                const Value* const vals = m_vals.data();
                for (size_t j = 0; j < c->num_vars; ++j) out[j * c->stride + r] = vals[c->vars[j].index()];
            }
            i += n;
            c->filled += n;
            if (c->filled == c->room) {
                m_sink->columns_full();
                if (batch_may_have_run()) return i;
            }
            continue;
        }
        const Value* const first = data + i * width;
        for (size_t j = 0; j < c->num_vars; ++j) {
            const uint32_t v = static_cast<uint32_t>(c->vars[j].index());
            // A variable bound twice by the row holds its last column's value.
            size_t from = SIZE_MAX;
            for (size_t k = 0; k < nv; ++k)
                if (slots[k] == v) from = k;
            Value* const col = out + j * c->stride;
            if (from == SIZE_MAX) {
                const Value x = m_vals[v];
                for (size_t r = 0; r < n; ++r) col[r] = x;
            } else {
                const Value* src = first + from;
                for (size_t r = 0; r < n; ++r, src += width) col[r] = src[0];
            }
        }
        i += n;
        c->filled += n;
        if (c->filled == c->room) {
            m_sink->columns_full();
            if (batch_may_have_run()) return i;
        }
    }
    // The deferred variables keep the last row's values.
    bind_row(rows - 1);
    return rows;
}

void Executor::store_into(MatId into) {
    const MatPlan& mp = m_plan.mats[into.index()];
    MatStore& store = m_mats->stores[into.index()];
    Key key;
    for (Variable v : mp.key_vars) key.push_back(m_vals.at(v.index()));
    absl::InlinedVector<Value, 8> row;
    for (Variable v : mp.vars) row.push_back(m_vals.at(v.index()));
    if (row.empty()) row.push_back(Value(0));
    if (m_scope == nullptr) {
        store.add(key, row);
        return;
    }
    // Tasks finish in any order: the rows wait in pieces that the store is
    // sealed with in the serial run's order once every task is done.
    m_mat_piece.add(m_mat_piece_keys, key, row);
}

void Executor::hand_in_piece() {
    const uint32_t number = m_mat_next++;
    if (m_mat_piece.row_keys.empty()) return;
    m_mat_piece.place = m_mat_place;
    m_mat_piece.place.push_back(number);
    {
        std::lock_guard g(m_mats->lock);
        m_mats->pieces.push_back(std::exchange(m_mat_piece, MatPiece{}));
    }
    m_mat_piece_keys.clear();
}

size_t Executor::estimate(const JoinStage& st) const {
    switch (st.kind) {
        case JoinStage::Kind::Intersect: {
            size_t best = st.scans.empty() ? 0 : SIZE_MAX;
            for (const SingleScanSpec& s : st.scans) {
                const RowSetRef& set = m_cur[s.atom.index()];
                best = std::min(best, set ? set->rows().size() : 0);
            }
            return best;
        }
        case JoinStage::Kind::FusedIntersect: {
            const RowSetRef& set = m_cur[st.cover.to_index.atom.index()];
            return set ? set->rows().size() : 0;
        }
        case JoinStage::Kind::FusedIntersectMat:
            return m_mats->stores.at(st.mat.index()).keys.size();
    }
    return 0;
}

// Stages of a run between barriers (sub-results read in full, by value or by
// lookup, which stay where the planner put them) are ordered by how many of
// their atoms' columns earlier stages constrain, then by fewest candidate rows,
// then by most scans; a stage of one candidate at most (an operator's table of
// one row, say) goes before all others, whatever they are bound by: it binds
// one value and only narrows other atoms. The join orders again right after
// such stages, once their narrowings are known. Any order gives the same matches.
void Executor::reorder(StageRun& run, size_t pos) {
    run.later.invalidate_from(pos);
    const size_t n = run.order.size();
    // One stage left (a join of one atom, most often): nothing to order.
    if (n <= pos + 1) {
        run.after_single = SIZE_MAX;
        return;
    }
    // Over small tables, where the stages that follow see a few candidates
    // each, the ordering is a good part of a join's own cost: the order and
    // the stages are read through plain pointers, and each run between
    // barriers is ordered as soon as its end is found.
    const JoinStage* const stages = run.stages->instrs->data();
    uint16_t* const order = run.order.data();
    auto barrier = [&](const JoinStage& s) {
        return s.kind == JoinStage::Kind::FusedIntersectMat && s.mode.kind != AtomAccess::Kind::KeyOnly;
    };
    m_reorder_counts.assign(m_atoms.size(), 0);
    size_t* const counts = m_reorder_counts.data();
    auto contribute = [&](const JoinStage& s) {
        switch (s.kind) {
            case JoinStage::Kind::Intersect:
                for (const SingleScanSpec& sc : s.scans) ++counts[sc.atom.index()];
                break;
            case JoinStage::Kind::FusedIntersect:
                counts[s.cover.to_index.atom.index()] += s.cover.to_index.vars.size();
                [[fallthrough]];
            case JoinStage::Kind::FusedIntersectMat:
                for (const auto& [spec, positions] : s.to_intersect) counts[spec.to_index.atom.index()] += spec.to_index.vars.size();
                break;
        }
    };
    struct Rating {
        size_t bound, size, width;
    };
    // A stage's candidate count does not change while the stages are
    // ordered (the sets and sub-results stay as they are), nor do its width
    // and the atoms its bound is read from: each stage's are read at its
    // first rating, and a rating then reads the counts of those atoms only.
    m_reorder_parts.assign(run.stages->size(), StageRatingParts{});
    StageRatingParts* const parts = m_reorder_parts.data();
    auto parts_of = [&](uint16_t stage) -> const StageRatingParts& {
        StageRatingParts& p = parts[stage];
        if (p.size != SIZE_MAX) [[likely]]
            return p;
        const JoinStage& s = stages[stage];
        switch (s.kind) {
            case JoinStage::Kind::Intersect:
                p.width = static_cast<uint32_t>(s.scans.size());
                if (s.scans.size() > 3) {
                    p.num_atoms = StageRatingParts::kMany;
                    break;
                }
                for (const SingleScanSpec& sc : s.scans) p.atoms[p.num_atoms++] = static_cast<uint32_t>(sc.atom.index());
                break;
            case JoinStage::Kind::FusedIntersect:
                p.width = static_cast<uint32_t>(s.to_intersect.size() + 1);
                p.atoms[0] = static_cast<uint32_t>(s.cover.to_index.atom.index());
                p.num_atoms = 1;
                break;
            case JoinStage::Kind::FusedIntersectMat:
                p.width = static_cast<uint32_t>(s.to_intersect.size());
                p.fixed_bound = static_cast<uint32_t>(s.bind.size());
                break;
        }
        p.size = estimate(s);
        return p;
    };
    auto rate = [&](uint16_t stage) -> Rating {
        const StageRatingParts& p = parts_of(stage);
        size_t b = p.fixed_bound;
        if (p.num_atoms == StageRatingParts::kMany) [[unlikely]] {
            for (const SingleScanSpec& sc : stages[stage].scans) b = std::max(b, counts[sc.atom.index()]);
        } else {
            for (uint8_t k = 0; k < p.num_atoms; ++k) b = std::max(b, counts[p.atoms[k]]);
        }
        return {b, p.size, p.width};
    };
    auto beats = [](const Rating& a, const Rating& b) {
        if ((a.size <= 1) != (b.size <= 1)) return a.size <= 1;
        if (a.bound != b.bound) return a.bound > b.bound;
        if (a.size != b.size) return a.size < b.size;
        return a.width > b.width;
    };
    for (size_t p = 0; p < pos; ++p) contribute(stages[order[p]]);
    run.after_single = SIZE_MAX;
    // Each position of a run takes the best stage of those left, found by a
    // scan from the position that swaps every stage better than the best so
    // far into it (ties keep the stage met first). A long run (a query nested
    // thousands of calls deep) plays the same scan in a tournament over the
    // positions: the best of the stages left is not found by rating each,
    // but the next position whose stage beats the best so far, and a stage
    // is rated again only when a count it reads changes or it moves. Without
    // it the order took time in the square of the run (half of a 20 000-deep
    // search). A run whose atoms are read by many of its stages is scanned.
    struct Played {
        Rating r;
        bool in = false;
    };
    std::vector<Played> tour;
    std::vector<uint32_t> at, readers_from, readers;
    size_t leaves = 0;
    auto wins = [&](const Played& a, const Played& b) { return a.in && (!b.in || beats(a.r, b.r)); };
    auto put = [&](size_t start, size_t p, Played v) {
        size_t k = leaves + (p - start);
        tour[k] = v;
        for (k /= 2; k >= 1; k /= 2) tour[k] = wins(tour[2 * k + 1], tour[2 * k]) ? tour[2 * k + 1] : tour[2 * k];
    };
    // The first leaf from `from` on in node k (over leaves [lo, hi)) whose stage beats `best`.
    auto first_beating = [&](auto& self, size_t k, size_t lo, size_t hi, size_t from, const Rating& best) -> size_t {
        if (hi <= from || !tour[k].in || !beats(tour[k].r, best)) return SIZE_MAX;
        if (hi - lo == 1) return lo;
        const size_t mid = (lo + hi) / 2;
        const size_t left = self(self, 2 * k, lo, mid, from, best);
        return left != SIZE_MAX ? left : self(self, 2 * k + 1, mid, hi, from, best);
    };
    auto rating_atoms = [&](uint16_t stage, auto&& f) {
        const StageRatingParts& p = parts_of(stage);
        if (p.num_atoms == StageRatingParts::kMany) {
            for (const SingleScanSpec& sc : stages[stage].scans) f(static_cast<uint32_t>(sc.atom.index()));
        } else {
            for (uint8_t k = 0; k < p.num_atoms; ++k) f(p.atoms[k]);
        }
    };
    // Orders the run [start, end) as the scan does; false, with nothing
    // changed, for a run whose rating reads are too many to follow.
    auto play_run = [&](size_t start, size_t end) -> bool {
        const size_t m = end - start;
        const size_t width = m_atoms.size();
        readers_from.assign(width + 1, 0);
        size_t reads = 0;
        for (size_t p = start; p < end; ++p)
            rating_atoms(order[p], [&](uint32_t a) {
                ++readers_from[a + 1];
                ++reads;
            });
        if (reads > 8 * m) return false;
        for (size_t a = 0; a < width; ++a) readers_from[a + 1] += readers_from[a];
        readers.resize(reads);
        {
            std::vector<uint32_t> fill(readers_from.begin(), readers_from.end() - 1);
            for (size_t p = start; p < end; ++p)
                rating_atoms(order[p], [&](uint32_t a) { readers[fill[a]++] = order[p]; });
        }
        at.assign(run.stages->size(), UINT32_MAX);
        leaves = 1;
        while (leaves < m) leaves *= 2;
        tour.assign(2 * leaves, Played{});
        for (size_t p = start; p < end; ++p) {
            at[order[p]] = static_cast<uint32_t>(p);
            tour[leaves + (p - start)] = Played{rate(order[p]), true};
        }
        for (size_t k = leaves; k-- > 1;) tour[k] = wins(tour[2 * k + 1], tour[2 * k]) ? tour[2 * k + 1] : tour[2 * k];
        for (size_t h = start; h + 1 < end; ++h) {
            Rating best = tour[leaves + (h - start)].r;
            for (size_t from = h + 1;;) {
                const size_t q = first_beating(first_beating, 1, 0, leaves, from - start, best);
                if (q == SIZE_MAX) break;
                const size_t i = start + q;
                const Played moved = tour[leaves + (h - start)];
                best = tour[leaves + q].r;
                std::swap(order[h], order[i]);
                at[order[h]] = static_cast<uint32_t>(h);
                at[order[i]] = static_cast<uint32_t>(i);
                put(start, h, Played{best, true});
                put(start, i, moved);
                from = i + 1;
            }
            if (start == pos && run.after_single == SIZE_MAX && best.size > 1) run.after_single = h;
            contribute(stages[order[h]]);
            put(start, h, Played{});
            for_each_read_atom(stages[order[h]], [&](uint32_t a) {
                for (uint32_t k = readers_from[a]; k < readers_from[a + 1]; ++k) {
                    const uint32_t p = at[readers[k]];
                    if (p != UINT32_MAX && p > h) put(start, p, Played{rate(readers[k]), true});
                }
            });
        }
        return true;
    };
    // The runs between barriers from `pos` on, each reordered on its own
    // (barriers stay where they are, so a run's end is found before the
    // runs before it are ordered as well as after).
    for (size_t start = pos; start < n;) {
        size_t end = start;
        while (end < n && !barrier(stages[order[end]])) ++end;
        if (end - start < kTournamentOrderStages || !play_run(start, end)) {
            for (size_t h = start; h + 1 < end; ++h) {
                Rating best = rate(order[h]);
                for (size_t i = h + 1; i < end; ++i) {
                    Rating r = rate(order[i]);
                    if (beats(r, best)) {
                        std::swap(order[h], order[i]);
                        best = r;
                    }
                }
                if (start == pos && run.after_single == SIZE_MAX && best.size > 1) run.after_single = h;
                contribute(stages[order[h]]);
            }
        }
        if (start == pos && run.after_single == pos) run.after_single = SIZE_MAX;
        if (end < n) contribute(stages[order[end]]);
        start = end + 1;
    }
}

namespace {

//! A set of a query's atom or variable numbers, which are small and dense: a
//! bit per number, in words kept inline up to 256 numbers, so that the sweep
//! below (run again for every match of a reordered stage) allocates nothing
//! for the queries rules are made of.
class IndexMarks {
public:
    void insert(uint32_t i) {
        const size_t w = i / 64;
        if (w >= m_words.size()) m_words.resize(w + 1, 0);
        m_words[w] |= uint64_t(1) << (i % 64);
    }
    bool contains(uint32_t i) const {
        const size_t w = i / 64;
        return w < m_words.size() && ((m_words[w] >> (i % 64)) & 1) != 0;
    }

private:
    absl::InlinedVector<uint64_t, 4> m_words;
};

}  // namespace

// A stage may be deferred when it binds variables from one source without
// narrowing any other atom (a FusedIntersect without to_intersect, or a
// sub-result read in full, by key or by value), and no later stage reads its
// cover atom or looks a sub-result up by one of its variables. Its rows then
// need no recursion each: they are gathered once, and the leaf walks their
// product with the binding.
void Executor::set_defer_flags(StageRun& run, size_t pos) const {
    const JoinStages& stages = *run.stages;
    // One sweep from the last stage back: what the stages after a position
    // read (the atoms they scan, cover or probe; the variables a sub-result
    // is looked up by) is gathered as the sweep passes them.
    IndexMarks atoms_read;
    IndexMarks looked_up;
    for (size_t p = run.order.size(); p-- > pos;) {
        const JoinStage& s = stages[run.order[p]];
        uint8_t flag = 1;
        if (s.kind == JoinStage::Kind::Intersect || !s.to_intersect.empty() ||
            (s.kind == JoinStage::Kind::FusedIntersectMat && s.mode.kind == AtomAccess::Kind::Lookup)) {
            flag = 0;
        }
        if (flag != 0 && s.kind == JoinStage::Kind::FusedIntersect &&
            atoms_read.contains(s.cover.to_index.atom.index()))
            flag = 0;
        if (flag != 0)
            for (const auto& [c, w] : s.bind)
                if (looked_up.contains(w.index())) flag = 0;
        run.defer[p] = flag;
        for_each_read_atom(s, [&](uint32_t a) { atoms_read.insert(a); });
        if (s.kind == JoinStage::Kind::FusedIntersectMat &&
            (s.mode.kind == AtomAccess::Kind::Value || s.mode.kind == AtomAccess::Kind::Lookup))
            for (Variable v : s.mode.vars) looked_up.insert(v.index());
    }
}

void Executor::run_deferred(StageRun& run, size_t pos, const JoinStage& st, DeferredRowBuffer& rows) {
    if (rows.empty()) return;
    DeferredRows d;
    d.vars = std::span<const std::pair<ColumnId, Variable>>(st.bind.data(), st.bind.size());
    if (m_scope == nullptr) {
        d.rows = &rows;
    } else {
        // Forked tasks copy the list of deferred rows: they share the rows.
        d.owner = std::make_shared<const DeferredRowBuffer>(std::move(rows));
        d.rows = d.owner.get();
    }
    m_deferred.push_back(std::move(d));
    // What draining one empty frame does (a single frame is never forked).
    if (!stopped()) run_stages(run, pos + 1);
    m_deferred.pop_back();
}

void Executor::run_stages(StageRun& run, size_t pos) {
    if (stopped()) return;
    size_t n = run.order.size();
    if (pos == n) {
        leaf(run.into);
        return;
    }
    // Each stage recurses into the next: a query nested thousands of calls
    // deep goes on in a new stack segment when its stack is nearly used up,
    // looked at every kStagesPerStackCheck stages.
    if (pos % kStagesPerStackCheck == 0 && pos != 0) [[unlikely]] {
        with_pool_stack_room([&] { enter_stage(run, pos); });
        return;
    }
    enter_stage(run, pos);
}

void Executor::enter_stage(StageRun& run, size_t pos) {
    const size_t n = run.order.size();
    if ((pos % 3 == 1 || pos == run.after_single) && pos + 1 < n && estimate((*run.stages)[run.order[pos]]) > 32) {
        run_reordered(run, pos);
        return;
    }
    run_stage(run, pos);
}

// The order a reorder here leaves holds for this stage's walk alone: the next
// match of the stages before starts from the order they left, so that every
// match's order follows from its own bindings (ties keep the order met). A
// forked task, which starts from a copy of the run, then orders its matches as
// the serial run does.
void Executor::run_reordered(StageRun& run, size_t pos) {
    if (pos == run.after_first_singles && !narrowed_rows_meet(run, pos)) return;
    const absl::InlinedVector<uint16_t, 16> order(run.order.begin() + pos, run.order.end());
    const absl::InlinedVector<uint8_t, 16> defer(run.defer.begin() + pos, run.defer.end());
    const size_t after_single = run.after_single;
    reorder(run, pos);
    set_defer_flags(run, pos);
    run_stage(run, pos);
    std::copy(order.begin(), order.end(), run.order.begin() + pos);
    std::copy(defer.begin(), defer.end(), run.defer.begin() + pos);
    run.after_single = after_single;
    run.later.invalidate_from(pos);
}

void Executor::run_stage(StageRun& run, size_t pos) {
    const JoinStage& st = (*run.stages)[run.order[pos]];
    switch (st.kind) {
        case JoinStage::Kind::Intersect:
            run_intersect(run, pos, st);
            return;
        case JoinStage::Kind::FusedIntersect:
            run_fused(run, pos, st);
            return;
        case JoinStage::Kind::FusedIntersectMat:
            run_fused_mat(run, pos, st);
            return;
    }
}

void Executor::run_list(const JoinStages& stages, const std::optional<MatId>& into) {
    StageRun run{&stages, {}, {}, into, LaterAtoms()};
    if (stages.size() > kMaxJoinStages) throw InternalError("too many instructions");
    run.order.resize(stages.size());
    for (size_t i = 0; i < stages.size(); ++i) run.order[i] = static_cast<uint16_t>(i);
    run.defer.assign(stages.size(), 0);
    reorder(run, 0);
    run.after_first_singles = run.after_single;
    set_defer_flags(run, 0);
    with_room_for_stages(stages.size(), [&] { run_stages(run, 0); });
}

void Executor::run_intersect(StageRun& run, size_t pos, const JoinStage& st) {
    size_t n = st.scans.size();
    if (n == 0) return;
    // The scan with the fewest keys is iterated: of two scans the first only
    // when it has strictly fewer, of more the first of those with the fewest.
    if (n == 2) {
        // Two sets walked as small ones (a triangle search's last stage, run
        // once per match of the stages before): each has as many keys as rows,
        // too few to walk in parts.
        const RowSet* first = m_cur[st.scans[0].atom.index()].get();
        const RowSet* second = m_cur[st.scans[1].atom.index()].get();
        if (first == nullptr || first->rows().is_empty() || second == nullptr || second->rows().is_empty()) return;
        const ColumnId first_col[] = {st.scans[0].column}, second_col[] = {st.scans[1].column};
        if (walks_small_set(*first, first_col) && walks_small_set(*second, second_col)) {
            intersect_keys(run, pos, st, second->rows().size() <= first->rows().size() ? 1 : 0, 0, SIZE_MAX);
            return;
        }
    }
    // Each scan's kind of index is worked out once for the stage's run, and
    // the handle its keys were counted through is handed on with it (for up
    // to three scans, nearly every stage): the run probes through the same.
    ScanChoice choice;
    size_t it = 0, best = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
        RowSet* set = m_cur[st.scans[i].atom.index()].get();
        if (set == nullptr || set->rows().is_empty()) return;
        ColumnId col[] = {st.scans[i].column};
        const StageIndexKind kind = stage_kind(m_atoms[st.scans[i].atom.index()], set->rows(), col);
        IndexHandle counted;
        size_t k = key_count(st.scans[i].atom, *set, col, kind, &counted);
        if (i < ScanChoice::kScans) {
            choice.kind[i] = kind;
            choice.handle[i] = counted;
        }
        if (k < best || (n == 2 && i == 1 && k == best)) {
            best = k;
            it = i;
        }
    }
    const size_t parts = key_parts(run, pos, best);
    if (parts < 2) {
        intersect_keys(run, pos, st, it, 0, SIZE_MAX, n <= ScanChoice::kScans ? &choice : nullptr);
        return;
    }
    // The first stage of a large join walks its keys in parts, one task each:
    // a single walk would hand out batches more slowly than the tasks run them.
    // A part runs its keys depth first, each straight from its narrowings as
    // the serial run does (frames are forked from the next position on only):
    // batches of first-stage frames handed to tasks of their own would run
    // after every part has queued its batches, breadth first, each far from
    // the cache that made its narrowings, which cost about twice the serial
    // run's processor time on triangles. The parts are many and small instead,
    // so that the last to finish does not finish long after the others. A part
    // runs all of its later stages as the serial run does and forks nothing: the
    // step's parallelism is its parts, and handing a part's later frames to
    // tasks again cost more than they ran (triangles around a hub of 20 000
    // spokes searched in 0.031 s on two threads against 0.027 s on one; 0.023 s
    // when a part runs alone; random triangles over 60 000 edges 0.013 -> 0.012 s).
    ColumnId it_col[] = {st.scans[it].column};
    RowSet& it_set = *m_cur[st.scans[it].atom.index()];
    const size_t keys = rises_by(st.scans[it].atom, it_set, it_col[0])
                            ? it_set.rows().size()
                            : index_for(st.scans[it].atom, it_set, it_col).index->num_keys();
    for (const RowSetRef& set : m_cur) mark_shared(set);
    const size_t step = (keys + parts - 1) / parts;
    for (size_t first = 0; first < keys; first += step) {
        auto task = std::make_shared<Executor>(*this);
        auto order = std::make_shared<StageRun>(run);
        order->later = LaterAtoms();
        task->m_owned_sink = m_forkable->fork();
        task->set_sink(task->m_owned_sink.get());
        task->m_forkable = task->m_owned_sink.get();
        task->m_part = true;
        task->m_fork_depth = 0;
        m_scope->spawn([task, order, pos, &st, it, first, last = first + step >= keys ? SIZE_MAX : first + step] {
            with_room_for_stages(order->order.size() - pos, [&] { task->intersect_keys(*order, pos, st, it, first, last); });
            task->m_forkable->finish();
        });
    }
}

// Sixteen parts per worker: triangles over 200 000 random edges searched in
// a median 0.042 s on 8 threads with 16, 0.046 s with 8 and 0.048 s with 32.
size_t Executor::key_parts(const StageRun& run, size_t pos, size_t keys) const {
    constexpr size_t kKeysPerPart = 64;
    constexpr size_t kPartsPerWorker = 16;
    if (m_scope == nullptr || pos != 0 || run.into || keys < 2 * kKeysPerPart) return 1;
    const size_t workers = current_num_threads();
    if (workers < 2) return 1;
    return std::min(keys / kKeysPerPart, kPartsPerWorker * workers);
}

bool Executor::intersect_walked_pair(StageRun& run, size_t pos, const JoinStage& st, size_t it) {
    const SingleScanSpec& is = st.scans[it];
    const SingleScanSpec& os = st.scans[1 - it];
    const RowSet& iterated = *m_cur[is.atom.index()];
    const RowSet& checked = *m_cur[os.atom.index()];
    const ColumnId it_col[] = {is.column}, other_col[] = {os.column};
    if (!walks_small_set(iterated, it_col) || !walks_set(os.atom, checked, other_col)) return false;
    // The checked set's values, with one bit per value by its low six bits
    // (most keys of a triangle search's last stage fail at the bit).
    uint32_t values[kWalkedSet];
    size_t num_values = 0;
    uint64_t hashed = 0;
    const size_t oc = os.column.index(), ic = is.column.index();
    for_each_live_value(m_atoms[os.atom.index()], checked, oc, [&](Value v) {
        values[num_values++] = v.rep;
        hashed |= uint64_t(1) << (v.rep & 63);
    });
    auto lists = [&](Value v) {
        if ((hashed >> (v.rep & 63) & 1) == 0) return false;
        for (size_t k = 0; k < num_values; ++k)
            if (values[k] == v.rep) return true;
        return false;
    };
    // The iterated keys ascending, as its index would number them.
    Value keys[kSmallSet];
    size_t num_keys = 0;
    for_each_live_value(m_atoms[is.atom.index()], iterated, ic, [&](Value v) { keys[num_keys++] = v; });
    for (size_t i = 1; i < num_keys; ++i)
        for (size_t j = i; j > 0 && keys[j] < keys[j - 1]; --j) std::swap(keys[j], keys[j - 1]);
    uint64_t tried = 0, passed = 0;
    for (size_t i = 0; i < num_keys; ++i) {
        if (i > 0 && keys[i] == keys[i - 1]) continue;
        if (!lists(keys[i])) {
            ++tried;
            continue;
        }
        if (stopped()) continue;
        ++tried;
        ++passed;
        bind(st.var, keys[i]);
        run_stages(run, pos + 1);
    }
    count(run, pos, tried, passed);
    return true;
}

bool Executor::intersect_one_row(StageRun& run, size_t pos, const JoinStage& st, size_t it, LaterReads later,
                                 const ScanChoice* choice) {
    const SingleScanSpec& is = st.scans[it];
    const SingleScanSpec& os = st.scans[1 - it];
    // The iterated set's narrowing by its one live row's value is all of it:
    // its atom keeps the set whether a later stage reads it or not.
    if (is.atom == os.atom) return false;
    const RowSet& iterated = *m_cur[is.atom.index()];
    if (iterated.rows().size() != 1) return false;
    const size_t oi = 1 - it;
    const ColumnId col[] = {os.column};
    const bool used_later = later[os.atom.index()] != 0;
    // When every later stage is a deferred fused one over the other atom or
    // over an atom whose set is one row (the iterated one, or one an earlier
    // stage narrowed: a rebuild's term row and the union-find rows of its
    // children), a narrowing of the other atom to one row binds their values
    // from those rows and reaches the leaf, as intersect_keys does; any other
    // narrowing runs the stages. When some later stage is not such,
    // intersect_keys runs them too.
    size_t row_stages = 0;
    if (used_later) {
        const size_t n = run.order.size();
        size_t p = pos + 1;
        auto one_row_cover = [&](const JoinStage& ls) {
            const AtomId c = ls.cover.to_index.atom;
            if (c == os.atom) return true;
            const RowSet* set = m_cur[c.index()].get();
            return set != nullptr && set->rows().size() == 1;
        };
        while (p < n && run.defer[p] != 0 && (*run.stages)[run.order[p]].kind == JoinStage::Kind::FusedIntersect &&
               one_row_cover((*run.stages)[run.order[p]]))
            ++p;
        if (p == n) row_stages = n - pos - 1;
    }
    // The entry set of the other atom, moved out of its slot while a later
    // stage reads the atom (the slot takes the narrowing meanwhile).
    RowSetRef& slot = m_cur[os.atom.index()];
    RowSet* const other = slot.get();
    const bool steady = !(choice != nullptr ? walks_set(*other, col, choice->kind[oi]) : walks_set(os.atom, *other, col));
    IndexHandle handle = choice != nullptr ? choice->handle[oi] : IndexHandle{};
    RowSetRef entry;
    if (used_later) entry = std::move(slot);
    // A way out before the end (a stop's exception): the slot has its set again.
    struct Kept {
        RowSetRef& slot;
        RowSetRef& entry;
        ~Kept() {
            if (entry) slot = std::move(entry);
        }
    } kept{slot, entry};
    uint64_t tried = 0, passed = 0;
    // The row stages that the candidate reached (each counts one).
    size_t reached = 0;
    bool live = false;
    Value key[1];
    for_each_live_row(m_atoms[is.atom.index()], iterated, [&](RowId, std::span<const Value> row) {
        live = true;
        key[0] = row[is.column.index()];
    });
    [&] {
        if (!live) return;
        // A walked set that is only checked is looked through before the
        // stop is (as its listed values are).
        if (!steady && !used_later && !walk_exists(os.atom, *other, col, key)) {
            ++tried;
            return;
        }
        if (stopped()) return;
        ++tried;
        Narrowing child;
        if (!used_later) {
            if (steady && !exists_index(os.atom, *other, col, key, &handle)) return;
        } else {
            child = steady ? probe_index(os.atom, *other, col, key, &handle) : walk_probe(os.atom, *other, col, key);
            if (!child) return;
        }
        ++passed;
        bind(st.var, key[0]);
        if (row_stages != 0 && !child.whole && child.is_dense && child.dense.size() == 1) {
            // Each stage's row, the other atom's from the narrowing; a row of
            // another cover that the atom may no longer match takes the
            // stages' way, which stops there.
            absl::InlinedVector<RowId, 8> cover_rows(row_stages);
            bool all_live = true;
            for (size_t t = 0; t < row_stages && all_live; ++t) {
                const AtomId c = (*run.stages)[run.order[pos + 1 + t]].cover.to_index.atom;
                if (c == os.atom) {
                    cover_rows[t] = child.dense.start;
                    continue;
                }
                const RowSet& one = *m_cur[c.index()];
                cover_rows[t] = one.rows().as_ref().at(0);
                if (one.clean) continue;
                const AtomCtx& ca = m_atoms[c.index()];
                with_row(ca, cover_rows[t], [&](std::span<const Value> row) { all_live = row_ok(ca, row); });
            }
            if (all_live) {
                for (size_t t = 0; t < row_stages; ++t) {
                    if (t > 0 && stopped()) return;
                    const JoinStage& ls = (*run.stages)[run.order[pos + 1 + t]];
                    with_row(m_atoms[ls.cover.to_index.atom.index()], cover_rows[t], [&](std::span<const Value> row) {
                        for (const auto& [c, v] : ls.bind) bind(v, row[c.index()]);
                    });
                    ++reached;
                }
                if (!stopped()) leaf(run.into);
                return;
            }
        }
        if (used_later) apply(os.atom, std::move(child), entry);
        run_stages(run, pos + 1);
    }();
    count(run, pos, tried, passed);
    for (size_t t = 0; t < reached; ++t) count(run, pos + 1 + t, 1, 1);
    if (used_later) {
        if (slot == entry)
            entry.reset();
        else
            retire(std::exchange(slot, std::move(entry)));
    }
    return true;
}

void Executor::intersect_keys(StageRun& run, size_t pos, const JoinStage& st, size_t it, size_t first_key,
                              size_t last_key, const ScanChoice* choice) {
    const size_t n = st.scans.size();
    const LaterReads later = later_atoms(run, pos);
    if (n == 2 && first_key == 0 && later[st.scans[0].atom.index()] == 0 && later[st.scans[1].atom.index()] == 0 &&
        (m_scope == nullptr || m_part) && intersect_walked_pair(run, pos, st, it))
        return;
    if (n == 2 && first_key == 0 && (m_scope == nullptr || m_part) && intersect_one_row(run, pos, st, it, later, choice))
        return;
    // Per scan, read through a plain pointer in the loop over candidates: its
    // atom and column, whether a later stage reads the atom, the atom's set at
    // the stage's entry and its narrowing for the candidate at hand.
    struct Scan {
        Scan(const SingleScanSpec& scan, bool later_reads, RowSet* s, bool walked, const IndexHandle& counted)
            : atom(scan.atom), col(scan.column), used_later(later_reads), rows(s), steady(!walked), handle(counted) {}
        AtomId atom;
        ColumnId col;
        bool used_later;
        //! The atom's set at the stage's entry. Only the narrowings of atoms
        //! that later stages read take the atom's slot, so the slot keeps the
        //! set of any other atom for the whole stage; the set of one that later
        //! stages read is held in `set` too, to be put back at the end.
        RowSet* rows;
        RowSetRef set;
        //! `set` was moved out of the atom's slot, which gets it back when
        //! the stage ends (see the loop that makes the scans).
        bool taken = false;
        Narrowing child;
        //! A set that is not walked (walks_set) is probed through one index
        //! handle, found at its first probe unless its keys were counted
        //! through it (ScanChoice).
        bool steady;
        IndexHandle handle;
        //! A walked set that is only checked, never narrowed, and not
        //! iterated: the key values of its live rows, listed once at the
        //! stage's entry rather than walked at every candidate.
        //! Most checks find no row: a key whose bit of `hashed` (one bit per
        //! value, by its low six bits) is clear is not listed, without the walk.
        bool listed = false;
        uint8_t num_values = 0;
        uint64_t hashed = 0;
        uint32_t values[kWalkedSet];
        void add_value(Value v) {
            values[num_values++] = v.rep;
            hashed |= uint64_t(1) << (v.rep & 63);
        }
        bool lists(Value v) const {
            if ((hashed >> (v.rep & 63) & 1) == 0) return false;
            for (size_t k = 0; k < num_values; ++k)
                if (values[k] == v.rep) return true;
            return false;
        }
    };
    // Stages of up to three scans (nearly all) keep them on the stack, only
    // the stage's own made: this runs once per candidate of the stage before,
    // and clearing room for three every time showed in profiles, as did a
    // container's bookkeeping.
    alignas(Scan) std::byte inline_scans[3 * sizeof(Scan)];
    std::unique_ptr<std::byte[]> more_scans;
    if (n > 3) more_scans.reset(new std::byte[n * sizeof(Scan)]);
    Scan* const sc = reinterpret_cast<Scan*>(n > 3 ? more_scans.get() : inline_scans);
    struct MadeScans {
        Scan* scans;
        std::vector<RowSetRef>* cur;
        size_t made = 0;
        ~MadeScans() {
            for (size_t i = made; i-- > 0;) {
                // A way out before the stage's end (a walk in parts whose part
                // holds none of its keys): the slot has its set again.
                if (scans[i].taken && scans[i].set) (*cur)[scans[i].atom.index()] = std::move(scans[i].set);
                scans[i].~Scan();
            }
        }
    } made{sc, &m_cur};
    // A run that reaches later stages straight from this one (every run but
    // a forked one, which records frames) moves the entry set of each atom
    // that later stages read out of the atom's slot instead of copying it,
    // where no other scan of the stage reads the same atom: the slot takes the
    // candidates' narrowings meanwhile and nothing reads the set from it.
    // A copy would count a reference up and down at every run of the stage,
    // and with the first stage walked in parts that count is the start set's,
    // written from every thread.
    const bool direct = m_scope == nullptr || m_part;
    // The listed scans, as bits (those past the 32nd are checked in on_key).
    uint32_t listed = 0;
    for (size_t i = 0; i < n; ++i) {
        const SingleScanSpec& scan = st.scans[i];
        const RowSetRef& set = m_cur[scan.atom.index()];
        const ColumnId col[] = {scan.column};
        const bool walked = choice != nullptr ? walks_set(*set, col, choice->kind[i]) : walks_set(scan.atom, *set, col);
        Scan& added = *new (sc + i) Scan(scan, later[scan.atom.index()] != 0, set.get(), walked,
                                         choice != nullptr ? choice->handle[i] : IndexHandle{});
        made.made = i + 1;
        if (added.used_later) {
            bool alone = direct;
            for (size_t j = 0; j < n && alone; ++j) alone = j == i || st.scans[j].atom != scan.atom;
            if (alone) {
                added.set = std::move(m_cur[scan.atom.index()]);
                added.taken = true;
            } else {
                added.set = set;
            }
        }
        if (added.steady || added.used_later || i == it) continue;
        added.listed = i < 32;
        if (added.listed) listed |= uint32_t(1) << i;
        for_each_live_row(m_atoms[scan.atom.index()], *set, [&](RowId, std::span<const Value> row) {
            added.add_value(row[scan.column.index()]);
        });
    }
    // Whether a listed scan lacks the key. The walks below check every key
    // against the listed values before anything else, inline: in a triangle
    // search nearly every candidate of the last stage fails there, and the
    // iterated keys are merged with the listed values at little more than a
    // bit test each. Such a key is still counted as tried.
    auto unlisted = [&](Value k) {
        for (uint32_t bits = listed; bits != 0; bits &= bits - 1)
            if (!sc[std::countr_zero(bits)].lists(k)) return true;
        return false;
    };
    const ColumnId it_col[] = {sc[it].col};
    const size_t limit = batch_limit(run, pos);
    Frames& frames = frames_at(pos);
    uint64_t tried = 0, passed = 0;
    // A serial run, and a part of a first stage walked in parts at each of its
    // stages, runs each candidate that passes straight from its narrowings, as
    // draining its frame would; a forked one records frames that it drains or
    // hands to tasks a batch at a time (direct, above).
    // When every later stage only binds from its cover's one row (a deferred
    // fused stage over one of this stage's atoms), a candidate that narrows
    // each of those covers to one row binds the rows' values and reaches the
    // leaf straight from them: the covers' sets are not written only to be read
    // back once. The stages run in their order and count as they would.
    struct RowStage {
        size_t scan;
        const JoinStage* stage;
        //! The stage's bindings, read through plain pointers at each candidate.
        const std::pair<ColumnId, Variable>* binds;
        size_t num_binds;
        //! The cover's rows and their width, taken for a pair (see paired_rows;
        //! null: read through with_row and bound by bind); the tables do not
        //! change while the join runs.
        const Value* rows;
        size_t width;
        //! The candidates that reached the stage (each of them passes it),
        //! counted when the stage ends.
        uint64_t reached = 0;
    };
    absl::InlinedVector<RowStage, 3> row_stages;
    uint32_t row_covers = 0;  // scans that some row stage covers, as bits
    if (direct && n <= 32) {
        for (size_t p = pos + 1; p < run.order.size(); ++p) {
            const JoinStage& ls = (*run.stages)[run.order[p]];
            // Most stages that follow are not deferred fused ones: the scans
            // are not looked at for those.
            if (ls.kind != JoinStage::Kind::FusedIntersect || run.defer[p] == 0) {
                row_stages.clear();
                break;
            }
            size_t i = 0;
            while (i < n && !(sc[i].used_later && sc[i].atom == ls.cover.to_index.atom)) ++i;
            bool alone = i < n;  // the only scan of its atom, whose narrowing is the atom's set
            for (size_t j = 0; j < n && alone; ++j) alone = j == i || sc[j].atom != sc[i].atom;
            if (!alone) {
                row_stages.clear();
                break;
            }
            row_stages.push_back({i, &ls, ls.bind.data(), ls.bind.size(), nullptr, 0});
            row_covers |= uint32_t(1) << i;
        }
    }
    // Read at every candidate: the row stages through a plain pointer.
    RowStage* const row_stage_at = row_stages.data();
    const size_t num_row_stages = row_stages.size();
    // Binds each row stage's values from row_of(stage number) and reaches the
    // leaf (on_key checked for a stop just before the first).
    auto bind_row_stages = [&](auto&& row_of) __attribute__((always_inline)) {
        for (size_t t = 0; t < num_row_stages; ++t) {
            if (t > 0 && stopped()) return;
            RowStage& rs = row_stage_at[t];
            const std::pair<ColumnId, Variable>* const binds = rs.binds;
            const size_t nb = rs.num_binds;
            // A narrowing's rows all match: the row is not checked again.
            if (rs.rows != nullptr) [[likely]] {
                const Value* const row = rs.rows + size_t(row_of(t).rep) * rs.width;
                Value* const vals = m_vals.data();
                uint8_t* const bound = m_bound.data();
                for (size_t k = 0; k < nb; ++k) {
                    vals[binds[k].second.index()] = row[binds[k].first.index()];
                    bound[binds[k].second.index()] = 1;
                }
            } else {
                with_row(m_atoms[rs.stage->cover.to_index.atom.index()], row_of(t), [&](std::span<const Value> row) {
                    for (size_t k = 0; k < nb; ++k) bind(binds[k].second, row[binds[k].first.index()]);
                });
            }
            ++rs.reached;
        }
        if (!stopped()) leaf(run.into);
    };
    auto run_row_stages = [&]() {
        for (size_t t = 0; t < num_row_stages; ++t) {
            const Narrowing& c = sc[row_stage_at[t].scan].child;
            if (c.whole || !c.is_dense || c.dense.size() != 1) return false;
        }
        for (size_t i = 0; i < n; ++i)
            if (sc[i].used_later && (row_covers >> i & 1) == 0) apply(sc[i].atom, std::move(sc[i].child), sc[i].set);
        bind_row_stages([&](size_t t) { return sc[row_stage_at[t].scan].child.dense.start; });
        return true;
    };
    auto record = [&](Value k) {
        frames.push_binding(st.var, k);
        for (size_t i = 0; i < n; ++i)
            if (sc[i].used_later) push(frames, sc[i].atom, std::move(sc[i].child), sc[i].set);
        frames.end_frame();
        if (frames.frames() >= limit) flush(run, pos, frames);
    };
    auto on_key = [&](std::span<const Value> key, std::span<const RowId> rows, const IndexHandle& h) {
        if (stopped()) return;
        ++tried;
        if (sc[it].used_later) {
            sc[it].child = narrow_rows(sc[it].atom, *sc[it].rows, rows, h);
            if (!sc[it].child) return;
        } else if (!any_row(sc[it].atom, rows, h)) {
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            if (i == it) continue;
            const ColumnId col[] = {sc[i].col};
            if (!sc[i].used_later) {
                // A listed scan's values were checked before the call.
                if (sc[i].listed) continue;
                if (!(sc[i].steady ? exists_index(sc[i].atom, *sc[i].rows, col, key, &sc[i].handle)
                                   : walk_exists(sc[i].atom, *sc[i].rows, col, key)))
                    return;
                continue;
            }
            sc[i].child = sc[i].steady ? probe_index(sc[i].atom, *sc[i].rows, col, key, &sc[i].handle)
                                       : walk_probe(sc[i].atom, *sc[i].rows, col, key);
            if (!sc[i].child) return;
        }
        ++passed;
        if (!direct) {
            record(key[0]);
            return;
        }
        bind(st.var, key[0]);
        if (num_row_stages != 0 && run_row_stages()) return;
        for (size_t i = 0; i < n; ++i)
            if (sc[i].used_later) apply(sc[i].atom, std::move(sc[i].child), sc[i].set);
        run_stages(run, pos + 1);
    };
    // Draining leaves the last frame's sets in the scanned atoms' slots.
    auto finish = [&] {
        count(run, pos, tried, passed);
        for (size_t t = 0; t < num_row_stages; ++t)
            if (row_stage_at[t].reached != 0) count(run, pos + 1 + t, row_stage_at[t].reached, row_stage_at[t].reached);
        // Only a forked run records frames.
        if (!frames.records().empty()) flush(run, pos, frames);
        for (size_t i = n; i-- > 0;) {
            if (!sc[i].used_later) continue;
            if (!sc[i].taken) {
                put_back(sc[i].atom, sc[i].set);
                continue;
            }
            RowSetRef& slot = m_cur[sc[i].atom.index()];
            if (slot == sc[i].set) {
                sc[i].set.reset();
                continue;
            }
            retire(std::exchange(slot, std::move(sc[i].set)));
        }
    };
    // A walked set's keys are all known before the first is probed: the rows
    // that each of them finds in the table's index of another scan are fetched
    // ahead, so that the misses of those reads overlap instead of coming one
    // candidate at a time (a triangle search's second stage reads the rows of
    // a random node per candidate: 6% of its time). A set's own index is not
    // found here: it would be built for probes that may never come. Only a
    // start set is looked at: a narrowed one nearly always has an index of its
    // own, and working that out again for each candidate of the stage before
    // showed in the search of triangles around a hub.
    auto fetch_ahead = [&](const std::pair<Value, RowId>* pairs, size_t num_pairs) {
        for (size_t i = 0; i < n; ++i) {
            if (i == it || !sc[i].steady) continue;
            // A table of fewer rows stays in the cache with its index: nothing
            // to overlap, and its first probe finds the index as it would here.
            const RowBuffer* const table_rows = m_atoms[sc[i].atom.index()].sorted_rows;
            if (table_rows != nullptr && table_rows->size() < kFetchedAheadRows) continue;
            const ColumnId col[] = {sc[i].col};
            if (!sc[i].rows->root) continue;
            const StageIndexKind kind = choice != nullptr
                                            ? choice->kind[i]
                                            : stage_kind(m_atoms[sc[i].atom.index()], sc[i].rows->rows(), col);
            if (kind != StageIndexKind::Shared) continue;
            if (sc[i].handle.index == nullptr) sc[i].handle = index_for(sc[i].atom, *sc[i].rows, col, kind);
            const TupleIndex& index = *sc[i].handle.index;
            for (size_t p = 0; p < num_pairs; ++p)
                if (p == 0 || pairs[p].first != pairs[p - 1].first) {
                    const Value key[] = {pairs[p].first};
                    index.prefetch_rows(key);
                }
            // Then the table rows themselves, which the next stage reads at
            // once (a triangle search lists or walks a random node's rows per
            // candidate): the row lists asked for above are in flight by now,
            // so these misses overlap too instead of coming one key at a time.
            if (table_rows == nullptr) continue;
            for (size_t p = 0; p < num_pairs; ++p)
                if (p == 0 || pairs[p].first != pairs[p - 1].first) {
                    const Value key[] = {pairs[p].first};
                    const std::span<const RowId> rows = index.lookup_inline(key);
                    if (rows.empty() || rows.back().index() >= table_rows->size()) continue;
                    __builtin_prefetch(table_rows->row_ptr(rows.front().index()));
                    __builtin_prefetch(table_rows->row_ptr(rows.back().index()));
                }
        }
    };
    RowSet& iterated = *sc[it].rows;
    if (walks_small_set(iterated, it_col)) {
        // A few rows (never walked in parts): group them by value on the stack instead of indexing them.
        if (first_key != 0) return;
        const AtomCtx& a = m_atoms[sc[it].atom.index()];
        std::pair<Value, RowId> pairs[kSmallSet];
        size_t num_pairs = 0;
        for_each_live_row(a, iterated,
                          [&](RowId r, std::span<const Value> row) { pairs[num_pairs++] = {row[it_col[0].index()], r}; });
        // At most kSmallSet pairs, all distinct.
        for (size_t i = 1; i < num_pairs; ++i)
            for (size_t j = i; j > 0 && pairs[j] < pairs[j - 1]; --j) std::swap(pairs[j], pairs[j - 1]);
        RowId rows[kSmallSet];
        const IndexHandle local{nullptr, false, {}};
        fetch_ahead(pairs, num_pairs);
        for (size_t i = 0; i < num_pairs;) {
            size_t j = i, m = 0;
            if (unlisted(pairs[i].first)) {
                while (j < num_pairs && pairs[j].first == pairs[i].first) ++j;
                ++tried;
                i = j;
                continue;
            }
            while (j < num_pairs && pairs[j].first == pairs[i].first) rows[m++] = pairs[j++].second;
            const Value key[] = {pairs[i].first};
            on_key(key, std::span<const RowId>(rows, m), local);
            i = j;
        }
        finish();
        return;
    }
    if (!sc[it].steady) {
        // A set walks_medium_set walks: its keys in the order of their first
        // rows, as the set's index has them.
        if (first_key != 0) return;
        std::pair<Value, RowId> pairs[kWalkedSet];
        const size_t num_pairs = walked_pairs(m_atoms[sc[it].atom.index()], iterated, it_col[0], pairs);
        bool taken[kWalkedSet] = {};
        RowId rows[kWalkedSet];
        const IndexHandle local{nullptr, false, {}};
        fetch_ahead(pairs, num_pairs);
        const bool rising = rising_values(pairs, num_pairs);
        for (size_t i = 0; i < num_pairs; ++i) {
            if (taken[i]) continue;
            if (unlisted(pairs[i].first)) {
                if (!rising)
                    for (size_t j = i; j < num_pairs; ++j) taken[j] = taken[j] || pairs[j].first == pairs[i].first;
                ++tried;
                continue;
            }
            size_t m = 0;
            if (rising) {
                rows[m++] = pairs[i].second;
                const Value key[] = {pairs[i].first};
                on_key(key, std::span<const RowId>(rows, m), local);
                continue;
            }
            for (size_t j = i; j < num_pairs; ++j) {
                if (taken[j] || pairs[j].first != pairs[i].first) continue;
                taken[j] = true;
                rows[m++] = pairs[j].second;
            }
            const Value key[] = {pairs[i].first};
            on_key(key, std::span<const RowId>(rows, m), local);
        }
        finish();
        return;
    }
    // A set whose values rise with its rows is walked row by row, each row a
    // key of its own (see rises_by); any other through its index.
    const bool rising = choice != nullptr ? rises_by(sc[it].atom, iterated, it_col[0], choice->kind[it])
                                          : rises_by(sc[it].atom, iterated, it_col[0]);
    const IndexHandle h = rising                            ? IndexHandle{nullptr, false, {}}
                          : sc[it].handle.index != nullptr ? sc[it].handle
                                                            : index_for(sc[it].atom, iterated, it_col);
    auto for_each_key = [&](auto&& f) __attribute__((always_inline)) {
        if (!rising) {
            h.index->for_each_key_in(first_key, last_key, f);
            return;
        }
        const OffsetRange range = iterated.rows().range();
        const size_t width = m_atoms[sc[it].atom.index()].width, c = it_col[0].index();
        const Value* const data = m_atoms[sc[it].atom.index()].sorted_rows->row_ptr(0);
        const uint32_t stop = last_key >= range.size() ? range.end.rep : range.start.rep + uint32_t(last_key);
        for (uint32_t r = range.start.rep + uint32_t(std::min<size_t>(first_key, range.size())); r < stop; ++r) {
            const RowId row[] = {RowId(r)};
            f(std::span<const Value>(data + size_t(r) * width + c, 1), std::span<const RowId>(row));
        }
    };
    // Two scans, each the cover of a row stage, the other one probed through
    // its index (a chain's step: a new row meets one row of the other atom):
    // a key of the iterated scan's index whose rows narrow each scan to one
    // row is joined straight from the two rows, without the narrowings made;
    // any other key (none, or several rows, a first probe or a cached
    // narrowing) takes on_key's way.
    const size_t other = 1 - it;
    const bool pairs_rows = n == 2 && num_row_stages == 2 && row_covers == 3 && sc[other].steady;
    if (pairs_rows) {
        // Per scan of a pair, read at every key: whether its set holds more
        // than one row (a key's one row then narrows it) and whether the rows
        // its table's own index finds all match (the atom is plain). The sets
        // at the stage's entry stay as they are while it runs.
        bool several[2], plain[2];
        for (size_t i = 0; i < 2; ++i) {
            several[i] = sc[i].rows->rows().size() != 1;
            plain[i] = m_atoms[sc[i].atom.index()].plain;
        }
        // The key's variable and each one the row stages bind have their slots
        // from here on, and the covers' rows are read through plain pointers.
        size_t slots = st.var.index() + 1;
        for (size_t t = 0; t < 2; ++t) {
            RowStage& rs = row_stage_at[t];
            const AtomCtx& cover = m_atoms[rs.stage->cover.to_index.atom.index()];
            if (cover.sorted_rows != nullptr) {
                rs.rows = cover.sorted_rows->row_ptr(0);
                rs.width = cover.width;
            }
            for (size_t k = 0; k < rs.num_binds; ++k) slots = std::max(slots, rs.binds[k].second.index() + 1);
        }
        if (slots > m_vals.size()) grow_bindings(slots);
        // The row that `rows`, found through `via`, narrow the set of scan `i`
        // to when that is one row of several; kNoRow otherwise.
        constexpr uint32_t kNoRow = UINT32_MAX;
        auto one_row = [&](size_t i, std::span<const RowId> rows, const IndexHandle& via)
                           __attribute__((always_inline)) {
            if (via.table_level) {
                if (!plain[i]) return kNoRow;
                rows = clip_rows(rows, via.clip);
            }
            return rows.size() == 1 && several[i] ? rows[0].rep : kNoRow;
        };
        auto paired_rows = [&](std::span<const Value> key, std::span<const RowId> rows)
                               __attribute__((always_inline)) {
            const IndexHandle& oh = sc[other].handle;
            if (oh.index == nullptr || sc[other].rows->any_children.load(std::memory_order_acquire)) return false;
            uint32_t row[2];
            row[it] = one_row(it, rows, h);
            if (row[it] == kNoRow) return false;
            row[other] = one_row(other, oh.index->lookup_inline(key), oh);
            if (row[other] == kNoRow) return false;
            ++tried;
            ++passed;
            m_vals.data()[st.var.index()] = key[0];
            m_bound.data()[st.var.index()] = 1;
            bind_row_stages([&](size_t t) { return RowId(row[row_stage_at[t].scan]); });
            return true;
        };
        // The binds of both row stages in one flat list, each read from its
        // scan's row: a pair binds them and reaches the leaf without a loop
        // over the stages, the values and flags written through pointers
        // taken once per key (a flag's store may alias any member, so that
        // one read through the executor would be made again after each).
        // Covers of a displaced table, or more binds than the list holds,
        // take bind_row_stages.
        struct PairBind {
            const Value* column;  // the cover's first row, at the bound column
            size_t width;
            uint32_t scan;
            uint32_t slot;
        };
        constexpr size_t kPairBinds = 6;
        PairBind pair_binds[kPairBinds];
        size_t num_pair_binds = 0;
        bool flat = true;
        for (size_t t = 0; t < 2 && flat; ++t) {
            const RowStage& rs = row_stage_at[t];
            flat = rs.rows != nullptr && num_pair_binds + rs.num_binds <= kPairBinds;
            for (size_t k = 0; flat && k < rs.num_binds; ++k)
                pair_binds[num_pair_binds++] = {rs.rows + rs.binds[k].first.index(), rs.width, uint32_t(rs.scan),
                                                uint32_t(rs.binds[k].second.index())};
        }
        // A walk of its own, so that the walks of other stages (a triangle
        // search's last stage checks a listed scan at each key, most keys
        // failing there) keep their loops as they are. No scan of a pair is
        // listed: both are read later.
        if (!flat) {
            for_each_key([&](std::span<const Value> key, std::span<const RowId> rows) {
                if (!stopped() && !paired_rows(key, rows)) on_key(key, rows, h);
            });
            finish();
            return;
        }
        const size_t var = st.var.index();
        uint64_t joined = 0;
        // Where the pair's match is the rule's own and the sink has columns
        // open with room, it is written straight into them from the two rows:
        // each column's value comes from a row's column or, for a variable
        // that neither row binds (the key's, or one of an earlier stage), from
        // the bindings. The bindings then lag behind by the values of the last
        // pair written so; they are brought up to date (synced) before any
        // other way of the loop reads or hands them on, and when it ends.
        MatchColumns* const columns = m_deferred.empty() && !run.into ? m_columns : nullptr;
        struct ColumnFrom {
            const Value* column;  // null: the value of the bindings at `slot`
            size_t width;
            uint32_t scan;
            uint32_t slot;
        };
        absl::InlinedVector<ColumnFrom, 8> column_from;
        const Variable* column_vars = nullptr;  // the columns' variables that column_from is for
        size_t num_column_vars = 0;
        bool flags_set = false;  // the pair's variables are marked bound
        bool unsynced = false;   // the bindings lack the values of the pair at last_row
        uint32_t last_row[2] = {0, 0};
        auto sync = [&] {
            if (!unsynced) return;
            Value* const vals = m_vals.data();
            for (size_t k = 0; k < num_pair_binds; ++k) {
                const PairBind& b = pair_binds[k];
                vals[b.slot] = b.column[size_t(last_row[b.scan]) * b.width];
            }
            unsynced = false;
        };
        for_each_key([&](std::span<const Value> key, std::span<const RowId> rows) {
            if (stopped()) return;
            const IndexHandle& oh = sc[other].handle;
            uint32_t row[2];
            if (oh.index == nullptr || sc[other].rows->any_children.load(std::memory_order_acquire) ||
                (row[it] = one_row(it, rows, h)) == kNoRow ||
                (row[other] = one_row(other, oh.index->lookup_inline(key), oh)) == kNoRow) {
                sync();
                on_key(key, rows, h);
                return;
            }
            ++joined;
            MatchColumns* const c = columns;
            if (c != nullptr && c->filled < c->room && m_vals.size() >= c->width &&
                !(c->stop != nullptr && c->stop->load(std::memory_order_relaxed))) [[likely]] {
                if (c->vars != column_vars || c->num_vars != num_column_vars) [[unlikely]] {
                    column_vars = c->vars;
                    num_column_vars = c->num_vars;
                    column_from.assign(num_column_vars, ColumnFrom{nullptr, 0, 0, 0});
                    for (size_t j = 0; j < num_column_vars; ++j) {
                        const uint32_t v = static_cast<uint32_t>(column_vars[j].index());
                        column_from[j].slot = v;
                        // A variable bound twice holds the value of its last bind.
                        for (size_t k = 0; k < num_pair_binds; ++k)
                            if (pair_binds[k].slot == v)
                                column_from[j] = {pair_binds[k].column, pair_binds[k].width, pair_binds[k].scan, v};
                    }
                }
                if (!flags_set) [[unlikely]] {
                    uint8_t* const bound = m_bound.data();
                    bound[var] = 1;
                    for (size_t k = 0; k < num_pair_binds; ++k) bound[pair_binds[k].slot] = 1;
                    flags_set = true;
                }
                Value* const vals = m_vals.data();
                vals[var] = key[0];
                Value* const out = c->at + c->filled;
                const size_t stride = c->stride;
                const ColumnFrom* const from = column_from.data();
                for (size_t j = 0; j < num_column_vars; ++j) {
                    const ColumnFrom& f = from[j];
                    out[j * stride] = f.column != nullptr ? f.column[size_t(row[f.scan]) * f.width] : vals[f.slot];
                }
                last_row[0] = row[0];
                last_row[1] = row[1];
                unsynced = true;
                if (++c->filled == c->room) [[unlikely]] {
                    // The sink reads only its columns, but runs its batch
                    // now: the bindings are synced as for any other way out.
                    sync();
                    m_sink->columns_full();
                }
                return;
            }
            Value* const vals = m_vals.data();
            uint8_t* const bound = m_bound.data();
            vals[var] = key[0];
            bound[var] = 1;
            for (size_t k = 0; k < num_pair_binds; ++k) {
                const PairBind& b = pair_binds[k];
                vals[b.slot] = b.column[size_t(row[b.scan]) * b.width];
                bound[b.slot] = 1;
            }
            unsynced = false;
            leaf(run.into);
        });
        sync();
        // Each pair joined was a candidate that passed and reached both row stages.
        tried += joined;
        passed += joined;
        row_stage_at[0].reached += joined;
        row_stage_at[1].reached += joined;
        finish();
        return;
    }
    for_each_key([&](std::span<const Value> key, std::span<const RowId> rows) {
        if (unlisted(key[0])) {
            ++tried;
            return;
        }
        on_key(key, rows, h);
    });
    finish();
}

LaterReads Executor::make_later_atoms(StageRun& run, size_t pos) const {
    LaterAtoms& cache = run.later;
    const size_t width = m_atoms.size();
    // Laid out at the first use, when every position is still to be worked out.
    if (cache.last.size() != width) cache.last.assign(width, 0);
    // The stages from the first changed position on, in order: each atom they
    // read gets the last of their positions that reads it. An atom that none
    // of them reads keeps its last position, before them.
    uint16_t* const last = cache.last.data();
    const JoinStage* const stages = run.stages->instrs->data();
    const size_t n = run.order.size();
    for (size_t p = cache.stale_from; p < n; ++p) {
        const JoinStage& s = stages[run.order[p]];
        const auto at = static_cast<uint16_t>(p);
        for_each_read_atom(s, [&](uint32_t a) { last[a] = at; });
    }
    cache.stale_from = SIZE_MAX;
    return LaterReads(last, pos);
}

bool Executor::any_table_row(AtomId atom, std::span<const RowId> rows, const IndexHandle& h) const {
    rows = clip_rows(rows, h.clip);
    const AtomCtx& a = m_atoms[atom.index()];
    if (a.plain) return !rows.empty();
    for (size_t i = 0; i < rows.size(); ++i) {
        bool ok = false;
        with_row(a, rows[i], [&](std::span<const Value> row) { ok = row_ok(a, row); });
        if (ok) return true;
    }
    return false;
}

bool Executor::exists(AtomId atom, RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key,
                      IndexHandle* kept) {
    if (walks_set(atom, set, cols)) return walk_exists(atom, set, cols, key);
    return exists_index(atom, set, cols, key, kept);
}

// Most checks of a walked set find no row (a triangle search makes hundreds of
// thousands of them), so the walk is kept lean: the key is compared before the
// row is checked for liveness and slow constraints (which only read it), a
// one-column key gets a loop of its own, and the walk stops at the first row
// that holds the key.
bool Executor::walk_exists(AtomId atom, const RowSet& set, std::span<const ColumnId> cols,
                           std::span<const Value> key) const {
    const AtomCtx& a = m_atoms[atom.index()];
    if (a.sorted_rows == nullptr) {
        bool found = false;
        for_each_live_row(a, set, [&](RowId, std::span<const Value> row) { found = found || holds_key(row, cols, key); });
        return found;
    }
    const RowBuffer& data = *a.sorted_rows;
    const size_t width = a.width;
    const bool clean = set.clean;
    auto holds = [&](RowId r) {
        const std::span<const Value> row(data.row_ptr(r.index()), width);
        return holds_key(row, cols, key) && (clean || row_ok(a, row));
    };
    auto holds_one = [&](RowId r) {
        const Value* row = data.row_ptr(r.index());
        return row[cols[0].index()] == key[0] && (clean || row_ok(a, std::span<const Value>(row, width)));
    };
    const Subset& rows = set.rows();
    auto any_of_rows = [&](auto&& pred) {
        if (rows.is_dense()) {
            const OffsetRange r = rows.range();
            for (uint32_t i = r.start.rep; i < r.end.rep; ++i)
                if (pred(RowId(i))) return true;
            return false;
        }
        for (RowId r : rows.offsets())
            if (pred(r)) return true;
        return false;
    };
    return cols.size() == 1 ? any_of_rows(holds_one) : any_of_rows(holds);
}

bool Executor::exists_index(AtomId atom, RowSet& set, std::span<const ColumnId> cols, std::span<const Value> key,
                            IndexHandle* kept) {
    if (set.any_children.load(std::memory_order_acquire) && set.children.find(cols, key) != nullptr) return true;
    IndexHandle found;
    if (kept == nullptr || kept->index == nullptr) {
        found = index_for(atom, set, cols);
        if (kept != nullptr) *kept = found;
    }
    const IndexHandle& h = kept != nullptr ? *kept : found;
    return any_row(atom, h.index->lookup_inline(key), h);
}

bool Executor::narrow_into(const JoinStage& st, LaterReads later_flags, std::span<const Value> vals,
                           const Saved& entry, Frames& frames, Handles& kept) {
    // An atom narrowed twice in one frame narrows from its first narrowing.
    Saved narrowed;
    const size_t num = st.to_intersect.size();
    const std::pair<ScanSpec, KeyPositions>* const targets = st.to_intersect.data();
    for (size_t e = 0; e < num; ++e) {
        const auto& [target, positions] = targets[e];
        AtomId a = target.to_index.atom;
        const size_t width = positions.size();
        m_key.resize(width);
        Value* const key = m_key.data();
        const ColumnId* const at = positions.data();
        for (size_t k = 0; k < width; ++k) {
            TOVELIN_ASSERT(at[k].index() < vals.size(), "a key position past the row");
            key[k] = vals[at[k].index()];
        }
        const std::span<const Value> key_span(key, width);
        const RowSetRef* cur = &entry.data()[e].second;
        for (const auto& [b, set] : narrowed)
            if (b == a) cur = &set;
        if (!*cur) return false;
        // Only the entry's sets are read through a kept handle.
        IndexHandle* const handle = cur == &entry.data()[e].second ? &kept[e] : nullptr;
        if (!later_flags[a.index()]) {
            if (!exists(a, **cur, target.to_index.vars, key_span, handle)) return false;
            continue;
        }
        Narrowing child = probe(a, **cur, target.to_index.vars, key_span, handle);
        if (!child) return false;
        bool again = false;
        for (size_t f = e + 1; f < num; ++f) again |= targets[f].first.to_index.atom == a;
        if (again) {
            if (child.whole) {
                child.set = *cur;
                child.whole = false;
            } else if (child.is_dense) {
                child.set = new_set(Subset::dense(child.dense));
                child.is_dense = false;
            }
            push(frames, a, Narrowing{child.set}, nullptr);
            narrowed.emplace_back(a, std::move(child.set));
            continue;
        }
        push(frames, a, std::move(child), *cur);
    }
    return true;
}

void Executor::run_fused(StageRun& run, size_t pos, const JoinStage& st) {
    AtomId cover = st.cover.to_index.atom;
    const AtomCtx& a = m_atoms[cover.index()];
    const size_t nb = st.bind.size();
    const std::pair<ColumnId, Variable>* const binds = st.bind.data();
    if (run.defer[pos] != 0) {
        // One row: what the product of the leaf would bind is bound here (no
        // later stage reads these variables or the cover's set) instead of
        // gathered as deferred rows.
        const RowSet* one = m_cur[cover.index()].get();
        if (one == nullptr || one->rows().is_empty()) return;
        if (one->rows().size() == 1) {
            bool ok = false;
            with_row(a, one->rows().as_ref().at(0), [&](std::span<const Value> row) {
                if (!one->clean && !row_ok(a, row)) return;
                ok = true;
                for (size_t k = 0; k < nb; ++k) bind(binds[k].second, row[binds[k].first.index()]);
            });
            count(run, pos, ok ? 1 : 0, ok ? 1 : 0);
            if (ok) run_stages(run, pos + 1);
            return;
        }
    }
    RowSetRef set = m_cur[cover.index()];
    if (!set || set->rows().is_empty()) return;
    absl::InlinedVector<Value, 4> val_list(nb);
    Value* const vals = val_list.data();
    if (run.defer[pos] != 0) {
        // Room for every row of the set, of which those that the atom may
        // match are kept.
        DeferredRowBuffer& rows = deferred_buffer(pos, nb);
        Value* out = rows.room(set->rows().size());
        size_t kept = 0;
        const bool clean = set->clean;
        for_each_set_row(a, set->rows(), [&](RowId, std::span<const Value> row) {
            if (!clean && !row_ok(a, row)) return;
            for (size_t k = 0; k < nb; ++k) out[k] = row[binds[k].first.index()];
            out += nb;
            ++kept;
        });
        rows.keep_rows(kept);
        count(run, pos, rows.size(), rows.size());
        run_deferred(run, pos, st, rows);
        return;
    }
    const LaterReads later = later_atoms(run, pos);
    const bool keep_cover = later[cover.index()] != 0;
    const Saved entry = entry_sets(st);
    Handles kept(entry.size());
    const size_t limit = batch_limit(run, pos);
    Frames& frames = frames_at(pos);
    // A cover of one row keeps its set; else it narrows to each row in turn.
    const bool one_row = set->rows().size() == 1;
    uint64_t tried = 0, passed = 0;
    // The cover is read `limit` positions at a time.
    std::optional<size_t> from = 0;
    while (from && !stopped()) {
        from = set->rows().iter_bounded(*from, *from + limit, [&](RowId r) {
            if (stopped()) return;
            bool ok = true;
            with_row(a, r, [&](std::span<const Value> row) {
                if (!set->clean && !row_ok(a, row)) {
                    ok = false;
                    return;
                }
                for (size_t k = 0; k < nb; ++k) vals[k] = row[binds[k].first.index()];
            });
            if (!ok) return;
            ++tried;
            if (keep_cover) {
                if (one_row) {
                    frames.push_shared(cover, set);
                } else {
                    frames.push_dense(cover, OffsetRange{r, RowId::from_index(r.index() + 1)});
                }
            }
            for (size_t k = 0; k < nb; ++k) frames.push_binding(binds[k].second, vals[k]);
            if (!narrow_into(st, later, std::span<const Value>(vals, nb), entry, frames, kept)) {
                frames.rollback_frame();
                return;
            }
            ++passed;
            frames.end_frame();
            if (frames.frames() >= limit) flush(run, pos, frames);
        });
    }
    count(run, pos, tried, passed);
    flush(run, pos, frames);
    restore(entry);
    put_back(cover, set);
}

void Executor::run_fused_mat(StageRun& run, size_t pos, const JoinStage& st) {
    const MatStore& store = m_mats->stores.at(st.mat.index());
    if (run.defer[pos] != 0 && st.mode.kind != AtomAccess::Kind::Lookup) {
        DeferredRowBuffer& rows = deferred_buffer(pos, st.bind.size());
        absl::InlinedVector<Value, 4> vals(st.bind.size());
        auto add = [&](const Key& key, const Value* row) {
            for (size_t k = 0; k < st.bind.size(); ++k) {
                size_t c = st.bind[k].first.index();
                if (row == nullptr) {
                    vals[k] = key.at(c);
                } else if (st.mode.kind == AtomAccess::Kind::Value) {
                    TOVELIN_ASSERT(c < store.width, "a bound column past the sub-result's row");
                    vals[k] = row[c];
                } else {
                    TOVELIN_ASSERT(c < key.size() + store.width, "a bound column past the sub-result's row");
                    vals[k] = c < key.size() ? key[c] : row[c - key.size()];
                }
            }
            rows.add_row(vals);
        };
        if (st.mode.kind == AtomAccess::Kind::Value) {
            Key key;
            for (Variable v : st.mode.vars) key.push_back(m_vals.at(v.index()));
            auto it = store.by_key.find(key);
            if (it == store.by_key.end()) return;
            const std::span<const Value> vr = store.rows(it->second);
            for (size_t off = 0; off < vr.size(); off += store.width) add(key, vr.data() + off);
        } else {
            for (size_t e = 0; e < store.keys.size(); ++e) {
                if (st.mode.kind == AtomAccess::Kind::KeyOnly) {
                    add(store.keys[e], nullptr);
                    continue;
                }
                const std::span<const Value> vr = store.rows(e);
                for (size_t off = 0; off < vr.size(); off += store.width) add(store.keys[e], vr.data() + off);
            }
        }
        run_deferred(run, pos, st, rows);
        return;
    }
    const LaterReads later = later_atoms(run, pos);
    const Saved entry = entry_sets(st);
    Handles kept(entry.size());
    const size_t limit = batch_limit(run, pos);
    Frames& frames = frames_at(pos);
    absl::InlinedVector<Value, 4> vals(st.bind.size());
    // One candidate: its bindings and narrowings as a frame. A full read of the
    // sub-result is flushed once at the end, a read by value at every `limit` frames.
    auto candidate = [&](bool flush_at_limit) {
        for (size_t k = 0; k < st.bind.size(); ++k) frames.push_binding(st.bind[k].second, vals[k]);
        if (!narrow_into(st, later, vals, entry, frames, kept)) {
            frames.rollback_frame();
            return;
        }
        frames.end_frame();
        if (flush_at_limit && frames.frames() >= limit) flush(run, pos, frames);
    };
    auto lookup_key = [&]() -> const uint32_t* {
        Key key;
        for (Variable v : st.mode.vars) key.push_back(m_vals.at(v.index()));
        auto it = store.by_key.find(key);
        return it == store.by_key.end() ? nullptr : &it->second;
    };
    switch (st.mode.kind) {
        case AtomAccess::Kind::Full:
            for (size_t e = 0; e < store.keys.size() && !stopped(); ++e) {
                const Key& key = store.keys[e];
                const std::span<const Value> rows = store.rows(e);
                for (size_t off = 0; off < rows.size(); off += store.width) {
                    for (size_t k = 0; k < st.bind.size(); ++k) {
                        size_t c = st.bind[k].first.index();
                        vals[k] = c < key.size() ? key[c] : value_at(rows, off + c - key.size());
                    }
                    candidate(false);
                }
            }
            break;
        case AtomAccess::Kind::KeyOnly:
            // A reorder may put this stage after others that bind its keys:
            // of all its keys only the one they hold can then narrow the
            // atoms, and walking the others made the join quadratic.
            if (!st.bind.empty() && binds_before(run, pos, st)) {
                Key key;
                for (size_t k = 0; k < st.bind.size(); ++k) key.push_back(m_vals.at(st.bind[k].second.index()));
                auto it = store.by_key.find(key);
                if (it == store.by_key.end()) break;
                for (size_t k = 0; k < st.bind.size(); ++k) vals[k] = store.keys[it->second].at(st.bind[k].first.index());
                candidate(false);
                break;
            }
            for (size_t e = 0; e < store.keys.size() && !stopped(); ++e) {
                for (size_t k = 0; k < st.bind.size(); ++k) vals[k] = store.keys[e].at(st.bind[k].first.index());
                candidate(false);
            }
            break;
        case AtomAccess::Kind::Value: {
            const uint32_t* e = lookup_key();
            if (e == nullptr) return;
            const std::span<const Value> rows = store.rows(*e);
            for (size_t off = 0; off < rows.size() && !stopped(); off += store.width) {
                for (size_t k = 0; k < st.bind.size(); ++k) vals[k] = value_at(rows, off + st.bind[k].first.index());
                candidate(true);
            }
            break;
        }
        case AtomAccess::Kind::Lookup: {
            const uint32_t* e = lookup_key();
            if (e == nullptr || store.rows(*e).empty()) return;
            frames.end_frame();
            break;
        }
    }
    flush(run, pos, frames);
    restore(entry);
}

bool Executor::binds_before(const StageRun& run, size_t pos, const JoinStage& st) const {
    const JoinStages& stages = *run.stages;
    for (const auto& [c, v] : st.bind) {
        bool bound = false;
        for (size_t q = 0; q < pos && !bound; ++q) {
            if (run.defer[q] != 0) continue;
            const JoinStage& s = stages[run.order[q]];
            if (s.kind == JoinStage::Kind::Intersect) {
                bound = s.var == v;
                continue;
            }
            if (s.kind == JoinStage::Kind::FusedIntersectMat && s.mode.kind == AtomAccess::Kind::Lookup) continue;
            for (const auto& [col, w] : s.bind) bound = bound || w == v;
        }
        if (!bound) return false;
    }
    return true;
}

bool Executor::flush(StageRun& run, size_t pos, Frames& frames) {
    if (stopped()) {
        frames.clear();
        return false;
    }
    if (frames.records().empty()) return true;
    // Only a full batch is worth a task; what is left when the stage ends runs here.
    if (m_scope != nullptr && pos < m_fork_depth && frames.frames() >= batch_limit(run, pos)) {
        fork(run, pos, frames);
    } else {
        drain(run, pos, frames);
    }
    return !stopped();
}

void Executor::drain(StageRun& run, size_t pos, Frames& frames) {
    for (const BindingUpdate& u : frames.records()) {
        switch (u.kind) {
            case BindingUpdate::Bind:
                bind(Variable(u.id), u.value());
                break;
            case BindingUpdate::SharedSubset:
                retire(std::exchange(m_cur.at(u.id), frames.take_shared(u)));
                break;
            case BindingUpdate::DenseSubset:
                set_dense(AtomId(u.id), u.range());
                break;
            case BindingUpdate::EndFrame:
                run_stages(run, pos + 1);
                break;
        }
    }
    frames.clear();
}

void Executor::set_dense(AtomId atom, OffsetRange r) {
    RowSetRef& slot = m_cur.at(atom.index());
    // Only a private set is reused: one that reached a task may be read there
    // still, and the count of a set that a task just let go says nothing about
    // that task's reads.
    if (slot && is_private(*slot) && slot.use_count() == 1) {
        RowSet& s = *slot;
        s.clear_caches();  // most sets never get either cache
        s.subset.assign_dense(r);
        s.clean = true;
        s.root = false;
        if (s.origin) s.origin.reset();
        return;
    }
    RowSetRef fresh = new_set(Subset::dense(r));
    retire(std::exchange(slot, std::move(fresh)));
}

// The task owns copies of the bindings, the current row sets (shared, with
// their caches under their locks), the stage order and the frames, and, for
// the rule's own stages, a sink of its own.
void Executor::fork(StageRun& run, size_t pos, Frames& frames) {
    for (const RowSetRef& set : m_cur) mark_shared(set);
    for (const RowSetRef& set : frames.shared_sets()) mark_shared(set);
    auto task = std::make_shared<Executor>(*this);
    if (!run.into) {
        task->m_owned_sink = m_forkable->fork();
        task->set_sink(task->m_owned_sink.get());
        task->m_forkable = task->m_owned_sink.get();
    } else {
        // The batch's rows of the sub-result come after those added so far
        // and before those added next, as where the serial run drains it.
        hand_in_piece();
        task->m_mat_place = m_mat_place;
        task->m_mat_place.push_back(m_mat_next++);
    }
    auto order = std::make_shared<StageRun>(run);
    order->later = LaterAtoms();
    auto batch = std::make_shared<Frames>(std::move(frames));
    frames.clear();
    m_scope->spawn([task, order, batch, pos] {
        with_room_for_stages(order->order.size() - pos, [&] { task->drain(*order, pos, *batch); });
        if (!order->into) {
            task->m_forkable->finish();
        } else {
            task->hand_in_piece();
        }
    });
}

void Executor::run() {
    const AtomList& atoms = *m_plan.atoms;
    m_atoms.resize(atoms.size());
    m_cur.resize(atoms.size());
    // Start sets: the rows the atom's prefilters select.
    size_t next_slot = 0;
    // The prefilters by atom are sorted out at the first atom whose subset is
    // not kept in its slot already (in most runs of a step, none is).
    std::optional<GroupsByAtom> groups_of;
    auto groups = [&](size_t i) {
        if (!groups_of) groups_of.emplace(m_plan.prefilters, atoms.size());
        return groups_of->of(i);
    };
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (!atoms[i] || !atoms[i]->has_table()) continue;
        AtomCtx& a = m_atoms[i];
        a.entry = &m_db.entry(atoms[i]->table);
        a.table = &a.entry->table.table();
        a.slow = atoms[i]->constraints.slow;
        const TableView view = a.entry->table.view();
        if (view.kind() == TableKind::Sorted) {
            const SortedTable& t = static_cast<const SortedTable&>(view.table());
            a.sorted_rows = &t.data();
            a.width = t.n_columns();
        }
        a.plain = a.slow.empty() && !a.table->may_have_stale_rows();
        std::optional<SharedSubsetRef> start;
        if (m_start_slots.empty()) {
            start = start_subset(a.table, groups(i));
        } else {
            TOVELIN_ASSERT(next_slot < m_start_slots.size(), "a plan with more table atoms than its start slots");
            const uint32_t slot = m_start_slots[next_slot++];
            start = m_start_subsets->get_slot(
                slot, a.table,
                m_start_subsets->holds(slot) ? std::span<const ConstraintGroup* const>() : groups(i));
        }
        if (!start) return;
        // The set reads the shared subset's rows (see RowSet::rows) instead of a
        // copy; its block is one that an earlier join of the thread let go
        // when there is one (a run of many rules makes a set per atom of each).
        RowSetRef set = take_set();
        set->clean = false;
        set->origin = std::move(*start);
        set->root = true;
        m_cur[i] = std::move(set);
    }
    // An atom that names no variable is only a condition: one row of it must hold.
    // The bindings take a slot for every variable of the atoms here, once,
    // rather than growing as the stages bind them.
    size_t num_vars = 0;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (!m_cur[i]) continue;
        bool any_var = false;
        atoms[i]->for_each_var([&](ColumnId, Variable v) {
            any_var = true;
            num_vars = std::max(num_vars, v.index() + 1);
        });
        if (any_var) continue;
        bool found = false;
        const AtomCtx& a = m_atoms[i];
        m_cur[i]->rows().iter_bounded(0, SIZE_MAX, [&](RowId r) {
            if (!found) with_row(a, r, [&](std::span<const Value> row) { found = row_ok(a, row); });
        });
        if (!found) return;
    }
    if (!start_rows_meet()) return;
    if (num_vars > m_vals.size()) grow_bindings(num_vars);
    if (!m_plan.mats.empty()) {
        // A serial run fills the stores its buffers keep (no task outlives it);
        // forked tasks share a set of their own.
        m_mats = m_scope == nullptr ? std::shared_ptr<MatStores>(std::shared_ptr<void>(), &m_scratch->mats)
                                    : std::make_shared<MatStores>();
        if (m_mats->stores.size() < m_plan.mats.size()) m_mats->stores.resize(m_plan.mats.size());
        if (m_scope == nullptr) m_scratch->mats_used = std::max(m_scratch->mats_used, m_plan.mats.size());
    }
    for (size_t m = 0; m < m_plan.mats.size(); ++m) {
        m_mats->stores[m].width = std::max<size_t>(1, m_plan.mats[m].vars.size());
        ThreadPoolShared* pool = m_scope != nullptr ? installed_pool() : nullptr;
        if (pool == nullptr) {
            // Nothing forks without a pool: the rows go straight into the store.
            Scope* outer = std::exchange(m_scope, nullptr);
            run_list(m_plan.mats[m].stages, MatId::from_index(m));
            m_scope = outer;
            m_mats->stores[m].seal();
        } else {
            // The sub-result's forked tasks finish before anything reads it.
            Scope filling(*pool);
            Scope* outer = std::exchange(m_scope, &filling);
            run_list(m_plan.mats[m].stages, MatId::from_index(m));
            hand_in_piece();
            m_scope = outer;
            filling.wait_and_raise();
            m_mats->seal_with_pieces(m_mats->stores[m]);
        }
        if (stopped() || m_mats->stores[m].keys.empty()) return;
    }
    run_list(m_plan.stages, std::nullopt);
}

// A run over the rows added since the last run joins them, in one atom, with
// the other atoms' rows; such rows often have no partner yet (what they join
// with is derived in the same step and read at the next), and a join that
// binds that atom's variables last walks the other atoms' rows before it finds
// nothing. So before the stages run, the atom whose start rows its constraints
// narrowed to the fewest (the new rows, or a constant's) is checked against
// every other atom it shares a variable with whose set holds as many rows or
// more: when none of its rows agrees on that variable with a row of the other
// atom, the join has no match and no stage runs. A check walks at most the
// rows of the smaller side (or twice them), stops at the first row that
// agrees and builds no index of a larger set, and the stages, when they run,
// run as they would have. However few the narrowed rows are, they are
// checked: a few new rows, probed through the other atoms' built table
// indexes or walked, cost little to check, while a join of many atoms that
// finds nothing for them (most of a saturation's later runs) lays out its
// stages and indexes its other atoms' sets before it finds out; and the
// fewest rows make the cheapest check.
// The fewest rows are often a constant's (an operator's table of one row),
// which meets its partners while the new rows do not: a comparison with one
// whose sum got its variables' set in this step, say, is walked for every
// comparison before the last stage finds no such set. The first start group
// is the new rows of a run over them (see push_cached_rule): from
// kCheckedStartRows of them on, they are checked as well, after the fewest,
// against the atoms whose tables' built indexes they can be probed through
// (an index of the new rows, built only to be walked against, cost a run
// that went on to its matches more than the check saved).
bool Executor::start_rows_meet() {
    size_t from = SIZE_MAX, least = SIZE_MAX;
    for (const ConstraintGroup& g : m_plan.prefilters) {
        const size_t i = g.atom.index();
        if (i >= m_cur.size() || !m_cur[i]) continue;
        const size_t rows = m_cur[i]->rows().size();
        if (rows < least) {
            from = i;
            least = rows;
        }
    }
    if (from == SIZE_MAX) return true;
    if (!rows_meet(from)) return false;
    const size_t first = m_plan.prefilters.front().atom.index();
    if (first == from || first >= m_cur.size() || !m_cur[first] || m_cur[first]->rows().size() < kCheckedStartRows)
        return true;
    return rows_meet(first, true);
}

// The stages of one candidate at most that a join runs first (an operator's
// table of one row, a constant's) narrow the other atoms to the rows of that
// operator or constant, which may have no partner in an atom they join with
// on a variable that later stages bind (comparisons with one are compared
// with sums that are not there yet, say). The stages that follow walk the
// narrowed rows one candidate at a time and fail at the stage that binds the
// variable, for every candidate; so once, where the join goes on after those
// stages, each atom they narrowed to no more rows than the next stage has
// candidates is checked as the start rows are: per atom and variable, the
// check walks no more than twice the candidates of that stage.
bool Executor::narrowed_rows_meet(const StageRun& run, size_t pos) {
    size_t candidates = SIZE_MAX;
    for (size_t p = pos; p < run.order.size(); ++p)
        candidates = std::min(candidates, estimate((*run.stages)[run.order[p]]));
    if (candidates < kCheckedStartRows) return true;
    for (size_t i = 0; i < m_cur.size(); ++i) {
        if (!m_cur[i] || m_cur[i]->root) continue;
        const size_t rows = m_cur[i]->rows().size();
        if (rows >= kCheckedStartRows && rows <= candidates && !rows_meet(i)) return false;
    }
    return true;
}

bool Executor::rows_meet(size_t from, bool indexed_only) {
    const AtomList& atoms = *m_plan.atoms;
    bool meet = true;
    atoms[from]->for_each_var([&](ColumnId col, Variable v) {
        // A variable held twice by the atom is checked at its first column.
        if (!meet || *atoms[from]->var_to_column.get(v) != col) return;
        for (size_t j = 0; j < atoms.size() && meet; ++j) {
            if (j == from || !m_cur[j]) continue;
            const ColumnId* to_col = atoms[j]->var_to_column.get(v);
            if (to_col != nullptr)
                meet = pair_rows_meet(AtomId::from_index(from), col, AtomId::from_index(j), *to_col, indexed_only);
        }
    });
    return meet;
}

std::optional<IndexHandle> Executor::built_table_index(AtomId atom, const RowSet& set, std::span<const ColumnId> cols) {
    AtomCtx& a = m_atoms[atom.index()];
    if (stage_kind(a, set.rows(), cols) != StageIndexKind::Shared) return std::nullopt;
    return shared_table_index(a, set, cols, true);
}

template <typename Probe>
bool Executor::any_start_row_meets(AtomId atom, ColumnId col, Probe&& probe) const {
    const AtomCtx& a = m_atoms[atom.index()];
    const RowSet& set = *m_cur[atom.index()];
    const Subset& rows = set.rows();
    // Rows of one value often come together: a value is looked up once per run of it.
    Value last{0};
    bool looked_up = false;
    for (size_t p = 0; p < rows.size(); ++p) {
        const RowId r = rows.is_dense() ? RowId(rows.range().start.rep + uint32_t(p)) : rows.offsets()[p];
        bool found = false;
        with_row(a, r, [&](std::span<const Value> row) {
            const Value key[] = {row[col.index()]};
            if ((looked_up && key[0] == last) || (!set.clean && !row_ok(a, row))) return;
            last = key[0];
            looked_up = true;
            found = probe(std::span<const Value>(key));
        });
        if (found) return true;
    }
    return false;
}

bool Executor::pair_rows_meet(AtomId from, ColumnId from_col, AtomId to, ColumnId to_col, bool indexed_only) {
    const RowSet& other = *m_cur[to.index()];
    RowSet& set = *m_cur[from.index()];
    // A set of fewer rows is not checked: the stages walk the smaller side
    // of the variable themselves, and a check that walked these rows against
    // a few would cost more than the join (the rules of proof mode join their
    // new rows with sets of one row, run after run).
    if (other.rows().size() < set.rows().size()) return true;
    const ColumnId cols[] = {to_col};
    // The check builds no index of the other set (the stages may read it by
    // others): it is probed through the table's index when built; else a set
    // of at most twice the rows is walked against this one's index (which the
    // stages' probes of these rows by the variable read as well), and a
    // larger one is not checked.
    if (std::optional<IndexHandle> index = built_table_index(to, other, cols))
        return any_start_row_meets(from, from_col, [&](std::span<const Value> key) {
            return any_row(to, index->index->lookup(key), *index);
        });
    if (indexed_only || other.rows().size() > 2 * set.rows().size()) return true;
    const ColumnId own[] = {from_col};
    // The set's index is found at the first probe and kept for the others.
    IndexHandle kept;
    return any_start_row_meets(to, to_col,
                               [&](std::span<const Value> key) { return exists(from, set, own, key, &kept); });
}

}  // namespace

namespace {

//! stage_index_kind of a table of `rows` rows (the span of its `all()`),
//! which only a scan that is not Small reads.
template <typename Rows>
StageIndexKind stage_index_kind_of(const TableSpec& spec, Rows&& rows, const Subset& candidates,
                                   std::span<const ColumnId> cols) {
    if (is_small_stage(candidates, cols)) return StageIndexKind::Small;
    if (!candidates.is_dense()) return StageIndexKind::Local;
    for (ColumnId c : cols)
        if (spec.is_uncacheable(c)) return StageIndexKind::Local;
    return rows() / 2 < candidates.size() ? StageIndexKind::Shared : StageIndexKind::Local;
}

}  // namespace

StageIndexKind stage_index_kind(const TableSpec& spec, const Subset& full, const Subset& candidates,
                                std::span<const ColumnId> cols) {
    return stage_index_kind_of(spec, [&] {
        return full.is_dense() ? full.range().end.index() - full.range().start.index() : full.size();
    }, candidates, cols);
}

StageIndexKind Executor::stage_kind(const AtomCtx& a, const Subset& candidates, std::span<const ColumnId> cols) {
    // A sorted table's all() is its rows from the first: the subset need not be made.
    return stage_index_kind_of(a.entry->spec, [&] {
        const TableView view = a.entry->table.view();
        return view.kind() == TableKind::Sorted ? static_cast<const SortedTable&>(view.table()).data().size()
                                                : a.table->all().size();
    }, candidates, cols);
}

JoinStageCounters::JoinStageCounters(const Plan& plan) : m_plan(plan), m_lists(plan.mats.size() + 1) {
    for (size_t m = 0; m < plan.mats.size(); ++m) m_lists[m] = std::vector<Cell>(plan.mats[m].stages.size());
    m_lists.back() = std::vector<Cell>(plan.stages.size());
}

void JoinStageCounters::add(const std::optional<MatId>& into, size_t stage, uint64_t candidates, uint64_t succeeded) {
    std::vector<Cell>& list = m_lists.at(into ? into->index() : m_lists.size() - 1);
    TOVELIN_ASSERT(stage < list.size(), "stage counts of a stage the plan does not hold");
    list[stage].candidates.fetch_add(candidates, std::memory_order_relaxed);
    list[stage].succeeded.fetch_add(succeeded, std::memory_order_relaxed);
}

// The order of describe_plan: stages over sub-results are not described.
std::vector<StageStats> JoinStageCounters::in_description_order() const {
    std::vector<StageStats> out;
    auto list = [&](const JoinStages& stages, const std::vector<Cell>& cells) {
        for (size_t i = 0; i < stages.size(); ++i) {
            if (stages[i].kind == JoinStage::Kind::FusedIntersectMat) continue;
            out.push_back({cells[i].candidates.load(std::memory_order_relaxed),
                           cells[i].succeeded.load(std::memory_order_relaxed)});
        }
    };
    if (m_plan.kind == Plan::Kind::Materialized)
        for (size_t m = 0; m < m_plan.mats.size(); ++m) list(m_plan.mats[m].stages, m_lists[m]);
    list(m_plan.stages, m_lists.back());
    return out;
}

void run_query_stages(const Database& db, const Plan& plan, JoinSink& sink, const std::atomic<bool>* stop_requested,
                      StartSubsetCache* start_subsets, JoinStageCounters* counters,
                      std::span<const uint32_t> start_slots) {
    Executor(db, plan, sink, stop_requested, start_subsets, counters, start_slots).run();
}

void run_query_stages_forking(const Database& db, const Plan& plan, ForkableSink& sink, Scope& scope,
                              size_t fork_depth, const std::atomic<bool>* stop_requested,
                              StartSubsetCache* start_subsets, JoinStageCounters* counters,
                              std::span<const uint32_t> start_slots) {
    Executor e(db, plan, sink, stop_requested, start_subsets, counters, start_slots);
    e.fork_into(scope, fork_depth, sink);
    e.run();
}

}  // namespace tovelin::zarnic
