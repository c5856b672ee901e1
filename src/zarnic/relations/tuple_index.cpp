// zarnic/relations/tuple_index.cpp - tuple index storage, cache and refresh.
#include "zarnic/relations/tuple_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <optional>
#include <utility>

#include "common/internal_error.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/radix_sort.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {

// The keys are reached once per lookup, not per entry compared; a key of one
// column (nearly every probe of a join) is compared as one value.
uint32_t TupleIndex::find_key(uint64_t hash, std::span<const Value> key) const {
    const Value* const keys = keys_data();
    const size_t width = m_width;
    const RowHashTable::Entry* e = nullptr;
    if (width == 1 && key.size() == 1) {
        const Value k0 = key[0];
        e = table().find(hash, [&](uint32_t k) { return keys[k] == k0; });
    } else {
        e = table().find(hash, [&](uint32_t k) { return std::equal(key.begin(), key.end(), keys + size_t(k) * width); });
    }
    return e ? e->row : RowHashTable::kEmpty;
}

namespace {

//! The array may hold this many slots per key (plus a fixed allowance) before
//! the keys move to the hash table.
constexpr size_t kDirectSlotsPerKey = 16;
constexpr size_t kDirectAllowance = 1024;
//! A one-column index built from scratch over this many rows or more is loaded
//! at once (TupleIndex::load_column) instead of row by row.
constexpr size_t kColumnLoadRows = 4096;

}  // namespace

bool TupleIndex::direct_room(Value v) {
    size_t need = size_t(v.rep) + 1;
    if (need <= kDirectSlotsPerKey * (key_buffers().size() + 1) + kDirectAllowance) {
        direct().resize(std::max(need, std::min(2 * direct().size(), kDirectSlotsPerKey * (key_buffers().size() + 1) + kDirectAllowance)),
                        RowHashTable::kEmpty);
        return true;
    }
    set_by_value(false);
    direct() = std::vector<uint32_t>();
    table().reserve(key_buffers().size() + 1);
    const Value* const keys = keys_data();
    for (size_t k = 0; k < key_buffers().size(); ++k)
        table().insert(hash_values(std::span<const Value>(keys + k, 1)), static_cast<uint32_t>(k));
    return false;
}

template <typename NewRun>
bool TupleIndex::find_or_add(std::span<const Value> key, uint32_t& k, NewRun&& new_run) {
    TOVELIN_ASSERT(key.size() == m_width, "tuple index key of the wrong width");
    // Nearly every key of a one-column index already has its slot in the array.
    const bool found_by_value = by_value() && (key[0].rep < direct().size() || direct_room(key[0]));
    const uint64_t h = found_by_value ? 0 : hash_values(key);
    k = found_by_value ? direct()[key[0].rep] : find_key(h, key);
    if (k != RowHashTable::kEmpty) return false;
    k = static_cast<uint32_t>(key_buffers().size());
    push_key(key);
    key_buffers().push_back(new_run());
    if (found_by_value) {
        direct()[key[0].rep] = k;
    } else {
        table().insert(h, k);
    }
    return true;
}

void TupleIndex::insert(std::span<const Value> key, RowId row) {
    uint32_t k = 0;
    BufferArena& runs = arena();
    if (find_or_add(key, k, [&] { return runs.start_buffer(row); })) return;
    OffsetBuffer& r = key_buffers()[k];
    if (runs.last(r) == row) return;  // a row holding the key in two columns
    runs.append(r, row);
}

namespace {

//! Capacity for `more` elements beyond the size, growing by half at least.
template <typename V>
void reserve_ahead(V& v, size_t more) {
    const size_t need = v.size() + more;
    if (need > v.capacity()) v.reserve(std::max(need, v.capacity() + v.capacity() / 2));
}

}  // namespace

void TupleIndex::reserve_more(size_t rows) {
    reserve_keys(rows);
    reserve_ahead(key_buffers(), rows);
    const size_t need = arena().slot_count() + rows;
    if (need > arena().capacity()) arena().reserve(std::max(need, arena().capacity() + arena().capacity() / 2));
}

void TupleIndex::insert_rows(std::span<const Value> key, std::span<const RowId> rows) {
    if (rows.empty()) return;
    uint32_t k = 0;
    if (find_or_add(key, k, [&] { return arena().new_buffer(rows); })) return;
    arena().extend(key_buffers()[k], rows);
}

size_t TupleIndex::room_for_rows(std::span<const Value> key, size_t n) {
    TOVELIN_ASSERT(n != 0, "room for no rows");
    uint32_t k = 0;
    if (find_or_add(key, k, [&] { return arena().new_room(n); })) return key_buffers().back().start.index();
    return arena().extend_room(key_buffers()[k], n);
}

size_t TupleIndex::room_slots(std::span<const Value> key, size_t n) const {
    const uint32_t k = by_value() ? find_direct(key[0]) : find_key(hash_values(key), key);
    return k == RowHashTable::kEmpty ? BufferArena::room_slots(n) : BufferArena::room_slots(key_buffers()[k], n);
}

void TupleIndex::load_column(std::span<const Value> values, std::span<const RowId> rows) {
    TOVELIN_ASSERT(m_width == 1, "a column load fills a one-column index");
    load_rows(values, rows);
}

void TupleIndex::load_column_in_place(const Value* first_value, size_t stride, size_t count, uint32_t first_row) {
    TOVELIN_ASSERT(m_width == 1, "a column load fills a one-column index");
    load_rows_at(
        count, [=](size_t i) { return first_value + i * stride; },
        [=](size_t i) { return RowId(first_row + static_cast<uint32_t>(i)); });
}

void TupleIndex::load_rows(std::span<const Value> keys, std::span<const RowId> rows) {
    TOVELIN_ASSERT(keys.size() == rows.size() * m_width, "a row load with a key per row");
    const Value* const key_data = keys.data();
    const RowId* const row_data = rows.data();
    const size_t width = m_width;
    load_rows_at(
        rows.size(), [=](size_t i) { return key_data + i * width; }, [=](size_t i) { return row_data[i]; });
}

template <typename KeyAt, typename RowAt>
void TupleIndex::load_rows_at(size_t n, KeyAt key_at, RowAt row_at) {
    clear();
    if (n == 0) return;
    reserve_keys(n);
    uint32_t top = 0;
    if (m_width == 1)
        for (size_t i = 0; i < n; ++i) top = std::max(top, key_at(i)->rep);
    set_by_value(m_width == 1 && size_t(top) < kDirectSlotsPerKey * n + kDirectAllowance);
    if (by_value()) {
        // The array first counts each value's rows (less one, so that a value
        // without rows keeps kEmpty) while the keys are listed in the order
        // of their first rows; each key's room is then laid out from its
        // count, its entry becoming the key's number, and a second walk puts
        // the rows into their keys' room. No key number per row and no key
        // or run per row is written.
        direct().assign(size_t(top) + 1, RowHashTable::kEmpty);
        uint32_t* const by_value_at = direct().data();
        // The keys found appended within the room reserved for a key per
        // row: what the keys do not take is never written.
        std::vector<Value>& found_keys = value_shard().map.keys;
        for (size_t i = 0; i < n; ++i) {
            const Value key = *key_at(i);
            uint32_t& count = by_value_at[key.rep];
            if (count == RowHashTable::kEmpty) found_keys.push_back(key);
            ++count;
        }
        const size_t found = found_keys.size();
        key_buffers().resize(found);
        OffsetBuffer* const run_at = key_buffers().data();
        const Value* const found_at = found_keys.data();
        size_t slots = 0;
        for (size_t k = 0; k < found; ++k) {
            uint32_t& entry = by_value_at[found_at[k].rep];
            // As BufferArena::lay_out sizes a run of entry + 1 rows.
            const unsigned c = size_class_for(size_t(entry) + 1);
            run_at[k] = OffsetBuffer{BufferIndex::from_index(slots), 0, static_cast<uint8_t>(c)};
            slots += size_t(1) << c;
            entry = static_cast<uint32_t>(k);
        }
        BufferArena& runs = arena();
        runs.lay_out_slots(slots);
        for (size_t i = 0; i < n; ++i) runs.put(run_at[by_value_at[key_at(i)->rep]], row_at(i));
        // The array stays when one-by-one insertion could have kept it.
        if (size_t(top) >= kDirectSlotsPerKey * found + kDirectAllowance) {
            set_by_value(false);
            direct() = std::vector<uint32_t>();
            table().reserve(found);
            for (size_t k = 0; k < found; ++k)
                table().insert(hash_values(std::span<const Value>(found_at + k, 1)), static_cast<uint32_t>(k));
        }
        return;
    }
    // The key number of each row, keys numbered in first-seen order; each
    // run's len counts its key's rows until the rows are laid out.
    std::vector<uint32_t> key_of = take_index_vec();
    key_of.resize(n);
    // The shard's runs and key table are reached once, not at every row.
    std::vector<OffsetBuffer>& key_runs = key_buffers();
    RowHashTable& key_table = table();
    key_runs.reserve(n);
    key_table.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const std::span<const Value> key(key_at(i), m_width);
        const uint64_t h = hash_values(key);
        bool found = false;
        RowHashTable::Entry* e = key_table.find_or_slot(
            h,
            [&](uint32_t k) {
                return std::equal(key.begin(), key.end(), keys_data() + size_t(k) * m_width);
            },
            found);
        uint32_t k = found ? e->row : RowHashTable::kEmpty;
        if (!found) {
            // Room for a key per row was reserved: adding one only appends.
            k = static_cast<uint32_t>(key_runs.size());
            push_key(key);
            key_runs.emplace_back();
            key_table.fill(e, h, k);
        }
        ++key_runs[k].len;
        key_of[i] = k;
    }
    BufferArena& runs = arena();
    runs.lay_out(key_runs);
    OffsetBuffer* const run_at = key_runs.data();
    for (size_t i = 0; i < n; ++i) runs.put(run_at[key_of[i]], row_at(i));
    release_index_vec(std::move(key_of));
}

void TupleIndex::load_value_groups(std::span<const std::pair<Value, uint32_t>> groups, std::span<const RowId> rows) {
    TOVELIN_ASSERT(m_width == 1, "value groups load a one-column index");
    TOVELIN_ASSERT(!groups.empty() && groups.back().second == rows.size(), "value groups closed by their row count");
    clear();
    const size_t found = groups.size() - 1;
    if (found == 0) return;
    const std::pair<Value, uint32_t>* const group_at = groups.data();
    const RowId* const row_at = rows.data();
    // The groups in the order of their first rows, which is the order in which
    // a walk of the rows in ascending order meets their values: (first row,
    // group) sorted by the row.
    struct Scratch {
        std::vector<uint64_t> firsts, sorted;
    };
    Scratch& scratch = thread_scratch<Scratch>();
    std::vector<uint64_t>& firsts = scratch.firsts;
    if (firsts.size() < found) {
        firsts.clear();
        firsts.resize(std::bit_ceil(found));
    }
    uint64_t* const first_at = firsts.data();
    for (size_t g = 0; g < found; ++g) first_at[g] = uint64_t(row_at[group_at[g].second].rep) << 32 | g;
    const uint64_t* const order_at =
        radix_sort_by_key(std::span<uint64_t>(first_at, found), scratch.sorted,
                          [](uint64_t f) { return static_cast<uint32_t>(f >> 32); })
            .data();
    // Each key's room laid out from its row count, then its rows put there.
    std::vector<Value>& keys = value_shard().map.keys;
    keys.resize(found);
    Value* const key_at = keys.data();
    key_buffers().resize(found);
    OffsetBuffer* const run_at = key_buffers().data();
    size_t slots = 0;
    for (size_t k = 0; k < found; ++k) {
        const uint32_t g = static_cast<uint32_t>(order_at[k]);
        const unsigned c = size_class_for(group_at[g + 1].second - group_at[g].second);
        run_at[k] = OffsetBuffer{BufferIndex::from_index(slots), 0, static_cast<uint8_t>(c)};
        key_at[k] = group_at[g].first;
        slots += size_t(1) << c;
    }
    BufferArena& runs = arena();
    runs.lay_out_slots(slots);
    for (size_t k = 0; k < found; ++k) {
        const uint32_t g = static_cast<uint32_t>(order_at[k]);
        for (uint32_t i = group_at[g].second; i < group_at[g + 1].second; ++i) runs.put(run_at[k], row_at[i]);
    }
    // Keys are found by value where one-by-one insertion would have kept them
    // in the array: the largest value is the last group's.
    const size_t top = group_at[found - 1].first.rep;
    set_by_value(top < kDirectSlotsPerKey * found + kDirectAllowance);
    if (by_value()) {
        direct().assign(top + 1, RowHashTable::kEmpty);
        uint32_t* const by_value_at = direct().data();
        for (size_t k = 0; k < found; ++k) by_value_at[key_at[k].rep] = static_cast<uint32_t>(k);
        return;
    }
    table().reserve(found);
    for (size_t k = 0; k < found; ++k)
        table().insert(hash_values(std::span<const Value>(key_at + k, 1)), static_cast<uint32_t>(k));
}

namespace {

//! One run of TupleIndex::load_value_runs: its rows grouped by value, and
//! where its keys and rows go in the index.
struct ValueGroups {
    uint32_t lo = 0, top = 0;       //!< the smallest and the largest value of the run
    std::vector<uint32_t> local;    //!< value - lo -> the run's number of the value's key, kEmpty where none
    std::vector<Value> keys;        //!< the run's keys in the order of their first rows
    //! Per key the run's rows under it; then, for a key met first here, its
    //! rows in all runs with kMetFirst set, else the rows of the runs before
    //! under it; then the slot of its next row.
    std::vector<uint32_t> count;
    uint32_t first_key = 0;         //!< the index's number of the first key met first here
    size_t first_slot = 0;          //!< where the room of that key starts
};

//! Marks the count of a key that its run meets first (rows in all runs below it).
constexpr uint32_t kMetFirst = uint32_t(1) << 31;

//! The rows of a value run.
size_t run_rows(const TupleIndex::ValueRun& run) { return run.stride != 0 ? run.count : run.rows.size(); }

//! Calls f(value) for each row of the run, in row order.
template <typename F>
void for_each_run_value(const TupleIndex::ValueRun& run, F&& f) {
    if (run.stride == 0) {
        for (Value v : run.values) f(v);
        return;
    }
    const Value* at = run.first_value;
    const size_t stride = run.stride;
    for (size_t i = 0, n = run.count; i < n; ++i, at += stride) f(*at);
}

//! Calls f(value, row) for each row of the run, in row order.
template <typename F>
void for_each_run_row(const TupleIndex::ValueRun& run, F&& f) {
    if (run.stride == 0) {
        const Value* const values = run.values.data();
        const RowId* const rows = run.rows.data();
        for (size_t i = 0, n = run.rows.size(); i < n; ++i) f(values[i], rows[i]);
        return;
    }
    const Value* at = run.first_value;
    const size_t stride = run.stride;
    const uint32_t first = run.first_row;
    for (uint32_t i = 0, n = static_cast<uint32_t>(run.count); i < n; ++i, at += stride) f(*at, RowId(first + i));
}

}  // namespace

bool TupleIndex::load_value_runs(std::span<const ValueRun> runs) {
    TOVELIN_ASSERT(m_width == 1, "value runs load a one-column index");
    clear();
    const size_t n = runs.size();
    size_t rows = 0;
    for (const ValueRun& run : runs) {
        TOVELIN_ASSERT(run.stride != 0 || run.values.size() == run.rows.size(), "a value run with a value per row");
        rows += run_rows(run);
    }
    if (rows == 0) return true;
    // A key's rows in all runs are counted below kMetFirst.
    if (rows >= kMetFirst) return false;
    std::vector<ValueGroups> groups(n);
    // A run whose values span more than its rows allow (as load_rows would
    // allow them to a one-column index of its rows) stops the load.
    std::atomic<bool> too_wide{false};
    try {
        // Each run's keys in first-row order and its rows under each; the
        // rows themselves are read again when they are put in their rooms.
        par_for_each(std::span(groups), [&](size_t r, ValueGroups& g) {
            const ValueRun& run = runs[r];
            const size_t n_rows = run_rows(run);
            if (n_rows == 0) return;
            uint32_t lo = UINT32_MAX, hi = 0;
            for_each_run_value(run, [&](Value v) {
                lo = std::min(lo, v.rep);
                hi = std::max(hi, v.rep);
            });
            // (A run whose values alone span more than half of all rows stops
            // the load below as well.)
            if (size_t(hi) - lo >= kDirectSlotsPerKey * n_rows + kDirectAllowance || size_t(hi) - lo > rows / 2) {
                too_wide.store(true, std::memory_order_relaxed);
                return;
            }
            g.lo = lo;
            g.top = hi;
            g.local.assign(size_t(hi) - lo + 1, RowHashTable::kEmpty);
            // At most a key per value of the run's range and per row.
            const size_t most = std::min(n_rows, size_t(hi) - lo + 1);
            g.keys.reserve(most);
            g.count.reserve(most);
            uint32_t* const local_at = g.local.data();
            // The room reserved above: the counts stay where they are.
            uint32_t* const count_at = g.count.data();
            for_each_run_value(run, [&, local_at, count_at, lo](Value v) {
                uint32_t& k = local_at[v.rep - lo];
                if (k == RowHashTable::kEmpty) {
                    k = static_cast<uint32_t>(g.keys.size());
                    g.keys.push_back(v);
                    g.count.push_back(0);
                }
                ++count_at[k];
            });
        });
        if (too_wide.load(std::memory_order_relaxed)) return false;
        size_t lowest = SIZE_MAX, values = 0;  // the smallest value, one above the largest
        for (const ValueGroups& g : groups) {
            if (g.keys.empty()) continue;
            lowest = std::min(lowest, size_t(g.lo));
            values = std::max(values, size_t(g.top) + 1);
        }
        // As load_rows decides before it counts the keys (the array would be too sparse for the rows).
        if (values - 1 >= kDirectSlotsPerKey * rows + kDirectAllowance) return false;
        // About a value per two rows or more: the walk over every value and run below
        // would cost more than the rows (a load by shards of keys takes those).
        if (values - lowest > rows / 2 + 1) return false;
        // Per slice of the values, and per run, the keys the run meets first
        // there and their room.
        struct Slice {
            size_t lo, hi;
            std::vector<std::pair<uint32_t, size_t>> first;
        };
        const size_t span = values - lowest;
        std::vector<Slice> slices(std::min(span, 4 * current_num_threads()));
        for (size_t p = 0; p < slices.size(); ++p)
            slices[p] = {lowest + span * p / slices.size(), lowest + span * (p + 1) / slices.size(), {}};
        par_for_each(std::span(slices), [&](size_t, Slice& slice) {
            slice.first.assign(n, {0, 0});
            for (size_t v = slice.lo; v < slice.hi; ++v) {
                uint32_t held = 0;
                size_t first = SIZE_MAX;
                uint32_t first_k = 0;
                for (size_t r = 0; r < n; ++r) {
                    ValueGroups& g = groups[r];
                    const size_t i = v - g.lo;  // wraps below the run's values
                    if (i >= g.local.size()) continue;
                    const uint32_t k = g.local[i];
                    if (k == RowHashTable::kEmpty) continue;
                    if (first == SIZE_MAX) {
                        first = r;
                        first_k = k;
                    }
                    const uint32_t c = g.count[k];
                    g.count[k] = held;
                    held += c;
                }
                if (first == SIZE_MAX) continue;
                groups[first].count[first_k] = kMetFirst | held;
                ++slice.first[first].first;
                slice.first[first].second += BufferArena::room_slots(held);
            }
        });
        // Keys in the order the runs meet them first, each key's room after
        // the rooms of the keys before.
        size_t keys = 0, slots = 0;
        for (size_t r = 0; r < n; ++r) {
            groups[r].first_key = static_cast<uint32_t>(keys);
            groups[r].first_slot = slots;
            for (const Slice& slice : slices) {
                keys += slice.first[r].first;
                slots += slice.first[r].second;
            }
        }
        // As load_rows decides: the array stays when one-by-one insertion could have kept it.
        if (values - 1 >= kDirectSlotsPerKey * keys + kDirectAllowance) return false;
        // A row's slot is kept in a key's count below.
        if (slots > UINT32_MAX) return false;
        // Each array's fresh pages are faulted in by a task of its own; those
        // of the slots, about one per row, on the pool.
        std::function<void()> make[] = {[&] { value_shard().map.keys.resize(keys); }, [&] { key_buffers().resize(keys); },
                                        [&] { direct().assign(values, RowHashTable::kEmpty); },
                                        [&] {
                                            arena().reserve_populated(slots);
                                            arena().lay_out_slots(slots);
                                        }};
        par_for_each(std::span<std::function<void()>>(make), [](size_t, std::function<void()>& f) { f(); });
        par_for_each(std::span(groups), [&](size_t, ValueGroups& g) {
            uint32_t k = g.first_key;
            size_t at = g.first_slot;
            for (size_t i = 0; i < g.keys.size(); ++i) {
                if ((g.count[i] & kMetFirst) == 0) continue;
                const uint32_t t = g.count[i] & ~kMetFirst;
                g.count[i] = 0;  // no rows of the runs before
                const size_t room = BufferArena::room_slots(t);
                value_shard().map.keys[k] = g.keys[i];
                direct()[g.keys[i].rep] = k;
                key_buffers()[k] = OffsetBuffer{BufferIndex::from_index(at), t, static_cast<uint8_t>(std::countr_zero(room))};
                at += room;
                ++k;
            }
        });
        // Each run puts its rows, in row order, after those of the runs
        // before under each key.
        uint32_t* const slot_at = arena().slots_mut();
        par_for_each(std::span(groups), [&](size_t r, ValueGroups& g) {
            if (g.keys.empty()) return;
            for (size_t i = 0; i < g.keys.size(); ++i)
                g.count[i] += static_cast<uint32_t>(key_buffers()[direct()[g.keys[i].rep]].start.index());
            const uint32_t* const local_at = g.local.data();
            uint32_t* const next_at = g.count.data();
            const uint32_t lo = g.lo;
            for_each_run_row(runs[r], [=](Value v, RowId row) { slot_at[next_at[local_at[v.rep - lo]]++] = row.rep; });
        });
    } catch (...) {
        clear();
        throw;
    }
    return true;
}

namespace {

//! One row of TupleIndex::load_key_runs in its shard: its key's hash (or,
//! keys found by value, the value), its place among all rows and its RowId.
struct ShardRow {
    uint64_t hash;
    uint32_t pos;
    uint32_t row;
};

//! One shard of TupleIndex::load_key_runs: its rows [begin, end) of the
//! shard-major arrays and its keys in the order of their first rows.
struct KeyShard {
    size_t begin = 0, end = 0;
    std::vector<uint32_t> first;   //!< per key, its first row (in the shard-major arrays)
    std::vector<uint32_t> count;   //!< per key its rows; then the slot of its next row
    std::vector<uint32_t> number;  //!< per key its number in the index
    //! The hashes and numbers of the keys whose entries did not fit in the shard's part of the table.
    std::vector<std::pair<uint64_t, uint32_t>> spill;
};

//! A key of TupleIndex::load_key_runs by its number: its first row (in the
//! shard-major arrays) and its count of rows.
struct KeyRows {
    uint32_t first;
    uint32_t count;
};

//! Scratch of TupleIndex::load_key_runs kept from one build to the next: a
//! build of many keys takes more scratch than the index it makes, and fresh
//! pages cost a fault each (the system zeroing them) on the thread that first
//! touches them. At most kKeptBytes are kept, in the blocks released last.
class KeptScratch {
public:
    static constexpr size_t kKeptBytes = size_t(64) << 20;

    //! A block of at least `bytes` bytes, aligned for any scalar.
    explicit KeptScratch(size_t bytes) {
        {
            std::lock_guard g(s_lock);
            for (size_t i = s_kept.size(); i-- > 0;) {
                if (s_kept[i].second < bytes) continue;
                std::tie(m_data, m_bytes) = s_kept[i];
                s_kept.erase(s_kept.begin() + ptrdiff_t(i));
                s_held -= m_bytes;
                return;
            }
        }
        m_data = map_pages(bytes, true);
        m_bytes = bytes;
    }
    ~KeptScratch() {
        std::lock_guard g(s_lock);
        try {
            while (!s_kept.empty() && s_held + m_bytes > kKeptBytes) {
                unmap_pages(s_kept.front().first, s_kept.front().second);
                s_held -= s_kept.front().second;
                s_kept.erase(s_kept.begin());
            }
            if (m_bytes <= kKeptBytes) {
                s_kept.emplace_back(m_data, m_bytes);
                s_held += m_bytes;
                return;
            }
        } catch (...) {
            // No room to keep the block: it is released below.
        }
        unmap_pages(m_data, m_bytes);
    }
    KeptScratch(const KeptScratch&) = delete;
    KeptScratch& operator=(const KeptScratch&) = delete;

    //! The next `n` objects of trivial type T of the block, from byte `at`
    //! on (rounded up to T's alignment); `at` moves past them.
    template <typename T>
    T* carve(size_t& at, size_t n) {
        at = (at + alignof(T) - 1) / alignof(T) * alignof(T);
        TOVELIN_ASSERT(at + n * sizeof(T) <= m_bytes, "scratch of an index load carved past its end");
        T* out = reinterpret_cast<T*>(static_cast<std::byte*>(m_data) + at);
        at += n * sizeof(T);
        return out;
    }

private:
    void* m_data = nullptr;
    size_t m_bytes = 0;
    static inline std::mutex s_lock;
    static inline std::vector<std::pair<void*, size_t>> s_kept;
    static inline size_t s_held = 0;
};

//! Resizes a vector with no elements to `n` elements, its fresh pages
//! faulted in on the installed pool first.
template <typename V>
void resize_populated(V& v, size_t n, typename V::value_type fill = {}) {
    v.reserve(n);
    populate_pages_parallel(v.data(), n * sizeof(typename V::value_type));
    v.resize(n, fill);
}

}  // namespace

void TupleIndex::load_key_runs(std::span<const KeyRun> runs) {
    clear();
    const size_t w = m_width;
    const size_t nr = runs.size();
    std::vector<size_t> base(nr + 1, 0);
    for (size_t r = 0; r < nr; ++r) {
        TOVELIN_ASSERT(runs[r].keys.size() == runs[r].rows.size() * w, "a row load with a key per row");
        base[r + 1] = base[r] + runs[r].rows.size();
    }
    const size_t n = base[nr];
    if (n == 0) return;
    TOVELIN_ASSERT(n <= UINT32_MAX, "a row load of more rows than an index numbers");
    try {
        uint32_t top = 0;
        if (w == 1) {
            std::vector<uint32_t> tops(nr, 0);
            par_for_each(std::span(tops), [&](size_t r, uint32_t& t) {
                for (Value v : runs[r].keys) t = std::max(t, v.rep);
            });
            for (uint32_t t : tops) top = std::max(top, t);
        }
        // As load_rows decides before it counts the keys.
        const bool by_value = w == 1 && size_t(top) < kDirectSlotsPerKey * n + kDirectAllowance;
        size_t shards = 1;
        while (shards < 4 * current_num_threads()) shards *= 2;
        const unsigned shard_bits = static_cast<unsigned>(std::countr_zero(shards));
        // Keys found by value: a shard per range of `per_shard` values.
        const size_t per_shard = (size_t(top) + shards) / shards;
        auto shard_of = [&](const Value* key, uint64_t& h) -> size_t {
            if (by_value) {
                h = key->rep;
                return key->rep / per_shard;
            }
            h = hash_values(std::span<const Value>(key, w));
            return RowHashTable::part_of(h, shard_bits);
        };
        // Each run's rows per shard, then each run's place in each shard.
        std::vector<size_t> at(nr * shards, 0);
        par_for_each(runs, [&](size_t r, const KeyRun& run) {
            size_t* const c = at.data() + r * shards;
            uint64_t h = 0;
            for (size_t i = 0; i < run.rows.size(); ++i) ++c[shard_of(run.keys.data() + i * w, h)];
        });
        std::vector<KeyShard> ks(shards);
        {
            size_t o = 0;
            for (size_t s = 0; s < shards; ++s) {
                ks[s].begin = o;
                for (size_t r = 0; r < nr; ++r) o += std::exchange(at[r * shards + s], o);
                ks[s].end = o;
            }
        }
        // The rows by shard, each shard's in row order, and their keys.
        // The scratch: per row (by shard) its ShardRow, its key (by hash) and
        // its shard's number of its key; per row (in row order) whether it is
        // its key's first and that key's number; per key its KeyRows.
        const size_t key_words = by_value ? 0 : n * w;
        KeptScratch scratch(n * (sizeof(ShardRow) + 2 * sizeof(uint32_t) + 1 + sizeof(KeyRows)) +
                            key_words * sizeof(Value) + 64);
        size_t carved = 0;
        ShardRow* const srows = scratch.carve<ShardRow>(carved, n);
        Value* const skeys = scratch.carve<Value>(carved, key_words);
        uint32_t* const local = scratch.carve<uint32_t>(carved, n);
        uint32_t* const rank = scratch.carve<uint32_t>(carved, n);
        uint8_t* const mark = scratch.carve<uint8_t>(carved, n);
        KeyRows* const key_rows = scratch.carve<KeyRows>(carved, n);
        par_for_each(runs, [&](size_t r, const KeyRun& run) {
            size_t* const c = at.data() + r * shards;
            uint64_t h = 0;
            std::fill(mark + base[r], mark + base[r + 1], uint8_t(0));
            for (size_t i = 0; i < run.rows.size(); ++i) {
                const Value* key = run.keys.data() + i * w;
                const size_t j = c[shard_of(key, h)]++;
                srows[j] = ShardRow{h, static_cast<uint32_t>(base[r] + i), run.rows[i].rep};
                if (!by_value) std::copy(key, key + w, skeys + j * w);
            }
        });
        // The key of a shard row whose key is found by hash.
        auto key_at = [&](size_t j) -> const Value* { return skeys + j * w; };
        // Each shard's keys, found by its task; each key's first row marked.
        par_for_each(std::span(ks), [&](size_t s, KeyShard& shard) {
            const size_t m = shard.end - shard.begin;
            if (m == 0) return;
            shard.first.reserve(std::min<size_t>(m, 1024));
            auto add = [&](size_t j) {
                const uint32_t k = static_cast<uint32_t>(shard.first.size());
                shard.first.push_back(static_cast<uint32_t>(j));
                shard.count.push_back(0);
                return k;
            };
            if (by_value) {
                const size_t lo = s * per_shard;
                std::vector<uint32_t> slot(std::min(per_shard, size_t(top) + 1 - lo), RowHashTable::kEmpty);
                for (size_t j = shard.begin; j < shard.end; ++j) {
                    uint32_t& k = slot[srows[j].hash - lo];
                    if (k == RowHashTable::kEmpty) k = add(j);
                    ++shard.count[k];
                    local[j] = k;
                }
            } else {
                // The hash's bits below those that chose the shard pick the slot.
                const unsigned bits = static_cast<unsigned>(std::bit_width(std::max<size_t>(16, 2 * m) - 1));
                const size_t mask = (size_t(1) << bits) - 1;
                std::vector<uint32_t> slot(mask + 1, RowHashTable::kEmpty);
                for (size_t j = shard.begin; j < shard.end; ++j) {
                    const uint64_t h = srows[j].hash;
                    const Value* key = key_at(j);
                    size_t i = ((h * RowHashTable::kSpread) << shard_bits) >> (64 - bits);
                    uint32_t k = RowHashTable::kEmpty;
                    for (;; i = (i + 1) & mask) {
                        const uint32_t t = slot[i];
                        if (t == RowHashTable::kEmpty) {
                            k = slot[i] = add(j);
                            break;
                        }
                        const size_t f = shard.first[t];
                        if (srows[f].hash == h && std::equal(key, key + w, key_at(f))) {
                            k = t;
                            break;
                        }
                    }
                    ++shard.count[k];
                    local[j] = k;
                }
            }
            for (uint32_t f : shard.first) mark[srows[f].pos] = 1;
        });
        // Keys numbered in the order of their first rows, run by run.
        std::vector<size_t> run_keys(nr, 0);
        par_for_each(std::span(run_keys), [&](size_t r, size_t& c) {
            for (size_t p = base[r]; p < base[r + 1]; ++p) c += mark[p];
        });
        size_t keys = 0;
        for (size_t& c : run_keys) keys += std::exchange(c, keys);
        par_for_each(std::span(run_keys), [&](size_t r, size_t& k) {
            for (size_t p = base[r]; p < base[r + 1]; ++p)
                if (mark[p] != 0) rank[p] = static_cast<uint32_t>(k++);
        });
        // As load_rows decides: the array stays when one-by-one insertion could have kept it.
        const bool found_by_value = by_value && size_t(top) < kDirectSlotsPerKey * keys + kDirectAllowance;
        set_by_value(found_by_value);
        // Each array's fresh pages are faulted in by a task of its own.
        std::function<void()> make[] = {
            [&] { resize_keys_populated(keys); },
            [&] { resize_populated(key_buffers(), keys); },
            [&] {
                if (found_by_value) {
                    resize_populated(direct(), size_t(top) + 1, RowHashTable::kEmpty);
                } else {
                    table().reserve(keys);
                }
            }};
        par_for_each(std::span<std::function<void()>>(make), [](size_t, std::function<void()>& f) { f(); });
        // Each key's number, its first row and count in key order and its
        // entry in the array or table (in the shard's part of it when there is one).
        const bool parts = !by_value && table().capacity() >= 16 * shards;
        par_for_each(std::span(ks), [&](size_t s, KeyShard& shard) {
            const size_t nk = shard.first.size();
            shard.number.resize(nk);
            const size_t end = parts ? table().capacity() / shards * (s + 1) : 0;
            for (size_t k = 0; k < nk; ++k) {
                const size_t j = shard.first[k];
                const uint32_t g = rank[srows[j].pos];
                shard.number[k] = g;
                key_rows[g] = KeyRows{static_cast<uint32_t>(j), shard.count[k]};
                if (found_by_value) {
                    direct()[srows[j].hash] = g;
                } else if (parts && !table().place_before(srows[j].hash, g, end)) {
                    shard.spill.emplace_back(srows[j].hash, g);
                }
            }
        });
        // Each key's values and room, the room after the rooms of the keys
        // before it, a range of keys per task.
        std::vector<size_t> room(std::min(keys, 4 * current_num_threads()), 0);
        auto range = [&](size_t p) { return std::pair(keys * p / room.size(), keys * (p + 1) / room.size()); };
        par_for_each(std::span(room), [&](size_t p, size_t& slots) {
            auto [lo, hi] = range(p);
            for (size_t g = lo; g < hi; ++g) slots += size_t(1) << size_class_for(key_rows[g].count);
        });
        size_t slots = 0;
        for (size_t& c : room) slots += std::exchange(c, slots);
        Value* const keys_at = keys_mut();
        par_for_each(std::span(room), [&](size_t p, size_t& at_slot) {
            auto [lo, hi] = range(p);
            for (size_t g = lo; g < hi; ++g) {
                const KeyRows kr = key_rows[g];
                const uint8_t c = static_cast<uint8_t>(size_class_for(kr.count));
                key_buffers()[g] = OffsetBuffer{BufferIndex::from_index(at_slot), kr.count, c};
                at_slot += size_t(1) << c;
                if (by_value) {
                    keys_at[g] = Value(static_cast<uint32_t>(srows[kr.first].hash));
                } else {
                    std::copy(key_at(kr.first), key_at(kr.first) + w, keys_at + g * w);
                }
            }
        });
        if (!found_by_value) {
            if (parts) {
                size_t placed = keys;
                for (const KeyShard& shard : ks) placed -= shard.spill.size();
                table().count_placed(placed);
                for (const KeyShard& shard : ks)
                    for (auto [h, g] : shard.spill) table().insert(h, g);
            } else {
                for (size_t g = 0; g < keys; ++g)
                    table().insert(hash_values(std::span<const Value>(keys_at + g * w, w)), static_cast<uint32_t>(g));
            }
        }
        arena().lay_out_slots(slots);
        // Each shard's rows into its keys' room, in row order.
        par_for_each(std::span(ks), [&](size_t, KeyShard& shard) {
            for (size_t k = 0; k < shard.first.size(); ++k) shard.count[k] = key_buffers()[shard.number[k]].start.index();
            for (size_t j = shard.begin; j < shard.end; ++j) {
                const RowId row(srows[j].row);
                arena().write(shard.count[local[j]]++, std::span<const RowId>(&row, 1));
            }
        });
    } catch (...) {
        clear();
        throw;
    }
}

void TupleIndex::load_sorted_pairs(std::vector<uint64_t>& pairs) {
    TOVELIN_ASSERT(m_width == 1, "pairs load a one-column index");
    clear();
    // By the rows, then stably by the values: the pairs in ascending order.
    // Pairs listed row by row, as the rebuild lists them, leave the first
    // pass nothing to move.
    std::vector<uint64_t> scratch;
    for (const bool by_row : {true, false}) {
        std::span<uint64_t> sorted = radix_sort_by_key(std::span<uint64_t>(pairs), scratch, [by_row](uint64_t p) {
            return static_cast<uint32_t>(by_row ? p : p >> 32);
        });
        if (sorted.data() != pairs.data()) std::copy(sorted.begin(), sorted.end(), pairs.begin());
    }
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    size_t keys = 0;
    for (size_t i = 0; i < pairs.size(); ++i) keys += i == 0 || (pairs[i] >> 32) != (pairs[i - 1] >> 32);
    reserve_keys(keys);
    key_buffers().reserve(keys);
    set_by_value(pairs.empty() || (pairs.back() >> 32) < kDirectSlotsPerKey * keys + kDirectAllowance);
    if (by_value()) {
        direct().assign(pairs.empty() ? 0 : (pairs.back() >> 32) + 1, RowHashTable::kEmpty);
    } else {
        table().reserve(keys);
    }
    arena().reserve(pairs.size() * 2);
    std::vector<RowId> rows;
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        uint32_t value = static_cast<uint32_t>(pairs[i] >> 32);
        while (j < pairs.size() && static_cast<uint32_t>(pairs[j] >> 32) == value) ++j;
        rows.clear();
        for (size_t k = i; k < j; ++k) rows.push_back(RowId(static_cast<uint32_t>(pairs[k])));
        OffsetBuffer r = arena().new_buffer(rows);
        Value key[1] = {Value(value)};
        if (by_value()) {
            direct()[value] = static_cast<uint32_t>(key_buffers().size());
        } else {
            table().insert(hash_values(key), static_cast<uint32_t>(key_buffers().size()));
        }
        push_key(key);
        key_buffers().push_back(r);
        i = j;
    }
}

std::span<const RowId> TupleIndex::lookup(std::span<const Value> key) const {
    if (key.size() != m_width) return {};
    uint32_t k = by_value() ? find_direct(key[0]) : find_key(hash_values(key), key);
    return k == RowHashTable::kEmpty ? std::span<const RowId>() : rows_of(key_buffers()[k]);
}

TupleIndex::TupleIndex(size_t width) : m_width(width) {
    if (value_form()) {
        resize_value_shards(m_value_shards, 1, PoolSet::local());
    } else {
        resize_key_shards(m_key_shards, 1, width);
    }
}

void TupleIndex::reserve_keys(size_t n) {
    if (value_form()) {
        reserve_ahead(value_shard().map.keys, n);
    } else {
        KeyIndexShard& s = key_shard();
        s.keys.reserve_rows(n);
    }
}

void TupleIndex::resize_keys_populated(size_t n) {
    if (value_form()) {
        resize_populated(value_shard().map.keys, n);
        return;
    }
    RowBuffer& keys = key_shard().keys;
    TOVELIN_ASSERT(keys.empty(), "keys laid out over keys already held");
    if (n == 0) return;
    Value* at = keys.append_rows(n);
    populate_pages_parallel(at, n * m_width * sizeof(Value));
}

void TupleIndex::clear() {
    if (value_form()) {
        IndexMap& map = value_shard().map;
        map.keys.clear();
        map.buffers.clear();
        if (map.table.size() != 0) map.table.clear();
        map.direct.clear();
        map.by_value = true;
        value_shard().buffers.clear();
        return;
    }
    KeyIndexShard& s = key_shard();
    s.keys.clear();
    s.runs.clear();
    if (s.table.size() != 0) s.table.clear();
    s.buffers.clear();
}

namespace {

//! From this many new rows, with a pool of two or more workers installed, an
//! index that holds keys takes them by append_known_keys_parallel first.
constexpr size_t kParallelAppendRows = 32768;

//! The rows of one chunk of an append_known_keys_parallel: each live row's key
//! number and RowId in row order, and the rows per key (then, per key, the
//! slot where the chunk's next row of that key goes).
struct AppendChunk {
    std::vector<uint32_t> key_of;
    std::vector<RowId> ids;
    std::vector<uint32_t> per_key;
    bool unknown = false;  //!< a row carries a key the index does not hold
};

//! Adds the live rows of `rows` (all above the rows the index holds) to an
//! index over `cols` whose keys they all carry already, in chunks of
//! consecutive rows on the installed pool: each chunk finds its rows' keys and
//! counts them per key, each key's room for all its new rows is made at once
//! in key order, and each chunk writes its rows at its place in that room, so
//! that every key gets its rows in row order as inserting them one by one
//! gives. Returns false, with the index as it was, when a row carries a new
//! key (whose place among the keys only an insert in row order finds) or when
//! there are too many keys for the per-key counts to pay.
bool append_known_keys_parallel(TupleIndex& index, std::span<const ColumnId> cols, TableView table, OffsetRange rows) {
    const size_t keys = index.num_keys();
    const size_t n = rows.size();
    const size_t n_chunks = 2 * current_num_threads();
    if (keys == 0 || keys * n_chunks * 4 > n) return false;
    std::vector<AppendChunk> chunks(n_chunks);
    par_for_each(std::span<AppendChunk>(chunks), [&](size_t c, AppendChunk& w) {
        const size_t lo = rows.start.index() + n * c / n_chunks, hi = rows.start.index() + n * (c + 1) / n_chunks;
        const Subset mine = Subset::dense(lo, hi);
        w.per_key.assign(keys, 0);
        w.key_of.reserve(hi - lo);
        w.ids.reserve(hi - lo);
        std::optional<size_t> pos = 0;
        while (pos && !w.unknown) {
            pos = table.scan_project(mine.as_ref(), cols, *pos, 1024, {}, [&](RowId row, std::span<const Value> key) {
                const uint32_t k = index.key_number(key);
                if (k == RowHashTable::kEmpty) {
                    w.unknown = true;
                    return;
                }
                w.key_of.push_back(k);
                w.ids.push_back(row);
                ++w.per_key[k];
            });
        }
    });
    for (const AppendChunk& w : chunks)
        if (w.unknown) return false;
    size_t room = 0;
    for (uint32_t k = 0; k < keys; ++k) {
        size_t total = 0;
        for (const AppendChunk& w : chunks) total += w.per_key[k];
        if (total != 0) room += index.room_slots_for_key(k, total);
    }
    index.reserve_room_populated(room);
    for (uint32_t k = 0; k < keys; ++k) {
        size_t total = 0;
        for (const AppendChunk& w : chunks) total += w.per_key[k];
        if (total == 0) continue;
        size_t at = index.room_for_key(k, total);
        for (AppendChunk& w : chunks) at += std::exchange(w.per_key[k], static_cast<uint32_t>(at));
    }
    par_for_each(std::span<AppendChunk>(chunks), [&](size_t, AppendChunk& w) {
        for (size_t i = 0; i < w.ids.size(); ++i) index.write_rows(w.per_key[w.key_of[i]]++, std::span(&w.ids[i], 1));
    });
    return true;
}

//! From this many rows (and below the index construction cut-off), with a
//! pool of two or more workers installed, a new one-column index is built by
//! index_rows_chunked when its keys are found by value.
constexpr size_t kParallelValueRows = 65536;

bool index_rows_chunked(TupleIndex& index, std::span<const ColumnId> cols, TableView table, SubsetRef rows,
                        size_t workers, std::span<const ColumnConstraint> cs, bool by_value_only);

//! Calls f(value, row) for the live rows of a sorted table's positions
//! [first, end), read in place: `value` points at the row's value of `col`.
template <typename F>
void for_each_live_sorted_value(const SortedTable& table, ColumnId col, size_t first, size_t end, F&& f) {
    const RowBuffer& data = table.data();
    const size_t c = col.index();
    const bool stale = table.stale_rows() != 0;
    TOVELIN_ASSERT(end <= data.size(), "rows past the end of the table");
    for (size_t r = first; r < end; ++r) {
        const Value* row = data.row_ptr(r);
        if (stale && row[0] == STALE) continue;
        f(row + c, RowId::from_index(r));
    }
}

//! The live rows of a sorted table's positions [first, end), read in place, a
//! value of `col` and its row each, into `values` and `rows`.
void read_sorted_column(const SortedTable& table, ColumnId col, size_t first, size_t end, std::vector<Value>& values,
                        std::vector<RowId>& rows) {
    values.resize(end - first);
    rows.resize(end - first);
    size_t n = 0;
    for_each_live_sorted_value(table, col, first, end, [&](const Value* value, RowId row) {
        values[n] = *value;
        rows[n] = row;
        ++n;
    });
    values.resize(n);
    rows.resize(n);
}

}  // namespace

void refresh_tuple_index(TupleIndexEntry& entry, TableView table) {
    TableVersion v = table.table().version();
    if (entry.built && v == entry.seen) return;
    Subset subset;
    if (!entry.built || v.major != entry.seen.major) {
        entry.index.clear();
        subset = table.table().all();
    } else {
        subset = table.table().updates_since(entry.seen.minor.index());
    }
    SubsetRef ref = subset.as_ref();
    if (entry.index.num_keys() != 0 && ref.is_dense() && ref.size() >= kParallelAppendRows &&
        current_num_threads() >= 2) {
        // On the pool kept for index builds, as below.
        InstalledPool installed(&fallback_thread_pool_get());
        if (append_known_keys_parallel(entry.index, entry.cols, table, ref.range())) {
            entry.seen = v;
            entry.built = true;
            return;
        }
    }
    if (should_run_parallel(ref.size(), parallel_cutoffs().index_construction_cutoff)) {
        // On the process-wide fallback pool: the build waits there and so helps
        // only with index work, never with a join task that might want the lock
        // of the index being built.
        index_rows_parallel(entry.index, entry.cols, table, ref, fallback_thread_pool_get());
        entry.seen = v;
        entry.built = true;
        return;
    }
    if (entry.cols.size() == 1 && current_num_threads() >= 2 &&
        index_column_by_value_parallel(entry.index, entry.cols[0], table, ref)) {
        // A whole column in chunks on the pool kept for index builds, as
        // above; keys found by hash take the serial load below.
        entry.seen = v;
        entry.built = true;
        return;
    }
    std::optional<size_t> pos = 0;
    if (entry.index.num_keys() == 0 && entry.cols.size() == 1 && ref.size() >= kColumnLoadRows) {
        // A whole column at once: its values and rows first, then one load;
        // a sorted table's dense rows without stale ones are loaded in place.
        if (table.kind() == TableKind::Sorted && ref.is_dense()) {
            const SortedTable& sorted = static_cast<const SortedTable&>(table.table());
            if (sorted.stale_rows() == 0) {
                const RowBuffer& data = sorted.data();
                const size_t first = ref.range().start.index();
                TOVELIN_ASSERT(ref.range().end.index() <= data.size(), "rows past the end of the table");
                entry.index.load_column_in_place(data.row_ptr(first) + entry.cols[0].index(), data.arity(), ref.size(),
                                                 static_cast<uint32_t>(first));
                entry.seen = v;
                entry.built = true;
                return;
            }
        }
        std::vector<Value> values;
        std::vector<RowId> rows;
        values.reserve(ref.size());
        rows.reserve(ref.size());
        if (table.kind() == TableKind::Sorted && ref.is_dense()) {
            read_sorted_column(static_cast<const SortedTable&>(table.table()), entry.cols[0], ref.range().start.index(),
                               ref.range().end.index(), values, rows);
        } else {
            while (pos) {
                pos = table.scan_project(ref, entry.cols, *pos, 1024, {}, [&](RowId row, std::span<const Value> key) {
                    values.push_back(key[0]);
                    rows.push_back(row);
                });
            }
        }
        entry.index.load_column(values, rows);
    } else if (entry.cols.size() == 1 && table.kind() == TableKind::Sorted && ref.is_dense()) {
        // The rows added since the last refresh (most refreshes): read in
        // place and inserted in a loop of their own, without a scan's
        // callback and projection per row.
        for_each_live_sorted_value(static_cast<const SortedTable&>(table.table()), entry.cols[0],
                                   ref.range().start.index(), ref.range().end.index(),
                                   [&](const Value* value, RowId row) { entry.index.insert(std::span(value, 1), row); });
    } else {
        while (pos) {
            pos = table.scan_project(ref, entry.cols, *pos, 1024, {},
                                     [&](RowId row, std::span<const Value> key) { entry.index.insert(key, row); });
        }
    }
    entry.seen = v;
    entry.built = true;
}

std::shared_ptr<TupleIndexEntry> TupleIndexCache::get_or_create(std::span<const ColumnId> cols) {
    std::lock_guard g(m_lock);
    for (const auto& e : m_entries)
        if (std::equal(e->cols.begin(), e->cols.end(), cols.begin(), cols.end())) return e;
    auto e = std::make_shared<TupleIndexEntry>(std::vector<ColumnId>(cols.begin(), cols.end()));
    m_entries.push_back(e);
    return e;
}

void TupleIndexCache::drop_unheld() {
    std::lock_guard g(m_lock);
    std::erase_if(m_entries, [](const std::shared_ptr<TupleIndexEntry>& e) { return e.use_count() == 1; });
}

}  // namespace tovelin::zarnic

namespace tovelin::zarnic {

namespace {

//! A chunked build takes at least this many positions per chunk.
constexpr size_t kChunkedBuildRows = 16384;

//! One chunk of consecutive positions of a chunked build: its rows indexed on
//! their own, and per key of that index its number among the keys the chunks
//! meet (in the order the chunks meet them) and where its rows go in the index.
struct BuildChunk {
    explicit BuildChunk(size_t width) : index(width) {}
    std::vector<Value> keys;  //!< the chunk's scanned keys and rows
    std::vector<RowId> ids;
    TupleIndex index;
    std::vector<uint32_t> met;
    std::vector<size_t> at;
};

//! Adds the rows as index_rows_parallel does when they hold few keys: the
//! positions in consecutive chunks on the installed pool, each indexed on its
//! own as a serial build indexes rows (each key found once, its rows laid out
//! once); then on this thread each key met gets its room for the rows of every
//! chunk at once, keys new to the index in the order of their first rows
//! (chunk by chunk, each in its own order of first rows); then each chunk
//! copies its keys' rows into their room on the pool. The index comes out as
//! inserting the rows one by one makes it. A new one-column index whose keys
//! are found by value is laid out from the chunks' rows by
//! TupleIndex::load_value_runs instead, without a key looked up on this
//! thread. Chunks that hold too many keys for the work on this thread to pay
//! (about one key per four rows or more: most rows then carry a key of their
//! own) are loaded into a new index by shards of keys
//! (TupleIndex::load_key_runs). Returns false, with the index as it was, when
//! such chunks are for an index that holds keys already, with
//! `by_value_only` when the keys are not found by value, and when there are
//! too few rows for two chunks.
bool index_rows_chunked(TupleIndex& index, std::span<const ColumnId> cols, TableView table, SubsetRef rows,
                        size_t workers, std::span<const ColumnConstraint> cs, bool by_value_only) {
    const size_t n = rows.size();
    const size_t n_chunks = std::min(2 * workers, n / kChunkedBuildRows);
    if (n_chunks < 2) return false;
    const size_t width = cols.size();
    bool values_tried = false;  // the in-place load below found the values too sparse
    if (index.num_keys() == 0 && width == 1 && cs.empty() && table.kind() == TableKind::Sorted && rows.is_dense()) {
        // A new index of one column of a table without removed rows: the
        // load reads the column in place, no copy of the values and rows
        // taken first.
        const auto& sorted = static_cast<const SortedTable&>(table.table());
        if (sorted.stale_rows() == 0) {
            TOVELIN_ASSERT(rows.range().end.index() <= sorted.data().size(), "rows past the end of the table");
            const size_t base = rows.range().start.index();
            std::vector<TupleIndex::ValueRun> runs(n_chunks);
            for (size_t c = 0; c < n_chunks; ++c) {
                const size_t lo = n * c / n_chunks, hi = n * (c + 1) / n_chunks;
                runs[c].first_value = sorted.data().row_ptr(base + lo) + cols[0].index();
                runs[c].stride = sorted.data().arity();
                runs[c].count = hi - lo;
                runs[c].first_row = static_cast<uint32_t>(base + lo);
            }
            if (index.load_value_runs(runs)) return true;
            if (by_value_only) return false;
            values_tried = true;
        }
    }
    std::vector<BuildChunk> chunks;
    chunks.reserve(n_chunks);
    for (size_t c = 0; c < n_chunks; ++c) chunks.emplace_back(width);
    par_for_each(std::span(chunks), [&](size_t c, BuildChunk& w) {
        const size_t lo = n * c / n_chunks, hi = n * (c + 1) / n_chunks;
        w.keys.reserve((hi - lo) * width);
        w.ids.reserve(hi - lo);
        if (width == 1 && cs.empty() && table.kind() == TableKind::Sorted && rows.is_dense()) {
            // As a serial whole-column load reads them: in place.
            const size_t base = rows.range().start.index();
            read_sorted_column(static_cast<const SortedTable&>(table.table()), cols[0], base + lo, base + hi, w.keys,
                               w.ids);
            return;
        }
        // Keys of one column (most of them) are appended one Value at a time:
        // a range insert per row costs several times the push.
        if (width == 1) {
            table.scan_project(rows, cols, lo, hi - lo, cs, [&](RowId row, std::span<const Value> key) {
                w.keys.emplace_back(key[0]);
                w.ids.push_back(row);
            });
            return;
        }
        table.scan_project(rows, cols, lo, hi - lo, cs, [&](RowId row, std::span<const Value> key) {
            w.keys.insert(w.keys.end(), key.begin(), key.end());
            w.ids.push_back(row);
        });
    });
    const bool fresh = index.num_keys() == 0;
    if (fresh && width == 1 && !values_tried) {
        // Keys found by value: no key needs a look-up on this thread.
        std::vector<TupleIndex::ValueRun> runs;
        runs.reserve(chunks.size());
        for (const BuildChunk& w : chunks) runs.push_back({w.keys, w.ids});
        if (index.load_value_runs(runs)) return true;
    }
    if (by_value_only) return false;
    // A new index of about a key per four rows or more is loaded by shards of
    // keys (load_key_runs) instead. The first chunk, indexed here, tells
    // most such loads apart before the other chunks are indexed.
    auto load_by_shards = [&] {
        std::vector<TupleIndex::KeyRun> runs;
        runs.reserve(chunks.size());
        for (const BuildChunk& w : chunks) runs.push_back({w.keys, w.ids});
        index.load_key_runs(runs);
        return true;
    };
    chunks[0].index.load_rows(chunks[0].keys, chunks[0].ids);
    if (chunks[0].index.num_keys() * n_chunks * 4 > n) {
        if (!fresh) return false;
        return load_by_shards();
    }
    par_for_each(std::span(chunks).subspan(1), [&](size_t, BuildChunk& w) { w.index.load_rows(w.keys, w.ids); });
    size_t local_keys = 0;
    for (const BuildChunk& w : chunks) local_keys += w.index.num_keys();
    if (local_keys * 4 > n) {
        if (!fresh) return false;
        return load_by_shards();
    }
    for (BuildChunk& w : chunks) {
        w.keys = std::vector<Value>();
        w.ids = std::vector<RowId>();
    }
    // The keys met, numbered in the order met (a key per run of one row in
    // `met`), with the index's number of each (kEmpty for a new one) and
    // the rows all chunks hold under it.
    TupleIndex met(width);
    met.reserve_more(local_keys);
    std::vector<uint32_t> known;
    std::vector<size_t> total;
    known.reserve(local_keys);
    total.reserve(local_keys);
    for (BuildChunk& w : chunks) {
        w.met.reserve(w.index.num_keys());
        w.index.for_each_key([&](std::span<const Value> key, std::span<const RowId> rs) {
            uint32_t m = met.key_number(key);
            if (m == RowHashTable::kEmpty) {
                m = static_cast<uint32_t>(met.num_keys());
                met.insert(key, RowId(0));
                known.push_back(fresh ? RowHashTable::kEmpty : index.key_number(key));
                total.push_back(0);
            }
            total[m] += rs.size();
            w.met.push_back(m);
        });
    }
    std::vector<size_t> next(total.size());
    size_t room = 0;
    {
        uint32_t m = 0;
        met.for_each_key([&](std::span<const Value>, std::span<const RowId>) {
            room += known[m] == RowHashTable::kEmpty ? BufferArena::room_slots(total[m])
                                                     : index.room_slots_for_key(known[m], total[m]);
            ++m;
        });
    }
    index.reserve_room_populated(room);
    index.reserve_more(met.num_keys());  // the keys and runs (the arena has room already)
    uint32_t laid = 0;  // the keys met whose room is laid out
    try {
        met.for_each_key([&](std::span<const Value> key, std::span<const RowId>) {
            next[laid] = known[laid] == RowHashTable::kEmpty ? index.room_for_rows(key, total[laid])
                                                             : index.room_for_key(known[laid], total[laid]);
            ++laid;
        });
    } catch (...) {
        // The room laid out so far holds its rows before the failure goes on.
        for (BuildChunk& w : chunks) {
            uint32_t k = 0;
            w.index.for_each_key([&](std::span<const Value>, std::span<const RowId> rs) {
                const uint32_t m = w.met[k++];
                if (m >= laid) return;
                index.write_rows(next[m], rs);
                next[m] += rs.size();
            });
        }
        throw;
    }
    // Each chunk's rows of a key follow those of the chunks before it.
    for (BuildChunk& w : chunks) {
        w.at.resize(w.met.size());
        uint32_t k = 0;
        w.index.for_each_key([&](std::span<const Value>, std::span<const RowId> rs) {
            w.at[k] = next[w.met[k]];
            next[w.met[k]] += rs.size();
            ++k;
        });
    }
    par_for_each(std::span(chunks), [&](size_t, BuildChunk& w) {
        size_t k = 0;
        w.index.for_each_key([&](std::span<const Value>, std::span<const RowId> rs) { index.write_rows(w.at[k++], rs); });
    });
    return true;
}

}  // namespace

bool index_column_by_value_parallel(TupleIndex& index, ColumnId col, TableView table, SubsetRef rows,
                                    std::span<const ColumnConstraint> cs) {
    if (index.num_keys() != 0 || rows.size() < kParallelValueRows) return false;
    // The pool is made here, once the set is large enough: a small set never
    // starts its workers.
    ThreadPool& pool = fallback_thread_pool_get();
    if (pool.num_threads() < 2) return false;
    InstalledPool installed(&pool);
    return index_rows_chunked(index, std::span<const ColumnId>(&col, 1), table, rows, pool.num_threads(), cs, true);
}

void index_rows_parallel(TupleIndex& index, std::span<const ColumnId> cols, TableView table, SubsetRef rows,
                         ThreadPool& pool, std::span<const ColumnConstraint> cs) {
    constexpr size_t kBatch = 1024;
    InstalledPool installed(&pool);
    if (index_rows_chunked(index, cols, table, rows, pool.num_threads(), cs, false)) return;
    const size_t width = cols.size();
    // A scan hands over at most one batch per 1024 positions, and a last one.
    const size_t batches = rows.size() / kBatch + 1;
    size_t shards = 1;
    while (shards < 4 * pool.num_threads()) shards *= 2;
    const unsigned shard_shift = 64 - static_cast<unsigned>(std::countr_zero(shards));
    // Phase 1: each batch split by shard into rows of (key values..., row),
    // each non-empty part appended to its shard's pending list.
    std::vector<PendingShard> pending;
    resize_pending_shards(pending, shards, rows);
    parallel_scan_batches(pool.shared(), table, rows, cols, [&](size_t b, TaggedRowBuffer& batch) {
        TOVELIN_ASSERT(b < batches, "an index build scanned more batches than its rows allow");
        if (batch.empty()) return;
        std::vector<RowBuffer> split;
        resize_split_buffers(split, shards, width + 1);
        for (size_t i = 0; i < batch.size(); ++i) {
            std::span<const Value> row = batch.inner().get_row(i);  // the key values, then the row
            split[shards == 1 ? 0 : hash_values(row.first(width)) >> shard_shift].add_row(row);
        }
        for (size_t s = 0; s < shards; ++s) {
            if (split[s].empty()) continue;
            RowId first(split[s].get_row(0)[width].rep);
            pending[s].push(ShardBatch{first, std::move(split[s])});
        }
    }, cs);
    // Phase 2: per shard, its rows grouped by key, batches in row order.
    std::vector<TupleIndex> grouped;
    grouped.reserve(shards);
    for (size_t s = 0; s < shards; ++s) grouped.emplace_back(width);
    par_for_each(std::span(grouped), [&](size_t s, TupleIndex& group) {
        std::vector<ShardBatch> parts = pending[s].take_in_row_order();
        if (width == 1) {
            // One column: the shard's values and rows in row order, loaded at
            // once (each key's rows laid out once instead of moved as they grow).
            size_t n = 0;
            for (const ShardBatch& part : parts) n += part.rows.size();
            std::vector<Value> values;
            std::vector<RowId> ids;
            values.reserve(n);
            ids.reserve(n);
            for (const ShardBatch& part : parts) {
                for (size_t i = 0; i < part.rows.size(); ++i) {
                    const Value* r = part.rows.row_ptr(i);
                    values.push_back(r[0]);
                    ids.push_back(RowId(r[1].rep));
                }
            }
            group.load_column(values, ids);
            return;
        }
        for (ShardBatch& part : parts) {
            for (size_t i = 0; i < part.rows.size(); ++i) {
                std::span<const Value> r = part.rows.get_row(i);
                group.insert(r.first(width), RowId(r[width].rep));
            }
        }
    });
    // Keys in the order of their first rows, as one-by-one insertion meets them.
    struct Group {
        RowId first;
        uint32_t shard;
        uint32_t key;
    };
    std::vector<Group> order;
    for (size_t s = 0; s < shards; ++s) {
        uint32_t k = 0;
        grouped[s].for_each_key([&](std::span<const Value>, std::span<const RowId> rs) {
            order.push_back({rs.front(), static_cast<uint32_t>(s), k++});
        });
    }
    std::sort(order.begin(), order.end(), [](const Group& a, const Group& b) { return a.first < b.first; });
    std::vector<std::vector<std::pair<std::span<const Value>, std::span<const RowId>>>> by_shard(shards);
    for (size_t s = 0; s < shards; ++s)
        grouped[s].for_each_key([&](std::span<const Value> key, std::span<const RowId> rs) { by_shard[s].emplace_back(key, rs); });
    // The keys get their room in that order on this thread; the rows are
    // copied into it on the pool afterwards (nothing moves the room meanwhile).
    struct Copy {
        size_t at;
        std::span<const RowId> rows;
    };
    std::vector<Copy> copies;
    copies.reserve(order.size());
    size_t room = 0;
    for (const Group& g : order) {
        const auto& [key, rs] = by_shard[g.shard][g.key];
        room += index.room_slots(key, rs.size());
    }
    index.reserve_room_populated(room);
    try {
        for (const Group& g : order) {
            const auto& [key, rs] = by_shard[g.shard][g.key];
            copies.push_back({index.room_for_rows(key, rs.size()), rs});
        }
    } catch (...) {
        // The room laid out so far holds its rows before the failure goes on.
        for (const Copy& c : copies) index.write_rows(c.at, c.rows);
        throw;
    }
    par_for_each(std::span(copies), [&](size_t, Copy& c) { index.write_rows(c.at, c.rows); });
}

}  // namespace tovelin::zarnic
