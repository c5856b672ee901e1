// zarnic/execution/first_keys.cpp - the first row of each key: hash ranges walked in serial order.
#include "zarnic/execution/first_keys.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#include "common/internal_error.h"
#include "zarnic/execution/reused_array.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic {
namespace {

//! The rows met so far whose keys differ, by hash: open addressing, at most
//! half full. Only rows of equal hashes are compared.
class FirstRows {
public:
    //! Empty, with room for `rows` keys.
    void reset(size_t rows) {
        const size_t want = std::bit_ceil(std::max<size_t>(16, 2 * rows));
        if (m_slots.size() < want || m_slots.size() > 4 * want) {
            m_slots.assign(want, Slot{});
        } else {
            std::fill(m_slots.begin(), m_slots.end(), Slot{});
        }
        m_mask = m_slots.size() - 1;
    }
    //! Whether no row met before `row` has its key; the row is then met.
    bool first(uint64_t hash, uint32_t row, absl::FunctionRef<bool(size_t, size_t)> same) {
        for (size_t i = home(hash);; i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.row_plus_one == 0) {
                s = Slot{hash, row + 1};
                return true;
            }
            if (s.hash == hash && same(s.row_plus_one - 1, row)) return false;
        }
    }

private:
    struct Slot {
        uint64_t hash = 0;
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

FirstRows& thread_rows() { return thread_scratch<FirstRows>(); }

//! The rows sorted by range, kept by the calling thread.
struct RangeRoom {
    ReusedArray<uint32_t> rows;
    ReusedArray<uint64_t> hashes;
    ReusedArray<uint8_t> firsts;
};

RangeRoom& range_room() { return thread_scratch<RangeRoom>(); }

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
    // The rows of part k in range r make block (k, r); the blocks lie range
    // after range and, within a range, part after part: a range's rows in the
    // serial order. Per block: its rows, then where it starts.
    std::vector<uint32_t> starts(n_parts * n_ranges, 0);
    auto block = [&](size_t k, size_t r) { return k * n_ranges + r; };
    std::vector<size_t> parts(n_parts);
    for (size_t k = 0; k < n_parts; ++k) parts[k] = k;
    par_for_each(std::span<size_t>(parts), [&](size_t, size_t k) {
        uint32_t* const counts = starts.data() + block(k, 0);
        for (size_t i = part_begin(k); i < part_ends[k]; ++i)
            if (!skipped(skip, i)) ++counts[range_of(hashes[i])];
    });
    std::vector<uint32_t> ends(n_parts * n_ranges);
    size_t total = 0;
    for (size_t r = 0; r < n_ranges; ++r)
        for (size_t k = 0; k < n_parts; ++k) {
            const uint32_t c = starts[block(k, r)];
            starts[block(k, r)] = static_cast<uint32_t>(total);
            total += c;
            ends[block(k, r)] = static_cast<uint32_t>(total);
        }
    RangeRoom& room = range_room();
    uint32_t* const rows = room.rows.take(total);
    uint64_t* const keyed = room.hashes.take(total);
    uint8_t* const firsts = room.firsts.take(total);
    par_for_each(std::span<size_t>(parts), [&](size_t, size_t k) {
        uint32_t next[256];
        std::copy_n(starts.data() + block(k, 0), n_ranges, next);
        for (size_t i = part_begin(k); i < part_ends[k]; ++i) {
            if (skipped(skip, i)) continue;
            const uint32_t at = next[range_of(hashes[i])]++;
            rows[at] = static_cast<uint32_t>(i);
            keyed[at] = hashes[i];
        }
    });
    // Each range's walk marks its first rows and counts them by part.
    std::vector<uint32_t> counts(n_parts * n_ranges, 0);
    std::vector<size_t> ranges(n_ranges);
    for (size_t r = 0; r < n_ranges; ++r) ranges[r] = r;
    par_for_each(std::span<size_t>(ranges), [&](size_t, size_t r) {
        FirstRows& met = thread_rows();
        met.reset(ends[block(n_parts - 1, r)] - starts[block(0, r)]);
        for (size_t k = 0; k < n_parts; ++k) {
            uint32_t c = 0;
            for (uint32_t at = starts[block(k, r)]; at < ends[block(k, r)]; ++at) {
                const bool first = met.first(keyed[at], rows[at], same);
                firsts[at] = first;
                c += first;
            }
            counts[block(k, r)] = c;
        }
    });
    // Each part's first number, then its first rows numbered in its order:
    // a bit per row of the part, set from its blocks.
    std::vector<uint32_t> first_of(n_parts);
    uint32_t sum = 0;
    for (size_t k = 0; k < n_parts; ++k) {
        first_of[k] = sum;
        for (size_t r = 0; r < n_ranges; ++r) sum += counts[block(k, r)];
    }
    par_for_each(std::span<size_t>(parts), [&](size_t, size_t k) {
        const size_t begin = part_begin(k), len = part_ends[k] - begin;
        struct Bits {
            std::vector<uint64_t> words;
        };
        std::vector<uint64_t>& bits = thread_scratch<Bits>().words;
        bits.assign((len + 63) / 64, 0);
        for (size_t r = 0; r < n_ranges; ++r)
            for (uint32_t at = starts[block(k, r)]; at < ends[block(k, r)]; ++at)
                if (firsts[at]) {
                    const size_t j = rows[at] - begin;
                    bits[j >> 6] |= uint64_t(1) << (j & 63);
                }
        uint32_t next = first_of[k];
        for (size_t j = 0; j < len; ++j) numbers[begin + j] = (bits[j >> 6] >> (j & 63)) & 1 ? next++ : kNotFirstKey;
    });
    return sum;
}

}  // namespace tovelin::zarnic
