// zarnic/relations/row_hash_table.cpp - the slots of a key index and their growth.
#include "zarnic/relations/row_hash_table.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic {

namespace {

//! Frees the room, taken unfilled with malloc, where a growth keeps waiting entries.
struct FreeSlots {
    void operator()(RowHashTable::Entry* p) const { std::free(p); }
};

//! The bytes of the pages that hold `capacity` mapped slots: whole huge pages,
//! so that no slot of the table lies on a small page.
size_t mapped_bytes(size_t capacity) {
    return (capacity * sizeof(RowHashTable::Entry) + kHugePageAlign - 1) & ~(kHugePageAlign - 1);
}

RowHashTable::Entry* allocate_slots(size_t capacity, bool mapped) {
    if (!mapped) return new RowHashTable::Entry[capacity];
    auto* slots = static_cast<RowHashTable::Entry*>(map_pages(mapped_bytes(capacity), true));
    std::fill_n(slots, capacity, RowHashTable::Entry{});
    return slots;
}

//! From this many bytes the fresh slots of a growth are cleared on the pool,
//! in parts of one huge page.
constexpr size_t kParallelClearBytes = size_t(1) << 20;
constexpr size_t kClearPart = kHugePageAlign / sizeof(RowHashTable::Entry);

//! A clear shared out by parts: whoever takes part (the calling thread and
//! the workers asked) claims the next part until none is left. Held by the
//! calling thread and by each job asked, so that a job that runs only after
//! the clear is over finds its share called off rather than a dead frame.
struct ClearParts {
    RowHashTable::Entry* first = nullptr;
    size_t count = 0;
    size_t parts = 0;
    std::atomic<size_t> next{0};
    std::unique_ptr<PostedShare[]> shares;

    void clear_claimed() {
        for (size_t p = next.fetch_add(1, std::memory_order_relaxed); p < parts;
             p = next.fetch_add(1, std::memory_order_relaxed)) {
            const size_t at = p * kClearPart;
            std::fill_n(first + at, std::min(kClearPart, count - at), RowHashTable::Entry{});
        }
    }
};

//! Clears [first, first + count) of fresh slots: the first touch of their pages
//! (the kernel zeroing them) and the clearing itself are shared with the
//! installed pool's workers when the slots are many and the calling thread
//! takes no part in a step on the pool already (the shards of a merge on the
//! pool grow on its workers and on the thread that shares the work out, while
//! every worker is busy). The calling thread clears parts as well and never
//! waits for a worker that has not started: once it finds no part left, a
//! share still queued is called off, and only a worker inside its last part
//! is waited for. So a clear costs at most what it costs the calling thread
//! alone, and the handing out.
void clear_fresh_slots(RowHashTable::Entry* first, size_t count) {
    const size_t bytes = count * sizeof(RowHashTable::Entry);
    const size_t parts = (count + kClearPart - 1) / kClearPart;
    ThreadPoolShared* const pool = installed_pool();
    if (bytes < kParallelClearBytes || parts < 2 || pool == nullptr || pool->num_threads() < 2 || in_pool_step()) {
        std::fill_n(first, count, RowHashTable::Entry{});
        return;
    }
    // As many hands as parts, up to one per worker, the calling thread's among them.
    const size_t asked = std::min(parts, pool->num_threads()) - 1;
    std::shared_ptr<ClearParts> clear;
    size_t posted = 0;
    try {
        clear = std::make_shared<ClearParts>();
        clear->first = first;
        clear->count = count;
        clear->parts = parts;
        clear->shares = std::make_unique<PostedShare[]>(asked);
        for (; posted < asked; ++posted)
            pool->post([clear, k = posted] { clear->shares[k].run([&] { clear->clear_claimed(); }); });
    } catch (const std::bad_alloc&) {
        // No room to ask (more) workers: the calling thread clears what they
        // would have, below, or all of it.
    } catch (const std::system_error&) {
    }
    if (clear == nullptr || clear->shares == nullptr) {
        std::fill_n(first, count, RowHashTable::Entry{});
        return;
    }
    clear->clear_claimed();
    for (size_t k = 0; k < posted; ++k) clear->shares[k].call_off_or_wait();
}

}  // namespace

RowHashTable::RowHashTable(unsigned shard_bits) {
    // A shard's table holds at least 16 slots, whose homes come from the 32
    // bits of an entry's tag below the shard bits.
    TOVELIN_ASSERT(shard_bits <= 28, "a key index of more than 2^28 shards");
    m_spread = kSpread << shard_bits;
    m_shard_bits = shard_bits;
}

RowHashTable::RowHashTable(const RowHashTable& o)
    : m_size(o.m_size), m_shift(o.m_shift), m_spread(o.m_spread), m_shard_bits(o.m_shard_bits) {
    if (o.m_capacity == 0) return;
    m_slots = allocate_slots(o.m_capacity, mapped(o.m_capacity));
    m_capacity = o.m_capacity;
    std::copy_n(o.m_slots, m_capacity, m_slots);
}

RowHashTable& RowHashTable::operator=(const RowHashTable& o) {
    if (this != &o) *this = RowHashTable(o);
    return *this;
}

RowHashTable& RowHashTable::operator=(RowHashTable&& o) noexcept {
    if (this != &o) {
        release();
        m_slots = std::exchange(o.m_slots, nullptr);
        m_capacity = std::exchange(o.m_capacity, 0);
        m_size = std::exchange(o.m_size, 0);
        m_shift = std::exchange(o.m_shift, 63);
        m_spread = o.m_spread;
        m_shard_bits = o.m_shard_bits;
    }
    return *this;
}

void RowHashTable::release() {
    if (m_slots == nullptr) return;
    if (mapped(m_capacity)) {
        unmap_pages(m_slots, mapped_bytes(m_capacity));
    } else {
        delete[] m_slots;
    }
    m_slots = nullptr;
    m_capacity = 0;
}

void RowHashTable::grow() {
    const size_t old_capacity = m_capacity;
    const size_t n = old_capacity == 0 ? 16 : old_capacity * 2;
    const unsigned shift = 64 - static_cast<unsigned>(std::countr_zero(n));
    // The tags hold the homes of a table of up to 2^(32 - shard bits) slots:
    // 2^32 slots for all the shards together, three billion keys.
    if (std::countr_zero(n) + m_shard_bits > 32)
        throw std::length_error("a key index of more than " + std::to_string(size_t(3) << (30 - m_shard_bits)) +
                                " keys in one shard");
    if (mapped(old_capacity)) {
        // In place: the entries that cannot go straight to their new slot wait
        // in `side` (see rehash_in_place). Each entry waits at most once, so
        // room for all of them is taken now, before anything changes, without
        // a pass over the slots to count them; it is never filled, and only
        // the pages that the few waiting entries are written to are touched.
        std::unique_ptr<Entry[], FreeSlots> side(
            m_size == 0 ? nullptr : static_cast<Entry*>(std::malloc(m_size * sizeof(Entry))));
        if (m_size != 0 && side == nullptr) throw std::bad_alloc();
        m_slots = static_cast<Entry*>(grow_pages(m_slots, mapped_bytes(old_capacity), mapped_bytes(n), true));
        m_capacity = n;
        m_shift = shift;
        clear_fresh_slots(m_slots + old_capacity, n - old_capacity);
        rehash_in_place(old_capacity, side.get());
        return;
    }
    Entry* grown = allocate_slots(n, mapped(n));
    const size_t mask = n - 1;
    for (size_t j = 0; j < old_capacity; ++j) {
        const Entry& e = m_slots[j];
        if (e.row == kEmpty) continue;
        size_t i = home_of(e, shift);
        while (grown[i].row != kEmpty) i = (i + 1) & mask;
        grown[i] = e;
    }
    const size_t size = m_size;
    release();
    m_slots = grown;
    m_capacity = n;
    m_size = size;
    m_shift = shift;
}

// Doubling keeps the order of home slots (the new home of an entry is twice its
// old one, or one more), so entries move up: walking the old slots from the
// top down, an entry whose new home lies at or above its old slot finds only
// entries already moved and free slots from its home on, and linear probing
// without wrapping around places it. The others wait in `side` and are
// inserted once every entry has moved: those whose new home lies below their
// old slot, and those that would run past the last slot. An entry waits at
// most once, so `side` needs no more room than the table has entries.
// Free slots take the same road, without a branch of their own (at the load
// of a table about to grow, whether a slot is free is a coin toss that a
// branch mispredicts every other slot): a free slot's "home" is its own slot,
// cleared just before, so it is written back there as it was.
void RowHashTable::rehash_in_place(size_t old_capacity, Entry* side) {
    const size_t n = m_capacity;
    size_t waiting = 0;
    for (size_t i = old_capacity; i-- > 0;) {
        const Entry e = m_slots[i];
        m_slots[i].row = kEmpty;
        // j = free ? i : home, by a mask rather than a branch.
        const size_t home = home_of(e, m_shift);
        const size_t free_mask = size_t(0) - size_t(e.row == kEmpty);
        size_t j = (i & free_mask) | (home & ~free_mask);
        if (j >= i) {
            while (j < n && m_slots[j].row != kEmpty) ++j;
            if (j < n) {
                m_slots[j] = e;
                continue;
            }
        }
        side[waiting++] = e;
    }
    const size_t mask = n - 1;
    for (size_t k = 0; k < waiting; ++k) {
        size_t j = home_of(side[k], m_shift);
        while (m_slots[j].row != kEmpty) j = (j + 1) & mask;
        m_slots[j] = side[k];
    }
}

}  // namespace tovelin::zarnic
