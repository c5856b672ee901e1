// zarnic/execution/reused_array.h - an array kept by its owner from one use to the next.
//
// The steps of a closure work on about as many rows round after round. An
// array made afresh for each round costs a page fault for each of its pages
// every round, and when the workers fill it at once their faults queue on
// the process's memory map; an array kept from the round before costs none.
// Large room comes on huge pages, paged in by the installed pool's workers
// when it is made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "common/huge_pages.h"
#include "zarnic/relations/parallel.h"

namespace tovelin::zarnic {

template <typename T>
class ReusedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "a reused array holds plain values");

public:
    ReusedArray() = default;
    ~ReusedArray() { release(); }
    ReusedArray(const ReusedArray&) = delete;
    ReusedArray& operator=(const ReusedArray&) = delete;

    //! Room for `n` values, not cleared: the room of the last use when it
    //! is large enough and not more than four times too large, and else
    //! fresh room for twice as many.
    T* take(size_t n) {
        if (n <= m_size && 4 * n >= m_size) return m_data;
        release();
        const size_t size = std::max<size_t>(2 * n, 64);
        m_data = static_cast<T*>(map_pages(size * sizeof(T), true));
        m_size = size;
        populate_pages_parallel(m_data, size * sizeof(T));
        return m_data;
    }

private:
    void release() {
        if (m_data != nullptr) unmap_pages(m_data, m_size * sizeof(T));
        m_data = nullptr;
        m_size = 0;
    }
    T* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace tovelin::zarnic
