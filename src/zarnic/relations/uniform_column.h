// zarnic/relations/uniform_column.h - whether a range of a table's rows holds one value in a column.
//
// A column index over a column that every row so far holds the same value in
// keeps only that value and the number of rows; each new version of the table
// checks its new rows, read here straight from the table's rows in one pass.
#pragma once

#include <cstddef>
#include <optional>

#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

class DisplacedTable;
class SortedTable;

//! The value that column `col` holds in rows [lo, hi) (lo < hi, at most the
//! table's row slots) when every one of them is live and holds the same one;
//! else none.
std::optional<Value> uniform_column(const SortedTable& t, size_t col, size_t lo, size_t hi);
//! The same over a displaced table's computed rows (every record is live).
std::optional<Value> uniform_column(const DisplacedTable& t, size_t col, size_t lo, size_t hi);

}  // namespace tovelin::zarnic
