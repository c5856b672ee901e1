// zarnic/relations/tuple_index.h - hash indexes from key tuples to row offsets.
//
// A TupleIndex maps each distinct key of `width` Values to the RowIds inserted
// under it, in insertion order. Keys are stored flat and found through their
// DbHasher hash, so lookups and the order of `for_each_key` (insertion order) are
// the same in every run. A TupleIndexCache hands out one shared, version-tracked
// index per column list of a table; `refresh_tuple_index` brings an entry up to
// the table's current version incrementally while its major version holds.
// A one-column index whose values are small and dense (e-class ids, row
// numbers) finds its keys by value in a flat array instead of by hash, so that
// probes in value order read memory in order; the first value too large for
// the array moves every key into the hash table for good (until `clear`).
//
// The storage is one shard: a ValueIndexShard for one column, a
// KeyIndexShard for several (index_shards.h). Its keys are visited in the
// order they were first inserted, which is what a join's order of matches
// follows; with more shards than one a visit shard by shard would give
// another order for every shard count, so the index keeps one whatever the
// worker count, and parallel builds split their work by key into shards of
// their own.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/ids.h"
#include "zarnic/relations/index_shards.h"
#include "zarnic/relations/row_hash_table.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic {

class TupleIndex {
public:
    explicit TupleIndex(size_t width);

    size_t width() const { return m_width; }
    //! Number of distinct keys.
    size_t num_keys() const { return key_buffers().size(); }

    void insert(std::span<const Value> key, RowId row);
    //! Appends `rows` (ascending, all above the rows already held) under `key`
    //! at once: one search for the key however many rows it gets.
    void insert_rows(std::span<const Value> key, std::span<const RowId> rows);
    //! Room for `n` (at least one) more rows at the end of the rows of `key`,
    //! which becomes the last key when it is new: the index of the first of
    //! them among the arena's slots, which `write_rows` fills. The rows count
    //! as held from here on; until they are written the index may be changed
    //! only by more `room_for_rows`, and read not at all.
    size_t room_for_rows(std::span<const Value> key, size_t n);
    //! The arena slots that `room_for_rows(key, n)` takes at most.
    size_t room_slots(std::span<const Value> key, size_t n) const;
    //! The number of `key` among the keys in insertion order, kEmpty (of
    //! RowHashTable) when it is not one.
    uint32_t key_number(std::span<const Value> key) const {
        if (key.size() != m_width) return RowHashTable::kEmpty;
        return by_value() ? find_direct(key[0]) : find_key(hash_values(key), key);
    }
    //! room_for_rows and room_slots for the key numbered `k`.
    size_t room_for_key(uint32_t k, size_t n) { return arena().extend_room(key_buffers().at(k), n); }
    size_t room_slots_for_key(uint32_t k, size_t n) const { return BufferArena::room_slots(key_buffers().at(k), n); }
    //! Capacity for `slots` more arena slots, its fresh pages populated on the
    //! installed pool (so that the thread laying out the room does not fault them in).
    void reserve_room_populated(size_t slots) { arena().reserve_populated(arena().slot_count() + slots); }
    //! Writes rows into room that `room_for_rows` returned (its index `at`);
    //! writes into disjoint room may run at once.
    void write_rows(size_t at, std::span<const RowId> rows) { arena().write(at, rows); }
    //! Room for `rows` more rows under new keys, so that adding them moves the
    //! keys, runs and slots once instead of at every doubling.
    void reserve_more(size_t rows);
    //! Hints to memory where a one-column key `v` is found (its slot of the
    //! array while keys are found by value), ahead of an insert or lookup.
    void prefetch(Value v) const {
        if (by_value() && v.rep < direct().size()) __builtin_prefetch(direct().data() + v.rep);
    }
    //! Hints to memory where the rows recorded under `key` lie, ahead of a
    //! lookup of it (defined in tuple_index_lookup.h, as lookup_inline is).
    inline void prefetch_rows(std::span<const Value> key) const;
    //! The rows recorded under `key` (in insertion order); empty when none were.
    std::span<const RowId> lookup(std::span<const Value> key) const;
    //! lookup, defined in tuple_index_lookup.h so that a probe loop that
    //! includes it (the join's) reads a one-column index without a call.
    [[gnu::always_inline]] inline std::span<const RowId> lookup_inline(std::span<const Value> key) const;
    void clear();
    //! Replaces the contents of a one-column index by `rows`, row i under
    //! `values[i]` (rows ascending), as inserting them one by one in that order
    //! makes it (the same keys in the same order, each with the same rows), but
    //! counting the rows of each key first, so that each key's rows are laid out
    //! once instead of moved as they grow.
    void load_column(std::span<const Value> values, std::span<const RowId> rows);
    //! load_column of the `count` consecutive rows from `first_row` on, the
    //! value of each `stride` Values after the one before from `first_value`
    //! on (a column of a table's rows, read in place: no copy of the column
    //! and of its rows is made first).
    void load_column_in_place(const Value* first_value, size_t stride, size_t count, uint32_t first_row);
    //! Replaces the contents by `rows` (ascending, without repeats), row i under
    //! the key of `width` Values at keys[i * width], as inserting them one by
    //! one in that order makes it (the same keys in the same order, each with
    //! the same rows), each key found once and its rows laid out once.
    void load_rows(std::span<const Value> keys, std::span<const RowId> rows);
    //! Replaces the contents of a one-column index by rows grouped by value:
    //! `groups` holds (value, start in `rows`) in increasing value order and a
    //! closing entry (any value, rows.size()); each value's rows are
    //! ascending, and no row is under two values. The index comes out as
    //! load_column of the rows in ascending order makes it: keys numbered in
    //! the order of their first rows, each with its rows.
    void load_value_groups(std::span<const std::pair<Value, uint32_t>> groups, std::span<const RowId> rows);
    //! One run of a one-column load: the values of its rows and the rows
    //! (ascending); or, with `stride` set, the `count` consecutive rows from
    //! `first_row` on, the value of each `stride` Values after the one before
    //! from `first_value` on (a column of a table's rows, read in place).
    struct ValueRun {
        std::span<const Value> values;
        std::span<const RowId> rows;
        const Value* first_value = nullptr;
        size_t stride = 0;
        size_t count = 0;
        uint32_t first_row = 0;
    };
    //! Replaces the contents of a one-column index by the rows of `runs`
    //! (each run's rows above those of the run before) as load_column of all
    //! their rows in that order makes it, keys found by value, on the installed
    //! pool: each run counts its rows by value on its own, a slice of the values
    //! per task finds which run meets each value first and where each run's
    //! rows of it go, then each run lays out the keys it meets first and reads
    //! its rows again into their room. Returns false, with the index left
    //! empty, when the values are too sparse for their keys to be found by
    //! value, the runs' ranges of values (the array each counts its rows by)
    //! too wide for their rows, or the values span more than half as many
    //! values as there are rows.
    bool load_value_runs(std::span<const ValueRun> runs);
    //! One run of a row load: the keys of its rows (`width` Values per row)
    //! and the rows (ascending).
    struct KeyRun {
        std::span<const Value> keys;
        std::span<const RowId> rows;
    };
    //! Replaces the contents by the rows of `runs` (each run's rows above
    //! those of the run before) as load_rows of all their rows in that order
    //! makes it, on the installed pool, for rows of many keys: the rows are
    //! split into shards by key (by hash, or by ranges of values when keys are
    //! found by value), each shard's keys are found by one task, the keys are
    //! numbered in the order of their first rows, and each shard's task writes
    //! its keys, their rows and their entries of the key table or array into
    //! their places, which no other task writes.
    void load_key_runs(std::span<const KeyRun> runs);
    //! Replaces the contents of a one-column index by the (Value << 32 | RowId)
    //! pairs, sorted here; keys then come in ascending Value order, each key's
    //! rows ascending and without repeats.
    void load_sorted_pairs(std::vector<uint64_t>& pairs);

    //! Calls f(key, rows) for each key in the order keys were first inserted.
    template <typename F>
    void for_each_key(F&& f) const {
        for_each_key_in(0, key_buffers().size(), f);
    }
    //! The same for the keys numbered [first, last) in that order (clipped to num_keys).
    template <typename F>
    void for_each_key_in(size_t first, size_t last, F&& f) const {
        const std::vector<OffsetBuffer>& r = key_buffers();
        last = std::min(last, r.size());
        const Value* const keys = keys_data();
        const BufferArena& a = arena();
        for (size_t k = first; k < last; ++k) f(std::span<const Value>(keys + k * m_width, m_width), a.rows(r[k]));
    }

private:
    //! load_rows of `n` rows, row i (`row_at(i)`) under the key of `width`
    //! Values at `key_at(i)`.
    template <typename KeyAt, typename RowAt>
    void load_rows_at(size_t n, KeyAt key_at, RowAt row_at);
    uint32_t find_key(uint64_t hash, std::span<const Value> key) const;
    //! Sets `k` to the key's number; a key not yet here is added with the
    //! run `new_run()` makes (and true is returned).
    template <typename NewRun>
    bool find_or_add(std::span<const Value> key, uint32_t& k, NewRun&& new_run);
    //! The key number of a one-column key while keys are found by value.
    uint32_t find_direct(Value v) const {
        const std::vector<uint32_t>& d = direct();
        return v.rep < d.size() ? d[v.rep] : RowHashTable::kEmpty;
    }
    //! Makes room for `v` (a value past the array's end) in the array, or
    //! moves every key to the hash table when the array would grow too
    //! sparse; whether keys are still found by value.
    bool direct_room(Value v);
    //! Keys are found by value in `direct()` (one-column indexes only).
    bool by_value() const { return m_width == 1 && value_shard().map.by_value; }
    std::span<const RowId> rows_of(const OffsetBuffer& r) const { return arena().rows(r); }

    //! Whether the shard is a ValueIndexShard: one column (or none: an index
    //! of no columns holds no keys, and its shard only answers that).
    bool value_form() const { return m_width <= 1; }
    // The parts of the one shard, of either kind.
    ValueIndexShard& value_shard() { return m_value_shards.front(); }
    const ValueIndexShard& value_shard() const { return m_value_shards.front(); }
    KeyIndexShard& key_shard() { return m_key_shards.front(); }
    const KeyIndexShard& key_shard() const { return m_key_shards.front(); }
    //! The keys, `width` Values each, flat in key order.
    const Value* keys_data() const {
        return value_form() ? value_shard().map.keys.data() : key_shard().keys.row_ptr(0);
    }
    Value* keys_mut() { return value_form() ? value_shard().map.keys.data() : key_shard().keys.row_ptr_mut(0); }
    //! Appends a key of `width` Values.
    void push_key(std::span<const Value> key) {
        if (m_width == 1) {
            value_shard().map.keys.push_back(key[0]);
        } else if (m_width > 1) {
            key_shard().keys.add_row(key);
        }
    }
    //! Room for `n` more keys.
    void reserve_keys(size_t n);
    //! Makes the keys `n` keys of unwritten Values (from none), their fresh
    //! pages faulted in on the installed pool first.
    void resize_keys_populated(size_t n);
    //! Per key, by key number: its rows in the arena.
    std::vector<OffsetBuffer>& key_buffers() { return value_form() ? value_shard().map.buffers : key_shard().runs; }
    const std::vector<OffsetBuffer>& key_buffers() const {
        return value_form() ? value_shard().map.buffers : key_shard().runs;
    }
    BufferArena& arena() { return value_form() ? value_shard().buffers : key_shard().buffers; }
    const BufferArena& arena() const { return value_form() ? value_shard().buffers : key_shard().buffers; }
    //! Key hash -> key number (unused while keys are found by value).
    RowHashTable& table() { return value_form() ? value_shard().map.table : key_shard().table; }
    const RowHashTable& table() const { return value_form() ? value_shard().map.table : key_shard().table; }
    //! Value -> key number, kEmpty where none (one-column indexes only).
    std::vector<uint32_t>& direct() { return value_shard().map.direct; }
    const std::vector<uint32_t>& direct() const { return value_shard().map.direct; }
    //! Whether a one-column index finds its keys by value.
    void set_by_value(bool on) {
        if (m_width == 1) value_shard().map.by_value = on;
    }

    size_t m_width;
    //! The shard of a one-column index, else of a wider one.
    ValueIndexShards m_value_shards;
    KeyIndexShards m_key_shards;
};

//! One cached index over a column list of a table, with the version it reflects.
struct TupleIndexEntry {
    explicit TupleIndexEntry(std::vector<ColumnId> columns) : cols(std::move(columns)), index(cols.size()) {}

    std::vector<ColumnId> cols;
    TupleIndex index;
    TableVersion seen{0, RowId(0)};
    bool built = false;
    std::mutex lock;  //!< held while the entry is refreshed
};

//! Brings the entry up to the table's current version (rows since `seen`, or
//! everything after a change of major), reading 1024 positions at a time. More
//! rows than the index construction cut-off, with a pool of two or more workers
//! installed, are indexed by `index_rows_parallel` on a pool kept for index
//! builds (sized by the first caller's worker count); so is a new one-column
//! index of fewer rows (from 65536) whose keys are found by value.
void refresh_tuple_index(TupleIndexEntry& entry, TableView table);

class ThreadPool;

//! Adds the live rows of `rows` that satisfy `cs` (all above the rows the
//! index holds) to the index over `cols` on `pool`. Rows over few keys (up to
//! about one per four rows), and the rows of a new one-column index whose keys
//! are small enough to be found by value, are indexed in chunks of
//! consecutive positions, each on its own, and copied into room that each key
//! gets once for all its rows. A new index over more keys is loaded by shards
//! of keys (TupleIndex::load_key_runs) from those chunks. Rows of many keys for
//! an index that holds keys already go in two parallel phases: batches of 1024
//! positions are projected and split by key hash into shards, then each shard
//! groups its rows by key. Either way keys are added in the order of their first rows, so
//! the index comes out as inserting the rows one by one makes it.
void index_rows_parallel(TupleIndex& index, std::span<const ColumnId> cols, TableView table, SubsetRef rows,
                         ThreadPool& pool, std::span<const ColumnConstraint> cs = {});

//! Indexes `rows` of one column `col` into the empty `index` on the pool kept
//! for index builds when they are many (from 65536) and their keys are found
//! by value: in chunks of
//! consecutive positions, each chunk's rows grouped by value, then laid out
//! as index_rows_parallel lays them out. The live rows that satisfy `cs` are
//! indexed. False, with the index left empty, for fewer rows, a pool of one
//! worker, or keys that are not found by value (the caller builds it then).
bool index_column_by_value_parallel(TupleIndex& index, ColumnId col, TableView table, SubsetRef rows,
                                    std::span<const ColumnConstraint> cs = {});

//! Per table: one shared index entry per column list (order of columns matters).
class TupleIndexCache {
public:
    TupleIndexCache() = default;
    //! Copies share nothing: the copy starts empty and builds its indexes on demand.
    TupleIndexCache(const TupleIndexCache&) {}
    //! A move keeps the entries: a table that moves (its database's list of
    //! tables grew) still has the indexes built over it.
    TupleIndexCache(TupleIndexCache&& o) noexcept {
        std::lock_guard g(o.m_lock);
        m_entries = std::move(o.m_entries);
    }
    TupleIndexCache& operator=(const TupleIndexCache&) {
        std::lock_guard g(m_lock);
        m_entries.clear();
        return *this;
    }

    std::shared_ptr<TupleIndexEntry> get_or_create(std::span<const ColumnId> cols);
    //! Drops the entries that no one but the cache holds.
    void drop_unheld();
    size_t size() const {
        std::lock_guard g(m_lock);
        return m_entries.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<TupleIndexEntry>> m_entries;
};

}  // namespace tovelin::zarnic
