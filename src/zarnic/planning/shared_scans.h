// zarnic/planning/shared_scans.h - scans shared by several atoms of a run, and sorted column indexes.
//
// Atoms of one run that read the same table under the same fast constraints
// (in any order) start from the same rows; the run computes those rows once.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zarnic/planning/rule_set.h"
#include "zarnic/relations/start_subset_cache.h"

namespace tovelin::zarnic {

//! The (table, sorted fast constraints) key of every atom of every rule, rule by rule.
std::vector<StartSubsetKey> atom_scan_keys(const RuleSet& rules);
//! The keys that more than one atom of the run has.
std::vector<StartSubsetKey> count_shared_scans(const RuleSet& rules);

//! The rows of a column grouped by value: `keys` holds (value, start into
//! `offsets`) in increasing value order and a closing (0, total) entry.
struct SortedColumnIndex {
    std::vector<std::pair<Value, uint32_t>> keys;
    std::vector<RowId> offsets;
};

//! Groups (value, row) pairs by value, keeping the pairs' order within a value.
SortedColumnIndex build_sorted_column_index(std::vector<std::pair<Value, RowId>> pairs);

}  // namespace tovelin::zarnic
