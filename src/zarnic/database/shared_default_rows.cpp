// zarnic/database/shared_default_rows.cpp - the run's shared default rows: shards of
// open-addressing slots over rows kept back to back.
#include "zarnic/database/shared_default_rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <absl/container/inlined_vector.h>

#include "common/internal_error.h"
#include "common/huge_pages.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/kept_array.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/row_buffer.h"
#include "zarnic/database/table_entry.h"

namespace tovelin::zarnic {

namespace {

//! A kept row: the low half of its hash (its home slot and a first test), its
//! table (plus one: a zeroed slot is free), where its values start among the
//! shard's values, and its widths. Four slots share a cache line.
struct Slot {
    uint32_t hash;
    uint32_t table_plus_one;
    uint32_t start;
    uint16_t key_len;
    uint16_t width;

    bool free() const { return table_plus_one == 0; }
};
static_assert(sizeof(Slot) == 16);
// A slot array is cleared byte by byte: a free slot must be all zero bytes.
static_assert(std::is_trivially_copyable_v<Slot>);
static_assert(std::bit_cast<std::array<unsigned char, sizeof(Slot)>>(Slot{}) ==
              std::array<unsigned char, sizeof(Slot)>{});

constexpr size_t kFirstSlots = 256;
//! The most slots the shards together keep from one run to the next when the
//! run used few of them (32 MiB), in equal parts.
constexpr size_t kKeptSlots = size_t(1) << 21;

//! A power of two of zeroed slots; large arrays are read at random and get
//! huge pages where the system gives them. Behind the slots lies the list of
//! those filled, in the order they were filled (at most half of them are, see
//! Shard::grow), so that an array that a run filled sparsely is cleared slot
//! by slot instead of whole.
class SlotArray {
public:
    SlotArray() = default;
    explicit SlotArray(size_t n) : m_size(n) {
        if (large()) {
            m_data = static_cast<Slot*>(map_pages(bytes(), true));
        } else {
            m_data = static_cast<Slot*>(::operator new(bytes()));
            std::memset(static_cast<void*>(m_data), 0, n * sizeof(Slot));
        }
    }
    SlotArray(SlotArray&& o) noexcept : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)) {}
    SlotArray& operator=(SlotArray&& o) noexcept {
        if (this != &o) {
            release();
            m_data = std::exchange(o.m_data, nullptr);
            m_size = std::exchange(o.m_size, 0);
        }
        return *this;
    }
    ~SlotArray() { release(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    Slot& operator[](size_t i) { return m_data[i]; }
    const Slot& operator[](size_t i) const { return m_data[i]; }
    //! Fills `slot` (one of this array's, free) with `kept` as the `nth` slot filled.
    void fill(Slot& slot, const Slot& kept, size_t nth) {
        slot = kept;
        filled()[nth] = static_cast<uint32_t>(&slot - m_data);
    }
    //! Frees the first `n` slots filled, which are all the filled ones.
    void clear(size_t n) {
        if (m_data == nullptr) return;
        // Slot by slot each costs a line written at random: for a dense array one pass is less.
        if (n * 8 >= m_size) {
            std::memset(static_cast<void*>(m_data), 0, m_size * sizeof(Slot));
            return;
        }
        const uint32_t* at = filled();
        for (size_t k = 0; k < n; ++k) m_data[at[k]] = Slot{};
    }

private:
    uint32_t* filled() const { return reinterpret_cast<uint32_t*>(m_data + m_size); }
    size_t bytes() const { return m_size * sizeof(Slot) + m_size / 2 * sizeof(uint32_t); }
    bool large() const { return bytes() >= kHugePageBytes; }
    void release() {
        if (m_data == nullptr) return;
        if (large()) {
            unmap_pages(m_data, bytes());
        } else {
            ::operator delete(m_data);
        }
        m_data = nullptr;
    }
    Slot* m_data = nullptr;
    size_t m_size = 0;
};

//! The values of a shard's rows, back to back, kept from run to run. Small
//! ones lie in the heap; large ones in pages of their own, advised for huge
//! pages (lookups read them at random) and grown in place (see KeptArray).
class KeptValues : public KeptArray<Value> {
public:
    void append(const Value* values, size_t n) {
        // Rows of a few values: a call of memmove costs more than the copy.
        copy_row_values(values, n, extend(n));
    }
};

}  // namespace

namespace {

//! A column of find_or_add_numbered's rows built from the match: read at the
//! row's index times `step` (a constant is read at 0).
struct NumberedPlain {
    const Value* from;
    uint32_t step;
    uint32_t col;
};

//! A batch of find_or_add_numbered.
struct NumberedRun {
    TableId table;
    size_t key_len;
    size_t width;
    uint64_t fresh;
    const NumberedPlain* plain;
    const NumberedPlain* plain_end;
    const std::pair<uint32_t, uint32_t>* numbered;  // (column, kNumber or the column copied)
    const std::pair<uint32_t, uint32_t>* numbered_end;
    const uint32_t* at;
    size_t n;
    const uint64_t* key_hashes;
    Counters* counters;
    CounterId counter;
    Value* kept;
    Value* result;
    size_t result_col;
};

}  // namespace

uint64_t SharedDefaultRows::hash_of(TableId table, std::span<const Value> key) {
    return hash_of_key_hash(table, hash_values(key));
}

//! Where a parallel batch's lookups prefetch a shard's slots, read without the shard's lock:
//! a hint that may be out of date (prefetching freed memory does no harm).
//! Hints are kept apart from the shards, whose lines every lookup writes, and
//! change only when a shard's slots are replaced.
struct SharedDefaultRows::Hint {
    std::atomic<const Slot*> slots{nullptr};
    std::atomic<size_t> mask{0};
};

//! The lock of a shard of a parallel run: held for a probe and perhaps an
//! append, so a waiter spins briefly and then yields its core.
class SharedDefaultRows::ShardLock {
public:
    void lock() {
        for (unsigned spins = 0; m_held.exchange(1, std::memory_order_acquire) != 0;) {
            while (m_held.load(std::memory_order_relaxed) != 0) {
                if (++spins < 64) {
                    pause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    bool try_lock() {
        return m_held.load(std::memory_order_relaxed) == 0 && m_held.exchange(1, std::memory_order_acquire) == 0;
    }
    void unlock() { m_held.store(0, std::memory_order_release); }

private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::atomic<uint32_t> m_held{0};
};

//! The places in the serial order of the pooled run's states that look rows
//! up, by id: ids count up from 0 in each run, and their entries lie in chunks
//! made as the ids reach them and never moved, so that a thread reads the
//! entry of an id that another one is adding past. A thread reads an entry
//! only after it took the id from a row, under the lock of the row's shard
//! that the entry's writer held when it wrote the id there.
struct SharedDefaultRows::Places {
    static constexpr size_t kDepth = 5;  // deeper places get no id
    static constexpr size_t kChunkBits = 12, kChunks = 1024;
    //! A place's first two elements (the second 0 when it has none): when two
    //! places' heads differ, the lower head's place comes first.
    static uint64_t head_of(std::span<const uint32_t> place) {
        return place.empty() ? 0 : uint64_t(place[0]) << 32 | (place.size() > 1 ? place[1] : 0);
    }
    struct Entry {
        uint64_t head;
        uint32_t len;
        uint32_t at[kDepth];
    };
    //! A state looking rows up: its place, that place's head, and its id.
    struct Caller {
        std::span<const uint32_t> place;
        uint64_t head;
        uint32_t id;
    };
    std::atomic<uint32_t> next{0};
    std::atomic<Entry*> chunks[kChunks] = {};
    std::mutex making;

    ~Places() {
        for (std::atomic<Entry*>& c : chunks) delete[] c.load(std::memory_order_relaxed);
    }

    uint32_t add(std::span<const uint32_t> place) {
        // The test before the step keeps `next` from wrapping round: at most
        // one step per thread passes it once the room is used up.
        if (place.size() > kDepth || next.load(std::memory_order_relaxed) >= (kChunks << kChunkBits)) return kNoPlace;
        const uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
        if (id >= (kChunks << kChunkBits)) return kNoPlace;
        std::atomic<Entry*>& slot = chunks[id >> kChunkBits];
        Entry* chunk = slot.load(std::memory_order_acquire);
        if (chunk == nullptr) {
            std::lock_guard<std::mutex> held(making);
            chunk = slot.load(std::memory_order_relaxed);
            if (chunk == nullptr) {
                chunk = new (std::nothrow) Entry[size_t(1) << kChunkBits];
                if (chunk == nullptr) return kNoPlace;
                slot.store(chunk, std::memory_order_release);
            }
        }
        Entry& e = chunk[id & ((size_t(1) << kChunkBits) - 1)];
        e.head = head_of(place);
        e.len = static_cast<uint32_t>(place.size());
        std::copy(place.begin(), place.end(), e.at);
        return id;
    }

    //! Whether the place of `id` comes before the caller's (a prefix first).
    bool before(uint32_t id, const Caller& caller) const {
        const Entry& e = chunks[id >> kChunkBits].load(std::memory_order_relaxed)[id & ((size_t(1) << kChunkBits) - 1)];
        if (e.head != caller.head) return e.head < caller.head;
        return std::lexicographical_compare(e.at, e.at + e.len, caller.place.begin(), caller.place.end());
    }
};

//! A batch of a parallel run as its shards look it up: `n` rows of `width`
//! values back to back and their hashes; `out[i]` gets row i's Found when
//! `found_codes`, and else whether it was kept. `places` and `caller` are
//! those of find_or_add_placed (null for find_or_add_batch).
struct SharedDefaultRows::Batch {
    TableId table;
    size_t key_len;
    size_t width;
    size_t n;
    Value* rows;
    const uint64_t* hashes;
    uint64_t fresh;
    absl::FunctionRef<void(std::span<Value>)> complete;
    uint8_t* out;
    bool found_codes;
    const Places* places;
    const Places::Caller* caller;
};

// A shard's lock and what a lookup reads next fill one cache line, which the
// lock brings to the looking thread's core.
struct alignas(64) SharedDefaultRows::Shard {
    ShardLock lock;
    SlotArray slots;  // at most half full; none before the first row
    size_t rows = 0;
    //! The rows, back to back; in a parallel run each is followed by the place
    //! id of a state that stages it (see find_or_add_placed).
    KeptValues values;

    void publish_hint(Hint& hint) const {
        hint.slots.store(slots.empty() ? nullptr : &slots[0], std::memory_order_relaxed);
        hint.mask.store(slots.empty() ? 0 : slots.size() - 1, std::memory_order_relaxed);
    }

    //! The slot of a row of (table, key) whose columns outside `fresh` equal
    //! `row`'s, or the free slot where such a row goes.
    size_t find(uint32_t hash, TableId table, size_t key_len, std::span<const Value> row, uint64_t fresh) const {
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (s.free()) return i;
            if (s.hash != hash || s.table_plus_one != table.rep + 1 || s.key_len != key_len || s.width != row.size())
                continue;
            const Value* kept = values.data() + s.start;
            bool same = true;
            for (size_t j = 0; j < row.size() && same; ++j)
                same = (j >= key_len && ((fresh >> (j - key_len)) & 1) != 0) || kept[j] == row[j];
            if (same) return i;
        }
    }

    void grow(Hint& hint) {
        if ((rows + 1) * 2 <= slots.size()) return;
        SlotArray old = std::exchange(slots, SlotArray(std::max(kFirstSlots, 2 * slots.size())));
        const size_t mask = slots.size() - 1;
        size_t moved = 0;
        for (size_t j = 0; j < old.size(); ++j) {
            const Slot& s = old[j];
            if (s.free()) continue;
            size_t i = s.hash & mask;
            while (!slots[i].free()) i = (i + 1) & mask;
            slots.fill(slots[i], s, moved++);
        }
        publish_hint(hint);
    }

    //! find_or_add_hashed on this shard of a serial run (inline: a serial
    //! batch calls it once per row).
    [[gnu::always_inline]] bool find_or_add(Hint& hint, uint64_t hash, TableId table, size_t key_len, std::span<Value> row, uint64_t fresh,
                     absl::FunctionRef<void(std::span<Value>)> complete) {
        grow(hint);
        const uint32_t h = static_cast<uint32_t>(hash);
        Slot& s = slots[find(h, table, key_len, row, fresh)];
        if (!s.free()) {
            copy_row_values(values.data() + s.start, row.size(), row.data());
            return false;
        }
        if (values.size() + row.size() >= UINT32_MAX) throw InternalError("too many default rows in one run");
        complete(row);
        const Slot kept{h, table.rep + 1, static_cast<uint32_t>(values.size()), static_cast<uint16_t>(key_len),
                        static_cast<uint16_t>(row.size())};
        values.append(row.data(), row.size());
        slots.fill(s, kept, rows++);
        return true;
    }

    //! find_or_add_numbered's rows on the one shard of a serial run, for rows
    //! of kWidth values (0: of run.width).
    template <size_t kWidth>
    void add_numbered(const NumberedRun& run, Hint& hint, size_t& n_kept) {
        const size_t width = kWidth != 0 ? kWidth : run.width;
        const size_t n = run.n;
        const uint32_t* const at = run.at;
        const uint64_t* const key_hashes = run.key_hashes;
        const TableId table = run.table;
        auto hash_at = [&](uint32_t i) { return hash_of_key_hash(table, key_hashes[i]); };
        constexpr size_t kSlotAhead = 16;
        // The batch's numbers, reserved at the first row kept; those left
        // are handed back to the counter when the batch ends (or stops).
        uint64_t next = 0, end = 0;
        size_t rows_kept = 0;
        try {
            for (size_t g = 0; g < n; ++g) {
                grow(hint);
                const size_t mask = slots.size() - 1;
                Slot* const slot_at = &slots[0];
                if (g + kSlotAhead < n) __builtin_prefetch(slot_at + (hash_at(at[g + kSlotAhead]) & mask));
                const uint32_t i = at[g];
                // Built where the next kept row goes: a row found is written over.
                Value* const row = run.kept + rows_kept * width;
                for (const NumberedPlain* p = run.plain; p != run.plain_end; ++p)
                    row[p->col] = p->from[size_t(i) * p->step];
                const uint32_t h = static_cast<uint32_t>(hash_at(i));
                Slot& s = slot_at[find(h, run.table, run.key_len, std::span<const Value>(row, width), run.fresh)];
                if (!s.free()) {
                    run.result[i] = values[s.start + run.result_col];
                    continue;
                }
                const size_t start = values.size();
                if (start + width >= UINT32_MAX) throw InternalError("too many default rows in one run");
                if (next == end) {
                    next = run.counters->reserve(run.counter, n);
                    end = next + n;
                }
                const Value number = Value::from_index(next++);
                for (const auto* f = run.numbered; f != run.numbered_end; ++f)
                    row[f->first] = f->second == SharedDefaultRows::NumberedColumn::kNumber ? number : row[f->second];
                values.append(row, width);
                slots.fill(s,
                           Slot{h, run.table.rep + 1, static_cast<uint32_t>(start), static_cast<uint16_t>(run.key_len),
                                static_cast<uint16_t>(width)},
                           rows++);
                run.result[i] = row[run.result_col];
                ++rows_kept;
            }
        } catch (...) {
            n_kept = rows_kept;
            if (next != end) run.counters->give_back(run.counter, end, next);
            throw;
        }
        n_kept = rows_kept;
        if (next != end) run.counters->give_back(run.counter, end, next);
    }

    //! The same on a shard of a parallel run, whose lock the caller holds: each
    //! kept row is followed among `values` by the place id of a state that
    //! stages it (kNoPlace: none known). With `places`, a row found tells
    //! whether `caller` is the first to stage it.
    Found find_or_add_placed(Hint& hint, uint64_t hash, TableId table, size_t key_len, std::span<Value> row,
                             uint64_t fresh, absl::FunctionRef<void(std::span<Value>)> complete, const Places* places,
                             const Places::Caller* caller) {
        grow(hint);
        const uint32_t h = static_cast<uint32_t>(hash);
        Slot& s = slots[find(h, table, key_len, row, fresh)];
        if (!s.free()) {
            copy_row_values(values.data() + s.start, row.size(), row.data());
            if (places == nullptr) return kFirstCopy;
            Value& stager = values[s.start + s.width];
            if (stager.rep != kNoPlace && (stager.rep == caller->id || places->before(stager.rep, *caller)))
                return kLaterCopy;
            if (caller->id != kNoPlace) stager = Value(caller->id);
            return kFirstCopy;
        }
        if (values.size() + row.size() + 1 >= UINT32_MAX) throw InternalError("too many default rows in one run");
        complete(row);
        const Slot kept{h, table.rep + 1, static_cast<uint32_t>(values.size()), static_cast<uint16_t>(key_len),
                        static_cast<uint16_t>(row.size())};
        values.append(row.data(), row.size());
        values.push_back(Value(caller == nullptr ? kNoPlace : caller->id));
        slots.fill(s, kept, rows++);
        return kKept;
    }

    //! The rows `order[begin, end)` of `b` on this shard of a parallel run,
    //! whose lock the caller holds, in that order: find_or_add_placed for each
    //! in one loop. The slots of the row kSlotAhead places on in `order` are
    //! fetched through `hints` (that row's shard may be another one, not held;
    //! `shard_shift` gives its index), and for the row kRowAhead places on in
    //! this shard, the kept row its home slot names, which a row found compares
    //! with.
    void look_up_run(const Batch& b, Hint& hint, const Hint* hints, unsigned shard_shift, const uint32_t* order,
                     size_t begin, size_t end) {
        constexpr size_t kSlotAhead = 16, kRowAhead = 6;
        const size_t width = b.width, key_len = b.key_len;
        const uint32_t table_plus_one = b.table.rep + 1;
        const Places::Caller* caller = b.caller;
        const Value stager_id(caller == nullptr ? kNoPlace : caller->id);
        // The run keeps at most each of these rows and its place id: their
        // room is made once here rather than by a growth after growth of every
        // shard's rows on the run's first large batch, whose allocations, 256
        // shards over, would queue the threads on the allocator's lock.
        const size_t most = values.size() + (end - begin) * (width + 1);
        if (most > values.capacity()) values.reserve(std::max(most, 2 * values.capacity()));
        for (size_t p = begin; p < end; ++p) {
            if (p + kSlotAhead < b.n) {
                const uint64_t ahead = b.hashes[order[p + kSlotAhead]];
                const Hint& h = hints[shard_shift == 64 ? 0 : ahead >> shard_shift];
                const Slot* at = h.slots.load(std::memory_order_relaxed);
                if (at != nullptr) __builtin_prefetch(at + (ahead & h.mask.load(std::memory_order_relaxed)));
            }
            if (p + kRowAhead < end && !slots.empty()) {
                const uint64_t ahead = b.hashes[order[p + kRowAhead]];
                const Slot& home = slots[ahead & (slots.size() - 1)];
                if (!home.free() && home.hash == static_cast<uint32_t>(ahead))
                    __builtin_prefetch(values.data() + home.start);
            }
            const uint32_t i = order[p];
            Value* row = b.rows + size_t(i) * width;
            grow(hint);
            const uint32_t h = static_cast<uint32_t>(b.hashes[i]);
            Slot& s = slots[find(h, b.table, key_len, std::span<const Value>(row, width), b.fresh)];
            if (!s.free()) {
                Value* kept = values.data() + s.start;
                for (size_t j = 0; j < width; ++j) row[j] = kept[j];
                Found found = kFirstCopy;
                if (b.places != nullptr) {
                    Value& stager = kept[width];
                    if (stager.rep != kNoPlace && (stager.rep == caller->id || b.places->before(stager.rep, *caller))) {
                        found = kLaterCopy;
                    } else if (caller->id != kNoPlace) {
                        stager = Value(caller->id);
                    }
                }
                b.out[i] = b.found_codes ? uint8_t(found) : uint8_t(0);
                continue;
            }
            if (values.size() + width + 1 >= UINT32_MAX) throw InternalError("too many default rows in one run");
            b.complete(std::span<Value>(row, width));
            const Slot added{h, table_plus_one, static_cast<uint32_t>(values.size()), static_cast<uint16_t>(key_len),
                             static_cast<uint16_t>(width)};
            values.append(row, width);
            values.push_back(stager_id);
            slots.fill(s, added, rows++);
            b.out[i] = b.found_codes ? uint8_t(kKept) : uint8_t(1);
        }
    }
};

//! The kept ranges of unused numbers. Batches come here when their numbers
//! run out and when they end with numbers left, not once per row: a plain lock
//! does, and `count` lets a run without kept ranges pass by without it.
struct SharedDefaultRows::Spares {
    struct Range {
        CounterId counter;
        uint64_t begin;
        uint64_t end;
    };
    std::mutex lock;
    //! Room for `places` more ranges is always there (under `lock`).
    std::vector<Range> ranges;
    //! The places made for ranges the batches of the run may still keep.
    size_t places = 0;
    std::atomic<size_t> count{0};

    //! The places of the batches still under way stay.
    void clear() {
        std::lock_guard<std::mutex> held(lock);
        ranges.clear();
        count.store(0, std::memory_order_relaxed);
    }
};

SharedDefaultRows::SharedDefaultRows(bool concurrent) : m_spares(std::make_unique<Spares>()) {
    make_shards(concurrent);
}

void SharedDefaultRows::make_spare_place() {
    std::lock_guard<std::mutex> held(m_spares->lock);
    std::vector<Spares::Range>& ranges = m_spares->ranges;
    const size_t need = ranges.size() + m_spares->places + 1;
    if (need > ranges.capacity()) ranges.reserve(std::max({need, 2 * ranges.capacity(), size_t(8)}));
    ++m_spares->places;
}

void SharedDefaultRows::drop_spare_place() noexcept {
    std::lock_guard<std::mutex> held(m_spares->lock);
    --m_spares->places;
}

void SharedDefaultRows::keep_spare(CounterId counter, uint64_t begin, uint64_t end) noexcept {
    std::lock_guard<std::mutex> held(m_spares->lock);
    --m_spares->places;
    if (begin >= end) return;
    std::vector<Spares::Range>& ranges = m_spares->ranges;
    // A range that meets one kept already joins it, so that the ranges of
    // batches that take part of a range and hand the rest back stay few.
    for (Spares::Range& r : ranges) {
        if (r.counter != counter) continue;
        if (r.begin == end) {
            r.begin = begin;
            return;
        }
        if (r.end == begin) {
            r.end = end;
            return;
        }
    }
    // In the room of the place: allocates nothing.
    ranges.push_back({counter, begin, end});
    m_spares->count.store(ranges.size(), std::memory_order_relaxed);
}

bool SharedDefaultRows::take_spare(CounterId counter, uint64_t& begin, uint64_t& end, bool placed) {
    if (m_spares->count.load(std::memory_order_relaxed) == 0) return false;
    std::lock_guard<std::mutex> held(m_spares->lock);
    std::vector<Spares::Range>& ranges = m_spares->ranges;
    for (size_t i = ranges.size(); i-- > 0;) {
        if (ranges[i].counter != counter) continue;
        begin = ranges[i].begin;
        end = ranges[i].end;
        ranges[i] = ranges.back();
        ranges.pop_back();
        // The room the range leaves is the caller's place.
        if (!placed) ++m_spares->places;
        m_spares->count.store(ranges.size(), std::memory_order_relaxed);
        return true;
    }
    return false;
}

void SharedDefaultRows::give_back_spares(Counters& counters) {
    std::lock_guard<std::mutex> held(m_spares->lock);
    std::vector<Spares::Range>& ranges = m_spares->ranges;
    // Highest first: a range handed back may leave the one below it on top.
    std::sort(ranges.begin(), ranges.end(), [](const Spares::Range& a, const Spares::Range& b) {
        return a.counter != b.counter ? a.counter.index() < b.counter.index() : a.end > b.end;
    });
    for (const Spares::Range& r : ranges) counters.give_back(r.counter, r.end, r.begin);
    ranges.clear();
    m_spares->count.store(0, std::memory_order_relaxed);
}

void SharedDefaultRows::make_shards(bool concurrent) {
    // Enough shards that eight threads seldom wait on one another: a thread
    // holds a shard's lock while it waits on the memory of a slot.
    // A serial run keeps its rows in the first shard. Every shard is made
    // once: runs of a rule set that go from serial to parallel and back from
    // one round to the next keep their shards, and the room of their rows.
    static_assert(sizeof(Shard) == 64, "a shard fills one cache line");
    constexpr unsigned kShardBits = 8;
    m_concurrent = concurrent;
    m_shard_bits = concurrent ? kShardBits : 0;
    if (!m_shards) {
        m_shards = std::make_unique<Shard[]>(size_t(1) << kShardBits);
        m_hints = std::make_unique<Hint[]>(size_t(1) << kShardBits);
    }
    if (concurrent && !m_places) m_places = std::make_unique<Places>();
}

uint32_t SharedDefaultRows::place_id(std::span<const uint32_t> place) {
    return m_concurrent ? m_places->add(place) : kNoPlace;
}

void SharedDefaultRows::reset(bool concurrent) {
    m_in_row_order = false;
    m_spares->clear();
    if (m_places) m_places->next.store(0, std::memory_order_relaxed);
    // The shards the last run used are forgotten before the next run picks its form.
    forget_shards(size_t(1) << m_shard_bits);
    if (concurrent != m_concurrent) make_shards(concurrent);
}

void SharedDefaultRows::forget_shards(size_t n) {
    // Room is kept for the next large run: the runs of a schedule go from
    // large to small and back, and fresh slots cost page faults each time.
    // Only an array past the shard's part of kKeptSlots is cut to what this
    // run needed.
    const size_t kept = std::max(kFirstSlots, kKeptSlots >> m_shard_bits);
    auto forget = [this, kept](size_t i, Shard& s) {
        if (s.rows == 0) return;
        const size_t needed = std::max(kFirstSlots, std::bit_ceil(2 * s.rows));
        if (s.slots.size() > kept && s.slots.size() > 2 * needed) {
            s.slots = SlotArray(needed);
            s.publish_hint(m_hints[i]);
        } else {
            s.slots.clear(s.rows);
        }
        s.rows = 0;
        s.values.clear();
    };
    // The slots of a large parallel run fill many MiB: their shards are
    // cleared on the pool rather than by the thread that starts the next run.
    if (m_concurrent && should_run_parallel(size(), kFirstSlots * n)) {
        par_for_each(std::span<Shard>(m_shards.get(), n), forget);
        return;
    }
    for (size_t i = 0; i < n; ++i) forget(i, m_shards[i]);
}

SharedDefaultRows::~SharedDefaultRows() = default;

bool SharedDefaultRows::find_or_add_hashed(uint64_t hash, TableId table, size_t key_len, std::span<Value> row,
                                           uint64_t fresh, absl::FunctionRef<void(std::span<Value>)> complete) {
    TOVELIN_ASSERT(key_len <= row.size() && key_len <= kMaxKey && row.size() - key_len <= kMaxTail,
                   "a shared default row of no shape");
    const size_t index = shard_index(hash);
    Shard& shard = m_shards[index];
    if (!m_concurrent) return shard.find_or_add(m_hints[index], hash, table, key_len, row, fresh, complete);
    std::lock_guard<ShardLock> held(shard.lock);
    return shard.find_or_add_placed(m_hints[index], hash, table, key_len, row, fresh, complete, nullptr, nullptr) ==
           kKept;
}

bool SharedDefaultRows::holds(uint64_t hash, TableId table, size_t key_len, std::span<const Value> row,
                              uint64_t fresh) const {
    const Shard& shard = m_shards[shard_index(hash)];
    if (shard.rows == 0) return false;
    return !shard.slots[shard.find(static_cast<uint32_t>(hash), table, key_len, row, fresh)].free();
}

void SharedDefaultRows::find_or_add_batch(TableId table, size_t key_len, size_t width, std::span<Value> rows,
                                          std::span<const uint64_t> hashes, uint64_t fresh,
                                          absl::FunctionRef<void(std::span<Value>)> complete,
                                          std::span<uint8_t> added) {
    const size_t n = hashes.size();
    TOVELIN_ASSERT(key_len <= width && key_len <= kMaxKey && width - key_len <= kMaxTail,
                   "a shared default row of no shape");
    TOVELIN_ASSERT(rows.size() == n * width && added.size() == n && n <= UINT32_MAX,
                   "a batch of shared default rows of no shape");
    auto row_at = [&](size_t i) { return rows.subspan(i * width, width); };
    std::fill(added.begin(), added.end(), uint8_t(0));
    if (!m_concurrent) {
        // One shard and no lock. The home slot of the row some rows ahead is
        // asked for before the row at hand is looked up, so that the lookups
        // do not wait on memory one after the other.
        constexpr size_t kSlotAhead = 16;
        Shard& shard = m_shards[0];
        for (size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n && !shard.slots.empty())
                __builtin_prefetch(&shard.slots[hashes[i + kSlotAhead] & (shard.slots.size() - 1)]);
            added[i] = shard.find_or_add(m_hints[0], hashes[i], table, key_len, row_at(i), fresh, complete);
        }
        return;
    }
    const Batch batch{table, key_len, width, n, rows.data(), hashes.data(), fresh, complete, added.data(), false,
                      nullptr, nullptr};
    if (m_in_row_order) return look_up_in_order(batch);
    look_up_by_shard(batch);
}

void SharedDefaultRows::find_or_add_numbered(TableId table, size_t key_len, std::span<const NumberedColumn> columns,
                                             uint64_t fresh, std::span<const uint32_t> at, const uint64_t* key_hashes,
                                             Counters& counters, CounterId counter, Value* kept, size_t& n_kept,
                                             Value* result, size_t result_col) {
    const size_t width = columns.size();
    const size_t n = at.size();
    TOVELIN_ASSERT(!m_concurrent, "numbered default rows of a parallel run");
    TOVELIN_ASSERT(key_len <= width && key_len <= kMaxKey && width - key_len <= kMaxTail && result_col < width,
                   "a shared default row of no shape");
    n_kept = 0;
    if (n == 0) return;
    // The columns built from the match, and the fresh ones after them.
    absl::InlinedVector<NumberedPlain, 6> plain;
    absl::InlinedVector<std::pair<uint32_t, uint32_t>, 2> numbered;
    for (size_t c = 0; c < width; ++c) {
        if (c >= key_len && ((fresh >> (c - key_len)) & 1) != 0) {
            TOVELIN_ASSERT(columns[c].copy == NumberedColumn::kNumber || columns[c].copy < c,
                           "a default row copies a column it has not built yet");
            numbered.emplace_back(static_cast<uint32_t>(c), columns[c].copy);
        } else if (columns[c].column != nullptr) {
            plain.push_back({columns[c].column, 1, static_cast<uint32_t>(c)});
        } else {
            plain.push_back({&columns[c].value, 0, static_cast<uint32_t>(c)});
        }
    }
    const NumberedRun run{table, key_len, width, fresh, plain.data(), plain.data() + plain.size(), numbered.data(),
                          numbered.data() + numbered.size(), at.data(), n, key_hashes, &counters, counter, kept,
                          result, result_col};
    // The widths of the common rows get loops of their own, whose copies and
    // comparisons the compiler unrolls.
    Shard& shard = m_shards[0];
    switch (width) {
        case 3: return shard.add_numbered<3>(run, m_hints[0], n_kept);
        case 4: return shard.add_numbered<4>(run, m_hints[0], n_kept);
        case 5: return shard.add_numbered<5>(run, m_hints[0], n_kept);
        case 6: return shard.add_numbered<6>(run, m_hints[0], n_kept);
        default: return shard.add_numbered<0>(run, m_hints[0], n_kept);
    }
}

void SharedDefaultRows::find_or_add_placed(TableId table, size_t key_len, size_t width, std::span<Value> rows,
                                           std::span<const uint64_t> hashes, uint64_t fresh,
                                           absl::FunctionRef<void(std::span<Value>)> complete,
                                           std::span<uint8_t> found, std::span<const uint32_t> place,
                                           uint32_t place_id) {
    const size_t n = hashes.size();
    TOVELIN_ASSERT(key_len <= width && key_len <= kMaxKey && width - key_len <= kMaxTail,
                   "a shared default row of no shape");
    TOVELIN_ASSERT(rows.size() == n * width && found.size() == n && n <= UINT32_MAX,
                   "a batch of shared default rows of no shape");
    std::fill(found.begin(), found.end(), uint8_t(kNotLookedUp));
    if (!m_concurrent) {
        // No places are kept: every copy found may be the first.
        Shard& shard = m_shards[0];
        for (size_t i = 0; i < n; ++i)
            found[i] = shard.find_or_add(m_hints[0], hashes[i], table, key_len, rows.subspan(i * width, width), fresh,
                                         complete)
                           ? kKept
                           : kFirstCopy;
        return;
    }
    const Places::Caller caller{place, Places::head_of(place), place_id};
    const Batch batch{table, key_len, width, n, rows.data(), hashes.data(), fresh, complete, found.data(), true,
                      m_places.get(), &caller};
    if (m_in_row_order) return look_up_in_order(batch);
    look_up_by_shard(batch);
}

namespace {

//! Room for the order of a batch's rows, kept by the thread between batches
//! and not cleared: every entry is written before it is read. A lookup that
//! starts while the thread's room is taken (from a `complete`) gets room of its
//! own, and the room given back last is kept.
class OrderRoom {
public:
    explicit OrderRoom(size_t n) : m_room(std::move(kept())) {
        if (m_room.size < n) {
            m_room.size = std::bit_ceil(std::max<size_t>(n, 1024));
            m_room.at = std::make_unique_for_overwrite<uint32_t[]>(m_room.size);
        }
    }
    ~OrderRoom() { kept() = std::move(m_room); }
    OrderRoom(const OrderRoom&) = delete;
    OrderRoom& operator=(const OrderRoom&) = delete;
    uint32_t* at() { return m_room.at.get(); }

private:
    struct Room {
        std::unique_ptr<uint32_t[]> at;
        size_t size = 0;
        Room() = default;
        Room(Room&& o) noexcept : at(std::move(o.at)), size(std::exchange(o.size, 0)) {}
        Room& operator=(Room&& o) noexcept {
            at = std::move(o.at);
            size = std::exchange(o.size, 0);
            return *this;
        }
    };
    static Room& kept() { return thread_scratch<Room>(); }
    Room m_room;
};

}  // namespace

void SharedDefaultRows::look_up_by_shard(const Batch& batch) {
    const size_t n = batch.n;
    // Every lookup of a parallel run takes its shard's lock, whose line the
    // last thread to take it holds: one move of that line (and of the line the
    // shard's rows end in) per shard and batch instead of one per row. The rows
    // are sorted by shard, stably, so that rows of one key keep their order;
    // threads start at the shard of their batch's first row rather than all at
    // the first one.
    const size_t n_shards = size_t(1) << m_shard_bits;
    const unsigned shift = 64 - m_shard_bits;
    const size_t first = n == 0 ? 0 : shard_index(batch.hashes[0]);
    uint32_t starts[size_t(1) << 8] = {};
    TOVELIN_ASSERT(n_shards <= std::size(starts), "more shards than a batch sorts into");
    for (size_t i = 0; i < n; ++i) ++starts[shard_index(batch.hashes[i])];
    uint32_t total = 0;
    for (size_t s = 0; s < n_shards; ++s) starts[s] = total += starts[s];
    OrderRoom room(n);
    uint32_t* order = room.at();
    for (size_t i = n; i-- > 0;) order[--starts[shard_index(batch.hashes[i])]] = static_cast<uint32_t>(i);
    auto end_of = [&](size_t s) { return s + 1 < n_shards ? starts[s + 1] : total; };
    auto work = [&](size_t s) {
        Shard& shard = m_shards[s];
        std::lock_guard<ShardLock> held(shard.lock, std::adopt_lock);
        shard.look_up_run(batch, m_hints[s], m_hints.get(), shift, order, starts[s], end_of(s));
    };
    // A shard another thread holds waits for a second pass.
    uint16_t waiting[std::size(starts)];
    size_t n_waiting = 0;
    for (size_t k = 0; k < n_shards; ++k) {
        const size_t s = (first + k) & (n_shards - 1);
        if (starts[s] == end_of(s)) continue;
        if (!m_shards[s].lock.try_lock()) {
            waiting[n_waiting++] = static_cast<uint16_t>(s);
            continue;
        }
        work(s);
    }
    for (size_t w = 0; w < n_waiting; ++w) {
        m_shards[waiting[w]].lock.lock();
        work(waiting[w]);
    }
}

void SharedDefaultRows::look_up_in_order(const Batch& batch) {
    const unsigned shift = 64 - m_shard_bits;
    OrderRoom room(batch.n);
    uint32_t* order = room.at();
    for (size_t i = 0; i < batch.n; ++i) order[i] = static_cast<uint32_t>(i);
    for (size_t i = 0; i < batch.n; ++i) {
        const size_t s = shard_index(batch.hashes[i]);
        std::lock_guard<ShardLock> held(m_shards[s].lock);
        m_shards[s].look_up_run(batch, m_hints[s], m_hints.get(), shift, order, i, i + 1);
    }
}

size_t SharedDefaultRows::size() const {
    size_t n = 0;
    for (size_t i = 0; i < (size_t(1) << m_shard_bits); ++i) n += m_shards[i].rows;
    return n;
}

}  // namespace tovelin::zarnic
