// zarnic/relations/sorted_table_merge.cpp - staged writes, merge and compaction of sorted tables.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <type_traits>

#include "zarnic/relations/merge_chunk.h"
#include "zarnic/relations/numeric_id.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/sorted_table.h"

namespace tovelin::zarnic {

// ---- pending writes ------------------------------------------------------

PendingWrites::PendingWrites(const PendingWrites& o)
    : pending_inserts(o.pending_inserts.load()), pending_removals(o.pending_removals.load()), m_shift(o.m_shift) {
    std::lock_guard g(o.m_lock);
    m_inserts = o.m_inserts;
    m_removals = o.m_removals;
    m_unsplit = o.m_unsplit;
    m_ordered = o.m_ordered;
    m_shared = o.m_shared;
}

void PendingWrites::push_insert(InsertBatch&& batch) {
    std::lock_guard g(m_lock);
    m_ordered |= !batch.order.empty();
    m_shared |= !batch.shared.empty();
    m_inserts.push_back(std::move(batch));
}

void PendingWrites::reserve_insert() {
    std::lock_guard g(m_lock);
    m_inserts.reserve_place();
}

void PendingWrites::release_insert() noexcept {
    std::lock_guard g(m_lock);
    m_inserts.release_place();
}

void PendingWrites::push_reserved_insert(InsertBatch&& batch) noexcept {
    std::lock_guard g(m_lock);
    m_ordered |= !batch.order.empty();
    m_shared |= !batch.shared.empty();
    m_inserts.push_reserved(std::move(batch));
}

namespace {

//! Queues copies of the keys of `batch` in `queues`, one per shard of
//! 2^shift, each key in its shard's (a batch of keys per shard that has any,
//! in the batch's order). The batch is left as it was, also on a failure.
void queue_by_shard(const RemovalBatch& batch, uint32_t shift,
                    absl::InlinedVector<BatchQueue<RemovalBatch>, 1>& queues) {
    if (shift == 0 || std::holds_alternative<size_t>(batch)) {
        // Keys of no columns all hash as the empty key.
        const size_t s = shift == 0 ? 0 : RowHashTable::part_of(hash_values({}), shift);
        queues[s].push_back(RemovalBatch(batch));
        return;
    }
    const RowBuffer& keys = std::get<RowBuffer>(batch);
    std::vector<std::optional<RowBuffer>> parts(size_t(1) << shift);
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::span<const Value> key = keys.get_row(i);
        std::optional<RowBuffer>& part = parts[RowHashTable::part_of(hash_values(key), shift)];
        if (!part) part.emplace(keys.arity());
        part->add_row(key);
    }
    for (size_t s = 0; s < parts.size(); ++s)
        if (parts[s]) queues[s].push_back(std::move(*parts[s]));
}

}  // namespace

void PendingWrites::push_removal(uint32_t shift, size_t shard, RemovalBatch&& batch) {
    std::lock_guard g(m_lock);
    TOVELIN_ASSERT(shard < (size_t(1) << shift), "staged batch for a shard the buffer does not have");
    if (shift == m_shift) {
        m_removals[shard].push_back(std::move(batch));
        return;
    }
    queue_by_shard(batch, m_shift, m_removals);
}

namespace {

//! The place of a removal batch among the removals still to be split (never a layout).
constexpr uint64_t kUnsplitPlace = UINT64_MAX;

}  // namespace

uint64_t PendingWrites::reserve_removal(uint32_t shift, size_t shard) {
    std::lock_guard g(m_lock);
    if (shift != m_shift) {
        m_unsplit.reserve_place();
        return kUnsplitPlace;
    }
    m_removals[shard].reserve_place();
    return m_layout;
}

void PendingWrites::release_removal(uint64_t place, size_t shard) noexcept {
    std::lock_guard g(m_lock);
    if (place == m_layout)
        m_removals[shard].release_place();
    else
        m_unsplit.release_place();
}

void PendingWrites::push_reserved_removal(uint64_t place, size_t shard, RemovalBatch&& batch) noexcept {
    std::lock_guard g(m_lock);
    if (place == m_layout)
        m_removals[shard].push_reserved(std::move(batch));
    else
        m_unsplit.push_reserved(std::move(batch));
}

// The queued keys are copied into the new queues, which replace the old ones
// only once all are there: a reshard that fails leaves the removals queued.
// The places made in the old queues are made again among the removals still
// to be split, where the buffers that made them publish.
void PendingWrites::reshard(uint32_t shift) {
    std::lock_guard g(m_lock);
    if (shift == m_shift) return;
    absl::InlinedVector<BatchQueue<RemovalBatch>, 1> queues(size_t(1) << shift);
    size_t places = 0;
    for (const BatchQueue<RemovalBatch>& q : m_removals) {
        for (const RemovalBatch& batch : q) queue_by_shard(batch, shift, queues);
        places += q.reserved();
    }
    m_unsplit.reserve_places(places);
    m_removals = std::move(queues);
    m_shift = shift;
    ++m_layout;
}

// Every part is made, and so is its place in its shard's queue, before any
// moves in: running out of memory leaves the removals where they were.
void PendingWrites::split_removals() {
    absl::InlinedVector<BatchQueue<RemovalBatch>, 1> parts(m_removals.size());
    for (const RemovalBatch& batch : m_unsplit) queue_by_shard(batch, m_shift, parts);
    size_t placed = 0;
    try {
        for (; placed < parts.size(); ++placed) m_removals[placed].reserve_places(parts[placed].size());
    } catch (...) {
        for (size_t s = 0; s < placed; ++s)
            for (size_t k = 0; k < parts[s].size(); ++k) m_removals[s].release_place();
        throw;
    }
    for (size_t s = 0; s < parts.size(); ++s)
        for (RemovalBatch& part : parts[s]) m_removals[s].push_reserved(std::move(part));
    // The places still to be used stay.
    m_unsplit.clear();
}

namespace {

template <typename Batch>
std::optional<Batch> pop_oldest(BatchQueue<Batch>& q) {
    if (q.empty()) return std::nullopt;
    std::optional<Batch> b(std::move(q.front()));
    q.pop_front();
    return b;
}

}  // namespace

std::optional<InsertBatch> PendingWrites::pop_insert() {
    std::lock_guard g(m_lock);
    std::optional<InsertBatch> b = pop_oldest(m_inserts);
    // The flags describe the batches queued.
    if (m_inserts.empty()) m_ordered = m_shared = false;
    return b;
}

std::optional<RemovalBatch> PendingWrites::pop_removal(size_t shard) {
    std::lock_guard g(m_lock);
    if (!m_unsplit.empty()) [[unlikely]]
        split_removals();
    return pop_oldest(m_removals.at(shard));
}

// Tasks publish their batches as they finish; their orders put the batches
// where a serial run would have published them.
void PendingWrites::sort_inserts() {
    std::lock_guard g(m_lock);
    if (!m_ordered) return;
    sort_by_publish_order(m_inserts);
    m_ordered = false;
}

// Copies of one shared row are equal in every column, so the first of each is
// found among the copies sorted by the hash of the whole row (then by their
// place in the batches' order).
void PendingWrites::drop_repeated_shared_rows() {
    std::lock_guard g(m_lock);
    if (!m_shared) return;
    m_shared = false;
    struct Copy {
        uint64_t hash;
        size_t place;
        Value* row;
    };
    std::vector<Copy> copies;
    size_t width = 0;
    for (InsertBatch& b : m_inserts) {
        width = b.rows.arity();
        for (uint32_t i : b.shared) {
            Value* row = b.rows.row_ptr_mut(i);
            copies.push_back({hash_values(std::span<const Value>(row, width)), copies.size(), row});
        }
        b.shared.clear();
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.place < b.place;
    });
    for (size_t first = 0; first < copies.size();) {
        size_t end = first + 1;
        while (end < copies.size() && copies[end].hash == copies[first].hash) ++end;
        // Rows of one hash that differ stay; each repeats none before it.
        for (size_t j = first + 1; j < end; ++j)
            for (size_t i = first; i < j; ++i) {
                if (copies[i].row[0] == STALE || !std::equal(copies[i].row, copies[i].row + width, copies[j].row))
                    continue;
                copies[j].row[0] = STALE;
                break;
            }
        first = end;
    }
}

// The least storage that holds `rows` rows, else the largest: a buffer that
// does not know how many rows it will take is given the largest. Every buffer
// a step stages takes one, so a take costs no more than a search of the kept
// storage: the largest of a table's one arity is the last entry, and a taken
// entry stays in place, marked, until it is the last. Only storage taken for
// a known count (one per shard of a merge) leaves marks between others.
RowBuffer PendingWrites::take_rows(size_t arity, size_t rows) {
    std::lock_guard g(m_lock);
    const size_t want = rows > SIZE_MAX / arity ? SIZE_MAX : rows * arity;
    const auto lo = std::partition_point(m_kept_rows.begin(), m_kept_rows.end(),
                                         [arity](const KeptRows& k) { return k.arity < arity; });
    const auto hi = std::partition_point(lo, m_kept_rows.end(), [arity](const KeptRows& k) { return k.arity == arity; });
    auto it = std::partition_point(lo, hi, [want](const KeptRows& k) { return k.room < want; });
    while (it != hi && it->taken) ++it;
    if (it == hi) {
        while (it != lo && std::prev(it)->taken) --it;
        if (it == lo) return RowBuffer(arity);
        --it;
    }
    RowBuffer taken = std::move(it->rows);
    it->taken = true;
    while (!m_kept_rows.empty() && m_kept_rows.back().taken) m_kept_rows.pop_back();
    return taken;
}

void PendingWrites::keep_rows(std::vector<RowBuffer>&& rows) {
    for (RowBuffer& r : rows) r.clear();
    const auto before = [](const KeptRows& a, const KeptRows& b) {
        return a.arity != b.arity ? a.arity < b.arity : a.room < b.room;
    };
    std::lock_guard g(m_lock);
    // The list's own room serves merge after merge: a merge keeps the one or
    // two batches it merged, and sorting them in place takes no storage
    // either (an insertion sort is as stable as the stable sort it stands
    // in for below a few entries).
    m_kept_rows.clear();
    m_kept_rows.reserve(rows.size());
    // Of storage of one room, the first kept is the last of its run in
    // the order, where a take of the largest looks first; a take that fits
    // finds the last kept of that room (storage of one room serves alike).
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        const size_t arity = r->arity(), room = r->room();
        m_kept_rows.push_back(KeptRows{arity, room, false, std::move(*r)});
    }
    constexpr size_t kInsertionSorted = 16;
    if (m_kept_rows.size() > kInsertionSorted) {
        std::stable_sort(m_kept_rows.begin(), m_kept_rows.end(), before);
        return;
    }
    for (size_t i = 1; i < m_kept_rows.size(); ++i)
        for (size_t j = i; j > 0 && before(m_kept_rows[j], m_kept_rows[j - 1]); --j)
            std::swap(m_kept_rows[j], m_kept_rows[j - 1]);
}

namespace {

//! The last of `kept` (none when it is empty), taken under `lock`.
template <typename T>
UnwrittenVector<T> take_last(std::mutex& lock, std::vector<UnwrittenVector<T>>& kept) {
    std::lock_guard g(lock);
    if (kept.empty()) return {};
    UnwrittenVector<T> taken = std::move(kept.back());
    kept.pop_back();
    return taken;
}

}  // namespace

UnwrittenVector<uint32_t> PendingWrites::take_index() { return take_last(m_lock, m_kept_index); }

void PendingWrites::keep_index(std::vector<UnwrittenVector<uint32_t>>&& vecs) {
    for (UnwrittenVector<uint32_t>& v : vecs) v.clear();
    std::lock_guard g(m_lock);
    m_kept_index = std::move(vecs);
}

UnwrittenVector<Value> PendingWrites::take_keys() { return take_last(m_lock, m_kept_keys); }

void PendingWrites::keep_keys(std::vector<UnwrittenVector<Value>>&& vecs) {
    for (UnwrittenVector<Value>& v : vecs) v.clear();
    std::lock_guard g(m_lock);
    m_kept_keys = std::move(vecs);
}

PendingWrites::ShardStorage PendingWrites::take_shard_storage(size_t s) {
    std::lock_guard g(m_lock);
    if (s >= m_kept_shards.size()) return {};
    return std::move(m_kept_shards[s]);
}

void PendingWrites::keep_shard_storage(std::vector<ShardStorage>&& storage) {
    for (ShardStorage& k : storage) {
        k.keys.clear();
        k.places.clear();
        k.slots.clear();
        k.key_of_row.clear();
    }
    std::lock_guard g(m_lock);
    m_kept_shards = std::move(storage);
}

void PendingWrites::clear() {
    std::lock_guard g(m_lock);
    m_ordered = false;
    m_shared = false;
    m_inserts.clear();
    for (auto& q : m_removals) q.clear();
    m_unsplit.clear();
    pending_inserts.store(0, std::memory_order_relaxed);
    pending_removals.store(0, std::memory_order_relaxed);
}

// ---- staged batches ------------------------------------------------------

InsertBatch::InsertBatch(size_t arity) : rows(arity) {}

InsertBatch::InsertBatch(RowBuffer&& r) : rows(std::move(r)) { rows.clear(); }

InsertBatch::~InsertBatch() { release_index_vec(std::move(shard_ends)); }

InsertBatch::InsertBatch(const InsertBatch& o)
    : rows(o.rows), order(o.order), shards(o.shards), by_shard(o.by_shard), shard_ends(o.shard_ends),
      keys_by_shard(o.keys_by_shard), shared(o.shared), keys_tracked(o.keys_tracked), least_key(o.least_key), greatest_key(o.greatest_key),
      keys_met(o.keys_met) {}

// A counting sort of the rows by shard, stable: each shard's rows keep their
// staged order. The shared copies (ascending in `shared`) are flagged on the
// way; the rows' keys are copied beside their places, on the thread that
// staged the rows, whose caches still hold them.
void InsertBatch::group_by_shard(size_t n_shards, size_t n_keys) {
    TOVELIN_ASSERT(shards.size() < kSharedRow, "a staged batch too long to group by shard");
    if (shard_ends.empty()) shard_ends = take_index_vec();
    shard_ends.assign(n_shards, 0);
    for (uint32_t s : shards) {
        TOVELIN_ASSERT(s < n_shards, "a staged row of a shard the table does not have");
        ++shard_ends[s];
    }
    uint32_t end = 0;
    for (uint32_t& e : shard_ends) e = end += e;
    resize_unwritten(by_shard, shards.size());
    // Filled from the back, so that each shard's end moves down to its start.
    if (shared.empty()) {
        // No copy to flag (nearly always): the loop stores and nothing else.
        const uint32_t* const shard_of = shards.data();
        uint32_t* const ends = shard_ends.data();
        uint32_t* const out = by_shard.data();
        if (n_keys == 2 && rows.arity() >= 2) {
            // A two-column key (a closure's) is copied on the same walk.
            resize_unwritten(keys_by_shard, 2 * shards.size());
            Value* const keys = keys_by_shard.data();
            const size_t width = rows.arity();
            const Value* const staged = shards.empty() ? nullptr : rows.row_ptr(0);
            for (size_t i = shards.size(); i-- > 0;) {
                const uint32_t at = --ends[shard_of[i]];
                out[at] = static_cast<uint32_t>(i);
                keys[2 * size_t(at)] = staged[i * width];
                keys[2 * size_t(at) + 1] = staged[i * width + 1];
            }
        } else {
            for (size_t i = shards.size(); i-- > 0;) out[--ends[shard_of[i]]] = static_cast<uint32_t>(i);
            copy_keys_by_shard(n_keys);
        }
        for (size_t s = 0; s < n_shards; ++s) shard_ends[s] = s + 1 < n_shards ? shard_ends[s + 1] : end;
        return;
    }
    size_t next_shared = shared.size();
    for (size_t i = shards.size(); i-- > 0;) {
        uint32_t flag = 0;
        if (next_shared != 0 && shared[next_shared - 1] == i) {
            flag = kSharedRow;
            --next_shared;
        }
        by_shard[--shard_ends[shards[i]]] = static_cast<uint32_t>(i) | flag;
    }
    for (size_t s = 0; s < n_shards; ++s) shard_ends[s] = s + 1 < n_shards ? shard_ends[s + 1] : end;
    copy_keys_by_shard(n_keys);
}

void InsertBatch::copy_keys_by_shard(size_t n_keys) {
    const size_t n = by_shard.size();
    resize_unwritten(keys_by_shard, n * n_keys);
    Value* out = keys_by_shard.data();
    const uint32_t* const place = by_shard.data();
    if (n_keys == 2) {
        for (size_t j = 0; j < n; ++j, out += 2) {
            const Value* row = rows.row_ptr(place[j] & ~kSharedRow);
            out[0] = row[0];
            out[1] = row[1];
        }
        return;
    }
    for (size_t j = 0; j < n; ++j, out += n_keys) {
        const Value* row = rows.row_ptr(place[j] & ~kSharedRow);
        std::copy(row, row + n_keys, out);
    }
}

// ---- buffers -------------------------------------------------------------

SortedBuffer::SortedBuffer(std::weak_ptr<PendingWrites> pending, size_t n_keys, size_t n_columns, uint32_t shift,
                           bool with_slots, std::optional<ColumnId> sort_by)
    : m_pending(std::move(pending)), m_shift(shift) {
    if (n_keys > UINT32_MAX) throw InternalError("n_keys should fit in u32");
    if (n_columns > UINT32_MAX) throw InternalError("n_columns should fit in u32");
    m_n_keys = static_cast<uint32_t>(n_keys);
    m_n_columns = static_cast<uint32_t>(n_columns);
    if (sort_by) {
        TOVELIN_ASSERT(sort_by->index() < n_columns, "a sort column past the table's columns");
        m_sort_col = static_cast<uint32_t>(sort_by->index());
        // A merge on one thread does not read them.
        if (current_num_threads() >= 2) m_tracked_col = m_sort_col;
    }
    if (with_slots) m_removals.resize(size_t(1) << shift);
}

SortedBuffer::~SortedBuffer() {
    try {
        publish(true);
    } catch (...) {
        // A broken invariant while publishing cannot be reported from a
        // destructor; the batches are dropped.
        release_places();
    }
}

size_t SortedBuffer::shard_for(std::span<const Value> key) const {
    TOVELIN_ASSERT(key.size() >= m_n_keys, "staged key shorter than the table's key");
    return RowHashTable::part_of(hash_values(key.first(m_n_keys)), m_shift);
}

void SortedBuffer::stage_insert(std::span<const Value> row) {
    if (row.size() != m_n_columns) throw_row_width(row.size(), m_n_columns);
    InsertBatch& batch = insert_batch();
    batch.rows.add_row(row);
    // A table of one shard needs no shards (nor the hash of the key).
    if (m_shift != 0) batch.shards.push_back(static_cast<uint32_t>(shard_for(row)));
    if (m_tracked_col != kNoSortColumn && row[0] != STALE) batch.meet_key(row[m_tracked_col]);
}

// A buffer's batch takes the row storage its table's last merge kept, which
// that merge's thread, not this one, gave back.
// Its place in the table's queue is made first, so that dropping the buffer
// publishes the batch without allocating.
InsertBatch& SortedBuffer::insert_batch() {
    if (m_inserts) return *m_inserts;
    if (std::shared_ptr<PendingWrites> pending = m_pending.lock()) {
        if (!m_insert_placed) {
            pending->reserve_insert();
            m_insert_placed = true;
        }
        m_inserts.emplace(pending->take_rows(m_n_columns, SIZE_MAX));
        if (m_shift != 0) {
            // So do its shards and their grouping.
            m_inserts->shards = pending->take_index();
            m_inserts->by_shard = pending->take_index();
            m_inserts->keys_by_shard = pending->take_keys();
        }
    } else {
        m_inserts.emplace(m_n_columns);
    }
    m_inserts->keys_tracked = m_tracked_col != kNoSortColumn;
    return *m_inserts;
}

namespace {

//! Room for `n` more entries, grown geometrically (as push_back would).
template <typename V>
void reserve_more(V& v, size_t n) {
    const size_t need = v.size() + n;
    if (need <= v.capacity()) return;
    if constexpr (std::is_same_v<V, UnwrittenVector<uint32_t>>) {
        reserve_unwritten(v, std::max(need, 2 * v.capacity()));
    } else {
        v.reserve(std::max(need, 2 * v.capacity()));
    }
}

//! The shard of 2^shift (shift above 0) of each of `n` rows of `width` Values
//! at `rows`, by the hash of its first NK Values (hash_values, unrolled), into
//! `out`; and, with `track`, the sort keys in column `col` of those staged
//! live, met in `batch`. One walk over rows just copied.
template <size_t NK>
void shard_and_meet(const Value* rows, size_t n, size_t width, size_t n_keys, uint32_t shift, bool track, size_t col,
                    uint32_t* out, InsertBatch& batch) {
    // The bounds live in locals for the walk: through `batch` every row would
    // store them and load them back.
    bool met = batch.keys_met;
    Value least = batch.least_key, greatest = batch.greatest_key;
    for (size_t k = 0; k < n; ++k) {
        const Value* row = rows + k * width;
        uint64_t h = 0;
        if constexpr (NK == 0) {
            for (size_t c = 0; c < n_keys; ++c) h = (h + row[c].rep) * DbHasher::K;
        } else {
            for (size_t c = 0; c < NK; ++c) h = (h + row[c].rep) * DbHasher::K;
        }
        out[k] = static_cast<uint32_t>(RowHashTable::part_of(std::rotl(h, 26), shift));
        if (!track || row[0] == STALE) continue;
        const Value key = row[col];
        if (!met) {
            least = greatest = key;
            met = true;
        } else if (key < least) {
            least = key;
        } else if (greatest < key) {
            greatest = key;
        }
    }
    batch.keys_met = met;
    batch.least_key = least;
    batch.greatest_key = greatest;
}

}  // namespace

// The rows go into the batch at once, rather than one by one through
// stage_insert; a table of more than one shard has their shards worked out in
// one more pass over them (which also meets their sort keys). What can fail
// (room for the shards, then for the rows) comes before anything is staged,
// so a failure stages none of them. With `shared`, the rows are noted as
// shared copies too.
void SortedBuffer::stage_selected(std::span<const Value> rows, size_t width, std::span<const uint8_t> which,
                                  bool shared) {
    TOVELIN_ASSERT(rows.size() == which.size() * width, "staged rows of no shape");
    size_t n = 0;
    for (uint8_t w : which) n += w != 0;
    if (n == 0) return;
    if (width != m_n_columns) throw_row_width(width, m_n_columns);
    InsertBatch& batch = insert_batch();
    if (m_shift != 0) reserve_more(batch.shards, n);
    if (shared) reserve_more(batch.shared, n);
    Value* const out = batch.rows.append_rows(n);
    if (n == which.size()) {
        // Every row is staged (an action's batch, nearly always): one copy.
        std::memcpy(out, rows.data(), rows.size() * sizeof(Value));
    } else {
        Value* next = out;
        for (size_t i = 0; i < which.size(); ++i) {
            if (which[i] == 0) continue;
            copy_row_values(rows.data() + i * width, width, next);
            next += width;
        }
    }
    note_staged(batch, n, shared);
}

void SortedBuffer::note_staged(InsertBatch& batch, size_t n, bool shared) {
    const size_t width = m_n_columns;
    const size_t first = batch.rows.size() - n;
    Value* const out = batch.rows.row_ptr_mut(first);
    const size_t col = m_tracked_col;
    if (m_shift != 0) {
        // Within the room reserved before: no failure from here on.
        const size_t at = batch.shards.size();
        batch.shards.resize(at + n);
        uint32_t* const shards = batch.shards.data() + at;
        switch (m_n_keys) {
            case 1:
                shard_and_meet<1>(out, n, width, 1, m_shift, col != kNoSortColumn, col, shards, batch);
                break;
            case 2:
                shard_and_meet<2>(out, n, width, 2, m_shift, col != kNoSortColumn, col, shards, batch);
                break;
            default:
                shard_and_meet<0>(out, n, width, m_n_keys, m_shift, col != kNoSortColumn, col, shards, batch);
                break;
        }
    } else if (col != kNoSortColumn) {
        for (size_t k = 0; k < n; ++k) {
            const Value* row = out + k * width;
            if (row[0] != STALE) batch.meet_key(row[col]);
        }
    }
    if (shared)
        for (size_t k = 0; k < n; ++k) batch.shared.push_back(static_cast<uint32_t>(first + k));
}

// The room is the batch's own row storage, which its table keeps from one
// merge to the next: rows laid out here are not laid out a second time.
Value* SortedBuffer::insert_room(size_t n, size_t width) {
    if (n == 0) return nullptr;
    if (width != m_n_columns) throw_row_width(width, m_n_columns);
    InsertBatch& batch = insert_batch();
    if (m_shift != 0) reserve_more(batch.shards, n);
    return batch.rows.append_rows(n);
}

void SortedBuffer::stage_written(size_t n) {
    if (n == 0) return;
    TOVELIN_ASSERT(m_inserts && m_inserts->rows.size() >= n, "rows staged in place without their room");
    note_staged(*m_inserts, n, false);
}

void SortedBuffer::stage_inserts(std::span<const Value> rows, size_t width, std::span<const uint8_t> which) {
    stage_selected(rows, width, which, false);
}

// The removals' place in the table's queue is made with the first one, as
// an insert batch's is.
RemovalBatch& SortedBuffer::removals_of(size_t shard) {
    if (shard >= m_removals.size()) m_removals.resize(shard + 1);
    StagedRemovals& slot = m_removals[shard];
    if (!slot.keys) {
        if (slot.place == 0)
            if (std::shared_ptr<PendingWrites> pending = m_pending.lock())
                slot.place = pending->reserve_removal(m_shift, shard);
        if (m_n_keys > 0)
            slot.keys.emplace(std::in_place_type<RowBuffer>, m_n_keys);
        else
            slot.keys.emplace(std::in_place_type<size_t>, 0);
    }
    return *slot.keys;
}

void SortedBuffer::stage_remove(std::span<const Value> key) {
    if (key.size() != m_n_keys) throw_row_width(key.size(), m_n_keys);
    // A table of one shard needs no hash of the key here (as in stage_insert).
    RemovalBatch& batch = removals_of(m_shift == 0 ? 0 : shard_for(key));
    if (auto* count = std::get_if<size_t>(&batch))
        ++*count;
    else
        std::get<RowBuffer>(batch).add_row(key);
}

// A table of one shard takes the keys into its one batch at once, with room
// for them made once; a table of more shards takes them one by one.
void SortedBuffer::stage_removes(std::span<const Value> keys, size_t width, size_t n) {
    if (n == 0) return;
    if (width != m_n_keys) throw_row_width(width, m_n_keys);
    TOVELIN_ASSERT(keys.size() == n * width, "staged keys of no shape");
    if (m_shift != 0) {
        MutationBuffer::stage_removes(keys, width, n);
        return;
    }
    RemovalBatch& batch = removals_of(0);
    if (auto* count = std::get_if<size_t>(&batch)) {
        *count += n;
        return;
    }
    Value* const out = std::get<RowBuffer>(batch).append_rows(n);
    std::memcpy(out, keys.data(), n * width * sizeof(Value));
}

bool SortedBuffer::stage_shared_insert(std::span<const Value> row) {
    SortedBuffer::stage_insert(row);
    m_inserts->shared.push_back(static_cast<uint32_t>(m_inserts->rows.size() - 1));
    return true;
}

bool SortedBuffer::stage_shared_inserts(std::span<const Value> rows, size_t width, std::span<const uint8_t> which) {
    stage_selected(rows, width, which, true);
    return true;
}

std::unique_ptr<MutationBuffer> SortedBuffer::fresh_handle() const {
    std::optional<ColumnId> sort_by;
    if (m_sort_col != kNoSortColumn) sort_by = ColumnId::from_index(m_sort_col);
    auto fresh = std::make_unique<SortedBuffer>(m_pending, m_n_keys, m_n_columns, m_shift, false, sort_by);
    // Its rows are merged with this buffer's.
    fresh->m_tracked_col = m_tracked_col;
    return fresh;
}

// A step on one thread stages its rows in one batch, whose keys a merge on
// the pool meets in one pass as it would during staging; a merge on one
// thread (that of nearly every such step) never reads them.
void SortedBuffer::stage_alone() {
    if (!m_inserts) m_tracked_col = kNoSortColumn;
}

void SortedBuffer::discard() {
    release_places();
    m_inserts.reset();
    m_removals.clear();
}

void SortedBuffer::release_places() noexcept {
    std::shared_ptr<PendingWrites> pending = m_pending.lock();
    if (m_insert_placed && pending) pending->release_insert();
    m_insert_placed = false;
    for (size_t s = 0; s < m_removals.size(); ++s) {
        if (m_removals[s].place != 0 && pending) pending->release_removal(m_removals[s].place, s);
        m_removals[s].place = 0;
    }
}

// The grouping depends on the rows alone: flush groups them again only when
// more were staged since.
void SortedBuffer::prepare_publish() {
    if (m_inserts && m_shift != 0) m_inserts->group_by_shard(size_t(1) << m_shift, m_n_keys);
}

void SortedBuffer::flush() { publish(false); }

// Each batch goes to the place made for it when it was started; a dropped
// buffer's batch whose grouping by shard runs out of memory is published
// ungrouped, and the merge groups it (as it does a batch staged before its
// table was cut into shards).
void SortedBuffer::publish(bool dropped) {
    std::shared_ptr<PendingWrites> pending = m_pending.lock();
    if (!pending) {
        m_insert_placed = false;
        m_inserts.reset();
        m_removals.clear();
        return;
    }
    if (m_inserts) {
        const size_t inserted = m_inserts->rows.size();
        // Grouped here, on the thread that staged the rows, rather than by
        // every shard's task of a parallel merge walking all of them.
        const size_t n_shards = size_t(1) << m_shift;
        if (m_shift != 0 && (m_inserts->by_shard.size() != inserted || m_inserts->shard_ends.size() != n_shards)) {
            if (!dropped) {
                m_inserts->group_by_shard(n_shards, m_n_keys);
            } else {
                try {
                    m_inserts->group_by_shard(n_shards, m_n_keys);
                } catch (const std::bad_alloc&) {
                    m_inserts->shard_ends.clear();
                }
            }
        }
        m_inserts->shift = m_shift;
        if (dropped)
            m_inserts->order = std::move(m_order);
        else
            m_inserts->order = m_order;
        if (m_insert_placed) {
            pending->push_reserved_insert(std::move(*m_inserts));
            m_insert_placed = false;
        } else {
            pending->push_insert(std::move(*m_inserts));
        }
        m_inserts.reset();
        pending->pending_inserts.fetch_add(inserted);
    } else if (m_insert_placed) {
        // Made for a batch whose start failed.
        pending->release_insert();
        m_insert_placed = false;
    }
    for (size_t s = 0; s < m_removals.size(); ++s) {
        StagedRemovals& slot = m_removals[s];
        if (!slot.keys) {
            if (slot.place != 0) pending->release_removal(std::exchange(slot.place, 0), s);
            continue;
        }
        auto* count = std::get_if<size_t>(&*slot.keys);
        const size_t n = count ? *count : std::get<RowBuffer>(*slot.keys).size();
        const uint64_t place = std::exchange(slot.place, 0);
        if (place != 0)
            pending->push_reserved_removal(place, s, std::move(*slot.keys));
        else
            pending->push_removal(m_shift, s, std::move(*slot.keys));
        slot.keys.reset();
        pending->pending_removals.fetch_add(n);
    }
}

std::unique_ptr<MutationBuffer> SortedTable::new_buffer() const {
    return std::make_unique<SortedBuffer>(m_pending, m_n_keys, m_n_columns, m_shift, true, m_sort_by);
}

// ---- merge ---------------------------------------------------------------

void SortedTable::mark_stale(size_t row) {
    Value* r = m_data.row_ptr_mut(row);
    if (r[0] != STALE) ++m_stale_rows;
    r[0] = STALE;
}

RowId SortedTable::append_row(std::span<const Value> row) {
    RowId id = m_data.add_row(row);
    if (row[0] == STALE) ++m_stale_rows;
    return id;
}

namespace {

//! Stops a merge: a row with sort key `k` comes after rows up to `back`.
[[noreturn]] void throw_sort_order(Value k, Value back, bool from_merge) {
    if (from_merge)
        throw InternalError(
            fmt::format("inserting row that violates sort order ({} vs. {})", k.debug(), back.debug()));
    throw InternalError(fmt::format("inserting row that violates sort order {} vs. {}", k.debug(), back.debug()));
}

}  // namespace

void SortedTable::update_offsets(Value k, RowId id, bool from_merge) {
    if (m_offsets.empty() || m_offsets.back().first < k) {
        m_offsets.emplace_back(k, id);
        return;
    }
    if (k < m_offsets.back().first) throw_sort_order(k, m_offsets.back().first, from_merge);
}

std::optional<size_t> SortedTable::unmap_key(std::span<const Value> key, size_t shard) {
    TOVELIN_ASSERT(key.size() == m_n_keys, "staged key of another width than the table's key");
    const uint64_t h = hash_values(key);
    TOVELIN_ASSERT(shard_of_hash(h) == shard, "staged key hashed to another shard");
    // `probe` inlined: every staged removal comes this way.
    RowHashTable::Entry* e = m_shards[shard].find(h, [&](uint32_t row) {
        TOVELIN_ASSERT(row < m_data.size(), "key index entry past the end of the rows");
        return holds_key(row, key);
    });
    if (e == nullptr) return std::nullopt;
    size_t row = e->row;
    m_shards[shard].erase(e);
    return row;
}

bool SortedTable::remove_key(std::span<const Value> key, size_t shard) {
    std::optional<size_t> row = unmap_key(key, shard);
    if (!row) return false;
    mark_stale(*row);
    return true;
}

// Each task drains the removal queues of whole shards. A key's live row is
// found through its shard's key index only, so a task marks stale only rows
// that no other task reads; it counts them itself and the merging thread adds
// the counts up.
size_t SortedTable::remove_parallel() {
    std::vector<size_t> counts =
        par_map_indexed(std::span<RowHashTable>(m_shards), [this](size_t s, RowHashTable&) -> size_t {
            size_t stale = 0;
            auto remove = [&](std::span<const Value> key) {
                std::optional<size_t> row = unmap_key(key, s);
                if (!row) return;
                m_data.row_ptr_mut(*row)[0] = STALE;
                ++stale;
            };
            while (std::optional<RemovalBatch> batch = m_pending->pop_removal(s)) {
                if (auto* count = std::get_if<size_t>(&*batch)) {
                    for (size_t i = 0; i < *count; ++i) remove({});
                    continue;
                }
                const RowBuffer& keys = std::get<RowBuffer>(*batch);
                for (size_t i = 0; i < keys.size(); ++i) remove(keys.get_row(i));
            }
            return stale;
        });
    size_t stale = 0;
    for (size_t c : counts) stale += c;
    m_stale_rows += stale;
    return stale;
}

// Inline in insert_batch, which calls it once per row merged; a row whose key
// is stored goes through merge_found_row, out of line.
// Rows merged together mostly share their sort key (the timestamp of the run
// that staged them): a row whose key is the last offset's pushes no offset and
// cannot break the order, so update_offsets is called for the others only.
[[gnu::always_inline]] inline void SortedTable::note_sort_key(std::span<const Value> row, RowId id, bool from_merge) {
    if (!m_sort_by) return;
    const Value k = row[m_sort_by->index()];
    if (m_offsets.empty() || m_offsets.back().first != k) update_offsets(k, id, from_merge);
}

[[gnu::always_inline]] inline bool SortedTable::insert_row_hashed(ExecutionState* state, std::span<const Value> row,
                                                                  uint64_t h, std::vector<Value>& scratch) {
    std::span<const Value> key = row.first(m_n_keys);
    // shard_of_hash, inline: this runs once per row merged.
    const size_t shard = RowHashTable::part_of(h, m_shift);
    bool found = false;
    const size_t nk = m_n_keys;
    RowHashTable::Entry* e = m_shards[shard].find_or_slot(
        h,
        [&](uint32_t r) {
            const Value* cur = m_data.row_ptr(r);
            if (cur[0] == STALE) return false;
            // A key of three (a term's), unrolled.
            if (nk == 3) return cur[0] == key[0] && cur[1] == key[1] && cur[2] == key[2];
            for (size_t i = 0; i < nk; ++i)
                if (cur[i] != key[i]) return false;
            return true;
        },
        found);
    // Without a merge function the stored row stays: no call for it; nor for
    // a numbered insert, which only adds keys the table lacks.
    if (found) [[unlikely]]
        return !m_numbering.active && m_merge_fn != nullptr && merge_found_row(state, row, e, scratch);
    // Out of numbers, the merge stops before it adds the row: a row added
    // without its number and its key's entry would stay live, found by no
    // lookup.
    if (m_numbering.active && m_numbering.next > 0xFFFFFFFFull) [[unlikely]]
        throw_id_overflow("Value", m_numbering.next);
    // A staged row is never stale (the callers skip those).
    RowId id = m_data.add_row(row);
    if (m_numbering.active) [[unlikely]] {
        m_data.row_ptr_mut(id.index())[m_numbering.col] = Value(static_cast<uint32_t>(m_numbering.next++));
        ++m_numbering.taken;
        // The row as added, with its number (the table may be sorted by it).
        row = std::span<const Value>(m_data.row_ptr(id.index()), m_n_columns);
    }
    note_sort_key(row, id, false);
    m_shards[shard].fill(e, h, id.rep);
    return true;
}

bool SortedTable::merge_found_row(ExecutionState* state, std::span<const Value> row, RowHashTable::Entry* e,
                                  std::vector<Value>& scratch) {
    scratch.clear();
    uint32_t current = e->row;
    if (!m_merge_fn) return false;
    // A row whose merge keeps the stored row is told here, without the call.
    // Out of insert_row_hashed's inline path: the merges of plain runs tell
    // nothing, and the check there cost their inserts more than it saved.
    if (m_merge_fn->keeps.keeps_current(m_data.row_ptr(current), row.data())) return false;
    if (!m_merge_fn->merge(state, m_data.get_row(current), row, scratch)) return false;
    TOVELIN_ASSERT(!scratch.empty(), "merge function returned an empty row");
    RowId id = append_row(scratch);
    // The sort key is that of the incoming row, also when a merge rewrites it.
    note_sort_key(row, id, true);
    mark_stale(current);
    e->row = id.rep;
    return true;
}

// A merge of few rows costs little on the calling thread, unless they make
// the key index of a table already cut into shards grow: that moves every
// key of every shard (the shards of a large table fill alike, so they grow
// in the same merge), a walk over the whole index that the calling thread
// would make alone. Such a merge goes to the pool, where each shard grows in
// its own task. A table of one shard is cut only for a large merge: its
// later merges and lookups go by shard, which costs small rounds more than
// the growths it spares them. Both roads leave the same rows and key index,
// so the choice only decides who does the work. On two workers a merge by
// shards pays off only from more rows (shard_merge_cutoff): below them the
// table stays in one shard, whose merges the calling thread makes; a merge
// of a table of one shard within the cut-off, which the pool's cost only
// raises, stays there before the cut-off on these workers is worked out.
bool SortedTable::merge_by_shards(size_t staged, bool inserts) {
    const size_t workers = current_num_threads();
    if (workers < 2 || (m_shards.size() < 2 && staged <= parallel_cutoffs().table_op_cutoff)) return false;
    const uint64_t cutoff = shard_merge_cutoff(workers);
    if (staged <= cutoff) {
        if (!inserts || staged == 0 || m_shards.size() < 2) return false;
        return key_index_may_grow(staged, cutoff);
    }
    if (m_shards.size() < 2) shard_key_index(default_log2_shards());
    return m_shards.size() >= 2;
}

bool SortedTable::key_index_may_grow(size_t staged, uint64_t least_slots) const {
    // The shards keep at most 3/4 of their slots full (RowHashTable::find_or_slot).
    size_t keys = 0, slots = 0;
    for (const RowHashTable& s : m_shards) {
        keys += s.size();
        slots += s.capacity();
    }
    return slots > least_slots && (keys + staged) * 4 > slots * 3;
}

// A table of one shard holds the entries of shard s of 2^b, whose probes start
// in part s of its slots (see RowHashTable::part_of), in that part and the
// run of full slots after it: each new shard is filled by a task of its own
// from there, counted first so that it is sized once. Any other layout goes
// entry by entry on the calling thread.
void SortedTable::shard_key_index(uint32_t shard_bits) {
    if (shard_bits > 31) throw_id_overflow("ShardId", size_t(1) << shard_bits);
    const size_t n = size_t(1) << shard_bits;
    if (n <= m_shards.size()) return;
    ShardTables cut;
    fill_lazy_slot(cut, n, shard_bits);
    const RowHashTable& one = m_shards.front();
    if (m_shards.size() == 1 && (one.capacity() >> shard_bits) != 0) {
        par_for_each(std::span<RowHashTable>(cut), [&](size_t s, RowHashTable& shard) {
            size_t count = 0;
            one.for_each_of_part(s, shard_bits, [&](const RowHashTable::Entry&) { ++count; });
            shard.reserve(count);
            one.for_each_of_part(s, shard_bits, [&](const RowHashTable::Entry& e) { shard.insert(e); });
        });
    } else {
        std::vector<size_t> counts(n, 0);
        for (RowHashTable& old : m_shards)
            old.for_each_mut([&](const RowHashTable::Entry& e) { ++counts[RowHashTable::part_of(e, shard_bits)]; });
        for (size_t s = 0; s < n; ++s) cut[s].reserve(counts[s]);
        for (RowHashTable& old : m_shards)
            old.for_each_mut([&](const RowHashTable::Entry& e) {
                cut[RowHashTable::part_of(e, shard_bits)].insert(e);
            });
    }
    m_pending->reshard(shard_bits);
    m_shards = std::move(cut);
    m_shift = shard_bits;
}

size_t SortedTable::indexed_keys() const {
    size_t n = 0;
    for (const RowHashTable& s : m_shards) n += s.size();
    return n;
}

// A large table's key index and rows do not fit in the caches, so each insert
// would wait twice on memory: for its key-index slot and, when the slot holds
// the key, for the row to compare. The loop runs ahead of the inserts: the
// slot of the row kPrefetchSlot rows ahead is fetched, and for the row
// kPrefetchRow ahead (whose slot has arrived by then) the row that slot names.
// Rows are still inserted one by one in staged order; the hints only read.
bool SortedTable::insert_batch(ExecutionState* state, const RowBuffer& batch, std::vector<Value>& scratch) {
    constexpr size_t kPrefetchSlot = 16, kPrefetchRow = 8, kRing = 32;
    static_assert(kRing > kPrefetchSlot && (kRing & (kRing - 1)) == 0);
    const size_t n = batch.size();
    const size_t nk = m_n_keys;
    const size_t width = m_n_columns;
    bool added = false;
    auto hash_at = [&](size_t i) {
        const Value* r = batch.row_ptr(i);
        if (nk != 2 && nk != 3) return hash_values(std::span<const Value>(r, nk));
        // hash_values of a two- or three-column key, unrolled.
        DbHasher h;
        h.write_value(r[0]);
        h.write_value(r[1]);
        if (nk == 3) h.write_value(r[2]);
        return h.finish();
    };
    if (n < 2 * kPrefetchSlot || indexed_keys() < 4096) {
        for (size_t i = 0; i < n; ++i) {
            const Value* r = batch.row_ptr(i);
            if (r[0] == STALE) continue;
            added |= insert_row_hashed(state, std::span<const Value>(r, width), hash_at(i), scratch);
        }
        return added;
    }
    uint64_t hashes[kRing];
    auto shard_at = [&](uint64_t h) -> const RowHashTable& { return m_shards[RowHashTable::part_of(h, m_shift)]; };
    for (size_t i = 0; i < kPrefetchSlot; ++i) {
        hashes[i] = hash_at(i);
        shard_at(hashes[i]).prefetch(hashes[i]);
    }
    for (size_t i = 0; i < n; ++i) {
        if (i + kPrefetchSlot < n) {
            uint64_t h = hash_at(i + kPrefetchSlot);
            hashes[(i + kPrefetchSlot) & (kRing - 1)] = h;
            shard_at(h).prefetch(h);
        }
        if (i + kPrefetchRow < n) {
            const uint64_t h = hashes[(i + kPrefetchRow) & (kRing - 1)];
            uint32_t r = shard_at(h).home_row(h);
            if (r != RowHashTable::kEmpty && r < m_data.size()) __builtin_prefetch(m_data.row_ptr(r));
        }
        const std::span<const Value> row(batch.row_ptr(i), width);
        if (row[0] == STALE) continue;
        added |= insert_row_hashed(state, row, hashes[i & (kRing - 1)], scratch);
    }
    return added;
}

void SortedTable::number_next_inserts(ColumnId col, uint64_t first) {
    TOVELIN_ASSERT(col.index() >= m_n_keys && col.index() < m_n_columns, "numbered inserts into a key column");
    m_numbering = Numbering{true, false, col.index(), first, m_numbering.taken};
}

void SortedTable::drop_staged_inserts() {
    m_numbering.armed = false;
    m_pending->pending_inserts.exchange(0);
    while (m_pending->pop_insert()) {
    }
}

void SortedTable::drop_staged() {
    m_numbering.armed = false;
    m_pending->clear();
}

TableChange SortedTable::merge(ExecutionState* state) { return merge_with(state, nullptr); }

TableChange SortedTable::merge_with(ExecutionState* state, const TaskStates* tasks) {
    // A rebuild counts on this merge to make stale the rows it staged fixes
    // for; a merge that stops before its end may not have, so none is trusted.
    struct ForgetCanonicalOnStop {
        std::optional<CanonicalRows>& canonical;
        const int uncaught = std::uncaught_exceptions();
        ~ForgetCanonicalOnStop() {
            if (std::uncaught_exceptions() > uncaught) canonical.reset();
        }
    } forget{m_canonical};
    TableChange change;
    const size_t n = m_pending->pending_removals.exchange(0);
    if (merge_by_shards(n)) {
        change.removed = remove_parallel() != 0;
    } else if (m_shards.size() == 1 && m_n_keys != 0 && n != 0 && n == len() &&
               m_shards[0].capacity() <= 8 * n + 64) {
        // As many keys as live rows: a rule that reads every row of a table
        // and removes the key of each (a scheduler's decision table) stages
        // them in row order. When they are exactly the live rows in order,
        // every row goes stale and the key index empties at once, as the key
        // probes would have left them; otherwise the keys are removed one by
        // one as below.
        std::vector<RemovalBatch> taken;
        while (std::optional<RemovalBatch> batch = m_pending->pop_removal(0)) taken.push_back(std::move(*batch));
        const size_t nk = m_n_keys;
        size_t row = 0;
        bool in_order = true;
        for (const RemovalBatch& batch : taken) {
            const RowBuffer& keys = std::get<RowBuffer>(batch);
            for (size_t i = 0; i < keys.size() && in_order; ++i, ++row) {
                while (row < m_data.size() && !is_live(row)) ++row;
                in_order = row < m_data.size() && std::equal(keys.row_ptr(i), keys.row_ptr(i) + nk, m_data.row_ptr(row));
            }
            if (!in_order) break;
        }
        if (in_order) {
            for (size_t r = 0; r < m_data.size(); ++r) m_data.row_ptr_mut(r)[0] = STALE;
            m_stale_rows = m_data.size();
            m_shards[0].clear();
            change.removed = true;
        } else {
            for (const RemovalBatch& batch : taken) {
                const RowBuffer& keys = std::get<RowBuffer>(batch);
                for (size_t i = 0; i < keys.size(); ++i) change.removed |= remove_key(keys.get_row(i), 0);
            }
        }
    } else {
        for (size_t s = 0; s < m_shards.size(); ++s) {
            ShardId::from_index(s);
            while (std::optional<RemovalBatch> batch = m_pending->pop_removal(s)) {
                if (auto* count = std::get_if<size_t>(&*batch)) {
                    for (size_t i = 0; i < *count; ++i) change.removed |= remove_key({}, s);
                    continue;
                }
                const RowBuffer& keys = std::get<RowBuffer>(*batch);
                for (size_t i = 0; i < keys.size(); ++i) change.removed |= remove_key(keys.get_row(i), s);
            }
        }
    }

    size_t m = m_pending->pending_inserts.exchange(0);
    m_pending->sort_inserts();
    // Numbered inserts keep the first staged row of each key the table lacks,
    // numbered in staged order: the rows a parallel insert without a merge
    // function appends, in that order, so it numbers them by their RowIds.
    // A table sorted by the numbered column, or a merge that may run out of
    // numbers (it stops where the serial walk reaches the last), goes in
    // staged order on this thread, which hands out the numbers.
    const bool numbered = std::exchange(m_numbering.armed, false);
    struct EndNumbering {
        Numbering& numbering;
        ~EndNumbering() { numbering.active = false; }
    } end_numbering{m_numbering};
    m_numbering.active = numbered;
    const bool by_shards_allowed =
        numbered ? !(m_sort_by && m_sort_by->index() == m_numbering.col) && m_numbering.next + m <= (uint64_t(1) << 32)
                 : m_merge_fn == nullptr || tasks != nullptr;
    if (by_shards_allowed && parallel_insert_fits(m) && merge_by_shards(m, true)) {
        // The repeated shared copies are dropped there, by shard.
        m_rows_ahead.settle();
        change.added |= insert_parallel(state, tasks);
        maybe_compact();
        return change;
    }
    m_pending->drop_repeated_shared_rows();
    const size_t written = (m_data.size() + m) * m_n_columns;
    if (written > m_data.room()) m_rows_ahead.settle();
    m_data.reserve_rows(m);
    if (m_data.in_pages())
        m_rows_ahead.ahead(m_data.row_ptr(0), written * sizeof(Value), m_data.room() * sizeof(Value));
    std::vector<Value> scratch;
    std::vector<RowBuffer> merged;
    std::vector<UnwrittenVector<uint32_t>> index;
    std::vector<UnwrittenVector<Value>> keys;
    while (std::optional<InsertBatch> batch = m_pending->pop_insert()) {
        TOVELIN_ASSERT(batch->rows.arity() == m_n_columns, "staged batch of the wrong arity");
        change.added |= insert_batch(state, batch->rows, scratch);
        merged.push_back(std::move(batch->rows));
        if (batch->shards.capacity() != 0) index.push_back(std::move(batch->shards));
        if (batch->by_shard.capacity() != 0) index.push_back(std::move(batch->by_shard));
        if (batch->keys_by_shard.capacity() != 0) keys.push_back(std::move(batch->keys_by_shard));
    }
    m_pending->keep_rows(std::move(merged));
    m_pending->keep_index(std::move(index));
    m_pending->keep_keys(std::move(keys));

    maybe_compact();
    return change;
}

namespace {

//! Consecutive rows (or Values) [start, end) of a table, one piece of a parallel walk.
struct RowRange {
    size_t start = 0;
    size_t end = 0;
};

//! [0, rows) cut into one range per task of the installed pool, each starting
//! at a multiple of `align` (a power of two).
std::vector<RowRange> row_ranges(size_t rows, size_t align = 1) {
    const size_t step = (parallel_chunk_size(rows) + align - 1) & ~(align - 1);
    std::vector<RowRange> ranges;
    ranges.reserve(rows / step + 1);
    for (size_t s = 0; s < rows; s += step) ranges.push_back({s, std::min(rows, s + step)});
    return ranges;
}

//! A parallel insert phase points the entry of a key that it collects a
//! staged row for, unchanged, at base + the position of that staged row,
//! base being the number of the table's rows before the merge: the row's
//! RowId when every staged row is appended, else fixed up once the rows are.
//! The entry of a key whose collected row j is held by its shard (see
//! ShardInserts) is j with this bit: such a merge has its entries fixed up.
constexpr uint32_t kCopiedEntry = 0x80000000u;
//! The phase runs only while those values stay below this bound (that bit).
constexpr size_t kEntryBound = kCopiedEntry;
//! A shard whose entries to fix up number at least 1 / kScanFixupRatio of
//! its slots has them pointed at their rows by one walk over the slots.
constexpr size_t kScanFixupRatio = 8;

//! One shard's part of a parallel insert phase. The shard's staged rows are
//! settled against the shard's key index, which only this task touches: the
//! rows the serial phase would append are collected here, in its order, each
//! with the position of the staged row it comes from, and the entries of their
//! keys name them by that position (see kEntryBound); the table's rows that
//! the serial phase would make stale are marked (no other shard reads them).
//! While every staged row of the shard gives a row of its own unchanged (a
//! new key's), the collected rows are not copied: they are appended from the
//! staged rows, or (every shard so) are the staged rows as they lie. From
//! the first staged row that gives none or another on, the shard of a table
//! with a merge function copies the rows it collects (the merge function's
//! among them) to `rows`, at their places, where the rows met again within
//! the merge are read. Without a merge function every collected row is its
//! staged row unchanged, read where it lies: such a shard never copies.
//! Each on a cache line of its own, as the shards' tasks push to their lists
//! at once.
struct alignas(64) ShardInserts {
    //! Bits of an `origin` entry: the row is held in `rows`, and it was made
    //! stale by a later row of its key. The position below them is that of
    //! the staged row it comes from.
    static constexpr uint32_t kCopied = 0x40000000u;
    static constexpr uint32_t kStale = 0x80000000u;
    static constexpr uint32_t kPlace = kCopied - 1;

    //! A shard of a table with a merge function (`merges`) or without one,
    //! its lists in what the last merge's part for it held (`kept`).
    ShardInserts(RowBuffer&& storage, bool merges, PendingWrites::ShardStorage&& kept)
        : rows(std::move(storage)), keys(std::move(kept.keys)), key_of_row(std::move(kept.key_of_row)),
          origin(std::move(kept.places)), slot_of(std::move(kept.slots)), merges(merges) {
        rows.clear();
    }
    ShardInserts(ShardInserts&&) noexcept = default;
    ShardInserts(const ShardInserts&) = delete;
    ShardInserts& operator=(const ShardInserts&) = delete;

    //! Room for a row per staged row of the shard; collected row j, when
    //! held here, is row j.
    RowBuffer rows;
    //! Per key whose entry points at a collected row: its hash and that row.
    PendingWrites::ShardList<RowHashTable::Entry> keys;
    //! Per collected row: its position in `keys` (only with a merge
    //! function, which alone replaces a collected row).
    PendingWrites::ShardList<uint32_t> key_of_row;
    //! Per collected row: the position of its staged row among all staged
    //! rows of the merge (ascending: a staged row gives at most one row),
    //! with kCopied and kStale. Once the rows are appended (unless in
    //! place), their RowIds.
    PendingWrites::ShardList<uint32_t> origin;
    //! Without a merge function: per key, the slot of its entry in the
    //! shard's key index, while `slots_at` is the index's capacity (its
    //! entries stay in their slots until it grows).
    PendingWrites::ShardList<uint32_t> slot_of;
    size_t slots_at = 0;
    size_t staged = 0;                 //!< the staged rows of the shard
    size_t stale = 0;                  //!< collected rows and rows of the table made stale
    bool changed = false;
    bool merges;
    //! Whether the shard has met a staged row that gives no row of its own
    //! unchanged, and the rows collected before it.
    bool copying = false;
    size_t uncopied = 0;

    //! From now on the collected rows are held in `rows`.
    void start_copying() {
        if (copying) return;
        copying = true;
        uncopied = origin.size();
    }
    //! The collected rows not held in `rows`, the first ones.
    size_t uncopied_rows() const { return copying ? uncopied : origin.size(); }

    //! The collected rows.
    size_t size() const { return origin.size(); }
    //! Collects the staged row at `from`, unchanged, for key `key` (a new key
    //! when it is `keys.size()`); `from` has kCopied when the row is held in
    //! `rows` (collect_copied).
    void collect(size_t key, uint64_t hash, uint32_t from) {
        const uint32_t j = static_cast<uint32_t>(origin.size());
        if (key == keys.size()) {
            keys.emplace_back(hash, j);
        } else {
            keys[key].row = j;
        }
        if (merges) key_of_row.push_back(static_cast<uint32_t>(key));
        origin.push_back(from);
    }
    //! Collects `row`, the staged row at `from` or made from it by the merge
    //! function, held in `rows`.
    void collect_copied(std::span<const Value> row, size_t key, uint64_t hash, uint32_t from) {
        if (row.size() != rows.arity()) throw_row_width(row.size(), rows.arity());
        TOVELIN_ASSERT(origin.size() < rows.size(), "a shard collected more rows than were staged for it");
        copy_row_values(row.data(), row.size(), rows.row_ptr_mut(origin.size()));
        collect(key, hash, from | kCopied);
    }
    //! The position in `keys` of the key of collected row j: without a merge
    //! function every collected row is a new key's, numbered as the row.
    uint32_t key_of(uint32_t j) const { return merges ? key_of_row[j] : j; }
    //! The collected row that comes from the staged row at `from` (one does,
    //! collected before the shard copies its rows).
    uint32_t collected_from(uint32_t from) const {
        const size_t j = first_from(from);
        TOVELIN_ASSERT(j < origin.size() && (origin[j] & kPlace) == from, "an entry of a parallel merge without its row");
        return static_cast<uint32_t>(j);
    }
    //! The first collected row whose staged row lies at or after `from`.
    size_t first_from(uint32_t from) const {
        return static_cast<size_t>(std::lower_bound(origin.begin(), origin.end(), from,
                                                    [](uint32_t o, uint32_t place) { return (o & kPlace) < place; }) -
                                   origin.begin());
    }
};

//! The shared copies that one shard's part of a parallel insert phase has
//! met, so that a copy equal to one before it is dropped, as
//! PendingWrites::drop_repeated_shared_rows drops it for a serial phase:
//! copies of one row hold its key, so they all come to the key's shard, in
//! the staged order. Allocates nothing until a copy comes. The index is made
//! with the table's shard bits: a row that is all key hashes as its key, and
//! the keys of one shard agree in the bits that picked it.
class SeenSharedCopies {
public:
    SeenSharedCopies(size_t width, unsigned shard_bits) : m_index(shard_bits), m_width(width) {}

    //! Whether `row` equals a copy met before; else it is noted.
    bool repeats(const Value* row) {
        const uint64_t h = hash_values(std::span<const Value>(row, m_width));
        bool found = false;
        RowHashTable::Entry* e = m_index.find_or_slot(
            h, [&](uint32_t k) { return std::equal(row, row + m_width, m_rows[k]); }, found);
        if (found) return true;
        m_index.fill(e, h, static_cast<uint32_t>(m_rows.size()));
        m_rows.push_back(row);
        return false;
    }

private:
    RowHashTable m_index;  //!< by the hash of the whole row, into m_rows
    std::vector<const Value*> m_rows;
    size_t m_width;
};

}  // namespace

bool SortedTable::parallel_insert_fits(size_t staged) const {
    return m_data.size() + staged < kEntryBound - 1 && staged <= ShardInserts::kPlace;
}

// Each task settles the staged rows of whole shards against its shards' key
// index; then pieces of the staged rows append the collected rows to the
// table's rows (lent to the pool as a ConcurrentRowBuffer), each at its place
// in the order of the staged rows they come from, which gives them the
// RowIds and stale marks of the serial phase whatever the number of shards
// or workers. When every staged row gives a row of its own unchanged (new
// keys alone: a closure's rounds), those are the staged rows as they lie,
// and the entries already name their RowIds; else the tasks point the
// entries at the appended rows last.
bool SortedTable::insert_parallel(ExecutionState* state, const TaskStates* tasks) {
    const size_t nk = m_n_keys;
    // A numbered merge calls no merge function: a row whose key is held is dropped.
    const bool merges = m_merge_fn != nullptr && !m_numbering.active;
    const size_t base = m_data.size();
    const bool sorted = m_sort_by.has_value();
    std::vector<InsertBatch> batches;
    std::vector<uint32_t> first_of_batch;  // the position of each batch's first staged row
    size_t staged = 0;
    while (std::optional<InsertBatch> b = m_pending->pop_insert()) {
        TOVELIN_ASSERT(b->rows.arity() == m_n_columns, "staged batch of the wrong arity");
        first_of_batch.push_back(static_cast<uint32_t>(staged));
        staged += b->rows.size();
        batches.push_back(std::move(*b));
    }
    // The batch that holds the staged row at `from`. Every probe that meets a
    // key collected in this merge reads that key's staged row, so the batch is
    // not searched for among all of them: per cell of 2^kCellBits staged
    // positions, `cell_batch` holds the batch of its first position, and the
    // batch of a position lies between that of its cell and that of the next.
    constexpr unsigned kCellBits = 10;
    std::vector<uint32_t> cell_batch((staged >> kCellBits) + 2);
    for (size_t c = 0, b = 0; c < cell_batch.size(); ++c) {
        const size_t at = c << kCellBits;
        while (b + 1 < first_of_batch.size() && first_of_batch[b + 1] <= at) ++b;
        cell_batch[c] = static_cast<uint32_t>(b);
    }
    auto batch_of = [&first_of_batch, &cell_batch](uint32_t from) {
        const size_t c = from >> kCellBits;
        const auto lo = first_of_batch.begin() + cell_batch[c];
        const auto hi = first_of_batch.begin() + cell_batch[c + 1] + 1;
        return static_cast<size_t>(std::upper_bound(lo, hi, from) - first_of_batch.begin() - 1);
    };
    // A batch staged before the table was cut into its shards (all of them,
    // on the merge that cuts it) has its rows' shards worked out here, a batch
    // a task, which also meets the sort keys of the rows of a batch staged
    // without (on one thread); the pool is woken only for such batches.
    bool regroup = false;
    for (const InsertBatch& b : batches)
        regroup |= b.shift != m_shift || b.shards.size() != b.rows.size() || b.shard_ends.size() != m_shards.size() ||
                   b.keys_by_shard.size() != b.by_shard.size() * nk || (sorted && !b.keys_tracked);
    if (regroup) par_for_each(std::span<InsertBatch>(batches), [&](size_t, InsertBatch& b) {
        if (sorted && !b.keys_tracked) {
            const size_t col = m_sort_by->index();
            for (size_t i = 0; i < b.rows.size(); ++i) {
                const Value* row = b.rows.row_ptr(i);
                if (row[0] != STALE) b.meet_key(row[col]);
            }
            b.keys_tracked = true;
        }
        if (b.shift != m_shift) {
            b.shards.clear();
            b.shards.reserve(b.rows.size());
            for (size_t i = 0; i < b.rows.size(); ++i)
                b.shards.push_back(static_cast<uint32_t>(
                    RowHashTable::part_of(hash_values(b.rows.get_row(i).first(nk)), m_shift)));
            b.shift = m_shift;
            b.group_by_shard(m_shards.size(), nk);
        }
        TOVELIN_ASSERT(b.shards.size() == b.rows.size(), "a staged batch without the shards of its rows");
        if (b.shard_ends.size() != m_shards.size() || b.keys_by_shard.size() != b.by_shard.size() * nk)
            b.group_by_shard(m_shards.size(), nk);
    });
    std::vector<ShardInserts> work;
    work.reserve(m_shards.size());
    for (size_t s = 0; s < m_shards.size(); ++s) {
        size_t staged_here = 0;
        for (const InsertBatch& b : batches) staged_here += b.rows_of_shard(s).size();
        // A shard that calls no merge function never copies a row: it takes
        // no storage, which is left to the next step's staged rows.
        // The shard's lists go into what the last merge's part for it held.
        work.emplace_back(merges ? m_pending->take_rows(m_n_columns, staged_here) : RowBuffer(m_n_columns), merges,
                          m_pending->take_shard_storage(s));
        work.back().staged = staged_here;
    }
    // The merge's row and index storage is kept for the next merge's batches
    // and shards.
    auto keep_rows = [&] {
        std::vector<RowBuffer> merged;
        merged.reserve(batches.size() + work.size());
        std::vector<UnwrittenVector<uint32_t>> index;
        index.reserve(2 * batches.size());
        std::vector<UnwrittenVector<Value>> keys;
        keys.reserve(batches.size());
        for (InsertBatch& b : batches) {
            merged.push_back(std::move(b.rows));
            if (b.shards.capacity() != 0) index.push_back(std::move(b.shards));
            if (b.by_shard.capacity() != 0) index.push_back(std::move(b.by_shard));
            if (b.keys_by_shard.capacity() != 0) keys.push_back(std::move(b.keys_by_shard));
        }
        std::vector<PendingWrites::ShardStorage> shard_storage;
        shard_storage.reserve(work.size());
        for (ShardInserts& w : work) {
            if (w.rows.room() != 0) merged.push_back(std::move(w.rows));
            shard_storage.push_back(
                {std::move(w.keys), std::move(w.origin), std::move(w.slot_of), std::move(w.key_of_row)});
        }
        m_pending->keep_rows(std::move(merged));
        m_pending->keep_index(std::move(index));
        m_pending->keep_keys(std::move(keys));
        m_pending->keep_shard_storage(std::move(shard_storage));
    };

    // A shard settles its staged rows batch by batch, in the batches' order:
    // settle_start makes room for its lists, settle_batch takes the shard's
    // rows of one batch, settle_end closes its held rows. Shards share
    // nothing they write, so the batches of several shards may interleave.
    auto settle_start = [&](size_t s, ShardInserts& w) {
        // Room for every staged row of the shard, so that the collected rows
        // and their lists are not copied as they grow; the rows held are
        // written in place (see ShardInserts).
        const size_t mine_total = w.staged;
        if (w.merges) w.rows.append_rows(mine_total);
        if (w.merges) w.key_of_row.reserve(mine_total);
        w.keys.reserve(mine_total);
        w.origin.reserve(mine_total);
        if (!w.merges) {
            w.slot_of.reserve(mine_total);
            w.slots_at = m_shards[s].capacity();
        }
    };
    auto settle_batch = [&](size_t s, ShardInserts& w, ExecutionState* st, size_t b, SeenSharedCopies& seen,
                            std::vector<Value>& scratch) {
        RowHashTable& table = m_shards[s];
        // The row an entry points at, null when it is stale: a collected row
        // is held in the shard's rows or is its staged row. An entry never
        // names a collected row made stale: the row that does so takes it.
        auto row_at = [&](uint32_t r) -> const Value* {
            if ((r & kCopiedEntry) != 0) return w.rows.row_ptr(r & ~kCopiedEntry);
            if (r < base) return m_data.row_ptr(r);
            const uint32_t from = static_cast<uint32_t>(r - base);
            const size_t at = batch_of(from);
            return batches[at].rows.row_ptr(from - first_of_batch[at]);
        };
        auto row_of = [&](uint32_t r) -> const Value* {
            const Value* row = row_at(r);
            return r < base && row[0] == STALE ? nullptr : row;
        };
        // As in insert_batch, the key-index slot of a row some rows ahead and
        // the table row of a nearer one are fetched before they are needed;
        // that row is looked for among the first slots of the probe, not in
        // the home slot alone (near its load limit a shard holds many keys a
        // slot or more past their home, and the slots after it mostly share
        // its cache line, fetched by then).
        // The shard's staged rows lie scattered among the rows of the others
        // (and were written on other cores): their keys are read from the
        // shard's copy of them, in order.
        constexpr size_t kPrefetchSlot = 16, kPrefetchRow = 8, kRing = 32, kProbeReach = 4;
        constexpr uint32_t kShared = InsertBatch::kSharedRow;
        uint64_t hashes[kRing];
        {
            const RowBuffer& batch = batches[b].rows;
            // The batch's rows of this shard, in staged order, shared copies flagged.
            const std::span<const uint32_t> mine = batches[b].rows_of_shard(s);
            const size_t n = mine.size();
            auto staged_row = [&](size_t i) { return batch.row_ptr(mine[i] & ~kShared); };
            // The keys lie in order, one after another: only a row that is
            // copied or merged is read from the staged rows.
            const Value* const keys = batches[b].keys_of_shard(s, nk);
            auto key_at = [&](size_t i) { return keys + i * nk; };
            auto hash_at = [&](size_t i) {
                const Value* r = key_at(i);
                if (nk != 2) return hash_values(std::span<const Value>(r, nk));
                // hash_values of a two-column key, unrolled (as in insert_batch).
                DbHasher h;
                h.write_value(r[0]);
                h.write_value(r[1]);
                return h.finish();
            };
            for (size_t i = 0; i < std::min(n, kPrefetchSlot); ++i) {
                hashes[i] = hash_at(i);
                table.prefetch(hashes[i]);
            }
            for (size_t i = 0; i < n; ++i) {
                if (i + kPrefetchSlot < n) {
                    const uint64_t ahead = hash_at(i + kPrefetchSlot);
                    hashes[(i + kPrefetchSlot) & (kRing - 1)] = ahead;
                    table.prefetch(ahead);
                }
                if (i + kPrefetchRow < n) {
                    // Also the row of a key collected earlier in this merge
                    // (a key a round derives twice), held apart from the table's.
                    uint32_t r = table.probe_row(hashes[(i + kPrefetchRow) & (kRing - 1)], kProbeReach);
                    if (r != RowHashTable::kEmpty) __builtin_prefetch(row_at(r));
                }
                std::span<const Value> key(key_at(i), nk);
                const bool stale = nk != 0 ? key[0] == STALE : staged_row(i)[0] == STALE;
                if (stale || ((mine[i] & kShared) != 0 && seen.repeats(staged_row(i)))) {
                    if (w.merges) w.start_copying();
                    continue;
                }
                const uint32_t from = first_of_batch[b] + (mine[i] & ~kShared);
                const uint64_t h = hashes[i & (kRing - 1)];
                bool found = false;
                RowHashTable::Entry* e = table.find_or_slot(
                    h,
                    [&](uint32_t r) {
                        const Value* cur = row_of(r);
                        if (cur == nullptr) return false;
                        // A two-column key (a closure's) without a loop over its columns.
                        if (nk == 2) return cur[0] == key[0] && cur[1] == key[1];
                        return std::equal(key.begin(), key.end(), cur);
                    },
                    found);
                if (!found) {
                    if (w.copying) {
                        table.fill(e, h, static_cast<uint32_t>(w.size()) | kCopiedEntry);
                        w.collect_copied(std::span<const Value>(staged_row(i), m_n_columns), w.keys.size(), h, from);
                    } else {
                        w.collect(w.keys.size(), h, from);
                        if (!w.merges) w.slot_of.push_back(table.slot_index(e));
                        table.fill(e, h, static_cast<uint32_t>(base + from));
                    }
                    w.changed = true;
                    continue;
                }
                // Without a merge function the stored row stays, and so
                // does every collected row: the shard never copies them.
                if (!w.merges) continue;
                w.start_copying();
                scratch.clear();
                const std::span<const Value> row(staged_row(i), m_n_columns);
                const uint32_t current = e->row;
                const Value* current_row = row_of(current);
                if (m_merge_fn->keeps.keeps_current(current_row, row.data()) ||
                    !m_merge_fn->merge(st, std::span<const Value>(current_row, m_n_columns), row, scratch))
                    continue;
                TOVELIN_ASSERT(!scratch.empty(), "merge function returned an empty row");
                size_t key_pos = w.keys.size();
                if (current >= base) {
                    const uint32_t j = (current & kCopiedEntry) != 0
                                           ? current & ~kCopiedEntry
                                           : w.collected_from(static_cast<uint32_t>(current - base));
                    w.origin[j] |= ShardInserts::kStale;
                    key_pos = w.key_of(j);
                } else {
                    m_data.row_ptr_mut(current)[0] = STALE;
                }
                ++w.stale;
                e->row = static_cast<uint32_t>(w.size()) | kCopiedEntry;
                w.collect_copied(scratch, key_pos, h, from);
                w.changed = true;
            }
        }
    };
    auto settle_end = [](ShardInserts& w) {
        if (w.merges) w.rows.truncate(w.size());
    };
    // Shards [first, first + count) on one thread, batch by batch: the
    // shards' rows of a batch lie interleaved, so a batch is read from memory
    // once for all of them rather than once per shard.
    auto settle_shards = [&](size_t first, size_t count, ExecutionState* st) {
        std::vector<Value> scratch;
        std::vector<SeenSharedCopies> seen;
        seen.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            seen.emplace_back(m_n_columns, m_shift);
            settle_start(first + k, work[first + k]);
        }
        for (size_t b = 0; b < batches.size(); ++b)
            for (size_t k = 0; k < count; ++k) settle_batch(first + k, work[first + k], st, b, seen[k], scratch);
        for (size_t k = 0; k < count; ++k) settle_end(work[first + k]);
    };
    // One merge inserts rows of one sort key, at or above the table's last:
    // the batches' keys (met as their rows were staged) are checked before
    // any shard settles, so that a merge that stops here leaves the table as
    // it was. The stop does not depend on how the rows fall into batches or
    // shards: a key below the last one comes before keys that differ.
    Value merge_key(0);
    if (sorted) {
        bool met = false;
        Value least(0), greatest(0);
        for (const InsertBatch& b : batches) {
            if (!b.keys_met) continue;
            if (!met || b.least_key < least) least = b.least_key;
            if (!met || greatest < b.greatest_key) greatest = b.greatest_key;
            met = true;
        }
        if (met && !m_offsets.empty() && least < m_offsets.back().first)
            throw InternalError("inserted row violates sort order");
        if (met && least != greatest) throw InternalError("concurrently inserting rows with different sort keys");
        merge_key = least;
    }

    if (merges) {
        // The merge function's writes go through a state per shard.
        par_for_each(std::span<ShardInserts>(work), [&](size_t s, ShardInserts&) {
            tasks->with_state([&](ExecutionState* st) { settle_shards(s, 1, st); });
        });
    } else if (work.size() < 2 || current_num_threads() < 2) {
        settle_shards(0, work.size(), state);
    } else {
        detail::run_chunks(work.size(), parallel_chunk_size(work.size()),
                           [&](size_t, size_t start, size_t count) { settle_shards(start, count, state); });
    }

    size_t total = 0, stale = 0;
    bool changed = false;
    for (const ShardInserts& w : work) {
        total += w.size();
        stale += w.stale;
        changed |= w.changed;
    }
    m_stale_rows += stale;
    if (total == 0) {
        keep_rows();
        return changed;
    }
    (void)RowId::from_index(base + total - 1);
    // Every staged row collected, none replaced or merged: each is appended
    // as it lies, at base + its place, the RowId its entry names.
    const bool in_place = total == staged && stale == 0;
    // Every live staged row has the merge's one sort key (checked above),
    // and so has every collected row: the first of them starts its run.
    if (sorted && (m_offsets.empty() || m_offsets.back().first < merge_key))
        m_offsets.emplace_back(merge_key, RowId::from_index(base));

    // The pieces below append the collected rows to the table's rows, lent to
    // the pool for the time: one reservation for all of them, which a table's
    // rows grow by in place (see RowBuffer::grow_in_pages: the pages of the
    // rows held move, and only the new rows' are fresh). Those are not
    // populated first: the pieces write them on the pool, so their first
    // touch (the kernel zeroing them) is shared out among the workers already.
    // The rows come back to the table however the step ends; should it stop
    // before they are written, without the unwritten ones.
    {
    ConcurrentRowBuffer lent = ConcurrentRowBuffer::take_rows(m_data);
    struct GiveBack {
        RowBuffer& data;
        ConcurrentRowBuffer& lent;
        size_t keep;
        bool written = false;
        ~GiveBack() {
            data = std::move(lent).into_row_buffer();
            if (!written) data.truncate(keep);
        }
    } give_back{m_data, lent, base};
    const RowId first_new = lent.append_rows(total);
    TOVELIN_ASSERT(first_new.index() == base, "lent rows that do not follow the table's rows");
    const size_t width = m_n_columns;
    // A numbered merge's row at RowId id takes number next + (id - base):
    // the rows come in staged order, as the serial walk numbers them.
    const bool numbered = m_numbering.active;
    const size_t numbered_col = m_numbering.col;
    const uint64_t next_number = m_numbering.next;

    if (in_place) {
        // Each piece copies its staged rows as they lie, a batch's at a time.
        std::vector<RowRange> pieces = row_ranges(staged);
        const ConcurrentRowBuffer::ReadGuard rows = lent.read();
        par_for_each(std::span<RowRange>(pieces), [&](size_t, RowRange& p) {
            size_t b = batch_of(static_cast<uint32_t>(p.start));
            for (size_t from = p.start; from < p.end; ++b) {
                const size_t i = from - first_of_batch[b];
                const size_t n = std::min(p.end - from, batches[b].rows.size() - i);
                const Value* src = batches[b].rows.row_ptr(i);
                Value* dst = rows.row_ptr_mut(base + from);
                std::copy(src, src + n * width, dst);
                if (numbered)
                    for (size_t r = 0; r < n; ++r)
                        dst[r * width + numbered_col] = Value(static_cast<uint32_t>(next_number + from + r));
                from += n;
            }
        });
        give_back.written = true;
    } else if (!merges) {
        // Without a merge function every collected row is its staged row
        // unchanged and live, and collected row j is key j's. Which staged
        // rows were collected goes into a bitmap over the staged places, a
        // piece of whole words a task: the piece marks the places of the
        // rows each shard collected from it (a stretch of the shard's
        // ascending places, found by a binary search, whose first is the
        // shard's rows collected before the piece), then copies the marked
        // staged rows in order, each the next collected row of its shard,
        // and notes its RowId in its key's entry. The walk reads one word
        // per 64 staged rows and touches only the collected ones.
        const size_t n_shards = work.size();
        std::vector<RowRange> words = row_ranges(staged, 64);
        UnwrittenVector<uint64_t> marks;
        resize_unwritten(marks, (staged + 63) / 64);
        std::vector<RowHashTable::Entry*> shard_keys;
        shard_keys.reserve(n_shards);
        for (ShardInserts& w : work) shard_keys.push_back(w.keys.data());
        const ConcurrentRowBuffer::ReadGuard rows = lent.read();
        par_for_each(std::span<RowRange>(words), [&](size_t, RowRange& p) {
            // Locals, which the row copies cannot be taken to write.
            const bool number = numbered;
            const size_t number_col = numbered_col;
            const uint64_t first_number = next_number;
            const size_t first_id = base;
            uint64_t* const bits = marks.data();
            RowHashTable::Entry* const* const keys = shard_keys.data();
            Value* const out = rows.row_ptr_mut(0);
            const size_t w0 = p.start / 64, w1 = (p.end + 63) / 64;
            std::fill(bits + w0, bits + w1, uint64_t(0));
            std::vector<uint32_t> cursor = take_index_vec();
            cursor.resize(n_shards);
            uint32_t* const next = cursor.data();
            size_t id = first_id;
            for (size_t s = 0; s < n_shards; ++s) {
                const ShardInserts& w = work[s];
                const size_t j0 = w.first_from(static_cast<uint32_t>(p.start));
                next[s] = static_cast<uint32_t>(j0);
                id += j0;
                const uint32_t* const origin = w.origin.data();
                const size_t n = w.origin.size();
                for (size_t j = j0; j < n; ++j) {
                    const uint32_t at = origin[j] & ShardInserts::kPlace;
                    if (at >= p.end) break;
                    bits[at / 64] |= uint64_t(1) << (at % 64);
                }
            }
            // A row of up to six Values (a relation of up to three columns,
            // with its own) is copied by a few loads and stores of a known
            // width; a wider one in pairs of Values.
            auto copy_marked = [&](auto known_width) {
                constexpr size_t kWidth = decltype(known_width)::value;
                const size_t wd = kWidth != 0 ? kWidth : width;
                size_t b = batch_of(static_cast<uint32_t>(p.start));
                size_t first = first_of_batch[b];
                size_t end = first + batches[b].rows.size();
                const Value* src = batches[b].rows.row_ptr(0);
                const uint32_t* shard_of = batches[b].shards.data();
                for (size_t k = w0; k < w1; ++k) {
                    for (uint64_t m = bits[k]; m != 0; m &= m - 1) {
                        const size_t at = k * 64 + static_cast<size_t>(std::countr_zero(m));
                        while (at >= end) {
                            ++b;
                            first = first_of_batch[b];
                            end = first + batches[b].rows.size();
                            src = batches[b].rows.row_ptr(0);
                            shard_of = batches[b].shards.data();
                        }
                        const size_t i = at - first;
                        if constexpr (kWidth != 0) {
                            std::memcpy(out + id * kWidth, src + i * kWidth, kWidth * sizeof(Value));
                        } else {
                            copy_row_values(src + i * wd, wd, out + id * wd);
                        }
                        if (number)
                            out[id * wd + number_col] = Value(static_cast<uint32_t>(first_number + (id - first_id)));
                        const uint32_t s = shard_of[i];
                        keys[s][next[s]++].row = static_cast<uint32_t>(id);
                        ++id;
                    }
                }
            };
            switch (width) {
                case 2:
                    copy_marked(std::integral_constant<size_t, 2>{});
                    break;
                case 3:
                    copy_marked(std::integral_constant<size_t, 3>{});
                    break;
                case 4:
                    copy_marked(std::integral_constant<size_t, 4>{});
                    break;
                case 5:
                    copy_marked(std::integral_constant<size_t, 5>{});
                    break;
                case 6:
                    copy_marked(std::integral_constant<size_t, 6>{});
                    break;
                default:
                    copy_marked(std::integral_constant<size_t, 0>{});
                    break;
            }
            release_index_vec(std::move(cursor));
        });
        give_back.written = true;
    } else {
        // Else (a merge function's rows) the rows in the serial phase's order, which is the staged
        // rows' order, appended in pieces of consecutive staged rows on the
        // pool. A piece's rows follow those collected from the staged rows
        // before it: per shard, the rows whose origin lies before the piece,
        // found by a binary search of the shard's (ascending) origins, which
        // is also where the piece's walk starts in that shard. The piece
        // walks its staged rows, each taking the next collected row of its
        // shard when that row comes from it, and notes its RowId.
        std::vector<RowRange> pieces = row_ranges(staged);
        const size_t n_shards = work.size();
        // cut[k * n_shards + s]: the rows of shard s collected from the staged
        // rows before piece k (k = pieces.size(): all of them). A binary
        // search per piece and shard: on this thread, as waking the pool for
        // them would take longer than they do.
        std::vector<uint32_t> cut = take_index_vec();
        cut.resize((pieces.size() + 1) * n_shards);
        for (size_t k = 0; k < pieces.size(); ++k) {
            for (size_t s = 0; s < n_shards; ++s)
                cut[k * n_shards + s] = static_cast<uint32_t>(work[s].first_from(static_cast<uint32_t>(pieces[k].start)));
        }
        for (size_t s = 0; s < n_shards; ++s)
            cut[pieces.size() * n_shards + s] = static_cast<uint32_t>(work[s].size());
        // The entries of the rows collected before their shard copied its
        // rows take the form of the others' (the row with kCopiedEntry),
        // found by their value: one per key, all different.
        par_for_each(std::span<ShardInserts>(work), [&](size_t s, ShardInserts& w) {
            RowHashTable& table = m_shards[s];
            constexpr size_t kPrefetchSlot = 16;
            const size_t n = w.uncopied_rows();
            for (size_t j = 0; j < n; ++j) {
                if (j + kPrefetchSlot < n) table.prefetch(w.keys[w.key_of(static_cast<uint32_t>(j + kPrefetchSlot))]);
                const uint32_t o = w.origin[j];
                if ((o & ShardInserts::kStale) != 0) continue;
                const uint32_t entry = static_cast<uint32_t>(base + (o & ShardInserts::kPlace));
                RowHashTable::Entry* e = table.find_like(w.keys[w.key_of(static_cast<uint32_t>(j))],
                                                         [entry](uint32_t r) { return r == entry; });
                TOVELIN_ASSERT(e != nullptr, "a key of a parallel merge lost its entry");
                e->row = static_cast<uint32_t>(j) | kCopiedEntry;
            }
        });
        {
            const ConcurrentRowBuffer::ReadGuard rows = lent.read();
            par_for_each(std::span<RowRange>(pieces), [&](size_t k, RowRange& p) {
                // Per shard: its next collected row and the place of that
                // row's staged row, kNoPlace past the shard's last in the
                // piece, so that a staged row that gives none costs a load
                // and a compare.
                constexpr uint32_t kNoPlace = UINT32_MAX;
                std::vector<uint32_t> cursor = take_index_vec();
                cursor.resize(2 * n_shards);
                uint32_t* const next = cursor.data();
                uint32_t* const place = next + n_shards;
                const uint32_t* end = cut.data() + (k + 1) * n_shards;
                size_t id = base;
                for (size_t s = 0; s < n_shards; ++s) {
                    next[s] = cut[k * n_shards + s];
                    id += next[s];
                    place[s] = next[s] == end[s] ? kNoPlace : work[s].origin[next[s]] & ShardInserts::kPlace;
                }
                size_t b = batch_of(static_cast<uint32_t>(p.start));
                for (size_t from = p.start; from < p.end; ++b) {
                    const InsertBatch& batch = batches[b];
                    const size_t i0 = from - first_of_batch[b];
                    const size_t i1 = std::min(batch.shards.size(), i0 + (p.end - from));
                    const uint32_t* const shard_of = batch.shards.data();
                    for (size_t i = i0; i < i1; ++i) {
                        const uint32_t s = shard_of[i];
                        if (place[s] != from + (i - i0)) continue;
                        ShardInserts& w = work[s];
                        const uint32_t j = next[s];
                        const uint32_t o = w.origin[j];
                        const Value* src = (o & ShardInserts::kCopied) != 0 ? w.rows.row_ptr(j) : batch.rows.row_ptr(i);
                        Value* dst = rows.row_ptr_mut(id);
                        copy_row_values(src, width, dst);
                        if ((o & ShardInserts::kStale) != 0) dst[0] = STALE;
                        w.origin[j] = static_cast<uint32_t>(id);
                        next[s] = j + 1;
                        place[s] = j + 1 == end[s] ? kNoPlace : w.origin[j + 1] & ShardInserts::kPlace;
                        ++id;
                    }
                    from += i1 - i0;
                }
                release_index_vec(std::move(cursor));
            });
        }
        release_index_vec(std::move(cut));
        give_back.written = true;
    }
    }
    if (m_numbering.active) {
        m_numbering.next += total;
        m_numbering.taken += total;
    }
    if (in_place) {
        keep_rows();
        return changed;
    }
    par_for_each(std::span<ShardInserts>(work), [&](size_t s, ShardInserts& w) {
        RowHashTable& table = m_shards[s];
        constexpr size_t kPrefetchSlot = 16;
        if (!w.merges) {
            // Key j's entry is base + its row's place; its RowId is in
            // keys[j]. In ascending places, an entry pointed at its RowId
            // (base + the rows appended before its own, at most its place)
            // lies below the entry of every key still to come, and cannot
            // be taken for one.
            if (w.slot_of.size() == w.keys.size() && table.capacity() == w.slots_at) {
                // The index kept its slots since the entries were filled:
                // each is written where it lies, without a probe.
                const size_t n = w.keys.size();
                for (size_t j = 0; j < n; ++j) {
                    if (j + kPrefetchSlot < n) table.prefetch_slot(w.slot_of[j + kPrefetchSlot]);
                    RowHashTable::Entry& e = table.slot_at(w.slot_of[j]);
                    TOVELIN_ASSERT(e.row == static_cast<uint32_t>(base + (w.origin[j] & ShardInserts::kPlace)),
                                   "a key of a parallel merge lost its entry");
                    e.row = w.keys[j].row;
                }
                return;
            }
            for (size_t j = 0; j < w.keys.size(); ++j) {
                if (j + kPrefetchSlot < w.keys.size()) table.prefetch(w.keys[j + kPrefetchSlot]);
                const uint32_t entry = static_cast<uint32_t>(base + (w.origin[j] & ShardInserts::kPlace));
                RowHashTable::Entry* e = table.find_like(w.keys[j], [entry](uint32_t r) { return r == entry; });
                TOVELIN_ASSERT(e != nullptr, "a key of a parallel merge lost its entry");
                e->row = w.keys[j].row;
            }
            return;
        }
        // Where the new keys fill a fair part of the slots, one pass over the
        // slots in order is cheaper than a probe per key at random.
        if (w.keys.size() * kScanFixupRatio >= table.capacity()) {
            size_t patched = 0;
            table.for_each_mut([&w, &patched](RowHashTable::Entry& e) {
                if ((e.row & kCopiedEntry) == 0) return;
                e.row = w.origin[e.row & ~kCopiedEntry];
                ++patched;
            });
            TOVELIN_ASSERT(patched == w.keys.size(), "a key of a parallel merge lost its entry");
            return;
        }
        for (size_t i = 0; i < w.keys.size(); ++i) {
            if (i + kPrefetchSlot < w.keys.size()) table.prefetch(w.keys[i + kPrefetchSlot]);
            const uint32_t j = w.keys[i].row;
            const uint32_t entry = j | kCopiedEntry;
            RowHashTable::Entry* e = table.find_like(w.keys[i], [entry](uint32_t r) { return r == entry; });
            TOVELIN_ASSERT(e != nullptr, "a key of a parallel merge lost its entry");
            e->row = w.origin[j];
        }
    });
    keep_rows();
    return changed;
}

// ---- compaction ----------------------------------------------------------

void SortedTable::maybe_compact() {
    size_t rows = m_data.size();
    if (m_stale_rows <= std::max<size_t>(16, rows / 2)) return;
    ++m_generation;
    if (m_sort_by && should_run_parallel(rows, parallel_cutoffs().table_op_cutoff)) {
        compact_parallel();
    } else {
        compact_serial();
    }
}

void SortedTable::compact_serial() {
    if (m_sort_by) m_offsets.clear();
    const size_t n = m_n_columns;
    size_t w = 0;
    for (size_t i = 0; i < m_data.size(); ++i) {
        const Value* src = m_data.row_ptr(i);
        if (src[0] == STALE) continue;
        Value* dst = m_data.row_ptr_mut(w);
        if (w != i) std::copy(src, src + n, dst);
        uint64_t h = hash_values(std::span<const Value>(dst, m_n_keys));
        uint32_t old = static_cast<uint32_t>(i);
        RowHashTable::Entry* e = m_shards[shard_of_hash(h)].find(h, [old](uint32_t r) { return r == old; });
        if (e == nullptr) throw InternalError("non-stale entry not mapped in hash");
        e->row = static_cast<uint32_t>(w);
        if (m_sort_by) {
            Value k = dst[m_sort_by->index()];
            if (m_offsets.empty() || m_offsets.back().first < k) m_offsets.emplace_back(k, RowId::from_index(w));
        }
        ++w;
    }
    m_data.truncate(w);
    m_stale_rows = 0;
}

namespace {

constexpr uint32_t kDropped = 0xFFFFFFFFu;

}  // namespace

// The serial compaction's result, computed in three walks on the pool: the
// ranges count their live rows; each range then copies its live rows to their
// final places in a new row store (the count of live rows before the range
// tells where), noting every row's new RowId and the offsets the serial walk
// would push within the range; last the shards point their key-index entries
// at the new RowIds. The ranges' offsets, joined in order under the serial
// rule (push a key above the last one), are the serial offsets.
void SortedTable::compact_parallel() {
    TOVELIN_ASSERT(m_sort_by.has_value(), "a parallel compaction needs a sort column");
    const size_t rows = m_data.size();
    const size_t width = m_n_columns;
    const size_t sort_col = m_sort_by->index();
    std::vector<RowRange> ranges = row_ranges(rows);

    std::vector<size_t> live = par_map(std::span<const RowRange>(ranges), [this](const RowRange& r) {
        size_t n = 0;
        for (size_t i = r.start; i < r.end; ++i) n += m_data.row_ptr(i)[0] != STALE;
        return n;
    });
    std::vector<size_t> first_new(ranges.size());
    size_t kept = 0;
    for (size_t k = 0; k < ranges.size(); ++k) {
        first_new[k] = kept;
        kept += live[k];
    }
    if (kept != 0) (void)RowId::from_index(kept - 1);

    // The kept rows go to fresh storage, every Value of it written below.
    RowBuffer store(width);
    store.grow_in_pages();
    Value* const kept_rows = store.append_rows(kept);
    std::vector<uint32_t> renumber = take_index_vec();
    renumber.resize(rows);
    MergeVec range_offsets = MergeVec::taken();
    par_map_indexed_into(range_offsets, std::span<RowRange>(ranges), [&](size_t k, RowRange& r) {
        MergeChunk chunk;
        std::vector<std::pair<Value, RowId>>& out = chunk.pushes;
        size_t w = first_new[k];
        for (size_t i = r.start; i < r.end; ++i) {
            const Value* src = m_data.row_ptr(i);
            if (src[0] == STALE) {
                renumber[i] = kDropped;
                continue;
            }
            std::copy(src, src + width, kept_rows + w * width);
            renumber[i] = static_cast<uint32_t>(w);
            const Value key = src[sort_col];
            if (out.empty() || out.back().first < key) out.emplace_back(key, RowId(static_cast<uint32_t>(w)));
            ++w;
        }
        return chunk;
    });

    std::vector<size_t> mapped =
        par_map_indexed(std::span<RowHashTable>(m_shards), [&](size_t, RowHashTable& shard) -> size_t {
            size_t n = 0;
            shard.for_each_mut([&](RowHashTable::Entry& e) {
                const uint32_t to = e.row < rows ? renumber[e.row] : kDropped;
                if (to == kDropped) throw InternalError("key index entry of a stale row");
                e.row = to;
                ++n;
            });
            return n;
        });
    size_t entries = 0;
    for (size_t n : mapped) entries += n;
    release_index_vec(std::move(renumber));
    // Every entry points at a distinct live row, so fewer entries than live rows
    // leave a live row without one.
    if (entries != kept) throw InternalError("non-stale entry not mapped in hash");

    m_offsets.clear();
    for (const MergeChunk& part : range_offsets)
        for (const auto& e : part.pushes)
            if (m_offsets.empty() || m_offsets.back().first < e.first) m_offsets.push_back(e);
    m_rows_ahead.settle();
    m_data.swap(store);
    m_stale_rows = 0;
}

}  // namespace tovelin::zarnic
