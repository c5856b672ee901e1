// common/unwritten_vector.h - growing vectors whose added elements are left unwritten.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "common/unwritten_allocator.h"

namespace tovelin {

template <typename T>
using UnwrittenVector = std::vector<T, UnwrittenAllocator<T>>;

//! v.reserve(capacity), copying the elements over in one pass: the vector
//! itself moves them one at a time, since the allocator has a construct of
//! its own.
template <typename T>
void reserve_unwritten(UnwrittenVector<T>& v, size_t capacity) {
    static_assert(std::is_trivially_copyable_v<T>, "the elements are copied as bytes");
    if (capacity <= v.capacity()) return;
    UnwrittenVector<T> bigger;
    bigger.reserve(capacity);
    bigger.resize(v.size());
    std::copy_n(v.data(), v.size(), bigger.data());
    v.swap(bigger);
}

//! v.resize(n), growing as the vector itself would (at least doubling), by
//! reserve_unwritten.
template <typename T>
void resize_unwritten(UnwrittenVector<T>& v, size_t n) {
    if (n > v.capacity()) reserve_unwritten(v, std::max(n, 2 * v.size()));
    v.resize(n);
}

}  // namespace tovelin
