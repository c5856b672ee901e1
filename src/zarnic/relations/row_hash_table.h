// zarnic/relations/row_hash_table.h - open-addressing table of (hash, RowId) entries.
//
// The key index of a sorted table: an entry is 8 bytes, the row's RowId and
// a tag, the top 32 bits of the spread hash of the row's key (see home); the
// key itself lives in the row storage and is compared by the caller. The tag
// holds every bit that a home slot is drawn from, for any table of up to 2^32
// slots in all its shards, so growing rehashes by the tags without reading
// rows; a large index grows in place (its pages move to a mapping twice as
// long, and only the new half is fresh memory). Linear probing from a slot picked by the top bits of the hash times a
// constant, with backward-shift deletion, so no tombstones accumulate. Iteration order depends only on the hashes and the
// operation sequence, never on addresses or a per-process seed.
//
// An index cut into 2^b shards gives each shard a table made with b shard
// bits: the top b bits of the spread hash pick the shard (part_of) and the
// bits below them the home slot, so each shard probes as its part of one
// table of all the keys would. The table's multiplier carries the shift, so
// that finding a home costs the same with shard bits or without.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/internal_error.h"
#include "common/huge_pages.h"

namespace tovelin::zarnic {

//! On a cache line of its own: the shards of a key index lie side by side,
//! each worked by a task of its own, and every probe reads the size and the
//! slots that an insert into the shard beside it would otherwise write.
class alignas(64) RowHashTable {
public:
    //! Hashes go through one more multiply before their bits choose a slot
    //! (see home).
    static constexpr uint64_t kSpread = 0x9e3779b97f4a7c15ull;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    //! The top 32 bits of a hash's spread product: what an entry keeps of it.
    static uint32_t tag_of(uint64_t hash) { return uint32_t((hash * kSpread) >> 32); }

    struct Entry {
        uint32_t tag = 0;  //!< tag_of the hash of the row's key
        uint32_t row = kEmpty;

        Entry() = default;
        Entry(uint64_t h, uint32_t r) : tag(uint32_t((h * kSpread) >> 32)), row(r) {}
        //! Whether the entry may be that of a key with this hash (its tag agrees).
        bool carries(uint64_t h) const { return tag == uint32_t((h * kSpread) >> 32); }
    };

    RowHashTable() = default;
    //! A table for the shard that the top `shard_bits` bits of the spread
    //! hash pick (see part_of); its homes come from the bits below them.
    //! Copies and moves keep the shard bits with the slots.
    explicit RowHashTable(unsigned shard_bits);
    RowHashTable(const RowHashTable& o);
    RowHashTable(RowHashTable&& o) noexcept
        : m_slots(std::exchange(o.m_slots, nullptr)),
          m_capacity(std::exchange(o.m_capacity, 0)),
          m_size(std::exchange(o.m_size, 0)),
          m_shift(std::exchange(o.m_shift, 63)),
          m_spread(o.m_spread),
          m_shard_bits(o.m_shard_bits) {}
    RowHashTable& operator=(const RowHashTable& o);
    RowHashTable& operator=(RowHashTable&& o) noexcept;
    ~RowHashTable() { release(); }

    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    //! Whether the table was made for a shard (see the shard-bits constructor).
    bool has_shard_bits() const { return m_spread != kSpread; }

    //! The first entry with this hash for which `matches(row)` holds, or null.
    template <typename Match>
    Entry* find(uint64_t hash, Match&& matches) {
        return const_cast<Entry*>(std::as_const(*this).find(hash, std::forward<Match>(matches)));
    }
    template <typename Match>
    const Entry* find(uint64_t hash, Match&& matches) const {
        return m_capacity == 0 ? nullptr : find_from(home_slot(hash), hash, std::forward<Match>(matches));
    }

    //! Probes once: the matching entry (found = true), or the free slot where an
    //! entry with this hash goes (found = false), which the caller must fill with
    //! `fill`. Grows first when one more entry would pass the load limit.
    template <typename Match>
    Entry* find_or_slot(uint64_t hash, Match&& matches, bool& found) {
        if ((m_size + 1) * 4 > m_capacity * 3) grow();
        size_t mask = m_capacity - 1;
        const uint32_t tag = tag_of(hash);
        for (size_t i = home(hash);; i = (i + 1) & mask) {
            Entry& e = m_slots[i];
            if (e.row == kEmpty) {
                found = false;
                return &e;
            }
            if (e.tag == tag && matches(e.row)) {
                found = true;
                return &e;
            }
        }
    }
    //! The slot where a probe for `hash` starts; the table must have slots.
    const Entry* home_slot(uint64_t hash) const { return m_slots + home(hash); }
    //! find() from `slot`, the home_slot of `hash`, which the caller kept.
    template <typename Match>
    const Entry* find_from(const Entry* slot, uint64_t hash, Match&& matches) const {
        const Entry* const end = m_slots + m_capacity;
        const uint32_t tag = tag_of(hash);
        for (const Entry* e = slot;;) {
            if (e->row == kEmpty) return nullptr;
            if (e->tag == tag && matches(e->row)) return e;
            if (++e == end) e = m_slots;
        }
    }
    //! Hints that the slot where a probe for `hash` starts will be read soon.
    void prefetch(uint64_t hash) const {
        if (m_capacity == 0) return;
        const Entry* slot = m_slots + home(hash);
        // g++ 12 at -O2 drops a prefetch whose address is a product with a
        // loaded factor; the empty asm hides where the address comes from.
        asm volatile("" : "+r"(slot));
        __builtin_prefetch(slot);
    }
    //! find() and prefetch() for the hash that `like`, an entry of this or
    //! another table, was made from.
    template <typename Match>
    Entry* find_like(const Entry& like, Match&& matches) {
        if (m_capacity == 0) return nullptr;
        const size_t mask = m_capacity - 1;
        for (size_t i = home_of(like, m_shift);; i = (i + 1) & mask) {
            Entry& e = m_slots[i];
            if (e.row == kEmpty) return nullptr;
            if (e.tag == like.tag && matches(e.row)) return &e;
        }
    }
    void prefetch(const Entry& like) const {
        if (m_capacity == 0) return;
        const Entry* slot = m_slots + home_of(like, m_shift);
        asm volatile("" : "+r"(slot));
        __builtin_prefetch(slot);
    }
    //! The row of the entry in the slot where a probe for `hash` starts, when
    //! that entry carries this hash (a guess at the probe's answer, for hints).
    uint32_t home_row(uint64_t hash) const { return probe_row(hash, 1); }

    //! The row of the first entry that carries this hash among the first
    //! `reach` slots of a probe for it, kEmpty when an empty slot or the
    //! reach comes first: home_row for hints that look past the home slot
    //! (near its load limit a table holds many keys a slot or more past it).
    uint32_t probe_row(uint64_t hash, size_t reach) const {
        if (m_capacity == 0) return kEmpty;
        const size_t mask = m_capacity - 1;
        const uint32_t tag = tag_of(hash);
        for (size_t i = home(hash), k = 0; k < reach; ++k, i = (i + 1) & mask) {
            const Entry& e = m_slots[i];
            if (e.row == kEmpty) return kEmpty;
            if (e.tag == tag) return e.row;
        }
        return kEmpty;
    }

    //! The place among the slots of a slot of the table. An entry stays in
    //! its slot until the table grows or an entry is erased.
    uint32_t slot_index(const Entry* slot) const { return static_cast<uint32_t>(slot - m_slots); }
    Entry& slot_at(size_t i) { return m_slots[i]; }
    //! Hints that slot i will be written soon.
    void prefetch_slot(size_t i) const { __builtin_prefetch(m_slots + i, 1); }

    //! Fills a free slot returned by find_or_slot.
    void fill(Entry* slot, uint64_t hash, uint32_t row) {
        *slot = Entry{hash, row};
        ++m_size;
    }

    void insert(uint64_t hash, uint32_t row) { insert(Entry{hash, row}); }
    //! Inserts a copy of an entry of this or another table (of any shard bits).
    void insert(const Entry& e) {
        if ((m_size + 1) * 4 > m_capacity * 3) grow();
        size_t mask = m_capacity - 1;
        size_t i = home_of(e, m_shift);
        while (m_slots[i].row != kEmpty) i = (i + 1) & mask;
        m_slots[i] = e;
        ++m_size;
    }

    //! The part, of 2^part_bits equal parts of the slots in order, that holds
    //! the slot where a probe for `hash` starts (for any capacity of at least
    //! 2^part_bits slots, in a table without shard bits); also the shard
    //! of 2^part_bits whose table, made with part_bits shard bits, holds it.
    static size_t part_of(uint64_t hash, unsigned part_bits) {
        return part_bits == 0 ? 0 : (hash * kSpread) >> (64 - part_bits);
    }
    //! part_of the hash that the entry was made from (part_bits at most 32).
    static size_t part_of(const Entry& e, unsigned part_bits) {
        return part_bits == 0 ? 0 : e.tag >> (32 - part_bits);
    }
    //! Places an entry in the first free slot from where a probe for `hash`
    //! starts up to slot `end` (not included); false, with nothing placed,
    //! when there is none. Never grows and does not count the entry (see
    //! count_placed): threads may place entries at once as long as each keeps
    //! to probes starting in a range of slots of its own that ends at its `end`.
    bool place_before(uint64_t hash, uint32_t row, size_t end) {
        for (size_t i = home(hash); i < end; ++i) {
            if (m_slots[i].row == kEmpty) {
                m_slots[i] = Entry{hash, row};
                return true;
            }
        }
        return false;
    }
    //! Counts `n` entries placed by place_before.
    void count_placed(size_t n) { m_size += n; }

    //! Calls f(entry) for every entry whose probe starts in part `part` of
    //! 2^part_bits (see part_of), in a table without shard bits of at least
    //! 2^part_bits slots: those in the part's slots and those that ran past
    //! its end (they sit in the run of full slots that follows it). Only
    //! reads, so that threads may each walk a part of their own at once.
    template <typename F>
    void for_each_of_part(size_t part, unsigned part_bits, F&& f) const {
        TOVELIN_ASSERT(!has_shard_bits() && (m_capacity >> part_bits) != 0 && part < (size_t(1) << part_bits),
                       "a part walk of a table of shards or of too few slots");
        const size_t len = m_capacity >> part_bits;
        const size_t begin = part * len;
        const size_t mask = m_capacity - 1;
        for (size_t i = begin; i < begin + len; ++i)
            if (m_slots[i].row != kEmpty && part_of(m_slots[i], part_bits) == part) f(m_slots[i]);
        for (size_t i = (begin + len) & mask; i != begin && m_slots[i].row != kEmpty; i = (i + 1) & mask)
            if (part_of(m_slots[i], part_bits) == part) f(m_slots[i]);
    }

    //! Removes an entry returned by `find`.
    void erase(Entry* e) {
        size_t mask = m_capacity - 1;
        size_t hole = static_cast<size_t>(e - m_slots);
        m_slots[hole].row = kEmpty;
        --m_size;
        for (size_t i = (hole + 1) & mask; m_slots[i].row != kEmpty; i = (i + 1) & mask) {
            size_t h = home_of(m_slots[i], m_shift);
            // The entry may fill the hole when the hole lies on its probe path.
            if (((i - h) & mask) >= ((i - hole) & mask)) {
                m_slots[hole] = m_slots[i];
                m_slots[i].row = kEmpty;
                hole = i;
            }
        }
    }

    void clear() {
        for (size_t i = 0; i < m_capacity; ++i) m_slots[i].row = kEmpty;
        m_size = 0;
    }
    void reserve(size_t n) {
        while (n * 4 > m_capacity * 3) grow();
    }

    template <typename F>
    void for_each_mut(F&& f) {
        for (size_t i = 0; i < m_capacity; ++i)
            if (m_slots[i].row != kEmpty) f(m_slots[i]);
    }

    size_t memory_bytes() const { return m_capacity * sizeof(Entry); }

private:
    //! Doubles the slots. What can fail (allocation) happens before anything
    //! changes, so a growth that fails leaves the table as it was.
    void grow();
    //! The second half of a large index's growth: the slots of `old_capacity`
    //! are the front of the doubled ones (the back empty), and every entry
    //! moves to its slot for the doubled capacity, those that cannot go there
    //! directly by way of `side` (room reserved, see grow).
    void rehash_in_place(size_t old_capacity, Entry* side);
    void release();

    //! The slot where probes for `hash` start. Row keys of small integers give
    //! hashes whose bits fall on a lattice, and linear probing over any fixed bit
    //! range of them runs into long clusters; one more multiply spreads them.
    //! The bits that pick the shard are skipped: within a shard they are all
    //! the same, and homes drawn from them would fall into clusters. Shifting
    //! the product left by the shard bits is multiplying by m_spread.
    size_t home(uint64_t hash) const { return (hash * m_spread) >> m_shift; }
    //! The home of an entry's hash, from its tag: the bits that the shard
    //! bits skip drop off the top, and a table of at most 2^(32 - shard bits)
    //! slots (see grow) draws its home from the bits of the tag below them.
    size_t home_of(const Entry& e, unsigned shift) const {
        return (uint64_t(e.tag) << (32 + m_shard_bits)) >> shift;
    }

    //! Slots of half a huge page or more lie in whole huge pages from
    //! map_pages; fewer come from new[]. The shards of a table on a pool of
    //! eight hold a sixteenth of its keys each, and a probe of a shard on
    //! small pages waits on a page walk where one table of all the keys
    //! would not.
    static bool mapped(size_t capacity) { return capacity * sizeof(Entry) >= kHugePageAlign / 2; }

    Entry* m_slots = nullptr;
    size_t m_capacity = 0;  // a power of two, or 0
    size_t m_size = 0;
    unsigned m_shift = 63;  // 64 - log2(capacity) once slots exist
    uint64_t m_spread = kSpread;  // kSpread << the shard bits (see home)
    unsigned m_shard_bits = 0;
};

}  // namespace tovelin::zarnic
