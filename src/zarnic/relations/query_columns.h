// zarnic/relations/query_columns.h - column lists of query atoms for the join planner.
//
// The planner groups a query's atoms into stages from their column maps (the
// variable in each column). These helpers build the flag vector of the variables
// an atom binds and append (column, variable) pairs or repeated column ids to
// small lists that hold two entries before they allocate.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

using ColumnList = absl::InlinedVector<ColumnId, 2>;
using ColumnPairs = absl::InlinedVector<std::pair<ColumnId, uint32_t>, 2>;

//! One byte per Variable number: 1 for each variable present in the column map.
std::vector<uint8_t> bound_variable_flags(const DenseIdMap<ColumnId, Variable>& columns);

//! Appends (column s + j, element j) for every element.
void extend_column_pairs(ColumnPairs& out, std::span<const uint32_t> elements, size_t s);

//! As extend_column_pairs, skipping elements marked in `flags` (skipped elements
//! still use up their column number).
void extend_unbound_columns(ColumnPairs& out, std::span<const uint32_t> elements, size_t s,
                            std::span<const uint8_t> flags);

//! Appends column p once per element.
void extend_repeated_column(ColumnList& out, std::span<const uint32_t> elements, size_t p);

}  // namespace tovelin::zarnic
