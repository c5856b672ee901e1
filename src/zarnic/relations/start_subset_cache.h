// zarnic/relations/start_subset_cache.h - start subsets shared by the atoms of a run.
//
// Before a rule's join starts, each atom gets its start subset: the rows of its
// table that pass its fast constraints. Atoms of one rule-set run that share a
// table and the same (sorted) constraints compute that subset once through the
// run's StartSubsetCache; only keys that occur in two or more atoms are cached.
// An absent answer means the atom has no rows and the rule is skipped. The
// tables do not change while the run searches, so an index that one atom's join
// builds over a shared subset serves every other atom that starts from it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>

#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic {

class TupleIndex;

//! Indexes over the rows of a shared subset that pass an atom's slow
//! constraints, by column list and those constraints; each is built once, by
//! the first join that probes it, and read by all. Safe to use from forked tasks.
class SubsetIndexes {
public:
    using Build = absl::FunctionRef<std::shared_ptr<const TupleIndex>()>;
    SubsetIndexes() = default;
    SubsetIndexes(const SubsetIndexes&) = delete;
    SubsetIndexes& operator=(const SubsetIndexes&) = delete;

    //! The index over `cols` of the rows that pass `slow`, made by `build` when
    //! there is none yet (while other callers of this set wait).
    std::shared_ptr<const TupleIndex> get_or_build(std::span<const ColumnId> cols,
                                                   std::span<const ColumnConstraint> slow, Build build);

private:
    struct Entry {
        absl::InlinedVector<ColumnId, 2> cols;
        ConstraintVec slow;
        std::shared_ptr<const TupleIndex> index;
    };
    std::mutex m_lock;
    std::vector<Entry> m_entries;
};

//! A subset shared by counted reference between the atoms that start from it.
//! It holds its rows, or reads a list of rows held elsewhere (a constraint
//! group's, when the group alone selects the atom's rows).
struct SharedSubset {
private:
    Subset m_own;
    std::shared_ptr<const Subset> m_held;

public:
    explicit SharedSubset(Subset s) : m_own(std::move(s)), subset(m_own) {}
    //! Reads the rows of `rows` (not null) in place.
    explicit SharedSubset(std::shared_ptr<const Subset> rows) : m_held(std::move(rows)), subset(*m_held) {}
    SharedSubset(const SharedSubset&) = delete;
    SharedSubset& operator=(const SharedSubset&) = delete;

    const Subset& subset;
    //! The joins' indexes over `subset`; a cache, so it may grow in a const subset.
    mutable SubsetIndexes indexes;
};
using SharedSubsetRef = std::shared_ptr<const SharedSubset>;

//! The kind of lazy_cells for PooledVec: slots that are each filled once.
struct LazyCellsKind {
    static constexpr size_t kKeepAbove = 0;
    static std::vector<SharedSubsetRef> take() { return take_lazy_cells(); }
    static void release(std::vector<SharedSubsetRef>&& v) { release_lazy_cells(std::move(v)); }
};
using LazyCells = PooledVec<SharedSubsetRef, LazyCellsKind>;

//! The rows a group of constraints selects. A list of rows is held by counted
//! reference, so that the many copies of a rule that a run re-adds share it:
//! copying a group never copies its rows.
class GroupRows {
public:
    GroupRows() = default;
    //! Implicit: a group is made from the subset its constraints found.
    GroupRows(Subset rows);

    size_t size() const { return m_sparse ? m_sparse->size() : m_dense.size(); }
    bool is_empty() const { return size() == 0; }
    bool is_dense() const { return m_sparse == nullptr; }
    SubsetRef as_ref() const { return m_sparse ? m_sparse->as_ref() : SubsetRef::dense(m_dense); }
    //! The rows of a group that is not dense, held by counted reference.
    const std::shared_ptr<const Subset>& sparse() const { return m_sparse; }

private:
    OffsetRange m_dense{};
    std::shared_ptr<const Subset> m_sparse;
};

//! A short list of column constraints, inline up to two: a group holds one or
//! two, and a run re-adds thousands of groups.
using ConstraintList = absl::InlinedVector<ColumnConstraint, 2>;

//! The fast constraints of one atom with the subset they select.
struct ConstraintGroup {
    //! A group that was not found through a rule set's record of start rows.
    static constexpr uint32_t kNoRowsKey = UINT32_MAX;

    ConstraintList constraints;
    GroupRows subset;
    AtomId atom;
    //! The number of the record its rows were found under while its rule set
    //! was built (RuleSetBuilder::start_rows_record), kNoRowsKey otherwise: two
    //! groups of one set with the same number read the same table under the
    //! same constraints, so a run tells shared scans apart by these numbers
    //! without hashing the constraints again.
    uint32_t rows_key = kNoRowsKey;
};

//! A plan's prefilter groups by atom, each atom's in the plan's order, sorted
//! out in one pass over them (atoms at or past `atoms` have none). Room for
//! the groups and atoms of most plans is kept inline.
class GroupsByAtom {
public:
    GroupsByAtom(std::span<const ConstraintGroup> groups, size_t atoms);
    GroupsByAtom(const GroupsByAtom&) = delete;
    GroupsByAtom& operator=(const GroupsByAtom&) = delete;
    std::span<const ConstraintGroup* const> of(size_t atom) const {
        if (atom >= m_atoms) return {};
        return std::span<const ConstraintGroup* const>(m_groups + m_first[atom], m_first[atom + 1] - m_first[atom]);
    }

private:
    static constexpr size_t kInline = 32;
    size_t m_atoms;
    const ConstraintGroup** m_groups;
    //! Atom a's groups are m_groups[m_first[a], m_first[a + 1]).
    uint32_t* m_first;
    const ConstraintGroup* m_inline_groups[kInline];
    uint32_t m_inline_first[kInline + 2];
    std::vector<const ConstraintGroup*> m_heap_groups;
    std::vector<uint32_t> m_heap_first;
};

//! The table's `all` intersected with each group's subset in order; absent as soon
//! as a group's subset or the running intersection is empty. A null table (one
//! not declared in the database) stops the operation.
std::optional<Subset> compute_start_subset(const Table* table, std::span<const ConstraintGroup* const> groups);

//! compute_start_subset as a shared subset. The rows of a lone group that lie
//! in the table's range and do not fill it are that intersection already: the
//! subset then reads the group's list instead of a copy.
std::optional<SharedSubsetRef> start_subset(const Table* table, std::span<const ConstraintGroup* const> groups);

//! The key of an atom: its table and the constraints of its groups, sorted.
struct StartSubsetKey {
    TableId table;
    ConstraintList constraints;

    static StartSubsetKey of(TableId table, std::span<const ConstraintGroup* const> groups);
    friend bool operator==(const StartSubsetKey&, const StartSubsetKey&) = default;
};

class StartSubsetCache {
public:
    //! The slot of a key that only one atom has (see atom_slots).
    static constexpr uint32_t kUnshared = UINT32_MAX;

    //! The run's cache of `slots` slots, one per key that two or more of its
    //! atoms have; `atom_slots` holds, per atom of the run, the slot of its key
    //! or kUnshared (see start_subset_cache).
    StartSubsetCache(size_t slots, std::vector<uint32_t> atom_slots);

    //! Per atom of the run, in order: the slot of its subset, kUnshared when
    //! its key is the only one of its kind. An atom that knows its slot gets
    //! its subset by get_slot without its key being made again.
    std::span<const uint32_t> atom_slots() const { return m_atom_slots; }
    //! The number of slots (of keys two or more atoms have).
    size_t num_slots() const { return m_subsets.size(); }

    //! The start subset of an atom whose key has the slot `slot` (of
    //! atom_slots), shared with the other atoms of that key; computed for the
    //! atom alone when the slot is kUnshared.
    std::optional<SharedSubsetRef> get_slot(uint32_t slot, const Table* table,
                                            std::span<const ConstraintGroup* const> groups);
    //! Whether get_slot of `slot` reads a subset kept there already and needs
    //! none of the groups it is given (in a cache the calling thread alone
    //! reads, a slot that an atom filled).
    bool holds(uint32_t slot) const { return m_one_thread && slot != kUnshared && m_subsets[slot] != nullptr; }
    //! From here on the calling thread alone reads the cache (a run that no
    //! task shares): its slots are read and filled without the lock.
    void keep_to_one_thread() { m_one_thread = true; }

private:
    std::vector<uint32_t> m_atom_slots;
    std::mutex m_lock;
    bool m_one_thread = false;
    //! Per slot, its subset once an atom computed one that is not empty. A run
    //! makes a cache, so the slots come from the thread's pool.
    LazyCells m_subsets;
};

}  // namespace tovelin::zarnic
