// zarnic/join/detail/row_sets.h - the row sets that the free-join executor narrows, and their allocator.
//
// Included only by the executor's own sources in zarnic/join. A row set holds
// the rows of one atom's table that can still match; the executor narrows it
// per candidate, keeps large narrowings and indexes with it, and takes the
// blocks of new sets from a per-thread cache (row_sets.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "common/flat_hash.h"
#include "zarnic/join/free_join.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/start_subset_cache.h"

namespace tovelin::zarnic::join_detail {

using Key = absl::InlinedVector<Value, 4>;
using Cols = absl::InlinedVector<ColumnId, 2>;

struct KeyHash {
    size_t operator()(const Key& k) const { return hash_values(k); }
};

struct RowSet;

//! The indexes over a row set by column list, at most one per list. They are
//! added under the set's lock and read without it: an entry, once there, stays
//! unchanged until the set is emptied for reuse, which only its own executor
//! can reach by then. Readers on several threads then write no shared line.
class LocalIndexes {
public:
    LocalIndexes() = default;
    LocalIndexes(const LocalIndexes&) = delete;
    LocalIndexes& operator=(const LocalIndexes&) = delete;
    ~LocalIndexes() { clear(); }

    //! The index by `cols`, or null.
    const TupleIndex* find(std::span<const ColumnId> cols) const {
        for (const Node* n = m_head.load(std::memory_order_acquire); n != nullptr; n = n->next)
            if (std::equal(n->cols.begin(), n->cols.end(), cols.begin(), cols.end())) return n->index.get();
        return nullptr;
    }
    //! Adds the index by `cols` (none there yet); under the set's lock.
    const TupleIndex& add(std::span<const ColumnId> cols, std::shared_ptr<const TupleIndex> index);
    //! Drops every index; only while no other executor can reach the set.
    void clear();

private:
    struct Node {
        Cols cols;
        std::shared_ptr<const TupleIndex> index;
        const Node* next = nullptr;
    };
    std::atomic<const Node*> m_head{nullptr};
    //! The first index added lies here (most sets get one at most), the
    //! others on the heap; it is published and emptied as they are.
    Node m_first;
    bool m_first_used = false;
};

//! The large narrowings of a row set by column list and key, at most one per
//! pair, in an open-addressing table that only grows. Added under the set's
//! lock and read without it, as LocalIndexes are: an entry never changes, and
//! a table that a larger one replaced stays until the cache is emptied, so a
//! reader that still holds it reads what it held.
class ChildCache {
public:
    ChildCache() = default;
    ChildCache(const ChildCache&) = delete;
    ChildCache& operator=(const ChildCache&) = delete;
    ~ChildCache() { clear(); }

    //! The narrowing kept for `cols` and `key`, or null.
    const std::shared_ptr<RowSet>* find(std::span<const ColumnId> cols, std::span<const Value> key) const;
    //! Keeps `child` for `cols` and `key` unless one is kept already; the
    //! one kept. Under the set's lock.
    const std::shared_ptr<RowSet>& add(std::span<const ColumnId> cols, std::span<const Value> key,
                                       std::shared_ptr<RowSet> child);
    //! Drops every narrowing; only while no other executor can reach the set.
    void clear();

private:
    struct Entry {
        uint64_t hash;
        Cols cols;
        Key key;
        std::shared_ptr<RowSet> child;
    };
    struct Table {
        size_t mask = 0;
        size_t count = 0;  //!< written under the set's lock only
        std::unique_ptr<std::atomic<const Entry*>[]> slots;
        std::unique_ptr<Table> older;  //!< the table this one replaced
    };
    static uint64_t hash_of(std::span<const ColumnId> cols, std::span<const Value> key);
    static bool holds(const Entry& e, uint64_t hash, std::span<const ColumnId> cols, std::span<const Value> key) {
        return e.hash == hash && std::equal(e.cols.begin(), e.cols.end(), cols.begin(), cols.end()) &&
               std::equal(e.key.begin(), e.key.end(), key.begin(), key.end());
    }
    std::atomic<Table*> m_table{nullptr};
};

//! Rows of one atom's table that can still match at some point of the join.
//!
//! In a forked run a set stays private to the executor that made it (its
//! `owner`) until it is handed to a task or kept in another set's cache, which
//! marks it `shared`. Only private sets are read without the lock and updated
//! in place; shared ones are read-only apart from their caches.
struct RowSet {
    //! The rows of a set that is not a start set (see rows()).
    Subset subset;
    //! Every row is live and satisfies the atom's slow constraints.
    bool clean = false;
    //! The atom's start set (may use the table's own indexes).
    bool root = false;
    //! The id of the executor that made the set (0: none).
    uint64_t owner = 0;
    //! Written by the owner only, before the set reaches another executor.
    bool shared = false;
    //! Whether the values of column c rise with the rows (bit c of `rising`),
    //! worked out once for a shared set whatever executor asks (bit c of
    //! `rising_known`), for its first 32 columns: a shared set's rows never change.
    mutable std::atomic<uint32_t> rising_known{0};
    mutable std::atomic<uint32_t> rising{0};
    //! Indexes over this set by column list, built on first use (a start
    //! set's come from its origin, shared with the other atoms of the run).
    LocalIndexes local;
    //! The shared start subset whose rows a start set reads, while it holds them.
    SharedSubsetRef origin;
    //! Large narrowings of this set by column list and key, kept so that their
    //! own indexes are built once however often the key is probed.
    ChildCache children;
    //! Whether `local` and `children` hold an entry: most sets never get
    //! either, and their probes then look at neither.
    std::atomic<bool> any_local{false};
    std::atomic<bool> any_children{false};
    //! Taken to add to `local` and `children` while forked tasks share the
    //! set; lookups take nothing.
    std::mutex lock;

    //! The rows that can still match: a start set's are its origin's.
    const Subset& rows() const { return origin ? origin->subset : subset; }

    //! Empties the indexes and narrowings of a private set that is reused,
    //! touching them only when the flags say they hold something (most sets
    //! never get either, so the check stays inline).
    void clear_caches() {
        if (any_local.load(std::memory_order_relaxed) || any_children.load(std::memory_order_relaxed))
            [[unlikely]] drop_caches();
    }

private:
    //! What clear_caches does when a flag is set.
    void drop_caches();
};
using RowSetRef = std::shared_ptr<RowSet>;

//! Blocks of `Size` bytes that each thread keeps for reuse. A join makes and
//! drops a row set (its control block and the set in one block) for most
//! candidates it narrows; the blocks of dropped sets wait here for the next
//! ones instead of going back to the heap. A block dropped on another thread
//! lands in that thread's list (or back in the heap when the list cannot be made:
//! a deleter must not throw). At most kKept blocks are kept per thread.
template <size_t Size>
class BlockCache {
public:
    static void* take() {
        List* l = ThreadKept<List>::local();
        if (l == nullptr || l->blocks.empty()) return ::operator new(Size);
        void* p = l->blocks.back();
        l->blocks.pop_back();
        return p;
    }
    static void put(void* p) {
        List* l = ThreadKept<List>::local_or_null();
        if (l == nullptr || l->blocks.size() >= kKept) {
            ::operator delete(p);
            return;
        }
        l->blocks.push_back(p);
    }

private:
    static constexpr size_t kKept = 4096;
    struct List {
        std::vector<void*> blocks;
        List() { blocks.reserve(kKept); }
        ~List() {
            for (void* p : blocks) ::operator delete(p);
        }
    };
};

//! Allocates row sets from the thread's block cache (see BlockCache).
template <typename T>
struct RowSetAllocator {
    using value_type = T;
    RowSetAllocator() = default;
    template <typename U>
    RowSetAllocator(const RowSetAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(BlockCache<sizeof(T)>::take());
    }
    void deallocate(T* p, size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        BlockCache<sizeof(T)>::put(p);
    }
    template <typename U>
    bool operator==(const RowSetAllocator<U>&) const {
        return true;
    }
};

//! A new row set, its block from the thread's cache.
RowSetRef make_row_set();

//! How an atom's rows narrow for one candidate: not at all (no row left), to
//! every row of the set narrowed (which the atom then keeps), to a dense range
//! carried inline, or to a row set of its own.
struct Narrowing {
    RowSetRef set;
    OffsetRange dense{};
    bool is_dense = false;
    bool whole = false;

    static Narrowing all_rows() {
        Narrowing n;
        n.whole = true;
        return n;
    }
    explicit operator bool() const { return whole || is_dense || set != nullptr; }
};

}  // namespace tovelin::zarnic::join_detail
