// zarnic/join/detail/carried_indexes.cpp - finding and keeping carried indexes.
#include "zarnic/join/detail/carried_indexes.h"

#include <algorithm>
#include <cstring>

namespace tovelin::zarnic::join_detail {

std::shared_ptr<const TupleIndex> CarriedIndexes::find(const TupleIndexEntry* table, const TableVersion& version,
                                                       size_t live, const Subset& rows, std::span<const ColumnId> cols,
                                                       std::span<const ColumnConstraint> slow) {
    std::lock_guard g(m_lock);
    for (const Kept& k : m_kept) {
        const Key& key = k.key;
        if (key.table_ptr != table || !(key.version == version) || key.live != live) continue;
        if (!std::ranges::equal(key.cols, cols) || !std::ranges::equal(key.slow, slow) || !same_rows(*key.rows, rows))
            continue;
        // The pointer is the table's only while the entry lives.
        if (key.table.expired()) continue;
        return k.index;
    }
    return nullptr;
}

void CarriedIndexes::keep(Key key, std::shared_ptr<const TupleIndex> index) {
    if (key.rows->size() > m_max_rows) return;
    std::lock_guard g(m_lock);
    std::erase_if(m_kept, [&](const Kept& k) {
        return k.key.table.expired() ||
               (k.key.table_ptr == key.table_ptr && (!(k.key.version == key.version) || k.key.live != key.live));
    });
    size_t rows = key.rows->size();
    for (const Kept& k : m_kept) rows += k.key.rows->size();
    while (!m_kept.empty() && (m_kept.size() >= m_max_entries || rows > m_max_rows)) {
        rows -= m_kept.front().key.rows->size();
        m_kept.erase(m_kept.begin());
    }
    m_kept.push_back(Kept{std::move(key), std::move(index)});
}

bool CarriedIndexes::same_rows(const Subset& x, const Subset& y) {
    if (x.is_dense() != y.is_dense() || x.size() != y.size()) return false;
    if (x.is_dense()) return x.range() == y.range();
    // Compared as bytes: a kept set of the same size is read to its end
    // when it holds the same rows, and often far into it when not.
    const std::span<const RowId> a = x.offsets(), b = y.offsets();
    return a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

}  // namespace tovelin::zarnic::join_detail
