// zarnic/relations/radix_sort.h - stable sorts of records by a 32-bit key.
//
// The sorts that group rows by a column value, and put groups in the order
// of their first rows, go by the bytes of the key from the lowest: one pass
// over the records per byte, only for the bytes up to the largest key's
// highest and, of those, the bytes on which the keys differ.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tovelin::zarnic {

//! Sorts `items` by `key(item)` (a uint32_t), items of equal keys keeping
//! their order. Each pass moves the items between `items` and `scratch`
//! (grown as needed, its contents meaningless before and after); items
//! already in order are not moved. The sorted items are the span returned:
//! `items` itself or the front of `scratch`.
template <typename T, typename Key>
std::span<T> radix_sort_by_key(std::span<T> items, std::vector<T>& scratch, Key key) {
    const size_t n = items.size();
    uint32_t bits = 0;
    uint32_t last = 0;
    bool sorted = true;
    for (const T& x : items) {
        const uint32_t k = key(x);
        sorted = sorted && last <= k;
        last = k;
        bits |= k;
    }
    if (sorted) return items;
    const unsigned bytes = (static_cast<unsigned>(std::bit_width(bits)) + 7) / 8;
    std::array<std::array<uint32_t, 256>, 4> counts;
    for (unsigned b = 0; b < bytes; ++b) counts[b].fill(0);
    for (const T& x : items) {
        const uint32_t k = key(x);
        for (unsigned b = 0; b < bytes; ++b) ++counts[b][(k >> (8 * b)) & 0xFFu];
    }
    if (scratch.size() < n) {
        scratch.clear();
        scratch.resize(std::bit_ceil(n));
    }
    T* from = items.data();
    T* to = scratch.data();
    for (unsigned b = 0; b < bytes; ++b) {
        const unsigned shift = 8 * b;
        std::array<uint32_t, 256>& at = counts[b];
        // Every key has the same byte here: the pass would move nothing.
        if (at[(key(from[0]) >> shift) & 0xFFu] == n) continue;
        uint32_t sum = 0;
        for (uint32_t& c : at) {
            const uint32_t here = c;
            c = sum;
            sum += here;
        }
        for (size_t i = 0; i < n; ++i) to[at[(key(from[i]) >> shift) & 0xFFu]++] = from[i];
        std::swap(from, to);
    }
    return std::span<T>(from, n);
}

}  // namespace tovelin::zarnic
