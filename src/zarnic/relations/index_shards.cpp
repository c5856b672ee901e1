// zarnic/relations/index_shards.cpp - buffer arenas and pending shard lists of hash indexes.
#include "zarnic/relations/index_shards.h"

#include <algorithm>
#include <bit>

#include "common/huge_pages.h"
#include "common/internal_error.h"
#include "zarnic/relations/parallel.h"

namespace tovelin::zarnic {

// Hands out and moves the power-of-two slot buffers behind hash indexes, and copies, assigns and
// resizes the shards and the lists a parallel build fills. Buffers are named by slot position, so
// they survive a reallocation of the slot vector, while spans and pointers into it do not. A
// request takes the last freed buffer of its class before it lengthens the arena. Build tasks push
// batches under each list's lock, and draining a list puts them back in row order.
BufferIndex BufferArena::alloc(unsigned size_class) {
    TOVELIN_ASSERT(size_class < m_free.size(), "offset buffer size class out of range");
    std::vector<BufferIndex>& free = m_free[size_class];
    if (!free.empty()) {
        BufferIndex b = free.back();
        free.pop_back();
        return b;
    }
    BufferIndex start = BufferIndex::from_index(m_slots.size());
    m_slots.resize(m_slots.size() + (size_t(1) << size_class), 0xFFFFFFFFu);
    return start;
}

void BufferArena::grow(OffsetBuffer& b, unsigned size_class) {
    // Allocated first, because this can reallocate the slots; the iterators below are taken after
    // it. The old slots are freed last, so the buffer cannot be given its own slots back.
    BufferIndex moved = alloc(size_class);
    std::copy_n(m_slots.begin() + ptrdiff_t(b.start.index()), b.len, m_slots.begin() + ptrdiff_t(moved.index()));
    m_free[b.size_class].push_back(b.start);
    b.start = moved;
    b.size_class = static_cast<uint8_t>(size_class);
}

OffsetBuffer BufferArena::new_buffer(std::span<const RowId> rows) {
    const unsigned c = size_class_for(std::max<size_t>(1, rows.size()));
    OffsetBuffer b{alloc(c), static_cast<uint32_t>(rows.size()), static_cast<uint8_t>(c)};
    for (size_t i = 0; i < rows.size(); ++i) m_slots[b.start.index() + i] = rows[i].rep;
    return b;
}

// Goes straight to the final class: 3 rows in class 2 plus 6 more make 9, so class 4 with 16
// slots. `rows` must not point into this arena, as the move can reallocate it.
void BufferArena::extend(OffsetBuffer& b, std::span<const RowId> rows) {
    const unsigned c = size_class_for(size_t(b.len) + rows.size());
    if (c != b.size_class) grow(b, c);
    for (size_t i = 0; i < rows.size(); ++i) m_slots[b.start.index() + b.len + i] = rows[i].rep;
    b.len += static_cast<uint32_t>(rows.size());
}

void BufferArena::lay_out(std::span<OffsetBuffer> runs) {
    clear();
    size_t slots = 0;
    for (OffsetBuffer& r : runs) {
        const unsigned c = size_class_for(std::max<size_t>(1, r.len));
        // The run's `len` is read as a count before this resets it to 0. Lengths 3, 1 and 5 get
        // starts 0, 4 and 5, and 13 slots in all.
        r = OffsetBuffer{BufferIndex::from_index(slots), 0, static_cast<uint8_t>(c)};
        slots += size_t(1) << c;
    }
    m_slots.resize(slots, 0xFFFFFFFFu);
}

size_t BufferArena::room_slots(size_t n) { return size_t(1) << size_class_for(std::max<size_t>(1, n)); }

size_t BufferArena::room_slots(const OffsetBuffer& b, size_t n) {
    const unsigned c = size_class_for(size_t(b.len) + n);
    // A changed class costs the whole new buffer, since the rows move: 3 rows in class 2 plus 2
    // more need 8 slots, not 4.
    return c == b.size_class ? 0 : size_t(1) << c;
}

void BufferArena::reserve_populated(size_t slots) {
    if (slots <= m_slots.capacity()) return;
    std::vector<uint32_t> fresh;
    // Grows by at least half, so that repeated small requests do not copy the slots each time:
    // capacity 1000 asked for 1100 reserves at least 1500, with 1100 populated.
    fresh.reserve(std::max(slots, m_slots.capacity() + m_slots.capacity() / 2));
    advise_huge_pages(fresh.data(), fresh.capacity() * sizeof(uint32_t));
    populate_pages_parallel(fresh.data(), slots * sizeof(uint32_t));
    fresh.assign(m_slots.begin(), m_slots.end());
    std::swap(m_slots, fresh);
    release_index_vec(std::move(fresh));
}

// Until the caller writes the rows, a reused buffer still holds old ones and a new buffer holds
// filler, though `len` already counts them.
OffsetBuffer BufferArena::new_room(size_t n) {
    const unsigned c = size_class_for(std::max<size_t>(1, n));
    return OffsetBuffer{alloc(c), static_cast<uint32_t>(n), static_cast<uint8_t>(c)};
}

size_t BufferArena::extend_room(OffsetBuffer& b, size_t n) {
    const unsigned c = size_class_for(size_t(b.len) + n);
    if (c != b.size_class) grow(b, c);
    const size_t at = b.start.index() + b.len;
    b.len += static_cast<uint32_t>(n);
    return at;
}

KeyIndexShard& KeyIndexShard::operator=(const KeyIndexShard& o) {
    if (this != &o) {
        keys = o.keys;
        table = o.table;
        buffers = o.buffers;
        runs = o.runs;
    }
    return *this;
}

KeyIndexShard& KeyIndexShard::operator=(KeyIndexShard&& o) noexcept {
    // Self-assignment must do nothing: the table would go to the pool before it was read.
    if (this != &o) {
        keys = std::move(o.keys);
        release_index_table(std::move(table));
        table = std::move(o.table);
        buffers = std::move(o.buffers);
        runs = std::move(o.runs);
    }
    return *this;
}

// Assigns into a pooled map to reuse the capacity it has. `by_value` must travel with `table` and
// `direct`, as it tells which of the two finds the keys.
ValueIndexShard::ValueIndexShard(const ValueIndexShard& o) : map(take_index_map()), buffers(o.buffers) {
    map.keys.assign(o.map.keys.begin(), o.map.keys.end());
    map.buffers.assign(o.map.buffers.begin(), o.map.buffers.end());
    map.table = o.map.table;
    map.direct.assign(o.map.direct.begin(), o.map.direct.end());
    map.by_value = o.map.by_value;
}

ValueIndexShard& ValueIndexShard::operator=(const ValueIndexShard& o) {
    if (this != &o) {
        map.keys.assign(o.map.keys.begin(), o.map.keys.end());
        map.buffers.assign(o.map.buffers.begin(), o.map.buffers.end());
        map.table = o.map.table;
        map.direct.assign(o.map.direct.begin(), o.map.direct.end());
        map.by_value = o.map.by_value;
        buffers = o.buffers;
    }
    return *this;
}

ValueIndexShard& ValueIndexShard::operator=(ValueIndexShard&& o) noexcept {
    if (this != &o) {
        release_index_map(std::move(map));
        map = std::move(o.map);
        buffers = std::move(o.buffers);
    }
    return *this;
}

namespace {

//! The resize shared by the shard kinds: new elements made by `make`, room
//! for all of them reserved first; elements past n released in order.
template <typename Shards, typename Make>
void resize_shards(Shards& shards, size_t n, Make&& make) {
    if (n <= shards.size()) {
        shards.erase(shards.begin() + ptrdiff_t(n), shards.end());
        return;
    }
    shards.reserve(n);
    while (shards.size() < n) shards.push_back(make());
}

}  // namespace

void resize_key_shards(KeyIndexShards& shards, size_t n, size_t k) {
    resize_shards(shards, n, [&] { return KeyIndexShard(k); });
}

void resize_value_shards(ValueIndexShards& shards, size_t n, PoolSet* pools) {
    resize_shards(shards, n, [&] { return ValueIndexShard(pools); });
}

void PendingShard::push(ShardBatch&& batch) {
    std::lock_guard g(m_lock);
    if (m_poisoned) throw InternalError("a shard of an index build was left unusable by an earlier failure");
    try {
        m_batches.push_back(std::move(batch));
    } catch (...) {
        // The batch is not in the list, so the mark makes `take_in_row_order` throw rather than
        // hand over a list with rows missing.
        m_poisoned = true;
        throw;
    }
}

std::vector<ShardBatch> PendingShard::take_in_row_order() {
    std::lock_guard g(m_lock);
    if (m_poisoned) throw InternalError("a shard of an index build was left unusable by an earlier failure");
    std::vector<ShardBatch> out = std::exchange(m_batches, {});
    // Tasks append in whatever order they get the lock; first rows 2048, 0, 1024 come out as 0,
    // 1024, 2048.
    std::stable_sort(out.begin(), out.end(),
                     [](const ShardBatch& a, const ShardBatch& b) { return a.first_row < b.first_row; });
    return out;
}

void resize_pending_shards(std::vector<PendingShard>& lists, size_t n, SubsetRef subset) {
    if (n <= lists.size()) {
        lists.erase(lists.begin() + ptrdiff_t(n), lists.end());
        return;
    }
    const size_t room = (subset.size() >> 10) + 1;
    // Growing the vector moves the lists without taking their locks, so no task may be pushing
    // meanwhile.
    lists.reserve(n);
    while (lists.size() < n) {
        lists.emplace_back();
        lists.back().reserve(room);
    }
}

// `arity` applies to new buffers only; those kept retain their own columns and contents.
void resize_split_buffers(std::vector<RowBuffer>& buffers, size_t n, size_t arity) {
    if (n <= buffers.size()) {
        buffers.erase(buffers.begin() + ptrdiff_t(n), buffers.end());
        return;
    }
    buffers.reserve(n);
    while (buffers.size() < n) buffers.emplace_back(arity);
}

}  // namespace tovelin::zarnic
