// zarnic/relations/start_subset_cache.cpp - computing and sharing atoms' start subsets.
#include "zarnic/relations/start_subset_cache.h"

#include <algorithm>

#include "zarnic/relations/tuple_index.h"

namespace tovelin::zarnic {
namespace {

bool is_empty_subset(const Subset& s) {
    std::optional<OffsetRange> b = s.bounds();
    return !b || b->empty();
}

}  // namespace

GroupRows::GroupRows(Subset rows) {
    if (rows.is_dense()) {
        m_dense = rows.range();
    } else {
        m_sparse = std::make_shared<const Subset>(std::move(rows));
    }
}

// An atom's groups often hold one list of rows several times over (the same
// constraints reached through more than one path): intersecting the rows
// with a list they were cut to already leaves them as they are, dense or not,
// and is skipped.
std::optional<Subset> compute_start_subset(const Table* table, std::span<const ConstraintGroup* const> groups) {
    if (table == nullptr) throw InternalError("must access a table that has been declared in this database");
    Subset s = table->all();
    absl::InlinedVector<const Subset*, 4> applied;
    for (const ConstraintGroup* g : groups) {
        if (g->subset.is_empty()) return std::nullopt;
        const Subset* list = g->subset.sparse().get();
        if (list != nullptr) {
            if (std::ranges::find(applied, list) != applied.end()) continue;
            applied.push_back(list);
        }
        s.intersect(g->subset.as_ref());
        if (s.is_empty()) return std::nullopt;
    }
    return s;
}

namespace {

//! The one list of rows that the groups' intersection over `table` comes to
//! when it is exactly that list (as compute_start_subset makes it: sparse),
//! else null. Ranges are followed as compute_start_subset cuts them; a list
//! that lies in the rows kept so far and does not fill them is the
//! intersection, and stays so while every later group keeps all of its rows.
const std::shared_ptr<const Subset>* whole_list(const Table& table, std::span<const ConstraintGroup* const> groups) {
    OffsetRange range = table.all().range();
    const std::shared_ptr<const Subset>* list = nullptr;
    for (const ConstraintGroup* g : groups) {
        const std::shared_ptr<const Subset>& rows = g->subset.sparse();
        if (rows == nullptr) {
            const OffsetRange d = g->subset.as_ref().range();
            if (list == nullptr) {
                range = range.meet(d);
                if (range.empty()) return nullptr;
                continue;
            }
            const std::span<const RowId> listed = (*list)->offsets();
            if (listed.front() < d.start || !(listed.back() < d.end)) return nullptr;
            continue;
        }
        if (list != nullptr) {
            if (rows.get() != list->get()) return nullptr;
            continue;
        }
        const std::span<const RowId> listed = rows->offsets();
        // A list that fills the range leaves the range as it is (see Subset::intersect).
        if (listed.empty() || listed.front() < range.start || !(listed.back() < range.end) ||
            listed.size() >= range.size())
            return nullptr;
        list = &rows;
    }
    return list;
}

}  // namespace

std::optional<SharedSubsetRef> start_subset(const Table* table, std::span<const ConstraintGroup* const> groups) {
    if (table != nullptr)
        if (const std::shared_ptr<const Subset>* list = whole_list(*table, groups))
            return std::make_shared<const SharedSubset>(*list);
    std::optional<Subset> s = compute_start_subset(table, groups);
    if (!s) return std::nullopt;
    return std::make_shared<const SharedSubset>(std::move(*s));
}

StartSubsetKey StartSubsetKey::of(TableId table, std::span<const ConstraintGroup* const> groups) {
    StartSubsetKey k{table, {}};
    for (const ConstraintGroup* g : groups) k.constraints.insert(k.constraints.end(), g->constraints.begin(), g->constraints.end());
    std::sort(k.constraints.begin(), k.constraints.end());
    return k;
}

size_t StartSubsetKeyHash::operator()(const StartSubsetKey& k) const {
    DbHasher h;
    h.write_word(k.table.rep);
    h.write_constraints(k.constraints);
    return h.finish();
}

std::shared_ptr<StartSubsetCache> StartSubsetCache::for_atoms(std::span<const StartSubsetKey> atom_keys) {
    FlatHashMap<StartSubsetKey, size_t, StartSubsetKeyHash> counts;
    for (const StartSubsetKey& k : atom_keys) ++counts[k];
    auto cache = std::make_shared<StartSubsetCache>();
    for (const auto& [k, n] : counts)
        if (n >= 2) cache->m_shared_keys.insert(k);
    if (cache->m_shared_keys.empty()) return nullptr;
    return cache;
}

std::optional<SharedSubsetRef> StartSubsetCache::get(TableId table_id, const Table* table,
                                                     std::span<const ConstraintGroup* const> groups) {
    StartSubsetKey key = StartSubsetKey::of(table_id, groups);
    if (!m_shared_keys.contains(key)) return start_subset(table, groups);
    uint32_t id = 0;
    if (!key.constraints.empty()) {
        std::lock_guard g(m_lock);
        auto [it, inserted] = m_ids.try_emplace(key, 0);
        if (inserted) it->second = static_cast<uint32_t>(m_key_counter.fetch_add(1) + 1);
        id = it->second;
    }
    std::pair<uint32_t, uint32_t> slot{table_id.rep, id};
    {
        std::lock_guard g(m_lock);
        auto it = m_subsets.find(slot);
        if (it != m_subsets.end()) {
            if (is_empty_subset(it->second->subset)) return std::nullopt;
            return it->second;
        }
    }
    std::optional<SharedSubsetRef> s = start_subset(table, groups);
    if (!s) return std::nullopt;
    SharedSubsetRef kept;
    {
        std::lock_guard g(m_lock);
        auto [it, inserted] = m_subsets.try_emplace(slot, nullptr);
        if (inserted) it->second = std::move(*s);
        kept = it->second;
    }
    if (is_empty_subset(kept->subset)) return std::nullopt;
    return kept;
}

std::shared_ptr<const TupleIndex> SubsetIndexes::get_or_build(std::span<const ColumnId> cols,
                                                              std::span<const ColumnConstraint> slow, Build build) {
    std::lock_guard g(m_lock);
    for (const Entry& e : m_entries)
        if (std::ranges::equal(e.cols, cols) && std::ranges::equal(e.slow, slow)) return e.index;
    std::shared_ptr<const TupleIndex> index = build();
    m_entries.push_back(Entry{{cols.begin(), cols.end()}, {slow.begin(), slow.end()}, index});
    return index;
}

std::optional<SharedSubsetRef> cached_start_subset(StartSubsetCache* cache, TableId table_id, const Table* table,
                                                   std::span<const ConstraintGroup* const> groups) {
    if (cache == nullptr) return start_subset(table, groups);
    return cache->get(table_id, table, groups);
}

}  // namespace tovelin::zarnic
