// zarnic/relations/start_subset_cache.cpp - computing and sharing atoms' start subsets.
#include "zarnic/relations/start_subset_cache.h"

#include <algorithm>

#include "common/internal_error.h"
#include "zarnic/relations/tuple_index.h"

namespace tovelin::zarnic {
namespace {

//! Start subset keys of at most this many constraints are sorted by insertion.
constexpr size_t kInsertionSorted = 16;

bool is_empty_subset(const Subset& s) {
    std::optional<OffsetRange> b = s.bounds();
    return !b || b->empty();
}

}  // namespace

GroupsByAtom::GroupsByAtom(std::span<const ConstraintGroup> groups, size_t atoms) : m_atoms(atoms) {
    if (atoms <= kInline) {
        m_first = m_inline_first;
    } else {
        m_heap_first.resize(atoms + 2);
        m_first = m_heap_first.data();
    }
    std::fill_n(m_first, atoms + 2, 0u);
    // Counted at a + 2 and summed, m_first[a + 1] is where atom a's groups
    // start; placing them moves it to their end, which is where atom a + 1's
    // start, and leaves m_first[a] at atom a's start.
    size_t n = 0;
    for (const ConstraintGroup& g : groups) {
        if (g.atom.index() >= atoms) continue;
        ++m_first[g.atom.index() + 2];
        ++n;
    }
    if (n <= kInline) {
        m_groups = m_inline_groups;
    } else {
        m_heap_groups.resize(n);
        m_groups = m_heap_groups.data();
    }
    for (size_t a = 2; a < atoms + 2; ++a) m_first[a] += m_first[a - 1];
    for (const ConstraintGroup& g : groups)
        if (g.atom.index() < atoms) m_groups[m_first[g.atom.index() + 1]++] = &g;
}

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

// An atom mostly has a handful of constraints: they are gathered into room
// made once and put in order by insertion, which for so few costs less than
// a general sort (constraints compare on every field, so the order is the
// same either way); a longer list is sorted.
StartSubsetKey StartSubsetKey::of(TableId table, std::span<const ConstraintGroup* const> groups) {
    StartSubsetKey k{table, {}};
    size_t total = 0;
    for (const ConstraintGroup* g : groups) total += g->constraints.size();
    k.constraints.resize(total);
    ColumnConstraint* const out = k.constraints.data();
    size_t m = 0;
    if (total > kInsertionSorted) {
        for (const ConstraintGroup* g : groups) m = size_t(std::ranges::copy(g->constraints, out + m).out - out);
        std::sort(out, out + m);
        return k;
    }
    for (const ConstraintGroup* g : groups)
        for (const ColumnConstraint& c : g->constraints) {
            size_t j = m++;
            for (; j > 0 && c < out[j - 1]; --j) out[j] = out[j - 1];
            out[j] = c;
        }
    return k;
}

StartSubsetCache::StartSubsetCache(size_t slots, std::vector<uint32_t> atom_slots) : m_atom_slots(std::move(atom_slots)) {
    m_subsets = LazyCells::taken();
    m_subsets.resize(slots);
}

std::optional<SharedSubsetRef> StartSubsetCache::get_slot(uint32_t slot, const Table* table,
                                                          std::span<const ConstraintGroup* const> groups) {
    if (slot == kUnshared) return start_subset(table, groups);
    TOVELIN_ASSERT(slot < m_subsets.size(), "a start subset slot the run's cache does not hold");
    if (m_one_thread) {
        // A serial run's rules ask for their subsets thousands of times in a
        // compile: no lock is taken where no other thread can come.
        SharedSubsetRef& kept = m_subsets[slot];
        if (!kept) {
            std::optional<SharedSubsetRef> s = start_subset(table, groups);
            if (!s) return std::nullopt;
            kept = std::move(*s);
        }
        if (is_empty_subset(kept->subset)) return std::nullopt;
        return kept;
    }
    {
        std::lock_guard g(m_lock);
        if (const SharedSubsetRef& kept = m_subsets[slot]) {
            if (is_empty_subset(kept->subset)) return std::nullopt;
            return kept;
        }
    }
    std::optional<SharedSubsetRef> s = start_subset(table, groups);
    if (!s) return std::nullopt;
    SharedSubsetRef kept;
    {
        std::lock_guard g(m_lock);
        // Another task may have kept one meanwhile: share that one.
        if (!m_subsets[slot]) m_subsets[slot] = std::move(*s);
        kept = m_subsets[slot];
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
    m_entries.push_back(Entry{{cols.begin(), cols.end()}, ConstraintVec::copy_of(slow), index});
    return index;
}


}  // namespace tovelin::zarnic
