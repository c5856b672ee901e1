// zarnic/relations/sorted_table.h - the table of every function and relation.
//
// Rows live flat in one RowBuffer in append order; a key index (per shard, an
// open-addressing table of (hash, RowId)) finds the live row of a key. Removed or
// replaced rows are marked stale in place and reclaimed by a compaction once more
// than max(16, rows/2) are stale, which renumbers rows and raises `generation`.
// With a sort column rows are appended in non-decreasing sort key, and `offsets`
// (first RowId of each distinct key) turns range constraints on that column into
// row ranges. Writes are staged in SortedBuffers, published to the shared
// PendingWrites when a buffer is dropped, and applied by `merge`: removals first,
// then inserts, combining with the current row of a key through the merge function.
// Inserts are applied in staged order whatever the number of shards, so that a
// table's rows and RowIds do not depend on how many workers the pool has.
// The key index is one table until a merge large enough for the pool comes:
// that merge cuts it into shards (shard_key_index), which it keeps. A table
// whose merges are all small (a closure's rounds over a large table) keeps
// the one index a serial run has, whatever the pool.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>

#include "common/unwritten_vector.h"
#include "zarnic/relations/batch_queue.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/kept_array.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/row_hash_table.h"
#include "zarnic/relations/table_spec.h"
#include "zarnic/relations/tuple_index.h"

namespace tovelin::zarnic {

//! How an incoming row combines with the current row of its key: return true and
//! fill `out` (empty on entry) with the row that replaces the current one, or
//! false to keep the current row.
class MergeFn {
public:
    virtual ~MergeFn() = default;
    virtual bool merge(ExecutionState* state, std::span<const Value> current, std::span<const Value> incoming,
                       std::vector<Value>& out) const = 0;

    //! How the merged value of a row follows from the current and incoming
    //! values of one column alone, when it does: the table reads it in place
    //! and, when it is the current value (and the current subsume flag is at
    //! least the incoming one), keeps the current row without calling merge.
    //! merge must keep the current row in exactly those cases, and do nothing
    //! else there. Anything else (or a pair without a value) goes to merge.
    //! Incoming also stands for a merge that keeps the current row, with
    //! nothing else done, when the two values are equal (a union of a class
    //! with itself), and decides in merge otherwise.
    struct Keeps {
        using PairFn = std::optional<Value> (*)(Value, Value);
        enum class Kind : uint8_t { None, Current, Incoming, Pair };
        static constexpr uint32_t kNoFlag = 0xFFFFFFFFu;
        Kind kind = Kind::None;
        //! Pair: whether its first and second arguments are the current value.
        bool first_current = false;
        bool second_current = false;
        PairFn pair = nullptr;
        uint32_t value_col = 0;
        uint32_t flag_col = kNoFlag;  //!< the subsume flag's column, if any

        //! Whether merging `incoming` into `current` keeps `current` as it is
        //! (false when merge has to decide).
        [[gnu::always_inline]] bool keeps_current(const Value* current, const Value* incoming) const {
            if (kind == Kind::None) return false;
            const Value old_v = current[value_col], new_v = incoming[value_col];
            bool same = false;
            switch (kind) {
                case Kind::Current:
                    same = true;
                    break;
                case Kind::Incoming:
                    same = new_v == old_v;
                    break;
                case Kind::Pair: {
                    const std::optional<Value> v =
                        pair(first_current ? old_v : new_v, second_current ? old_v : new_v);
                    same = v && *v == old_v;
                    break;
                }
                case Kind::None:
                    return false;
            }
            return same && (flag_col == kNoFlag || current[flag_col] >= incoming[flag_col]);
        }
    };
    Keeps keeps;
};

//! A MergeFn from a callable bool(ExecutionState*, current, incoming, out&),
//! with what it keeps (see MergeFn::Keeps).
template <typename F>
std::shared_ptr<const MergeFn> make_merge_fn(F f, MergeFn::Keeps keeps = {}) {
    struct Impl final : MergeFn {
        Impl(F fn, MergeFn::Keeps k) : fn(std::move(fn)) { keeps = k; }
        bool merge(ExecutionState* s, std::span<const Value> c, std::span<const Value> i,
                   std::vector<Value>& o) const override {
            return fn(s, c, i, o);
        }
        F fn;
    };
    return std::make_shared<const Impl>(std::move(f), keeps);
}

//! Keys staged for removal in one shard: rows of n_keys Values, or a count when n_keys is 0.
using RemovalBatch = std::variant<RowBuffer, size_t>;

//! The rows one buffer staged for insertion, in staged order, with the shard
//! of each row's key when the table has more than one shard (else no shards).
//! A published batch of several shards also lists its rows grouped by shard
//! (`by_shard`, staged order within a shard; shard s's rows end at
//! `shard_ends[s]`), so that a parallel merge walks each shard's rows only;
//! an entry there carries kSharedRow when its row is a shared copy.
//! The lists' storage comes from and goes back to the thread's pools, but for
//! `shards`, `by_shard` and `keys_by_shard`, which a table's PendingWrites
//! keeps from one merge to the next: every element of those is written
//! before it is read, so they are sized without a fill.
struct InsertBatch {
    //! Bit of a `by_shard` entry: the row was staged as a shared copy.
    static constexpr uint32_t kSharedRow = 0x80000000u;

    RowBuffer rows;
    //! The shard bits `shards` (and their grouping) were worked out for: a
    //! batch staged before its table was cut into shards has other ones.
    uint32_t shift = 0;
    //! The order of the buffer that staged the rows (see MutationBuffer::set_publish_order).
    std::vector<uint32_t> order;
    UnwrittenVector<uint32_t> shards;
    UnwrittenVector<uint32_t> by_shard;
    std::vector<uint32_t> shard_ends;
    //! The key of each row of `by_shard`, at the same place (n_keys Values
    //! each): a shard's keys lie together, read in order by its merge task
    //! rather than from the staged rows scattered among the other shards'.
    UnwrittenVector<Value> keys_by_shard;
    //! The rows staged as shared copies (MutationBuffer::stage_shared_insert), ascending.
    std::vector<uint32_t> shared;
    //! Whether the sort keys of the rows were met as they were staged (by
    //! a buffer made under a pool of several workers, which may merge them
    //! in parallel): then `least_key` and `greatest_key` bound those of the
    //! rows staged live (not STALE in their first column), when one was
    //! (`keys_met`).
    bool keys_tracked = false;
    Value least_key{0};
    Value greatest_key{0};
    bool keys_met = false;

    //! Meets the sort key of a row staged live.
    void meet_key(Value k) {
        if (!keys_met) {
            least_key = greatest_key = k;
            keys_met = true;
        } else if (k < least_key) {
            least_key = k;
        } else if (greatest_key < k) {
            greatest_key = k;
        }
    }

    explicit InsertBatch(size_t arity);
    //! A batch whose rows go into `rows` (emptied first), storage kept.
    explicit InsertBatch(RowBuffer&& rows);
    ~InsertBatch();
    InsertBatch(const InsertBatch& o);
    InsertBatch(InsertBatch&& o) noexcept = default;
    InsertBatch& operator=(const InsertBatch& o) = default;
    InsertBatch& operator=(InsertBatch&& o) noexcept = default;

    //! Fills `by_shard`, `shard_ends` and `keys_by_shard` from `shards` for
    //! a table of `n_shards` shards whose keys are the first `n_keys` columns.
    void group_by_shard(size_t n_shards, size_t n_keys);
    //! The rows of shard s in staged order (empty before `group_by_shard`),
    //! each with kSharedRow when it is a shared copy.
    std::span<const uint32_t> rows_of_shard(size_t s) const {
        if (shard_ends.empty()) return {};
        const uint32_t start = s == 0 ? 0 : shard_ends[s - 1];
        return std::span<const uint32_t>(by_shard).subspan(start, shard_ends[s] - start);
    }
    //! Fills `keys_by_shard` from `by_shard`.
    void copy_keys_by_shard(size_t n_keys);
    //! The keys of the rows of shard s, in the order of `rows_of_shard(s)`.
    const Value* keys_of_shard(size_t s, size_t n_keys) const {
        const uint32_t start = s == 0 ? 0 : shard_ends[s - 1];
        return keys_by_shard.data() + size_t(start) * n_keys;
    }
};

//! The staged writes of every buffer of one table in publication order: inserts
//! as one batch per buffer, removals per shard of the table's 2^shift.
class PendingWrites {
public:
    explicit PendingWrites(uint32_t shift) : m_removals(size_t(1) << shift), m_shift(shift) {}
    PendingWrites(const PendingWrites& o);

    void push_insert(InsertBatch&& batch);
    //! Makes the place of one insert batch, which a buffer makes when it starts
    //! its batch (where running out of memory is an error of the run), so that
    //! publishing the batch from its destructor allocates nothing.
    void reserve_insert();
    //! Gives back a place reserve_insert made, unused.
    void release_insert() noexcept;
    //! Queues `batch` in a place reserve_insert made: allocates nothing.
    void push_reserved_insert(InsertBatch&& batch) noexcept;
    //! Queues the removals a buffer staged for its shard `shard` of
    //! 2^`shift`; those of a buffer made for other shards than the table's
    //! now go to the queues of their keys' shards.
    void push_removal(uint32_t shift, size_t shard, RemovalBatch&& batch);
    //! Makes the place of a buffer's removals for its shard `shard` of
    //! 2^`shift`, as reserve_insert does for inserts: the place (nonzero).
    //! When the queues are of other shards, the place is among the removals
    //! still to be split by shard, which the first pop_removal splits.
    uint64_t reserve_removal(uint32_t shift, size_t shard);
    //! Gives back a place reserve_removal made, unused.
    void release_removal(uint64_t place, size_t shard) noexcept;
    //! Queues `batch` in the place reserve_removal made, allocating nothing:
    //! in its shard's queue, or among the removals still to be split when the
    //! queues were made again since (reshard).
    void push_reserved_removal(uint64_t place, size_t shard, RemovalBatch&& batch) noexcept;
    //! Moves the queued removals to the queues of 2^`shift` shards (what the
    //! table cut into that many shards reads). The places made in the old
    //! queues move to the removals still to be split.
    void reshard(uint32_t shift);
    std::optional<InsertBatch> pop_insert();
    //! Puts the insert batches in their publish order (stable), when any has one.
    void sort_inserts();
    //! Marks stale (STALE in the first column) every row staged as a shared
    //! copy that equals such a row before it in the batches' current order.
    void drop_repeated_shared_rows();
    std::optional<RemovalBatch> pop_removal(size_t shard);
    void clear();
    //! Row storage for `rows` rows of `arity` columns: of what keep_rows kept,
    //! the least that holds them, else the largest; else a new buffer's.
    RowBuffer take_rows(size_t arity, size_t rows);
    //! Keeps the storage of the rows of the batches a merge has done with (and
    //! of its other buffers of such rows) for the batches staged next, in place
    //! of what was kept before: a table's staging grows to the same size round
    //! after round, and storage that stays mapped is not faulted in again by
    //! each round's first writes. What is kept is what one merge held.
    void keep_rows(std::vector<RowBuffer>&& rows);
    //! Index storage for a batch's shards or their grouping: the last of
    //! what keep_index kept, else none.
    UnwrittenVector<uint32_t> take_index();
    //! Keeps the index storage of the batches a merge has done with for the
    //! batches staged next, as keep_rows keeps their rows: the batches are
    //! staged on the pool's workers and merged on another thread, whose pool
    //! their storage would go back to.
    void keep_index(std::vector<UnwrittenVector<uint32_t>>&& vecs);
    //! Storage for a batch's keys grouped by shard: the last of what
    //! keep_keys kept, else none.
    UnwrittenVector<Value> take_keys();
    //! Keeps the grouped key storage of the batches a merge has done with,
    //! as keep_index keeps their index storage.
    void keep_keys(std::vector<UnwrittenVector<Value>>&& vecs);
    //! A list of a parallel merge's part for one shard: from 64 KiB on in
    //! pages of its own, grown in place as the rounds grow (see KeptArray).
    template <typename T>
    using ShardList = KeptArray<T, size_t(64) << 10>;
    //! What a parallel merge's part for one shard collects into: its key
    //! entries, the places of their rows, their slots and (with a merge
    //! function) the key of each row.
    struct ShardStorage {
        ShardList<RowHashTable::Entry> keys;
        ShardList<uint32_t> places;
        ShardList<uint32_t> slots;
        ShardList<uint32_t> key_of_row;
    };
    //! The storage the last parallel merge's part for shard `s` kept (none: empty).
    ShardStorage take_shard_storage(size_t s);
    //! Keeps a parallel merge's storage, one per shard, in place of what was kept before.
    void keep_shard_storage(std::vector<ShardStorage>&& storage);

    std::atomic<size_t> pending_inserts{0};
    std::atomic<size_t> pending_removals{0};

private:
    mutable std::mutex m_lock;
    BatchQueue<InsertBatch> m_inserts;
    //! One queue per shard, held inline for a table of one shard.
    absl::InlinedVector<BatchQueue<RemovalBatch>, 1> m_removals;
    uint32_t m_shift;
    //! The removal queues' layout, raised each time reshard makes them again:
    //! the places made in them are of this layout.
    uint64_t m_layout = 1;
    //! Removals of buffers made for other shards than the queues', split
    //! among the queues by the first pop_removal after them: their places
    //! were made here (by reshard, for those made in the queues it replaced),
    //! so that a dropped buffer publishes them without allocating.
    BatchQueue<RemovalBatch> m_unsplit;
    //! Moves the removals of m_unsplit to the queues of their keys' shards,
    //! or leaves every one where it was when that runs out of memory.
    void split_removals();
    //! Whether a batch of `m_inserts` has an order.
    bool m_ordered = false;
    //! Whether a batch of `m_inserts` holds shared copies.
    bool m_shared = false;
    //! Row storage kept for the next batches (keep_rows), emptied, with the
    //! room it was kept with: ordered by arity, then room, an order that a
    //! taken entry (`taken`, its storage gone) keeps.
    struct KeptRows {
        size_t arity;
        size_t room;
        bool taken;
        RowBuffer rows;
    };
    //! Ordered as KeptRows says; its last entry is never a taken one.
    std::vector<KeptRows> m_kept_rows;
    //! Emptied index storage for the next batches (keep_index).
    std::vector<UnwrittenVector<uint32_t>> m_kept_index;
    //! Emptied grouped key storage for the next batches (keep_keys).
    std::vector<UnwrittenVector<Value>> m_kept_keys;
    //! The last parallel merge's storage per shard (keep_shard_storage).
    std::vector<ShardStorage> m_kept_shards;
};

class SortedTable;

//! The MutationBuffer of a SortedTable: inserts in staged order, removals per
//! shard, published on drop.
class SortedBuffer final : public MutationBuffer {
public:
    //! A buffer of a table whose sort column is `sort_by` (none: nullopt);
    //! made under a pool of several workers, it meets the sort keys of the
    //! rows it stages (see InsertBatch::keys_tracked), unless told it stages
    //! alone (the merge then meets them if it runs on the pool).
    SortedBuffer(std::weak_ptr<PendingWrites> pending, size_t n_keys, size_t n_columns, uint32_t shift,
                 bool with_slots, std::optional<ColumnId> sort_by);
    ~SortedBuffer() override;
    SortedBuffer(const SortedBuffer&) = delete;
    SortedBuffer& operator=(const SortedBuffer&) = delete;

    void stage_insert(std::span<const Value> row) override;
    void stage_inserts(std::span<const Value> rows, size_t width, std::span<const uint8_t> which) override;
    Value* insert_room(size_t n, size_t width) override;
    void stage_written(size_t n) override;
    void stage_remove(std::span<const Value> key) override;
    void stage_removes(std::span<const Value> keys, size_t width, size_t n) override;
    bool stage_shared_insert(std::span<const Value> row) override;
    bool stage_shared_inserts(std::span<const Value> rows, size_t width, std::span<const uint8_t> which) override;
    std::unique_ptr<MutationBuffer> fresh_handle() const override;
    void set_publish_order(std::span<const uint32_t> order) override { m_order.assign(order.begin(), order.end()); }
    void stage_alone() override;
    void prepare_publish() override;
    //! Publishes what is staged now (what dropping the buffer does).
    void flush();
    //! Drops what is staged without publishing it.
    void discard();

private:
    size_t shard_for(std::span<const Value> key) const;
    //! The removals staged for shard `shard`, started when there are none.
    RemovalBatch& removals_of(size_t shard);
    //! Stages the rows of `rows` (`width` Values each) whose `which` is set, in
    //! their order, as shared copies with `shared`.
    void stage_selected(std::span<const Value> rows, size_t width, std::span<const uint8_t> which, bool shared);
    //! The batch the inserts go to, started when there is none.
    InsertBatch& insert_batch();
    //! Notes the last `n` rows of the batch, just written, as staged: their
    //! shards, sort keys and (with `shared`) shared copies. Room for their
    //! shards and copies is reserved already: nothing here fails.
    void note_staged(InsertBatch& batch, size_t n, bool shared);
    //! Publishes what is staged; `dropped` for the destructor's, which must
    //! not fail where the places made ahead take the batches.
    void publish(bool dropped);
    //! Gives back the places made for what is staged, which is not published.
    void release_places() noexcept;

    //! The removals staged for one shard, and their place in the table's queue
    //! (0: none).
    struct StagedRemovals {
        std::optional<RemovalBatch> keys;
        uint64_t place = 0;
    };

    std::optional<InsertBatch> m_inserts;
    //! Whether the batch's place in the table's queue is made.
    bool m_insert_placed = false;
    std::vector<StagedRemovals> m_removals;
    std::weak_ptr<PendingWrites> m_pending;
    std::vector<uint32_t> m_order;
    uint32_t m_n_keys;
    uint32_t m_n_columns;
    uint32_t m_shift;
    //! The sort column, kNoSortColumn for a table without one.
    static constexpr uint32_t kNoSortColumn = UINT32_MAX;
    uint32_t m_sort_col = kNoSortColumn;
    //! The column whose keys the staged rows meet, kNoSortColumn when none.
    uint32_t m_tracked_col = kNoSortColumn;
};

class SortedTable final : public Table {
public:
    //! A table of rows of `n_columns` Values keyed by the first `n_keys`.
    SortedTable(size_t n_keys, size_t n_columns, std::optional<ColumnId> sort_by,
                std::vector<ColumnId> rebuild_columns, std::shared_ptr<const MergeFn> merge_fn);
    SortedTable(const SortedTable& o);
    SortedTable& operator=(const SortedTable&) = delete;

    // The table interface.
    std::unique_ptr<Table> clone() const override;
    bool apply_rebuild(TableId source_id, TableView source, Value next_ts, ExecutionState* state) override;
    bool apply_rebuild_with(TableId source_id, TableView source, Value next_ts, ExecutionState* state,
                            const TaskStates* tasks) override;
    bool apply_rebuild_incremental(std::span<const Value> values, Value next_ts) override;
    TableSpec spec() const override;
    void clear() override;
    Subset all() const override { return Subset::dense(0, m_data.size()); }
    size_t len() const override { return m_data.size() - m_stale_rows; }
    bool is_empty() const override { return m_data.size() == m_stale_rows; }
    TableVersion version() const override { return {m_generation, RowId::from_index(m_data.size())}; }
    Subset updates_since(size_t offset) const override {
        return Subset::dense(std::min(offset, m_data.size()), m_data.size());
    }
    bool may_have_stale_rows() const override { return m_stale_rows != 0; }
    Subset refine_one(Subset subset, const ColumnConstraint& c) const override;
    Subset refine_borrowed(SubsetRef subset, std::span<const ColumnConstraint> cs, bool live_only) const override;
    std::optional<Subset> fast_subset(const ColumnConstraint& c) const override;
    std::optional<Row> get_row(std::span<const Value> key) const override;
    std::optional<Value> get_row_column(std::span<const Value> key, ColumnId col) const override;
    //! The same for a key whose `key_hash` is `h`.
    std::optional<Value> get_row_column_hashed(std::span<const Value> key, uint64_t h, ColumnId col) const;
    //! One key column of a batch of lookups: its values by row, or one value
    //! for every row when `column` is null.
    struct KeyColumn {
        const Value* column = nullptr;
        Value value{0};
    };
    //! Looks up the keys of rows [0, n) of a batch, one KeyColumn per key
    //! column (exactly n_keys, each column holding n values or more). Each row
    //! whose bit is set in `live` (bit i of word i / 64) gets the Value in `col`
    //! of the live row of its key in out[i], or else `missing` and its bit
    //! cleared; the other rows get `missing`. With `hashes`, hashes[i] gets the
    //! key hash of every row whose bit was set (the others' keys are not hashed).
    void lookup_column_batch(std::span<const KeyColumn> keys, size_t n, std::span<uint64_t> live, ColumnId col,
                             Value* out, Value missing, uint64_t* hashes) const;
    //! The hash under which a key (at least n_keys Values) is indexed.
    uint64_t key_hash(std::span<const Value> key) const { return hash_values(key.first(m_n_keys)); }
    //! Hints the memory that a lookup of a key with hash `h` reads first (its
    //! key-index slot), and then (once that slot has arrived) the row it names.
    void prefetch_slot(uint64_t h) const { m_shards[shard_of_hash(h)].prefetch(h); }
    void prefetch_row(uint64_t h) const {
        uint32_t r = m_shards[shard_of_hash(h)].home_row(h);
        if (r != RowHashTable::kEmpty && r < m_data.size()) __builtin_prefetch(m_data.row_ptr(r));
    }
    TableChange merge(ExecutionState* state) override;
    TableChange merge_with(ExecutionState* state, const TaskStates* tasks) override;
    std::unique_ptr<MutationBuffer> new_buffer() const override;
    size_t staged_rows() const override {
        return m_pending->pending_inserts.load(std::memory_order_relaxed) +
               m_pending->pending_removals.load(std::memory_order_relaxed);
    }
    //! Has the next merge take its staged inserts as rows whose key may be
    //! missing, each to take a fresh number in column `col`: a row whose key
    //! the table holds (stored, or added earlier in the merge) is dropped and
    //! the row held stays, without a call of the merge function; every other
    //! row is added with the next number from `first` on in `col`, in staged
    //! order. That leaves what a lookup-or-insert of each staged key, in
    //! staged order, numbering the rows it adds, would leave. That merge runs
    //! on the calling thread; take_numbers_taken() then gives how many it
    //! handed out. A copy of the table is not asked.
    void number_next_inserts(ColumnId col, uint64_t first);
    //! The numbers handed out by numbered merges since the last call. What
    //! number_next_inserts asked and no merge took (nothing was staged) is
    //! no longer asked: a later merge takes its inserts as they are.
    uint64_t take_numbers_taken() {
        m_numbering.armed = false;
        return std::exchange(m_numbering.taken, 0);
    }
    //! Drops the inserts staged and not merged, and what number_next_inserts asked.
    void drop_staged_inserts();
    void drop_staged() override;

    //! Cuts the key index into 2^shard_bits shards, when that is more than it
    //! has (none fewer); on the installed pool, a shard a task, when it is one
    //! table. Rows, RowIds and lookups stay as they were; buffers made from
    //! now on stage for the new shards. What a merge that goes to the pool
    //! does first to a table of one shard.
    void shard_key_index(uint32_t shard_bits);
    //! The number of shards of the key index.
    size_t key_shards() const { return m_shards.size(); }

    //! Calls f(RowId, row) for every live row of the subset, in subset order.
    template <typename F>
    void scan_generic(SubsetRef subset, F&& f) const;
    //! Visits positions [start, start + n) of the subset; calls f(RowId, row) for
    //! live rows satisfying `cs`; returns the next position, absent when exhausted.
    template <typename F>
    std::optional<size_t> scan_generic_bounded(SubsetRef subset, size_t start, size_t n,
                                               std::span<const ColumnConstraint> cs, F&& f) const;

    size_t n_keys() const { return m_n_keys; }
    size_t n_columns() const { return m_n_columns; }
    size_t row_count() const { return m_data.size(); }
    size_t stale_rows() const { return m_stale_rows; }
    uint64_t generation() const { return m_generation; }
    std::optional<ColumnId> sort_by() const { return m_sort_by; }
    const RowBuffer& data() const { return m_data; }
    std::span<const std::pair<Value, RowId>> offsets() const { return m_offsets; }
    //! Bytes held by rows and key index (for benchmarks).
    size_t memory_bytes() const;

private:
    friend class SortedBuffer;

    bool is_live(size_t row) const { return m_data.row_ptr(row)[0] != STALE; }
    //! Whether `row` is live and holds `key` (of the table's key width) in its key columns.
    bool holds_key(uint32_t row, std::span<const Value> key) const {
        const Value* r = m_data.row_ptr(row);
        if (r[0] == STALE) return false;
        for (size_t i = 0; i < key.size(); ++i)
            if (r[i] != key[i]) return false;
        return true;
    }
    size_t shard_of_hash(uint64_t h) const;
    //! The key-index entry of the live row with `key` in shard `shard`, or null.
    RowHashTable::Entry* probe(size_t shard, uint64_t h, std::span<const Value> key);
    const RowHashTable::Entry* probe(size_t shard, uint64_t h, std::span<const Value> key) const;
    void check_subset_end(SubsetRef subset) const;
    void mark_stale(size_t row);
    RowId append_row(std::span<const Value> row);
    void update_offsets(Value k, RowId id, bool from_merge);
    //! update_offsets for a row `id` just stored, when its sort key starts a new run.
    void note_sort_key(std::span<const Value> row, RowId id, bool from_merge);
    //! Drops the key-index entry of the live row with `key` from shard `shard`
    //! (where the key must hash to) and returns that row, if any.
    std::optional<size_t> unmap_key(std::span<const Value> key, size_t shard);
    bool remove_key(std::span<const Value> key, size_t shard);
    //! The removal phase of a large merge, by shard on the installed pool; makes
    //! stale the rows the serial phase makes stale and returns their number.
    size_t remove_parallel();
    bool insert_row_hashed(ExecutionState* state, std::span<const Value> row, uint64_t hash,
                           std::vector<Value>& scratch);
    //! insert_row_hashed for a row whose key the live row of key-index entry `e` holds.
    bool merge_found_row(ExecutionState* state, std::span<const Value> row, RowHashTable::Entry* e,
                         std::vector<Value>& scratch);
    //! Inserts a staged batch in order (hinting the memory the next rows need).
    bool insert_batch(ExecutionState* state, const RowBuffer& batch, std::vector<Value>& scratch);
    //! The number of keys in the key index.
    size_t indexed_keys() const;
    //! Whether a merge phase of `staged` rows runs by shard on the installed
    //! pool; a table of one shard is cut into shards for it first. An insert
    //! phase (`inserts`) of a table in shards also runs so when its rows may
    //! carry a key index of more slots than the cut-off past its load.
    bool merge_by_shards(size_t staged, bool inserts = false);
    //! Whether `staged` more keys may carry the key index, of more than
    //! `least_slots` slots, past its load limit.
    bool key_index_may_grow(size_t staged, uint64_t least_slots) const;
    //! The insert phase of a large merge, by shard on the installed pool; leaves
    //! the rows, offsets and key index the serial phase leaves for rows of one
    //! sort key, and stops on rows of several. True when a row was added or
    //! replaced.
    bool insert_parallel(ExecutionState* state, const TaskStates* tasks);
    //! Whether the rows after a parallel insert of `staged` rows keep RowIds below 2^31 - 1.
    bool parallel_insert_fits(size_t staged) const;
    void maybe_compact();
    void compact_serial();
    //! The compaction of a large table on the installed pool: the rows, RowIds,
    //! offsets and key index of the serial compaction.
    void compact_parallel();
    bool staging_loop(const TaggedRowBuffer& rows, Value next_ts, SortedBuffer& buffer) const;
    //! Stages the rows that the rebuild changes among `reached` (rows below
    //! `from`, ascending) and the rows from `from` on, in row order; whether
    //! any changed.
    bool rebuild_all_rows(const Rebuilder& rebuilder, RowId from, std::span<const uint32_t> reached, Value next_ts,
                          ExecutionState* state, const TaskStates* tasks, bool& any_changed);
    //! Fills a tagged buffer per group on the installed pool (`fill(group, out,
    //! state)` returns a flag), stages each through a buffer of its own and
    //! publishes the buffers in group order, which queues the batches of one
    //! serial staging. Returns whether some fill returned true and whether
    //! something was staged.
    std::pair<bool, bool> stage_groups_parallel(
        size_t groups, const TaskStates& tasks, Value next_ts,
        const std::function<bool(size_t, TaggedRowBuffer&, ExecutionState*)>& fill);
    void refresh_rebuild_index();
    //! Whether a rebuild that looks rows up by changed id reads the rows
    //! instead of bringing the rebuild index up: while the index would be
    //! built in full (none made yet, or the rows renumbered since) for the
    //! first kRebuildReads such rebuilds of a generation. A copied engine that
    //! rebuilds once or twice (a detection run, say) never builds the index.
    bool reads_rows_for_rebuild();
    //! For each of `values` in turn, the rows whose rebuild columns hold it
    //! (ascending, each once, stale rows left out), as the rebuild index built
    //! in full lists them, found by one read of the rows: `visit(rows)` for
    //! each value that some row holds.
    void for_rows_holding(std::span<const Value> values, absl::FunctionRef<void(std::span<const RowId>)> visit) const;
    //! (id << 32 | row) of each cell of a live row whose rebuild column holds
    //! one of `wanted` (sorted, distinct; at most four for the first), in no
    //! order and possibly twice.
    void collect_few_held(std::span<const uint32_t> wanted, std::vector<uint64_t>& pairs) const;
    void collect_held(std::span<const uint32_t> wanted, std::vector<uint64_t>& pairs) const;
    //! The rows below `rows` whose rebuild columns hold an id that a union
    //! made in `source` after `since` absorbed (`hint` as the source's
    //! rebuilder names it), ascending, into `reached`; false (and nothing
    //! listed) when they cannot be told or looking would cost more than a scan.
    bool rows_unions_reach(TableView source, ColumnId hint, TableVersion since, size_t rows,
                           std::vector<uint32_t>& reached);

    RowBuffer m_data;
    //! The huge page past the rows that the next merges write, faulted in on
    //! the pool (settled before m_data's pages move); after m_data, so that it
    //! settles before they are given back.
    PagesAhead m_rows_ahead;
    size_t m_stale_rows = 0;
    ShardTables m_shards;
    uint32_t m_shift = 0;
    std::vector<std::pair<Value, RowId>> m_offsets;
    std::vector<ColumnId> m_rebuild_columns;
    //! A rebuild read the rows below `rows` against the source at
    //! `source_version` and staged the removal of each it found to change:
    //! once that is merged they are canonical or stale, and stay so while the
    //! source keeps that version (rows are never rewritten in place, only made
    //! stale). A merge that stops drops the record.
    struct CanonicalRows {
        TableId source;
        TableVersion source_version;
        TableVersion rows;
    };
    std::optional<CanonicalRows> m_canonical;
    //! The ids held in the rebuild columns of the rows a rebuild has looked
    //! at, with the rows that hold each (see rows_unions_reach), made on first
    //! use; never copied.
    struct HeldIds;
    struct HeldIdsDelete {
        void operator()(HeldIds* ids) const;
    };
    std::unique_ptr<HeldIds, HeldIdsDelete> m_held_ids;
    //! The rows holding each id of the rebuild columns, made by the first
    //! refresh_rebuild_index (most tables are never rebuilt through it, and
    //! neither a fresh table nor a copy has one).
    std::unique_ptr<TupleIndex> m_rebuild_index;
    std::optional<TableVersion> m_rebuild_index_version;
    //! The rebuilds of generation `m_rebuild_reads_generation` that read the
    //! rows instead of the index (not copied: a copy has no index either).
    uint64_t m_rebuild_reads_generation = 0;
    unsigned m_rebuild_reads = 0;
    DenseIdMap<TableId, TableVersion> m_last_seen_versions;
    std::optional<ColumnId> m_sort_by;
    std::shared_ptr<PendingWrites> m_pending;
    std::shared_ptr<const MergeFn> m_merge_fn;
    //! What number_next_inserts asked of the next merge (`armed`), and while
    //! that merge inserts (`active`), the numbers it hands out.
    struct Numbering {
        bool armed = false;
        bool active = false;
        size_t col = 0;
        uint64_t next = 0;
        uint64_t taken = 0;
    };
    Numbering m_numbering;
    uint64_t m_generation = 0;
    size_t m_n_keys;
    size_t m_n_columns;
};

//! The rows of a table added since the version recorded in `memo` for `id` (all
//! rows after a change of major, or on first use); records the current version.
Subset changes_since_last_seen(DenseIdMap<TableId, TableVersion>& memo, TableId id, const Table& table);

// ---- scans ---------------------------------------------------------------

[[noreturn]] void throw_subset_past_end(size_t end, size_t rows);

inline void SortedTable::check_subset_end(SubsetRef subset) const {
    size_t end = 0;
    if (subset.is_dense()) {
        end = subset.range().end.index();
    } else if (!subset.empty()) {
        end = subset.offsets().back().index() + 1;
    }
    if (end > m_data.size()) throw_subset_past_end(end, m_data.size());
}

template <typename F>
void SortedTable::scan_generic(SubsetRef subset, F&& f) const {
    check_subset_end(subset);
    const size_t n = m_n_columns;
    auto visit = [&](RowId r) {
        const Value* row = m_data.row_ptr(r.index());
        if (m_stale_rows != 0 && row[0] == STALE) return;
        f(r, std::span<const Value>(row, n));
    };
    if (subset.is_dense()) {
        for (uint32_t r = subset.range().start.rep; r < subset.range().end.rep; ++r) visit(RowId(r));
    } else {
        for (RowId r : subset.offsets()) visit(r);
    }
}

template <typename F>
std::optional<size_t> SortedTable::scan_generic_bounded(SubsetRef subset, size_t start, size_t n,
                                                        std::span<const ColumnConstraint> cs, F&& f) const {
    check_subset_end(subset);
    size_t end = start + n < start ? SIZE_MAX : start + n;
    const size_t width = m_n_columns;
    return subset.iter_bounded(start, end, [&](RowId r) {
        std::span<const Value> row(m_data.row_ptr(r.index()), width);
        if ((m_stale_rows != 0 || !cs.empty()) && row[0] == STALE) return;
        if (!cs.empty() && !row_satisfies(cs, row)) return;
        f(r, row);
    });
}

}  // namespace tovelin::zarnic
