// zarnic/relations/table_spec.h - the table interface of the rule database.
//
// Every relation (each function's SortedTable, and the union-find held as a
// DisplacedTable) is reached through `Table`. Rows are fixed-arity runs of
// Values: the first `n_keys` columns are the key, at most one live row per key.
// Removed or replaced rows stay in place as stale rows (first column STALE) until
// a compaction renumbers the rows and raises the version's major part. Writes are
// staged in a MutationBuffer and become visible only at `merge`; after unions a
// Rebuilder from the union-find table canonicalises the rows of other tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zarnic/relations/column_constraint.h"
#include "zarnic/relations/ids.h"
#include "zarnic/relations/offsets.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/row_buffer.h"

namespace tovelin::zarnic {

//! Puts `batches` (each with the `order` its buffer was given by
//! MutationBuffer::set_publish_order) in publish order: a lower order,
//! compared element by element and a prefix first, before a higher one;
//! batches of equal orders, and those without one (which come first), keep
//! the order they were published in.
struct PublishOrderLess {
    template <typename Batch>
    bool operator()(const Batch& a, const Batch& b) const {
        return std::lexicographical_compare(a.order.begin(), a.order.end(), b.order.begin(), b.order.end());
    }
};
template <typename Batches>
void sort_by_publish_order(Batches& batches) {
    std::stable_sort(batches.begin(), batches.end(), PublishOrderLess{});
}

//! The per-run view of the database handed to merge functions and rebuilders;
//! defined by the action layer. Tables only pass it through.
class ExecutionState;
class TableView;

//! The kind of constraint_vecs for PooledVec.
struct ConstraintVecKind {
    static constexpr size_t kKeepAbove = 256;
    static std::vector<ColumnConstraint> take() { return take_constraint_vec(); }
    static void release(std::vector<ColumnConstraint>&& v) { release_constraint_vec(std::move(v)); }
};
//! A list of constraints of an atom or a plan stage: the planner and the
//! refinement of subsets make and drop them for every rule they handle.
using ConstraintVec = PooledVec<ColumnConstraint, ConstraintVecKind>;

//! Whether every constraint holds (in list order, stopping at the first failure).
inline bool row_satisfies(std::span<const ColumnConstraint> cs, std::span<const Value> row) {
    for (const ColumnConstraint& c : cs)
        if (!c.holds(row)) return false;
    return true;
}

struct TableSpec {
    size_t n_keys = 0;
    size_t n_vals = 0;
    //! Columns never answered from an index kept across calls (no slot: false).
    DenseIdMap<ColumnId, bool> uncacheable_columns;
    bool allows_delete = true;

    size_t arity() const { return n_keys + n_vals; }
    bool is_uncacheable(ColumnId c) const {
        const bool* f = uncacheable_columns.get(c);
        return f != nullptr && *f;
    }
    friend bool operator==(const TableSpec&, const TableSpec&) = default;
};

//! (major, minor): major changes whenever row offsets are renumbered; minor is
//! the number of row slots, so rows added later have offsets at or past it.
struct TableVersion {
    uint64_t major = 0;
    RowId minor;
    friend bool operator==(const TableVersion&, const TableVersion&) = default;
};

struct TableChange {
    bool added = false;
    bool removed = false;
    friend bool operator==(const TableChange&, const TableChange&) = default;
};

struct Row {
    RowId id;
    std::vector<Value> vals;
};

//! Staged writes of one task for one table; dropping it hands them to the table.
class MutationBuffer {
public:
    virtual ~MutationBuffer() = default;
    //! Stages a full row for insertion; a row of the wrong width stops the operation.
    virtual void stage_insert(std::span<const Value> row) = 0;
    //! Stages the rows of `rows` (back to back, `width` Values each) whose
    //! entry in `which` is non-zero, in order.
    virtual void stage_inserts(std::span<const Value> rows, size_t width, std::span<const uint8_t> which);
    //! Room for `n` rows of `width` Values after the inserts staged so far,
    //! for the caller to write whole before it calls anything else of the
    //! buffer; `stage_written(n)` then stages them as stage_inserts of the
    //! same rows would. Null, with nothing changed, when the buffer takes
    //! rows through stage_inserts only (or n is 0). Saves laying the rows
    //! out elsewhere first and copying them over.
    virtual Value* insert_room(size_t n, size_t width) {
        (void)n;
        (void)width;
        return nullptr;
    }
    //! Stages the `n` rows written into the room insert_room gave.
    virtual void stage_written(size_t n) { (void)n; }
    virtual void stage_remove(std::span<const Value> key) = 0;
    //! Stages the removal of `n` keys laid out back to back (`width` Values
    //! each), in order, as stage_remove of each would.
    virtual void stage_removes(std::span<const Value> keys, size_t width, size_t n);
    //! Stages a row that other buffers published for the same merge may stage
    //! alike, each a copy of one row they share: the merge applies the copy
    //! that comes first in the publish order (see set_publish_order) and drops
    //! the others, also a repeated copy from this buffer. False, with nothing
    //! staged, for a table that does not keep its batches' order.
    virtual bool stage_shared_insert(std::span<const Value> row) {
        (void)row;
        return false;
    }
    //! The same for the rows of `rows` (as in stage_inserts) whose entry in
    //! `which` is non-zero.
    virtual bool stage_shared_inserts(std::span<const Value> rows, size_t width, std::span<const uint8_t> which) {
        (void)rows;
        (void)width;
        (void)which;
        return false;
    }
    //! Another empty buffer staging into the same table.
    virtual std::unique_ptr<MutationBuffer> fresh_handle() const = 0;
    //! Where the buffer's writes go among those published with it for one
    //! merge: a merge applies batches of a lower order (compared element by
    //! element, a prefix first) before higher ones, whatever the order they
    //! were published in; batches without an order come first, in the order
    //! they were published. Tables whose merge does not depend on the order
    //! of their batches ignore it.
    virtual void set_publish_order(std::span<const uint32_t> order) { (void)order; }
    //! Tells a buffer, before it stages anything, that no task stages into
    //! its table beside the thread that uses it: what a buffer would do only
    //! to ready a merge spread over the pool is then left to the merge (its
    //! fresh handles inherit this).
    virtual void stage_alone() {}
    //! Does now, on the calling thread, what publishing the rows staged so far
    //! would do before handing them over (a sorted table of several shards
    //! groups them by shard), so that a thread publishing many buffers in a
    //! fixed order later does only the handing over.
    virtual void prepare_publish() {}
};

//! Canonicalises Values after unions (made by the union-find table).
class Rebuilder {
public:
    virtual ~Rebuilder() = default;
    virtual Value rebuild_val(Value v) const = 0;
    virtual bool rebuild_slice(std::span<Value> values) const = 0;
    //! A column of the source whose Values added since a version cover every id
    //! whose canonical form changed since then.
    virtual std::optional<ColumnId> rebuild_hint() const = 0;
    //! Appends to `out`, tagged with its RowId, every row of [start, end) whose
    //! rebuild columns change, in canonical form.
    virtual void rebuild_buf(const RowBuffer& rows, RowId start, RowId end, TaggedRowBuffer& out,
                             ExecutionState* state) const = 0;
    //! Appends every live row of the subset, canonicalised in place; a row in which
    //! nothing changed gets STALE in its first column.
    virtual void rebuild_subset(TableView table, SubsetRef subset, TaggedRowBuffer& out,
                                ExecutionState* state) const = 0;
};

//! Execution states for the tasks of a parallel merge: a task calls the table's
//! merge function through a state of its own, since states stage without locks.
//! The layer that owns execution states provides them.
class TaskStates {
public:
    virtual ~TaskStates() = default;
    //! Calls f with a fresh state, which is dropped afterwards (publishing what it staged).
    virtual void with_state(const std::function<void(ExecutionState*)>& f) const = 0;
};

class Table {
public:
    virtual ~Table() = default;

    //! A deep copy of the same concrete type.
    virtual std::unique_ptr<Table> clone() const = 0;
    //! A canonicaliser of the given columns of other tables' rows, or null.
    virtual std::unique_ptr<Rebuilder> rebuilder(std::span<const ColumnId> cols) const;
    //! Whether this table's rebuilder would leave every live row of [0, end)
    //! of `rows` as it is (each `cols` cell canonical); false when it cannot
    //! tell without one.
    virtual bool rows_canonical(const RowBuffer& rows, size_t end, std::span<const ColumnId> cols) const;
    virtual bool apply_rebuild(TableId source_id, TableView source, Value next_ts, ExecutionState* state);
    //! `apply_rebuild` with states for the tasks of a parallel rebuild; without
    //! them (null) the rebuild stays on the calling thread.
    virtual bool apply_rebuild_with(TableId source_id, TableView source, Value next_ts, ExecutionState* state,
                                    const TaskStates* tasks);
    virtual bool apply_rebuild_incremental(std::span<const Value> values, Value next_ts);
    virtual TableSpec spec() const = 0;
    virtual void clear() = 0;
    //! The dense range of every row slot (stale slots included).
    virtual Subset all() const = 0;
    //! Number of live rows.
    virtual size_t len() const = 0;
    virtual bool is_empty() const { return len() == 0; }
    virtual TableVersion version() const = 0;
    virtual Subset updates_since(size_t offset) const = 0;
    virtual bool may_have_stale_rows() const { return true; }
    virtual Subset refine_live(Subset subset) const;
    virtual Subset refine_one(Subset subset, const ColumnConstraint& c) const = 0;
    virtual Subset refine(Subset subset, std::span<const ColumnConstraint> cs) const;
    virtual Subset refine_borrowed(SubsetRef subset, std::span<const ColumnConstraint> cs, bool live_only) const;
    virtual std::optional<Subset> fast_subset(const ColumnConstraint& c) const = 0;
    //! Splits `cs` in order: the constraints the table answers itself
    //! (fast_subset) are appended to `fast`, and `subset` is all() narrowed by
    //! each; the positions in `cs` of the others go to the front of `slow`
    //! (room for cs.size()), and their number is returned. `fast` gets room
    //! for all of `cs` at its first, so that a caller may append the ones it
    //! answers otherwise without growing it again.
    virtual size_t split_fast_slow(std::span<const ColumnConstraint> cs, std::vector<ColumnConstraint>& fast,
                                   Subset& subset, std::span<size_t> slow) const;
    virtual std::optional<Row> get_row(std::span<const Value> key) const = 0;
    virtual std::optional<Value> get_row_column(std::span<const Value> key, ColumnId col) const = 0;
    virtual TableChange merge(ExecutionState* state) = 0;
    //! The same; a table may merge a large batch on the installed pool, each task
    //! calling merge functions through a state from `tasks` (serially without one).
    virtual TableChange merge_with(ExecutionState* state, const TaskStates* tasks) {
        (void)tasks;
        return merge(state);
    }
    virtual std::unique_ptr<MutationBuffer> new_buffer() const = 0;
    //! Rows (inserts and removals) published to the table and not merged yet:
    //! a count the buffers keep as they publish, read without a walk.
    virtual size_t staged_rows() const = 0;
    //! Drops what was published to the table and not merged yet (inserts,
    //! removals, unions), as though none of it had been staged.
    virtual void drop_staged() = 0;
};

}  // namespace tovelin::zarnic
