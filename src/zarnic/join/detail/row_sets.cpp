// zarnic/join/detail/row_sets.cpp - making row sets and emptying their caches.
#include "zarnic/join/detail/row_sets.h"

namespace tovelin::zarnic::join_detail {

// Makes row sets and keeps two caches on each: indexes by column list in a linked list, and
// narrowed child sets by columns and key in a hash table with linear probing. Both caches follow
// one protocol: an adder, holding the set's lock, finishes an entry and then publishes its pointer
// with a release store, which a lock-free find pairs with an acquire load. Clearing frees entries
// outright, so it must not overlap with any reader.
RowSetRef make_row_set() { return std::allocate_shared<RowSet>(RowSetAllocator<RowSet>()); }

const TupleIndex& LocalIndexes::add(std::span<const ColumnId> cols, std::shared_ptr<const TupleIndex> index) {
    Node* n;
    if (!m_first_used) {
        m_first_used = true;
        n = &m_first;
        n->cols.assign(cols.begin(), cols.end());
        n->index = std::move(index);
        // The link is set before the node becomes the head, since a reader may follow it as soon
        // as the store below is visible.
        n->next = m_head.load(std::memory_order_relaxed);
    } else {
        n = new Node{Cols(cols.begin(), cols.end()), std::move(index), m_head.load(std::memory_order_relaxed)};
    }
    m_head.store(n, std::memory_order_release);
    return *n->index;
}

void LocalIndexes::clear() {
    const Node* n = m_head.exchange(nullptr, std::memory_order_relaxed);
    while (n != nullptr) {
        const Node* next = n->next;
        // The first node is a member of this object, so it is reset below instead of deleted.
        if (n != &m_first) delete n;
        n = next;
    }
    if (m_first_used) {
        m_first.cols.clear();
        m_first.index.reset();
        m_first.next = nullptr;
        m_first_used = false;
    }
}

uint64_t ChildCache::hash_of(std::span<const ColumnId> cols, std::span<const Value> key) {
    uint64_t h = hash_values(key);
    // Each step multiplies, so the order of the columns counts: the same key under (a, b) and (b,
    // a) generally hashes differently.
    for (ColumnId c : cols) h = (h ^ c.index()) * DbHasher::K;
    return h;
}

const RowSetRef* ChildCache::find(std::span<const ColumnId> cols, std::span<const Value> key) const {
    const Table* t = m_table.load(std::memory_order_acquire);
    if (t == nullptr) return nullptr;
    const uint64_t h = hash_of(cols, key);
    // A slot comes from the hash's high bits, which the multiplies mix best.
    for (size_t i = (h >> 32) & t->mask;; i = (i + 1) & t->mask) {
        const Entry* e = t->slots[i].load(std::memory_order_acquire);
        if (e == nullptr) return nullptr;
        if (holds(*e, h, cols, key)) return &e->child;
    }
}

const RowSetRef& ChildCache::add(std::span<const ColumnId> cols, std::span<const Value> key, RowSetRef child) {
    const uint64_t h = hash_of(cols, key);
    Table* t = m_table.load(std::memory_order_relaxed);
    if (t != nullptr) {
        for (size_t i = (h >> 32) & t->mask;; i = (i + 1) & t->mask) {
            // Relaxed loads are enough here because slots are written only under the lock the
            // caller holds.
            const Entry* e = t->slots[i].load(std::memory_order_relaxed);
            if (e == nullptr) break;
            if (holds(*e, h, cols, key)) return e->child;
        }
    }
    // At most half full: a reader's probe ends at an empty slot soon.
    if (t == nullptr || 2 * (t->count + 1) > t->mask + 1) {
        // With 8 slots the fourth entry still fits (2 * 4 = 8), while the fifth (2 * 5 = 10) moves
        // the table to 16.
        const size_t size = t == nullptr ? 8 : 2 * (t->mask + 1);
        auto grown = std::make_unique<Table>();
        grown->mask = size - 1;
        grown->slots = std::make_unique<std::atomic<const Entry*>[]>(size);
        for (size_t i = 0; i < size; ++i) grown->slots[i].store(nullptr, std::memory_order_relaxed);
        if (t != nullptr) {
            for (size_t j = 0; j <= t->mask; ++j) {
                const Entry* e = t->slots[j].load(std::memory_order_relaxed);
                if (e == nullptr) continue;
                size_t i = (e->hash >> 32) & grown->mask;
                while (grown->slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & grown->mask;
                grown->slots[i].store(e, std::memory_order_relaxed);
            }
            grown->count = t->count;
        }
        // Lock-free readers may still be probing the replaced table, so the new one takes
        // ownership of it instead of freeing it.
        grown->older.reset(t);
        t = grown.release();
        // Readers that find the new table see its slots as written above.
        m_table.store(t, std::memory_order_release);
    }
    // Probes afresh, as growing may have moved the free slot.
    size_t i = (h >> 32) & t->mask;
    while (t->slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & t->mask;
    Entry* e = new Entry{h, Cols(cols.begin(), cols.end()), Key(key.begin(), key.end()), std::move(child)};
    t->slots[i].store(e, std::memory_order_release);
    ++t->count;
    return e->child;
}

void ChildCache::clear() {
    Table* t = m_table.exchange(nullptr, std::memory_order_relaxed);
    if (t == nullptr) return;
    // Every entry is in the newest table; the older ones hold the same entries.
    for (size_t i = 0; i <= t->mask; ++i) delete t->slots[i].load(std::memory_order_relaxed);
    // Also frees the chain of older tables through `older`; their slots are plain pointers, so no
    // entry is deleted twice.
    delete t;
}

void RowSet::drop_caches() {
    // The caches' add methods do not raise these flags; an adder must, or a reused set would keep
    // its old entries.
    if (any_local.load(std::memory_order_relaxed)) {
        local.clear();
        any_local.store(false, std::memory_order_relaxed);
    }
    if (any_children.load(std::memory_order_relaxed)) {
        children.clear();
        any_children.store(false, std::memory_order_relaxed);
    }
}

}  // namespace tovelin::zarnic::join_detail
