// zarnic/execution/first_keys.cpp - the first row of each key: hash ranges walked in serial order.
#include "zarnic/execution/first_keys.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include "common/internal_error.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic {
namespace {

//! The rows met so far whose keys differ, by hash: open addressing over slots
//! of a hash's low half and the row, at most half full.
class FirstRows {
public:
    //! Empty, with room for `rows` keys.
    void reset(size_t rows) {
        const size_t want = std::bit_ceil(std::max<size_t>(16, 2 * rows));
        if (m_slots.size() < want || m_slots.size() > 4 * want) m_slots.assign(want, Slot{});
        else std::fill(m_slots.begin(), m_slots.end(), Slot{});
        m_mask = m_slots.size() - 1;
    }
    //! Whether no row met before `row` has its key; the row is then met.
    bool first(uint64_t hash, uint32_t row, absl::FunctionRef<bool(size_t, size_t)> same) {
        const uint32_t tag = static_cast<uint32_t>(hash);
        for (size_t i = home(hash);; i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.row_plus_one == 0) {
                s = Slot{tag, row + 1};
                return true;
            }
            if (s.tag == tag && same(s.row_plus_one - 1, row)) return false;
        }
    }

private:
    struct Slot {
        uint32_t tag = 0;
        uint32_t row_plus_one = 0;  //!< 0: free
    };
    //! The home slot from every bit of the hash: the rows of one range agree
    //! in its top bits.
    size_t home(uint64_t hash) const {
        hash ^= hash >> 31;
        hash *= 0xbf58476d1ce4e5b9ull;
        return (hash >> 32) & m_mask;
    }
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

FirstRows& thread_rows() {
    thread_local FirstRows rows;
    return rows;
}

bool skipped(std::span<const uint8_t> skip, size_t i) { return !skip.empty() && skip[i] != 0; }

size_t number_serially(std::span<const uint64_t> hashes, std::span<const uint8_t> skip,
                       absl::FunctionRef<bool(size_t, size_t)> same, std::span<uint32_t> numbers) {
    FirstRows& met = thread_rows();
    met.reset(hashes.size());
    uint32_t next = 0;
    for (size_t i = 0; i < hashes.size(); ++i)
        numbers[i] = !skipped(skip, i) && met.first(hashes[i], static_cast<uint32_t>(i), same) ? next++ : kNotFirstKey;
    return next;
}

}  // namespace

size_t number_first_keys(std::span<const uint64_t> hashes, std::span<const size_t> part_ends,
                         std::span<const uint8_t> skip, absl::FunctionRef<bool(size_t, size_t)> same,
                         std::span<uint32_t> numbers) {
    const size_t n = hashes.size();
    const size_t n_parts = part_ends.size();
    TOVELIN_ASSERT(numbers.size() == n && (skip.empty() || skip.size() == n) && n < kNotFirstKey,
                   "first keys of rows of no shape");
    TOVELIN_ASSERT(n_parts == 0 ? n == 0 : part_ends.back() == n, "parts that do not end at the last row");
    TOVELIN_ASSERT(std::is_sorted(part_ends.begin(), part_ends.end()), "parts out of order");
    const size_t workers = current_num_threads();
    if (n_parts < 2 || !should_run_parallel(n, parallel_cutoffs().db_level_op_cutoff))
        return number_serially(hashes, skip, same, numbers);
    // Ranges of the hashes' top bits: a few per worker, and rows enough in
    // each that its walk outweighs its task; each range's slots stay small.
    const size_t n_ranges = std::clamp<size_t>(std::bit_ceil(std::max(workers * 8, n >> 14)), 2, 256);
    const unsigned shift = 64 - std::countr_zero(n_ranges);
    auto range_of = [shift](uint64_t h) { return static_cast<size_t>(h >> shift); };
    auto part_begin = [&](size_t k) { return k == 0 ? size_t(0) : part_ends[k - 1]; };
    // Per part and range: its rows there, then where they go in `order`.
    std::vector<uint32_t> at(n_parts * n_ranges, 0);
    std::vector<size_t> parts(n_parts);
    for (size_t k = 0; k < n_parts; ++k) parts[k] = k;
    par_for_each(std::span<size_t>(parts), [&](size_t, size_t k) {
        uint32_t* const counts = at.data() + k * n_ranges;
        for (size_t i = part_begin(k); i < part_ends[k]; ++i)
            if (!skipped(skip, i)) ++counts[range_of(hashes[i])];
    });
    // A range's rows from part after part: in the serial order.
    std::vector<size_t> range_ends(n_ranges);
    size_t total = 0;
    for (size_t r = 0; r < n_ranges; ++r) {
        for (size_t k = 0; k < n_parts; ++k) {
            const uint32_t c = at[k * n_ranges + r];
            at[k * n_ranges + r] = static_cast<uint32_t>(total);
            total += c;
        }
        range_ends[r] = total;
    }
    const auto order = std::make_unique_for_overwrite<uint32_t[]>(std::max<size_t>(total, 1));
    par_for_each(std::span<size_t>(parts), [&](size_t, size_t k) {
        uint32_t* const next = at.data() + k * n_ranges;
        for (size_t i = part_begin(k); i < part_ends[k]; ++i) {
            if (skipped(skip, i)) {
                numbers[i] = kNotFirstKey;
                continue;
            }
            order[next[range_of(hashes[i])]++] = static_cast<uint32_t>(i);
        }
    });
    // Each range's walk marks its first rows (0) and counts them by part.
    std::vector<uint32_t> firsts(n_parts * n_ranges, 0);
    std::vector<size_t> ranges(n_ranges);
    for (size_t r = 0; r < n_ranges; ++r) ranges[r] = r;
    par_for_each(std::span<size_t>(ranges), [&](size_t, size_t r) {
        const size_t begin = r == 0 ? 0 : range_ends[r - 1], end = range_ends[r];
        FirstRows& met = thread_rows();
        met.reset(end - begin);
        size_t k = 0;
        for (size_t p = begin; p < end; ++p) {
            const uint32_t i = order[p];
            while (i >= part_ends[k]) ++k;
            if (met.first(hashes[i], i, same)) {
                numbers[i] = 0;
                ++firsts[k * n_ranges + r];
            } else {
                numbers[i] = kNotFirstKey;
            }
        }
    });
    // Each part's first number, then its first rows numbered in its order.
    std::vector<uint32_t> first_of(n_parts);
    uint32_t sum = 0;
    for (size_t k = 0; k < n_parts; ++k) {
        first_of[k] = sum;
        for (size_t r = 0; r < n_ranges; ++r) sum += firsts[k * n_ranges + r];
    }
    par_for_each(std::span<size_t>(parts), [&](size_t, size_t k) {
        uint32_t next = first_of[k];
        for (size_t i = part_begin(k); i < part_ends[k]; ++i)
            if (numbers[i] != kNotFirstKey) numbers[i] = next++;
    });
    return sum;
}

}  // namespace tovelin::zarnic
