// zarnic/planning/shared_scans.h - scans shared by several atoms of a run, and sorted column indexes.
//
// Atoms of one run that read the same table under the same fast constraints
// (in any order) start from the same rows; the run computes those rows once,
// through a cache that it makes only when some scan is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "zarnic/planning/rule_set.h"
#include "zarnic/relations/start_subset_cache.h"

namespace tovelin::zarnic {

//! The (table, sorted fast constraints) key of every atom that reads a table,
//! rule by rule and in atom order: rule i's are keys[first[i], first[i + 1]).
struct AtomScanKeys {
    std::vector<StartSubsetKey> keys;
    std::vector<size_t> first;
};
AtomScanKeys atom_scan_keys(const RuleSet& rules);

//! The scans that two or more atoms of a run share.
struct SharedScans {
    //! Each shared key once, in the order of its first atom.
    std::vector<StartSubsetKey> keys;
    //! Per atom key counted, the place of its key in `keys` (its slot in the
    //! run's cache) or StartSubsetCache::kUnshared; empty when no key is shared.
    std::vector<uint32_t> atom_slots;
};
SharedScans count_shared_scans(std::span<const StartSubsetKey> atom_keys);

//! The run's start-subset cache over the scans its atoms share, none when no
//! scan is shared; `first` is set to where each rule's atoms start among the
//! cache's atom slots (as AtomScanKeys::first). The atoms find their subsets
//! by slot: the cache holds no keys.
std::shared_ptr<StartSubsetCache> start_subset_cache(const RuleSet& rules, std::vector<size_t>& first);

//! The rows of a column grouped by value: `keys` holds (value, start into
//! `offsets`) in increasing value order and a closing (0, total) entry.
struct SortedColumnIndex {
    std::vector<std::pair<Value, uint32_t>> keys;
    std::vector<RowId> offsets;
};

//! Groups (value, row) pairs by value into `out` (its storage kept for the
//! next build): from 64 pairs on by a radix sort over the values' bytes,
//! which keeps the pairs' order within a value, below that by (value, row).
//! `pairs` is reordered; `scratch` is the sort's second buffer, kept by the
//! caller for its next build too.
void build_sorted_column_index(std::span<std::pair<Value, RowId>> pairs,
                               std::vector<std::pair<Value, RowId>>& scratch, SortedColumnIndex& out);

}  // namespace tovelin::zarnic
