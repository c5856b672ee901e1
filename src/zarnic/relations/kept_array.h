// zarnic/relations/kept_array.h - a growing array kept by its owner from one use to the next.
//
// Lists that a closure fills round after round (the rows of a shard's default
// rows, the lists of a parallel merge's shards) grow to about the same length
// each round. Held in a vector, each growth copies them into fresh memory,
// which faults in page by page, and the pages of the old storage go back to
// the heap. Small arrays lie in the heap; from `kPagesFrom` bytes on they lie
// in pages of their own and grow in place (grow_pages moves the pages held and
// only the added part is fresh memory), on huge pages from one huge page on.
// A cleared array keeps its storage, and so its pages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "common/huge_pages.h"

namespace tovelin::zarnic {

template <typename T, size_t kPagesFrom = kHugePageBytes>
class KeptArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "a kept array holds plain values");

public:
    KeptArray() = default;
    KeptArray(const KeptArray&) = delete;
    KeptArray& operator=(const KeptArray&) = delete;
    KeptArray(KeptArray&& o) noexcept
        : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)),
          m_capacity(std::exchange(o.m_capacity, 0)), m_bytes(std::exchange(o.m_bytes, 0)) {}
    KeptArray& operator=(KeptArray&& o) noexcept {
        if (this != &o) {
            release();
            m_data = std::exchange(o.m_data, nullptr);
            m_size = std::exchange(o.m_size, 0);
            m_capacity = std::exchange(o.m_capacity, 0);
            m_bytes = std::exchange(o.m_bytes, 0);
        }
        return *this;
    }
    ~KeptArray() { release(); }

    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    //! Empties the array; its storage stays.
    void clear() { m_size = 0; }
    //! Room for `n` values in all.
    void reserve(size_t n) {
        if (n > m_capacity) grow_to(n);
    }
    //! `n` more values, unwritten: their first.
    T* extend(size_t n) {
        if (m_size + n > m_capacity) grow_to(std::max(m_size + n, 2 * m_capacity));
        T* const at = m_data + m_size;
        m_size += n;
        return at;
    }
    //! Takes `v` by value: a value of this array stays valid across the growth.
    void push_back(T v) {
        if (m_size == m_capacity) grow_to(std::max<size_t>(m_size + 1, 2 * m_capacity));
        m_data[m_size++] = v;
    }
    template <typename... Args>
    void emplace_back(Args&&... args) {
        push_back(T(std::forward<Args>(args)...));
    }

private:
    static bool in_pages(size_t bytes) { return bytes >= kPagesFrom; }
    void grow_to(size_t n) {
        n = std::max<size_t>(n, 64);
        size_t bytes = n * sizeof(T);
        if (in_pages(bytes)) {
            // Whole pages, which a growth moves: huge ones from one huge page on.
            const size_t page = bytes >= kHugePageAlign ? kHugePageAlign : size_t(4096);
            bytes = (bytes + page - 1) / page * page;
            n = bytes / sizeof(T);
        }
        T* fresh;
        if (in_pages(m_bytes)) {
            fresh = static_cast<T*>(grow_pages(m_data, m_bytes, bytes, true));
        } else {
            fresh = static_cast<T*>(in_pages(bytes) ? map_pages(bytes, true) : ::operator new(bytes));
            if (m_size != 0) std::copy_n(m_data, m_size, fresh);
            release_storage();
        }
        m_data = fresh;
        m_capacity = n;
        m_bytes = bytes;
    }
    void release_storage() {
        if (m_data == nullptr) return;
        if (in_pages(m_bytes)) {
            unmap_pages(m_data, m_bytes);
        } else {
            ::operator delete(m_data);
        }
        m_data = nullptr;
    }
    void release() {
        release_storage();
        m_size = 0;
        m_capacity = 0;
        m_bytes = 0;
    }

    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_bytes = 0;  //!< of the storage
};

}  // namespace tovelin::zarnic
