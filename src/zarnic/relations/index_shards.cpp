// zarnic/relations/index_shards.cpp - buffer arenas and shard vectors of hash indexes.
#include "zarnic/relations/index_shards.h"

namespace tovelin::zarnic {

BufferIndex BufferArena::alloc(uint8_t size_class) {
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

OffsetBuffer BufferArena::start_buffer(RowId row) {
    OffsetBuffer b{alloc(0), 1, 0};
    m_slots[b.start.index()] = row.rep;
    return b;
}

void BufferArena::append(OffsetBuffer& b, RowId row) {
    if (b.len == (uint32_t(1) << b.size_class)) {
        BufferIndex moved = alloc(static_cast<uint8_t>(b.size_class + 1));
        std::copy_n(m_slots.begin() + ptrdiff_t(b.start.index()), b.len, m_slots.begin() + ptrdiff_t(moved.index()));
        m_free[b.size_class].push_back(b.start);
        b.start = moved;
        ++b.size_class;
    }
    m_slots[b.start.index() + b.len] = row.rep;
    ++b.len;
}

namespace {

template <typename T, typename Make>
void resize_with(std::vector<T>& v, size_t n, Make&& make) {
    if (n > v.size()) {
        v.reserve(n);
        while (v.size() < n) v.push_back(make());
        return;
    }
    for (size_t i = n; i < v.size(); ++i) T released(std::move(v[i]));  // release in order
    v.erase(v.begin() + ptrdiff_t(n), v.end());
}

}  // namespace

void resize_key_shards(std::vector<KeyIndexShard>& shards, size_t n, size_t k) {
    resize_with(shards, n, [&] { return KeyIndexShard(k); });
}

void resize_value_shards(std::vector<ValueIndexShard>& shards, size_t n) {
    resize_with(shards, n, [] { return ValueIndexShard(); });
}

void resize_pending_shards(std::vector<PendingShard>& lists, size_t n, SubsetRef subset) {
    size_t room = (subset.size() >> 10) + 1;
    resize_with(lists, n, [&] {
        PendingShard p;
        p.pending.reserve(room);
        return p;
    });
}

void resize_split_buffers(std::vector<RowBuffer>& buffers, size_t n) {
    resize_with(buffers, n, [] { return RowBuffer(2); });
}

}  // namespace tovelin::zarnic
