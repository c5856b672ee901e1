// zarnic/relations/tuple_index.cpp - tuple index storage, cache and refresh.
#include "zarnic/relations/tuple_index.h"

#include <algorithm>

#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {

uint32_t TupleIndex::find_key(uint64_t hash, std::span<const Value> key) const {
    const RowHashTable::Entry* e = m_table.find(hash, [&](uint32_t k) {
        return std::equal(key.begin(), key.end(), m_keys.begin() + ptrdiff_t(size_t(k) * m_width));
    });
    return e ? e->row : RowHashTable::kEmpty;
}

void TupleIndex::insert(std::span<const Value> key, RowId row) {
    TOVELIN_ASSERT(key.size() == m_width, "tuple index key of the wrong width");
    uint64_t h = hash_values(key);
    uint32_t k = find_key(h, key);
    if (k == RowHashTable::kEmpty) {
        k = static_cast<uint32_t>(m_rows.size());
        m_keys.insert(m_keys.end(), key.begin(), key.end());
        m_rows.emplace_back();
        m_table.insert(h, k);
    }
    std::vector<RowId>& rows = m_rows[k];
    if (rows.empty() || rows.back() != row) rows.push_back(row);
}

const std::vector<RowId>* TupleIndex::lookup(std::span<const Value> key) const {
    if (key.size() != m_width) return nullptr;
    uint32_t k = find_key(hash_values(key), key);
    return k == RowHashTable::kEmpty ? nullptr : &m_rows[k];
}

void TupleIndex::clear() {
    m_keys.clear();
    m_rows.clear();
    m_table.clear();
}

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
    std::optional<size_t> pos = 0;
    while (pos) {
        pos = table.scan_project(ref, entry.cols, *pos, 1024, {},
                                 [&](RowId row, std::span<const Value> key) { entry.index.insert(key, row); });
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

}  // namespace tovelin::zarnic
