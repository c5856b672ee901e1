// zarnic/relations/sorted_table.cpp - sorted table layout, lookups and refinement.
#include "zarnic/relations/sorted_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "zarnic/relations/uniform_column.h"

namespace tovelin::zarnic {

void throw_subset_past_end(size_t end, size_t rows) { throw InternalError(fmt::format("{} vs. {}", end, rows)); }

SortedTable::SortedTable(size_t n_keys, size_t n_columns, std::optional<ColumnId> sort_by,
                         std::vector<ColumnId> rebuild_columns, std::shared_ptr<const MergeFn> merge_fn)
    : m_data(n_columns),
      m_rebuild_columns(std::move(rebuild_columns)),
      m_sort_by(sort_by),
      m_merge_fn(std::move(merge_fn)),
      m_n_keys(n_keys),
      m_n_columns(n_columns) {
    TOVELIN_ASSERT(n_keys <= n_columns, "a sorted table has more key columns than columns");
    TOVELIN_ASSERT(!sort_by || sort_by->index() < n_columns, "sort column past the end of the row");
    for (ColumnId c : m_rebuild_columns)
        TOVELIN_ASSERT(c.index() < n_columns, "rebuild column past the end of the row");
    m_data.grow_in_pages();
    // One shard until a merge for the pool cuts the index (see shard_key_index).
    fill_lazy_slot(m_shards, 1, 0);
    m_pending = std::make_shared<PendingWrites>(0);
}

SortedTable::SortedTable(const SortedTable& o)
    : Table(),
      m_data(o.m_data),
      m_stale_rows(o.m_stale_rows),
      m_shards(o.m_shards),
      m_shift(o.m_shift),
      m_offsets(o.m_offsets),
      m_rebuild_columns(o.m_rebuild_columns),
      m_sort_by(o.m_sort_by),
      m_pending(std::make_shared<PendingWrites>(*o.m_pending)),
      m_merge_fn(o.m_merge_fn),
      m_generation(o.m_generation),
      m_n_keys(o.m_n_keys),
      m_n_columns(o.m_n_columns) {}

std::unique_ptr<Table> SortedTable::clone() const { return std::make_unique<SortedTable>(*this); }

TableSpec SortedTable::spec() const {
    TableSpec s;
    s.n_keys = m_n_keys;
    s.n_vals = m_n_columns - m_n_keys;
    s.allows_delete = true;
    return s;
}

size_t SortedTable::memory_bytes() const {
    size_t n = m_data.memory_bytes() + m_offsets.capacity() * sizeof(m_offsets[0]);
    for (const RowHashTable& s : m_shards) n += s.memory_bytes();
    return n;
}

void SortedTable::clear() {
    // The staged rows go with the table's rows, and so do their counts.
    m_pending->clear();
    if (m_data.size() == 0) return;
    m_data.clear();
    m_stale_rows = 0;
    m_offsets.clear();
    for (RowHashTable& s : m_shards) s.clear();
    ++m_generation;
}

size_t SortedTable::shard_of_hash(uint64_t h) const { return RowHashTable::part_of(h, m_shift); }

RowHashTable::Entry* SortedTable::probe(size_t shard, uint64_t h, std::span<const Value> key) {
    if (key.size() != m_n_keys) return nullptr;
    return m_shards.at(shard).find(h, [&](uint32_t row) {
        TOVELIN_ASSERT(row < m_data.size(), "key index entry past the end of the rows");
        return holds_key(row, key);
    });
}

const RowHashTable::Entry* SortedTable::probe(size_t shard, uint64_t h, std::span<const Value> key) const {
    return const_cast<SortedTable*>(this)->probe(shard, h, key);
}

std::optional<Value> SortedTable::get_row_column(std::span<const Value> key, ColumnId col) const {
    TOVELIN_ASSERT(key.size() >= m_n_keys, "lookup key shorter than the table's key");
    return get_row_column_hashed(key, hash_values(key.first(m_n_keys)), col);
}

std::optional<Value> SortedTable::get_row_column_hashed(std::span<const Value> key, uint64_t h, ColumnId col) const {
    const RowHashTable::Entry* e = probe(shard_of_hash(h), h, key);
    if (e == nullptr) return std::nullopt;
    TOVELIN_ASSERT(col.index() < m_n_columns, "lookup column past the end of the row");
    return m_data.row_ptr(e->row)[col.index()];
}

std::optional<Value> uniform_column(const SortedTable& t, size_t col, size_t lo, size_t hi) {
    const RowBuffer& data = t.data();
    TOVELIN_ASSERT(lo < hi && hi <= data.size() && col < t.n_columns(), "uniform column check past the rows");
    const size_t width = t.n_columns();
    const Value* r = data.row_ptr(lo);
    const Value* const end = data.row_ptr(hi);
    const Value value = r[col];
    if (t.stale_rows() == 0) {
        for (; r != end; r += width)
            if (r[col] != value) return std::nullopt;
        return value;
    }
    for (; r != end; r += width)
        if (r[0] == STALE || r[col] != value) return std::nullopt;
    return value;
}

// The keys are hashed in one pass over their columns, which also notes where
// each key's probe starts (its shard and home slot), so that the hints and the
// probe do not work it out again. The lookups then run ahead of themselves as
// a single lookup loop does (see TableView's lookups): the key-index slot of
// the key 16 on is fetched, and the row that the home slot of the key 8 on
// names, so that a large table's probes do not wait on memory one after the
// other. Only the live rows of a chunk are visited, found from the mask's
// words: actions that run for part of a batch (the inserts of keys a table
// may lack, the values built on demand) leave most rows of theirs dead, and
// a dead row only gets `missing`, which the chunk is filled with first.
void SortedTable::lookup_column_batch(std::span<const KeyColumn> keys, size_t n, std::span<uint64_t> live,
                                      ColumnId col, Value* out, Value missing, uint64_t* hashes) const {
    TOVELIN_ASSERT(keys.size() == m_n_keys, "a batch of lookups with a key of another width");
    TOVELIN_ASSERT(col.index() < m_n_columns, "lookup column past the end of the row");
    TOVELIN_ASSERT(live.size() * 64 >= n, "a batch of lookups longer than its mask");
    constexpr size_t kAheadSlot = 16, kAheadRow = 8, kChunk = 256;
    static_assert(kChunk % 64 == 0, "a chunk covers whole words of the mask");
    using Entry = RowHashTable::Entry;
    const size_t nk = m_n_keys;
    const size_t width = m_n_columns;
    const size_t rows = m_data.size();
    const Value* const data = m_data.row_ptr(0);
    const size_t c = col.index();
    if (nk == 0) {
        // A table of no key (a constant) holds at most one live row, which
        // every row of the batch looks up: it is found once.
        const uint64_t h = DbHasher().finish();
        const RowHashTable& t = m_shards[RowHashTable::part_of(h, m_shift)];
        const Entry* e = t.capacity() == 0 ? nullptr : t.find_from(t.home_slot(h), h, [&](uint32_t r) {
            TOVELIN_ASSERT(r < rows, "key index entry past the end of the rows");
            return data[size_t(r) * width] != STALE;
        });
        const Value found = e != nullptr ? data[size_t(e->row) * width + c] : missing;
        std::fill_n(out, n, missing);
        for (size_t w = 0; w * 64 < n; ++w) {
            uint64_t bits = live[w];
            if (n - w * 64 < 64) bits &= (uint64_t(1) << (n - w * 64)) - 1;
            if (e == nullptr) live[w] &= ~bits;
            for (; bits != 0; bits &= bits - 1) {
                const size_t row = w * 64 + static_cast<size_t>(std::countr_zero(bits));
                if (hashes != nullptr) hashes[row] = h;
                out[row] = found;
            }
        }
        return;
    }
    // Two key columns, both by row: the common key, compared unrolled.
    const bool pair = nk == 2 && keys[0].column != nullptr && keys[1].column != nullptr;
    const Value* const pa = pair ? keys[0].column : nullptr;
    const Value* const pb = pair ? keys[1].column : nullptr;
    // A key of three (a term's two children and its operator, most often
    // a constant), unrolled: part k is read at tp[k][row & tm[k]], a
    // constant at its one place (tm 0), a column at the row.
    const bool triple = nk == 3;
    Value tc[3] = {Value(0), Value(0), Value(0)};
    const Value* tp[3] = {tc, tc + 1, tc + 2};
    size_t tm[3] = {0, 0, 0};
    if (triple)
        for (size_t k = 0; k < 3; ++k) {
            if (keys[k].column != nullptr) {
                tp[k] = keys[k].column;
                tm[k] = ~size_t(0);
            } else {
                tc[k] = keys[k].value;
            }
        }
    // Per live row of the chunk, in order: its place in the chunk, its key's
    // hash (also written to `hashes`, if given, at the row), its shard, and its
    // home slot: null when the shard has none, and for the kAheadSlot places
    // past the chunk's live rows, which the hints then skip.
    uint16_t place[kChunk];
    uint64_t hs[kChunk];
    const RowHashTable* shard[kChunk];
    const Entry* home[kChunk + kAheadSlot];
    for (size_t base = 0; base < n; base += kChunk) {
        const size_t m = std::min(kChunk, n - base);
        std::fill_n(out + base, m, missing);
        size_t num_live = 0;
        for (size_t w = 0; w * 64 < m; ++w) {
            uint64_t bits = live[(base >> 6) + w];
            if (m - w * 64 < 64) bits &= (uint64_t(1) << (m - w * 64)) - 1;
            for (; bits != 0; bits &= bits - 1)
                place[num_live++] = static_cast<uint16_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
        }
        auto locate = [&](size_t j, uint64_t h) {
            hs[j] = h;
            if (hashes != nullptr) hashes[base + place[j]] = h;
            const RowHashTable& t = m_shards[RowHashTable::part_of(h, m_shift)];
            shard[j] = &t;
            home[j] = t.capacity() == 0 ? nullptr : t.home_slot(h);
        };
        if (pair) {
            const Value* a = pa + base;
            const Value* b = pb + base;
            for (size_t j = 0; j < num_live; ++j) {
                const size_t i = place[j];
                DbHasher h;
                h.write_value(a[i]);
                h.write_value(b[i]);
                locate(j, h.finish());
            }
        } else if (triple) {
            for (size_t j = 0; j < num_live; ++j) {
                const size_t row = base + place[j];
                DbHasher h;
                h.write_value(tp[0][row & tm[0]]);
                h.write_value(tp[1][row & tm[1]]);
                h.write_value(tp[2][row & tm[2]]);
                locate(j, h.finish());
            }
        } else {
            for (size_t j = 0; j < num_live; ++j) {
                const size_t i = place[j];
                DbHasher h;
                for (size_t k = 0; k < nk; ++k)
                    h.write_value(keys[k].column != nullptr ? keys[k].column[base + i] : keys[k].value);
                locate(j, h.finish());
            }
        }
        std::fill_n(home + num_live, kAheadSlot, nullptr);
        const bool hinted = num_live >= 2 * kAheadSlot && rows >= 4096;
        if (hinted)
            for (size_t j = 0; j < kAheadSlot; ++j)
                if (home[j] != nullptr) __builtin_prefetch(home[j]);
        for (size_t j = 0; j < num_live; ++j) {
            const size_t row = base + place[j];
            if (hinted) {
                if (const Entry* ahead = home[j + kAheadSlot]) __builtin_prefetch(ahead);
                if (const Entry* e = home[j + kAheadRow]) {
                    // The row the home slot names, when it carries the key's hash.
                    if (e->carries(hs[j + kAheadRow]) && e->row < rows)
                        __builtin_prefetch(data + size_t(e->row) * width);
                }
            }
            const uint64_t bit = uint64_t(1) << (row & 63);
            if (home[j] == nullptr) {
                live[row >> 6] &= ~bit;
                continue;
            }
            const uint64_t h = hs[j];
            const Entry* e = nullptr;
            if (pair) {
                const Value ka = pa[row], kb = pb[row];
                e = shard[j]->find_from(home[j], h, [&](uint32_t r) {
                    TOVELIN_ASSERT(r < rows, "key index entry past the end of the rows");
                    const Value* cur = data + size_t(r) * width;
                    return cur[0] != STALE && cur[0] == ka && cur[1] == kb;
                });
            } else if (triple) {
                const Value ka = tp[0][row & tm[0]], kb = tp[1][row & tm[1]], kc = tp[2][row & tm[2]];
                e = shard[j]->find_from(home[j], h, [&](uint32_t r) {
                    TOVELIN_ASSERT(r < rows, "key index entry past the end of the rows");
                    const Value* cur = data + size_t(r) * width;
                    return cur[0] != STALE && cur[0] == ka && cur[1] == kb && cur[2] == kc;
                });
            } else {
                e = shard[j]->find_from(home[j], h, [&](uint32_t r) {
                    TOVELIN_ASSERT(r < rows, "key index entry past the end of the rows");
                    const Value* cur = data + size_t(r) * width;
                    if (cur[0] == STALE) return false;
                    for (size_t k = 0; k < nk; ++k)
                        if (cur[k] != (keys[k].column != nullptr ? keys[k].column[row] : keys[k].value)) return false;
                    return true;
                });
            }
            if (e == nullptr) {
                live[row >> 6] &= ~bit;
                continue;
            }
            out[row] = data[size_t(e->row) * width + c];
        }
    }
}

std::optional<Row> SortedTable::get_row(std::span<const Value> key) const {
    TOVELIN_ASSERT(key.size() >= m_n_keys, "lookup key shorter than the table's key");
    uint64_t h = hash_values(key.first(m_n_keys));
    const RowHashTable::Entry* e = probe(shard_of_hash(h), h, key);
    if (e == nullptr) return std::nullopt;
    Row row{RowId(e->row), take_value_vec()};
    std::span<const Value> r = m_data.get_row(e->row);
    row.vals.assign(r.begin(), r.end());
    return row;
}

Subset SortedTable::refine_one(Subset subset, const ColumnConstraint& c) const {
    check_subset_end(subset.as_ref());
    return retain_rows(std::move(subset), [&](RowId r) {
        std::span<const Value> row(m_data.row_ptr(r.index()), m_n_columns);
        return row[0] != STALE && c.holds(row);
    });
}

Subset SortedTable::refine_borrowed(SubsetRef subset, std::span<const ColumnConstraint> cs, bool) const {
    check_subset_end(subset);
    auto keep = [&](RowId r) {
        std::span<const Value> row(m_data.row_ptr(r.index()), m_n_columns);
        return row[0] != STALE && row_satisfies(cs, row);
    };
    if (subset.is_dense()) {
        OffsetRange range = subset.range();
        uint32_t r = range.start.rep;
        while (r < range.end.rep && keep(RowId(r))) ++r;
        if (r == range.end.rep) return Subset::dense(range);
        SortedOffsetVector v;
        for (uint32_t k = range.start.rep; k < r; ++k) v.raw().push_back(RowId(k));
        for (++r; r < range.end.rep; ++r)
            if (keep(RowId(r))) v.raw().push_back(RowId(r));
        return Subset::sparse(std::move(v));
    }
    SortedOffsetVector v;
    for (RowId r : subset.offsets())
        if (keep(r)) v.raw().push_back(r);
    return Subset::sparse(std::move(v));
}

std::optional<Subset> SortedTable::fast_subset(const ColumnConstraint& c) const {
    if (!m_sort_by || c.kind == ConstraintKind::Eq || c.col != *m_sort_by) return std::nullopt;
    Value val = c.val();
    auto it = std::lower_bound(m_offsets.begin(), m_offsets.end(), val,
                               [](const std::pair<Value, RowId>& e, Value v) { return e.first < v; });
    size_t i = static_cast<size_t>(it - m_offsets.begin());
    bool found = it != m_offsets.end() && it->first == val;
    size_t rows = m_data.size();
    auto start = [&](size_t k) { return k < m_offsets.size() ? m_offsets[k].second.index() : rows; };
    switch (c.kind) {
        case ConstraintKind::EqConst:
            return found ? Subset::dense(start(i), start(i + 1)) : Subset::dense(0, 0);
        case ConstraintKind::LtConst:
            return Subset::dense(0, start(i));
        case ConstraintKind::GtConst:
            return Subset::dense(found ? start(i + 1) : start(i), rows);
        case ConstraintKind::LeConst:
            return Subset::dense(0, found ? start(i + 1) : start(i));
        case ConstraintKind::GeConst:
            return Subset::dense(start(i), rows);
        case ConstraintKind::Eq:
            break;
    }
    return std::nullopt;
}

Subset changes_since_last_seen(DenseIdMap<TableId, TableVersion>& memo, TableId id, const Table& table) {
    TableVersion v = table.version();
    const TableVersion* seen = memo.get(id);
    Subset s = (seen != nullptr && seen->major == v.major) ? table.updates_since(seen->minor.index()) : table.all();
    memo.insert(id, v);
    return s;
}

}  // namespace tovelin::zarnic
