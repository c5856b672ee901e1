// zarnic/execution/first_keys.h - the first row of each key in a serial order, numbered in parallel.
//
// A run hands out fresh numbers (new e-class ids) to the rows whose key no
// earlier row of the run had, in the order a serial run meets them. The rows
// come cut into parts in that order. Each part's rows are sorted by a task
// into ranges of their hashes; each range's rows are then walked by one task
// in the serial order, which finds the first row of each key of the range;
// a count per part and a running sum over the parts give each part its first
// number, and each part numbers its first rows in its order. The numbers are
// those that one thread walking the rows in order hands out, whatever the
// number of workers and however the rows are cut into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <absl/functional/function_ref.h>

namespace tovelin::zarnic {

//! The number `number_first_keys` gives a row that is not the first of its key.
inline constexpr uint32_t kNotFirstKey = UINT32_MAX;

//! Numbers the first row of each key among the rows [0, n), n = hashes.size()
//! (fewer than 2^32): `numbers[i]` gets the count of first rows before row i
//! when row i is the first of its key, and kNotFirstKey otherwise. Row i's
//! key hashes to `hashes[i]`; `same(i, j)` tells whether rows i < j of equal
//! hashes have the same key. A row marked in `skip` (when it is not empty)
//! has no key here: it is no key's first, and a row of its key after it may
//! be. The parts end at `part_ends` (ascending, the last at n; a part may be
//! empty); a part is a piece of work for one task, so there are a few per
//! worker. Runs on the installed pool when the rows are more than the
//! database-level cut-off, and on the calling thread otherwise; returns the
//! number of first rows.
size_t number_first_keys(std::span<const uint64_t> hashes, std::span<const size_t> part_ends,
                         std::span<const uint8_t> skip, absl::FunctionRef<bool(size_t, size_t)> same,
                         std::span<uint32_t> numbers);

}  // namespace tovelin::zarnic
