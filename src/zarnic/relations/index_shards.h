// zarnic/relations/index_shards.h - the shards of hash indexes, their offset
// storage, and the per-shard buffers of a parallel index build.
//
// An index is made of shards: a KeyIndexShard for keys of k columns (its keys
// as rows, the table that finds a key's row, the arena of their offsets), a
// ValueIndexShard for keys of one Value (an insertion-ordered map from the
// key to its buffer, and the arena). Every part of a shard comes from the
// pools of the thread that makes it and goes back to the pools of the thread
// that drops it.
//
// An index keeps, per key, a buffer of row offsets inside a BufferArena.
// Buffers have 2^j slots; a full buffer moves to a free buffer of the next
// size class (or new slots at the end of the arena) and leaves its old slots on
// its class's free list. The arena's slots come from the thread's index-vector
// pool and go back to the pool of the thread that drops the arena.
//
// A parallel build splits each scanned batch of rows by the shard of their key
// into split buffers (key values, then the row), and appends each non-empty one
// to its shard's pending list under that shard's lock; the shards are then
// filled from their lists in row order.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/index_map.h"
#include "zarnic/relations/offsets.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/row_buffer.h"

namespace tovelin::zarnic {

// Slots are pooled 32-bit words that the arena hands out as RowIds.
static_assert(std::is_standard_layout_v<RowId> && sizeof(RowId) == sizeof(uint32_t) &&
              alignof(RowId) == alignof(uint32_t));

class BufferArena {
public:
    //! Slots from the thread's index-vector pool; no free buffers.
    BufferArena() : m_slots(take_index_vec()) {}
    ~BufferArena() { release_index_vec(std::move(m_slots)); }
    BufferArena(const BufferArena&) = default;
    BufferArena(BufferArena&&) noexcept = default;
    BufferArena& operator=(const BufferArena&) = default;
    BufferArena& operator=(BufferArena&&) noexcept = default;

    //! A new buffer of the smallest class that holds `rows` (at least one), holding them.
    OffsetBuffer new_buffer(std::span<const RowId> rows);
    OffsetBuffer start_buffer(RowId row) { return new_buffer(std::span<const RowId>(&row, 1)); }
    //! Appends `row`, moving the buffer to the next size class when it is full.
    void append(OffsetBuffer& b, RowId row) {
        if (b.len == (uint32_t(1) << b.size_class)) grow(b, b.size_class + 1u);
        m_slots[b.start.index() + b.len] = row.rep;
        ++b.len;
    }
    //! Appends `rows`, moving the buffer once to the class that holds them all.
    void extend(OffsetBuffer& b, std::span<const RowId> rows);
    //! A new buffer of the smallest class that holds `n` rows (at least one),
    //! counting them as held before `write` fills their slots.
    OffsetBuffer new_room(size_t n);
    //! Room for `n` more rows at the end of `b` (moved as `extend` moves it);
    //! the index of the first of their slots, which `write` fills.
    size_t extend_room(OffsetBuffer& b, size_t n);
    //! The slots that `new_room(n)` or `extend_room(b, n)` take from the end
    //! of the arena at most (none when `b` keeps its class).
    static size_t room_slots(size_t n);
    static size_t room_slots(const OffsetBuffer& b, size_t n);
    //! Capacity for `slots` slots in all, its fresh pages populated on the
    //! installed pool before the slots held are copied over.
    void reserve_populated(size_t slots);
    //! Forgets every buffer and lays out one buffer per run, in order, of the
    //! smallest class that holds its `len` rows; each run is left empty
    //! (len 0), to be filled by `put` with at most that many rows.
    void lay_out(std::span<OffsetBuffer> runs);
    //! Forgets every buffer and holds `slots` unwritten slots, for buffers
    //! that the caller lays out itself (as `lay_out` would) and fills by `write`.
    void lay_out_slots(size_t slots) {
        clear();
        m_slots.resize(slots, 0xFFFFFFFFu);
    }
    //! Appends `row` to a buffer that `lay_out` made room for.
    void put(OffsetBuffer& b, RowId row) { m_slots[b.start.index() + b.len++] = row.rep; }
    //! The slots, for writing rows into room laid out for them.
    uint32_t* slots_mut() { return m_slots.data(); }
    //! Writes `rows` into the slots from `at` on.
    void write(size_t at, std::span<const RowId> rows) {
        std::copy(rows.begin(), rows.end(), reinterpret_cast<RowId*>(m_slots.data()) + at);
    }
    std::span<const RowId> rows(const OffsetBuffer& b) const {
        return std::span<const RowId>(reinterpret_cast<const RowId*>(m_slots.data()) + b.start.index(), b.len);
    }
    //! The last row of a non-empty buffer.
    RowId last(const OffsetBuffer& b) const { return RowId(m_slots[b.start.index() + b.len - 1]); }
    void reserve(size_t slots) { m_slots.reserve(slots); }
    //! Forgets every buffer, keeping the storage.
    void clear() {
        m_slots.clear();
        for (auto& f : m_free) f.clear();
    }
    size_t slot_count() const { return m_slots.size(); }
    size_t capacity() const { return m_slots.capacity(); }
    const std::vector<BufferIndex>& free_list(size_t size_class) const { return m_free.at(size_class); }

private:
    BufferIndex alloc(unsigned size_class);
    //! Moves the buffer to a new one of class `size_class`, freeing its slots.
    void grow(OffsetBuffer& b, unsigned size_class);

    std::vector<uint32_t> m_slots;
    std::array<std::vector<BufferIndex>, 32> m_free;
};

//! The shard of an index whose keys are tuples of k columns: its distinct
//! keys (a row each, in the order they were first inserted), the table that
//! finds a key's row from its hash, and per key row its buffer in the arena.
//! The table comes from the thread's index-table pool when the shard is made
//! and goes back to the pool of the thread that drops it.
struct KeyIndexShard {
    explicit KeyIndexShard(size_t k) : keys(k), table(take_index_table()) {}
    ~KeyIndexShard() { release_index_table(std::move(table)); }
    KeyIndexShard(const KeyIndexShard&) = default;
    KeyIndexShard(KeyIndexShard&&) noexcept = default;
    KeyIndexShard& operator=(const KeyIndexShard& o);
    KeyIndexShard& operator=(KeyIndexShard&& o) noexcept;

    RowBuffer keys;
    RowHashTable table;
    BufferArena buffers;
    //! The buffer of each key, by key row.
    std::vector<OffsetBuffer> runs;
};

//! The shard of an index whose keys are single Values: the map from a key to
//! its buffer, taken from the thread's index-map pool when the shard is made
//! (a copy's too) and given back to the pool of the thread that drops it, and
//! the arena of the buffers.
struct ValueIndexShard {
    explicit ValueIndexShard(PoolSet* pools) : map(pools ? pools->index_maps.get() : IndexMap{}) {}
    ~ValueIndexShard() { release_index_map(std::move(map)); }
    ValueIndexShard(const ValueIndexShard& o);
    ValueIndexShard(ValueIndexShard&&) noexcept = default;
    ValueIndexShard& operator=(const ValueIndexShard& o);
    ValueIndexShard& operator=(ValueIndexShard&& o) noexcept;

    IndexMap map;
    BufferArena buffers;
};

//! The shards of an index, the first held in place: an index of one shard
//! reaches its parts without a pointer more.
using KeyIndexShards = absl::InlinedVector<KeyIndexShard, 1>;
using ValueIndexShards = absl::InlinedVector<ValueIndexShard, 1>;

//! Makes `shards` hold n shards of keys of k columns: new shards are made
//! (room for all of them reserved at once), shards past n are released in
//! order, their parts going back to the thread's pools.
void resize_key_shards(KeyIndexShards& shards, size_t n, size_t k);
//! The same for shards of one-Value keys, their maps taken from `pools`
//! (the calling thread's set).
void resize_value_shards(ValueIndexShards& shards, size_t n, PoolSet* pools);

//! One shard's share of one scanned batch: rows of key values and then the
//! row, in ascending row order, the first of them `first_row`.
struct ShardBatch {
    RowId first_row;
    RowBuffer rows;
};

//! One shard's pending batches during a parallel build. A task that failed
//! while appending leaves the list poisoned: later appends stop.
class PendingShard {
public:
    PendingShard() = default;
    PendingShard(PendingShard&& o) noexcept : m_poisoned(o.m_poisoned), m_batches(std::move(o.m_batches)) {}
    PendingShard& operator=(PendingShard&& o) noexcept {
        m_poisoned = o.m_poisoned;
        m_batches = std::move(o.m_batches);
        return *this;
    }

    void reserve(size_t batches) { m_batches.reserve(batches); }
    size_t room() const { return m_batches.capacity(); }
    //! Appends a batch under the shard's lock.
    void push(ShardBatch&& batch);
    //! Every batch, by first row (the list is left empty).
    std::vector<ShardBatch> take_in_row_order();

private:
    std::mutex m_lock;
    bool m_poisoned = false;
    std::vector<ShardBatch> m_batches;
};

//! Each new list has room for one piece of every 1024-row batch of `subset`.
void resize_pending_shards(std::vector<PendingShard>& lists, size_t n, SubsetRef subset);
//! Split buffers of `arity` columns with storage from the thread's row pool.
void resize_split_buffers(std::vector<RowBuffer>& buffers, size_t n, size_t arity);

}  // namespace tovelin::zarnic
