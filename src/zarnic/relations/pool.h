// zarnic/relations/pool.h - per-thread pools of short-lived vectors.
//
// The inner loops of the rule database make and drop many value, row and offset
// vectors. Each thread keeps a PoolSet: releasing a vector clears it and keeps
// it when it passes its kind's keep test (capacity above a threshold) and the
// kind's byte budget allows; taking pops the vector released last, or makes an
// empty one. Pools are confined to their thread and take no locks; a vector
// released on another thread simply lands in that thread's pools. A pool is
// marked busy during each take, release and clear: using it again from inside
// one of these (an element whose destruction releases into the same pool) is
// an internal error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/internal_error.h"
#include "common/unwritten_allocator.h"
#include "zarnic/relations/ids.h"
#include "zarnic/relations/row_hash_table.h"

namespace tovelin::zarnic {

//! Storage of Values that are all written before they are read (row buffers,
//! the columns of a match batch, a batch's lookup results): growing it leaves
//! the new values unwritten.
using RowVec = std::vector<Value, UnwrittenAllocator<Value>>;
//! The same for the key hashes of a batch's lookups.
using HashVec = std::vector<uint64_t, UnwrittenAllocator<uint64_t>>;

//! One pooled kind: vectors of T kept while capacity > keep_above and the budget allows.
template <typename T, typename Alloc = std::allocator<T>>
class VecPool {
public:
    using Vec = std::vector<T, Alloc>;

    VecPool(uint64_t limit, size_t keep_above) : m_limit(limit), m_keep_above(keep_above) {}

    static uint64_t size_of(const Vec& v) { return uint64_t(v.capacity()) * sizeof(T); }

    //! The vector put last (length 0), or an empty vector without storage.
    Vec get() {
        Busy busy(m_busy);
        if (m_free.empty()) return {};
        Vec v = std::move(m_free.back());
        m_free.pop_back();
        m_held -= size_of(v);
        return v;
    }

    //! Keeps `v` (cleared) when it passes the keep test and fits the budget; frees it otherwise.
    //! Destructors hand their vectors back here, so running out of memory must
    //! not throw: when the list of kept vectors cannot grow, `v` is freed instead.
    void put(Vec&& v) {
        Busy busy(m_busy);
        if (v.capacity() <= m_keep_above) return;
        uint64_t s = size_of(v);
        if (m_held + s > m_limit) return;
        if (m_free.size() == m_free.capacity()) {
            try {
                m_free.reserve(std::max<size_t>(8, 2 * m_free.size()));
            } catch (const std::bad_alloc&) {
                return;
            }
        }
        v.clear();
        m_held += s;
        m_free.push_back(std::move(v));
    }

    //! Frees every kept vector.
    void clear() {
        Busy busy(m_busy);
        m_free.clear();
        m_free.shrink_to_fit();
        m_held = 0;
    }

    uint64_t held_bytes() const { return m_held; }
    uint64_t limit() const { return m_limit; }
    size_t kept() const { return m_free.size(); }
    //! Test and benchmark hook: pretend `bytes` are already held.
    void set_held_bytes_for_testing(uint64_t bytes) { m_held = bytes; }

private:
    //! Holds the busy mark for one operation.
    class Busy {
    public:
        explicit Busy(bool& mark) : m_mark(mark) {
            if (mark) throw InternalError("a buffer pool was used again while it was busy");
            mark = true;
        }
        ~Busy() { m_mark = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        bool& m_mark;
    };

    std::vector<Vec> m_free;
    bool m_busy = false;
    uint64_t m_held = 0;
    uint64_t m_limit;
    size_t m_keep_above;
};

inline constexpr uint64_t kMiB = 1048576;

//! The pools of one thread.
struct PoolSet {
    VecPool<Value> value_vecs{32 * kMiB, 256};
    VecPool<Value, UnwrittenAllocator<Value>> row_vecs{32 * kMiB, 256};
    VecPool<uint32_t> index_vecs{32 * kMiB, 256};
    VecPool<RowId> offset_vecs{1 * kMiB, 0};
    VecPool<uint64_t> mask_words{1 * kMiB, 0};  //!< storage of batch masks
    VecPool<uint64_t, UnwrittenAllocator<uint64_t>> hash_words{8 * kMiB, 0};  //!< key hashes of batch lookups
    //! Key-index entries of the rows that a parallel merge stages per shard.
    VecPool<RowHashTable::Entry> staging_entries{32 * kMiB, 0};

    //! The calling thread's set, built on first use; null only while the thread
    //! is being torn down (releases then simply free).
    static PoolSet* local();
    void clear();
};

//! Empties every pool of the calling thread (a dropped database does this first).
void clear_thread_pools();

std::vector<Value> take_value_vec();
void release_value_vec(std::vector<Value>&& v);
RowVec take_row_vec();
void release_row_vec(RowVec&& v);
std::vector<uint32_t> take_index_vec();
void release_index_vec(std::vector<uint32_t>&& v);
std::vector<RowId> take_offset_vec();
void release_offset_vec(std::vector<RowId>&& v);
//! Storage of a batch mask; what is released must already be zeroed.
std::vector<uint64_t> take_mask_words();
void release_mask_words(std::vector<uint64_t>&& v);
HashVec take_hash_words();
void release_hash_words(HashVec&& v);
std::vector<RowHashTable::Entry> take_staging_entries();
void release_staging_entries(std::vector<RowHashTable::Entry>&& v);

//! Empties a row vector and, when its capacity is at most 256, swaps in the row
//! vector released last (when that one is larger).
void clear_and_refill(RowVec& v);

}  // namespace tovelin::zarnic
