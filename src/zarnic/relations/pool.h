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
#include <span>
#include <utility>
#include <vector>

#include <pthread.h>

#include "common/internal_error.h"
#include "common/unwritten_allocator.h"
#include "zarnic/relations/column_constraint.h"
#include "zarnic/relations/ids.h"
#include "zarnic/relations/index_map.h"
#include "zarnic/relations/merge_chunk.h"
#include "zarnic/relations/row_hash_table.h"

namespace tovelin::zarnic {

//! Storage of Values that are all written before they are read (row buffers,
//! the columns of a match batch, a batch's lookup results): growing it leaves
//! the new values unwritten.
using RowVec = std::vector<Value, UnwrittenAllocator<Value>>;
//! The same for the key hashes of a batch's lookups.
using HashVec = std::vector<uint64_t, UnwrittenAllocator<uint64_t>>;

//! Holds a pool's busy mark for one operation.
class PoolBusy {
public:
    explicit PoolBusy(bool& mark) : m_mark(mark) {
        if (mark) throw InternalError("a buffer pool was used again while it was busy");
        mark = true;
    }
    ~PoolBusy() { m_mark = false; }
    PoolBusy(const PoolBusy&) = delete;
    PoolBusy& operator=(const PoolBusy&) = delete;

private:
    bool& m_mark;
};

//! Makes room in a pool's list of kept objects for one more. Releases run in
//! destructors, so running out of memory must not throw: false when the list
//! cannot grow, and the object is then freed instead of kept.
template <typename List>
bool room_for_one_more(List& kept) noexcept {
    if (kept.size() < kept.capacity()) return true;
    try {
        kept.reserve(std::max<size_t>(8, 2 * kept.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

//! One pooled kind: vectors of T kept while capacity > keep_above and the budget allows.
template <typename T, typename Alloc = std::allocator<T>>
class VecPool {
public:
    using Vec = std::vector<T, Alloc>;

    VecPool(uint64_t limit, size_t keep_above) : m_limit(limit), m_keep_above(keep_above) {}

    static uint64_t size_of(const Vec& v) { return uint64_t(v.capacity()) * sizeof(T); }

    //! The vector put last (length 0), or an empty vector without storage.
    Vec get() {
        PoolBusy busy(m_busy);
        if (m_free.empty()) return {};
        Vec v = std::move(m_free.back());
        m_free.pop_back();
        m_held -= size_of(v);
        return v;
    }

    //! Keeps `v` (cleared) when it passes the keep test, fits the budget and the
    //! list of kept vectors has room (room_for_one_more); frees it otherwise.
    void put(Vec&& v) {
        PoolBusy busy(m_busy);
        if (v.capacity() <= m_keep_above) return;
        uint64_t s = size_of(v);
        if (m_held + s > m_limit) return;
        if (!room_for_one_more(m_free)) return;
        v.clear();
        m_held += s;
        m_free.push_back(std::move(v));
    }

    //! Frees every kept vector.
    void clear() {
        PoolBusy busy(m_busy);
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
    std::vector<Vec> m_free;
    bool m_busy = false;
    uint64_t m_held = 0;
    uint64_t m_limit;
    size_t m_keep_above;
};

inline constexpr uint64_t kMiB = 1048576;

//! What a pool of tables of kind T needs of them: their bytes, and whether a
//! table may be kept (it has storage, and no shard bits: a table made for a
//! shard homes its entries by other bits, so it is no table a take hands out).
template <typename T>
struct KeptTableKind;
template <>
struct KeptTableKind<RowHashTable> {
    static uint64_t size_of(const RowHashTable& t) { return uint64_t(t.capacity()) * sizeof(RowHashTable::Entry); }
    static bool keepable(const RowHashTable& t) { return t.capacity() != 0 && !t.has_shard_bits(); }
};
template <>
struct KeptTableKind<IndexMap> {
    static uint64_t size_of(const IndexMap& m) { return uint64_t(m.capacity()) * IndexMap::kEntryBytes; }
    static bool keepable(const IndexMap& m) { return m.capacity() != 0 && !m.table.has_shard_bits(); }
};

//! A pool of tables of kind T: a table is kept while it is keepable and the
//! budget allows, counted at the full size of its storage, and kept emptied.
template <typename T>
class KeptTablePool {
public:
    explicit KeptTablePool(uint64_t limit) : m_limit(limit) {}

    static uint64_t size_of(const T& t) { return KeptTableKind<T>::size_of(t); }

    //! The table put last (empty), or a table without storage.
    T get();
    //! Keeps `t` (emptied) when it is keepable and fits the budget; frees it otherwise.
    void put(T&& t);
    //! Frees every kept table.
    void clear();

    uint64_t held_bytes() const { return m_held; }
    uint64_t limit() const { return m_limit; }
    size_t kept() const { return m_free.size(); }
    void set_held_bytes_for_testing(uint64_t bytes) { m_held = bytes; }

private:
    std::vector<T> m_free;
    bool m_busy = false;
    uint64_t m_held = 0;
    uint64_t m_limit;
};

extern template class KeptTablePool<RowHashTable>;
extern template class KeptTablePool<IndexMap>;

//! A pooled kind of hash tables. A kept table is emptied (every slot free, so
//! the room its deleted entries left is free too): taking one gives a table as
//! RowHashTable() makes it, with slots already there.
using TablePool = KeptTablePool<RowHashTable>;
//! The pooled kind of insertion-ordered maps of one-column index shards.
using MapPool = KeptTablePool<IndexMap>;

//! A run of a stage order: the positions [start, end) between two barriers,
//! reordered on their own by the join executor.
struct InstrRun {
    uint32_t start = 0;
    uint32_t end = 0;
};

//! A pool whose objects are of a type of a layer above this one (the action
//! instructions of queries, say): the set holds it through this base, so that
//! clearing the set empties it too, and the owning layer's take and release
//! make the typed pool on first use (see erased_vec_pool).
class ErasedPool {
public:
    virtual ~ErasedPool() = default;
    virtual void clear() = 0;
};

//! The place of such a pool in the set; empty until the owning layer first uses it.
struct ErasedPoolSlot {
    std::unique_ptr<ErasedPool> pool;
    void clear() {
        if (pool) pool->clear();
    }
};

//! The calling thread's own `T`, made on first use; null once it has been
//! destroyed at the thread's exit (what is destroyed after it may still hand
//! things back, which then go their plain way).
//!
//! The object is tied to its thread by a key of the threads library, not by a
//! thread_local object: the first use of a thread_local object with a
//! destructor registers that destructor, an allocation that, when it fails,
//! ends the process in the C library, where a thread that first makes its
//! caches while memory runs out gets bad_alloc here instead. A key's value is
//! stored in the thread's own slots (for the first keys of a process; past
//! them a failure is reported). The objects of the main thread outlive its
//! exit with the process.
template <typename T>
class ThreadKept {
public:
    //! Once made, the object is found through one pointer of the thread's storage.
    static T* local() {
        if (T* kept = t_kept) [[likely]]
            return kept;
        return make();
    }
    //! The same, or null when making it runs out of memory: what hands things
    //! back (destructors, deleters) looks it up this way, and then simply
    //! frees them, where an error could not be reported.
    static T* local_or_null() noexcept {
        if (T* kept = t_kept) [[likely]]
            return kept;
        try {
            return make();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    //! The object when the thread has made it, else null (nothing is made).
    static T* made() noexcept { return t_kept; }

private:
    [[gnu::noinline]] static T* make() {
        if (t_gone) return nullptr;
        const pthread_key_t key = thread_key();
        auto kept = std::make_unique<T>();
        if (pthread_setspecific(key, kept.get()) != 0) throw std::bad_alloc();
        t_kept = kept.release();
        return t_kept;
    }
    //! The key of every thread's `T`, made once (a process may make about a thousand keys).
    static pthread_key_t thread_key() {
        static const pthread_key_t key = [] {
            pthread_key_t k;
            if (pthread_key_create(&k, &ThreadKept::destroy) != 0) throw std::bad_alloc();
            return k;
        }();
        return key;
    }
    //! At the thread's exit.
    static void destroy(void* kept) noexcept {
        t_kept = nullptr;
        t_gone = true;
        delete static_cast<T*>(kept);
    }
    static inline thread_local T* t_kept = nullptr;
    static inline thread_local bool t_gone = false;
};

//! The calling thread's `T`, for room a pass reuses from one call to the next
//! (what a thread_local object would hold, made as ThreadKept makes it).
template <typename T>
T& thread_scratch() {
    T* kept = ThreadKept<T>::local();
    TOVELIN_ASSERT(kept != nullptr, "a thread's scratch asked for while the thread ends");
    return *kept;
}

struct SharedSubset;

//! The pools of one thread.
struct PoolSet {
    VecPool<Value> value_vecs{32 * kMiB, 256};
    VecPool<Value, UnwrittenAllocator<Value>> row_vecs{32 * kMiB, 256};
    VecPool<uint32_t> index_vecs{32 * kMiB, 256};
    VecPool<RowId> offset_vecs{1 * kMiB, 0};
    //! The maps of one-column index shards (ValueIndexShard).
    MapPool index_maps{1 * kMiB};
    //! Constraint lists of atoms and plan stages.
    VecPool<ColumnConstraint> constraint_vecs{1 * kMiB, 256};
    VecPool<uint64_t> masks{1 * kMiB, 0};  //!< storage of batch masks
    VecPool<uint64_t, UnwrittenAllocator<uint64_t>> hash_words{8 * kMiB, 0};  //!< key hashes of batch lookups
    //! A rule's compiled action instructions (the planning layer's InstrVec).
    ErasedPoolSlot instr_vecs;
    TablePool index_tables{1 * kMiB};  //!< key tables of hash indexes
    //! Key-index entries of the rows that a parallel merge stages per shard
    //! (the staged keys are found in the table's own shards, which these
    //! entries then point at: no table of their own is needed).
    VecPool<RowHashTable::Entry> staging_tables{32 * kMiB, 0};
    //! The per-piece results of a parallel merge or compaction of a sorted table.
    VecPool<MergeChunk> merge_vecs{1 * kMiB, 0};
    //! The once-filled subset slots of a run's start-subset cache.
    VecPool<std::shared_ptr<const SharedSubset>> lazy_cells{4 * kMiB, 0};
    //! The runs of a stage order that the join executor reorders.
    VecPool<InstrRun> run_vecs{1 * kMiB, 0};
    //! Shard vectors of sharded key indexes (their tables are freed on release).
    VecPool<RowHashTable> shard_vecs{1 * kMiB, 0};

    //! The calling thread's set, built on first use; null only while the thread
    //! is being torn down (releases then simply free).
    static PoolSet* local();
    //! The same, or null when building it runs out of memory (what releases
    //! use: they then simply free).
    static PoolSet* local_or_null() noexcept;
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
RowHashTable take_index_table();
void release_index_table(RowHashTable&& t);
IndexMap take_index_map();
void release_index_map(IndexMap&& m);
std::vector<InstrRun> take_run_vec();
void release_run_vec(std::vector<InstrRun>&& v);
std::vector<RowHashTable::Entry> take_staging_entries();
void release_staging_entries(std::vector<RowHashTable::Entry>&& v);

//! The shards of a sharded key index, a hash table each (a shard is worked by
//! one task at a time, which the shard's place in the work decides: no lock is
//! kept with it). The vector comes from the thread's shard-vector pool when it
//! is filled (fill_lazy_slot) or copied, and goes back, its tables freed, to the
//! pool of the thread that drops or overwrites it.
class ShardTables : public std::vector<RowHashTable> {
public:
    ShardTables() = default;
    explicit ShardTables(std::vector<RowHashTable>&& v) noexcept : std::vector<RowHashTable>(std::move(v)) {}
    ~ShardTables();
    ShardTables(const ShardTables& o);
    ShardTables(ShardTables&& o) noexcept = default;
    ShardTables& operator=(const ShardTables& o);
    ShardTables& operator=(ShardTables&& o) noexcept;
};

std::vector<RowHashTable> take_shard_vec();
void release_shard_vec(std::vector<RowHashTable>&& v);
//! Fills `slot` with `n` empty shards made for `shard_bits` shard bits, in a
//! vector from the thread's pool (what the slot held before is released).
void fill_lazy_slot(ShardTables& slot, size_t n, unsigned shard_bits);
std::vector<ColumnConstraint> take_constraint_vec();
void release_constraint_vec(std::vector<ColumnConstraint>&& v);
std::vector<MergeChunk> take_merge_vec();
void release_merge_vec(std::vector<MergeChunk>&& v);
std::vector<std::shared_ptr<const SharedSubset>> take_lazy_cells();
void release_lazy_cells(std::vector<std::shared_ptr<const SharedSubset>>&& v);

//! The typed pool of `slot` in the calling thread's set, made on first use
//! with `limit` and `keep_above`; null while the thread is being torn down.
//! Only the one layer that owns the slot's type reaches it, always with the
//! same T.
template <typename T>
VecPool<T>* erased_vec_pool(ErasedPoolSlot PoolSet::*slot, uint64_t limit, size_t keep_above);

//! A vector of a pooled kind that gives its storage back to the pool when it
//! dies: the default one has none, `taken` pops the kind's pool, and a copy is
//! taken from the pool and then filled. A copy of an empty vector takes
//! nothing: most lists that plans copy are empty, and storage taken for them
//! would only go back unused. `Kind` names the kind: its take and release
//! functions and its keep test's threshold; vectors at or below the threshold
//! are freed here without a look at the pools.
template <typename T, typename Kind>
class PooledVec : public std::vector<T> {
public:
    using Base = std::vector<T>;

    PooledVec() = default;
    static PooledVec taken() { return PooledVec(Kind::take()); }
    static PooledVec copy_of(std::span<const T> items) {
        PooledVec v;
        v.fill_from(items.begin(), items.end());
        return v;
    }
    PooledVec(const PooledVec& o) { fill_from(o.begin(), o.end()); }
    PooledVec(PooledVec&& o) noexcept = default;
    PooledVec& operator=(const PooledVec& o) {
        if (this == &o) return *this;
        if (Base::capacity() == 0) {
            fill_from(o.begin(), o.end());
        } else {
            Base::assign(o.begin(), o.end());
        }
        return *this;
    }
    PooledVec& operator=(PooledVec&& o) noexcept {
        if (this != &o) {
            release();
            Base::operator=(std::move(static_cast<Base&>(o)));
        }
        return *this;
    }
    ~PooledVec() { release(); }

private:
    explicit PooledVec(Base&& v) noexcept : Base(std::move(v)) {}
    template <typename It>
    void fill_from(It first, It last) {
        if (first == last) return;
        Base::operator=(Kind::take());
        Base::assign(first, last);
    }
    void release() {
        if (Base::capacity() > Kind::kKeepAbove) Kind::release(std::move(static_cast<Base&>(*this)));
    }
};

//! The kind of merge_vecs for PooledVec.
struct MergeVecKind {
    static constexpr size_t kKeepAbove = 0;
    static std::vector<MergeChunk> take() { return take_merge_vec(); }
    static void release(std::vector<MergeChunk>&& v) { release_merge_vec(std::move(v)); }
};
//! The per-piece results of one parallel merge or compaction.
using MergeVec = PooledVec<MergeChunk, MergeVecKind>;

//! The kind of run_vecs for PooledVec.
struct RunVecKind {
    static constexpr size_t kKeepAbove = 0;
    static std::vector<InstrRun> take() { return take_run_vec(); }
    static void release(std::vector<InstrRun>&& v) { release_run_vec(std::move(v)); }
};
//! The runs of one reorder of a stage order.
using RunVec = PooledVec<InstrRun, RunVecKind>;

//! Empties a row vector and, when its capacity is at most 256, swaps in the row
//! vector released last (when that one is larger).
void clear_and_refill(RowVec& v);

template <typename T>
class ErasedVecPool final : public ErasedPool {
public:
    ErasedVecPool(uint64_t limit, size_t keep_above) : pool(limit, keep_above) {}
    void clear() override { pool.clear(); }
    VecPool<T> pool;
};

template <typename T>
VecPool<T>* erased_vec_pool(ErasedPoolSlot PoolSet::*slot, uint64_t limit, size_t keep_above) {
    PoolSet* p = PoolSet::local();
    if (p == nullptr) return nullptr;
    ErasedPoolSlot& s = p->*slot;
    if (!s.pool) s.pool = std::make_unique<ErasedVecPool<T>>(limit, keep_above);
    return &static_cast<ErasedVecPool<T>*>(s.pool.get())->pool;
}

}  // namespace tovelin::zarnic
