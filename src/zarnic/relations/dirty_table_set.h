// zarnic/relations/dirty_table_set.h - the tables that have staged writes.
//
// Every staged insert or removal marks its table; the merge of all tables
// drains the set, in marking order. Marking an already marked table is one
// shared read of its flag.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/concurrent_vec.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

class DirtyTableSet {
public:
    using List = absl::InlinedVector<TableId, 4>;

    static std::shared_ptr<DirtyTableSet> create() { return std::make_shared<DirtyTableSet>(); }

    DirtyTableSet() = default;
    //! A copy holds the same marked tables (a copied database keeps its staged writes).
    DirtyTableSet(const DirtyTableSet& o) : m_flags(o.m_flags) {
        std::lock_guard lock(o.m_lock);
        m_list = o.m_list;
    }
    DirtyTableSet& operator=(const DirtyTableSet&) = delete;

    void mark(TableId id) {
        if (id.index() >= m_flags.len()) m_flags.extend_to(id.index());
        {
            auto guard = m_flags.read();
            std::atomic_ref<uint8_t> flag(const_cast<uint8_t&>(guard[id.index()]));
            if (flag.load(std::memory_order_acquire) != 0) return;
            if (flag.exchange(1, std::memory_order_acq_rel) != 0) return;
        }
        std::lock_guard lock(m_lock);
        m_list.push_back(id);
    }

    List drain() {
        List taken;
        {
            std::lock_guard lock(m_lock);
            taken.swap(m_list);
        }
        m_drains.fetch_add(1, std::memory_order_acq_rel);
        auto guard = m_flags.read();
        for (TableId id : taken) std::atomic_ref<uint8_t>(const_cast<uint8_t&>(guard[id.index()])).store(0);
        return taken;
    }

    //! How many times the set was drained: a table marked since the last drain
    //! is still marked, so a writer that remembers this number may skip `mark`.
    uint64_t drains() const { return m_drains.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> m_drains{0};
    mutable std::mutex m_lock;
    List m_list;
    ConcurrentVec<uint8_t> m_flags;
};

}  // namespace tovelin::zarnic
