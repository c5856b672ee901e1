// compiler/values/jagged_selection.h - selections of jagged arrays.
//
// A selected jagged array reads its source through a translation of paths:
// an index selection puts its position back into the path; a slice maps the
// path entry k to the k-th position it keeps; a whole dimension passes the
// entry through. Rows of one dimension differ in length, so a slice's missing
// or too large bounds are resolved against the length of the row it is
// applied to, each time that row is read: x[:, 1:] keeps all but the first
// entry of every row, whatever its length.
#pragma once

#include <optional>
#include <vector>

#include "compiler/values/subscript_selection.h"

namespace tovelin::compiler {

//! The positions a slice keeps of a list of `length` entries: start,
//! start + step, ... while before the end, `count` of them.
struct ResolvedSlice {
    int64_t start;
    int64_t end;
    int64_t step;
    uint64_t count;
    uint64_t at(uint64_t k) const { return static_cast<uint64_t>(start + static_cast<int64_t>(k) * step); }
};
ResolvedSlice resolve_slice(const JaggedSelection::Slice& slice, uint64_t length);
//! The positions as a list.
std::vector<int64_t> slice_positions(const JaggedSelection::Slice& slice, uint64_t length);

//! The array seen through one selection per leading dimension; nothing when
//! there are more selections than dimensions. Each index selection removes a
//! dimension.
std::optional<ValueJagged> select_jagged(ValueJagged array, std::vector<JaggedSelection> selections);

//! The element of an array whose root is a leaf; nothing otherwise.
std::optional<EvalValue> leaf_element(const ValueJagged& array);

}  // namespace tovelin::compiler
