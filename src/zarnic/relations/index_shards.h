// zarnic/relations/index_shards.h - the shards of hash indexes and their offset storage.
//
// A hash index is split into shards; each keeps its keys and, per key, a buffer
// of row offsets inside the shard's BufferArena. Buffers have 2^j slots; a full
// buffer moves to a free buffer of the next size class (or new slots at the end
// of the arena) and leaves its old slots on its class's free list. Shards of
// tuple keys keep the keys in a row buffer found through a hash table; shards of
// single Values keep an insertion-ordered map. During a parallel build each
// shard collects pending row batches under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/ordered.h"
#include "zarnic/relations/offsets.h"
#include "zarnic/relations/row_buffer.h"
#include "zarnic/relations/row_hash_table.h"

namespace tovelin::zarnic {

//! A key's offsets: `len` RowIds at slots [start, start + 2^size_class).
struct OffsetBuffer {
    BufferIndex start;
    uint32_t len = 0;
    uint8_t size_class = 0;
};

class BufferArena {
public:
    //! Slots from the thread's index-vector pool; no free buffers.
    BufferArena() : m_slots(take_index_vec()) {}
    ~BufferArena() { release_index_vec(std::move(m_slots)); }
    BufferArena(const BufferArena&) = default;
    BufferArena(BufferArena&&) noexcept = default;
    BufferArena& operator=(const BufferArena&) = default;
    BufferArena& operator=(BufferArena&&) noexcept = default;

    //! A new buffer of one slot holding `row`.
    OffsetBuffer start_buffer(RowId row);
    //! Appends `row`, moving the buffer to the next size class when it is full.
    void append(OffsetBuffer& b, RowId row);
    std::span<const uint32_t> offsets(const OffsetBuffer& b) const {
        return std::span<const uint32_t>(m_slots).subspan(b.start.index(), b.len);
    }
    size_t slot_count() const { return m_slots.size(); }
    size_t capacity() const { return m_slots.capacity(); }
    const std::vector<BufferIndex>& free_list(size_t size_class) const { return m_free.at(size_class); }

private:
    BufferIndex alloc(uint8_t size_class);

    std::vector<uint32_t> m_slots;
    std::array<std::vector<BufferIndex>, 32> m_free;
};

//! A shard of an index over k-column keys.
struct KeyIndexShard {
    explicit KeyIndexShard(size_t k) : keys(k) {}
    RowBuffer keys;       //!< one row per distinct key
    RowHashTable table;   //!< key hash -> key row
    std::vector<OffsetBuffer> buffers_of_keys;
    BufferArena buffers;
};

//! A shard of an index over one Value.
struct ValueIndexShard {
    OrderedMap<uint32_t, OffsetBuffer, FxHash> map;
    BufferArena buffers;
};

//! One shard's pending row batches during a parallel build.
struct PendingShard {
    PendingShard() = default;
    PendingShard(const PendingShard& o) : poisoned(o.poisoned), pending(o.pending) {}
    PendingShard(PendingShard&& o) noexcept : poisoned(o.poisoned), pending(std::move(o.pending)) {}
    PendingShard& operator=(PendingShard&& o) noexcept {
        poisoned = o.poisoned;
        pending = std::move(o.pending);
        return *this;
    }
    PendingShard& operator=(const PendingShard& o) {
        poisoned = o.poisoned;
        pending = o.pending;
        return *this;
    }

    std::mutex lock;
    bool poisoned = false;
    std::vector<std::pair<RowId, RowBuffer>> pending;
};

void resize_key_shards(std::vector<KeyIndexShard>& shards, size_t n, size_t k);
void resize_value_shards(std::vector<ValueIndexShard>& shards, size_t n);
//! Each new list has room for one piece of every 1024-row batch of `subset`.
void resize_pending_shards(std::vector<PendingShard>& lists, size_t n, SubsetRef subset);
//! Split buffers of (key Value, RowId) rows.
void resize_split_buffers(std::vector<RowBuffer>& buffers, size_t n);

}  // namespace tovelin::zarnic
