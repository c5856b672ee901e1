// zarnic/relations/join_key_steps.h - the join executor's per-key steps.
//
// A join stage binds one variable: the executor walks the distinct keys of the
// stage's cover scan and calls a key step with the key and the view of the
// cover's rows that hold it. The step binds the variable, narrows each of the
// stage's scans to the rows that go with the key, and records the result in the
// stage's BindingLog; every `batch_limit` complete keys the log is replayed
// through the rest of the plan. A key whose narrowing is empty leaves the log as
// it was before the key. Views of more than 16 rows are narrowed once per
// (column, key, constraints) and shared through the stage index's SubsetCache.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic {

//! A subset shared by counted reference between log records, frames and caches.
//! The executor may attach the parts it builds on first use.
struct SharedSubset {
    explicit SharedSubset(Subset s) : subset(std::move(s)) {}
    Subset subset;
};
using SharedSubsetRef = std::shared_ptr<const SharedSubset>;

struct BindingRecord {
    enum class Kind : uint8_t { BindVar, SetShared, SetRange, RunNext };
    Kind kind = Kind::RunNext;
    uint32_t id = 0;           //!< the Variable (BindVar) or AtomId (SetShared, SetRange)
    Value value;               //!< BindVar
    OffsetRange range{};       //!< SetRange
    SharedSubsetRef subset;    //!< SetShared

    static BindingRecord bind_var(Variable v, Value x) { return {Kind::BindVar, v.rep, x, {}, nullptr}; }
    static BindingRecord set_shared(AtomId a, SharedSubsetRef s) {
        return {Kind::SetShared, a.rep, Value(0), {}, std::move(s)};
    }
    static BindingRecord set_range(AtomId a, OffsetRange r) { return {Kind::SetRange, a.rep, Value(0), r, nullptr}; }
    static BindingRecord run_next() { return {}; }
};

//! The records of one stage and task since the last replay.
class BindingLog {
public:
    const std::vector<BindingRecord>& records() const { return m_records; }
    size_t batched() const { return m_batched; }
    size_t committed() const { return m_committed; }

    void push(BindingRecord r) { m_records.push_back(std::move(r)); }
    //! A dense subset as SetRange, a sparse one wrapped in a new SharedSubset.
    void push_scan_binding(AtomId atom, Subset s);
    //! Drops the records of the key being worked on.
    void cut_back() { m_records.resize(m_committed); }
    //! Ends a complete key: appends RunNext and counts it.
    void end_key() {
        m_records.push_back(BindingRecord::run_next());
        m_committed = m_records.size();
        ++m_batched;
    }
    //! Takes every record out, leaving the log empty with both counters 0.
    std::vector<BindingRecord> take() {
        m_batched = 0;
        m_committed = 0;
        return std::exchange(m_records, {});
    }

private:
    std::vector<BindingRecord> m_records;
    size_t m_batched = 0;
    size_t m_committed = 0;
};

//! Feeds a list of constraints to a hasher, its length first.
inline void hash_constraints(DbHasher& h, std::span<const ColumnConstraint> cs) {
    h.write_word(cs.size());
    for (const ColumnConstraint& c : cs) {
        h.write_word(static_cast<uint64_t>(c.kind));
        h.write_word(c.col.rep);
        h.write_word(c.arg);
    }
}

//! Per column of a scan's table: (key, constraints) -> the narrowed subset.
class SubsetCache {
public:
    SubsetCache() = default;
    //! A copy starts empty: cached subsets belong to the run that made them.
    SubsetCache(const SubsetCache&) {}
    SubsetCache& operator=(const SubsetCache&) { return *this; }

    //! The cached narrowing of (col, key, cs), computing it with `refine()` on a miss.
    template <typename Refine>
    SharedSubsetRef get_or_refine(ColumnId col, Value key, std::span<const ColumnConstraint> cs, size_t n_columns,
                                  Refine&& refine);
    //! Number of cached entries (for tests).
    size_t size() const;

private:
    struct Key {
        Value key;
        absl::InlinedVector<ColumnConstraint, 2> cs;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            DbHasher h;
            h.write_value(k.key);
            hash_constraints(h, k.cs);
            return h.finish();
        }
    };
    struct Slot {
        mutable std::shared_mutex lock;
        absl::flat_hash_map<Key, SharedSubsetRef, KeyHash> map;  // looked up only, never iterated
    };

    std::mutex m_init;
    std::unique_ptr<Slot[]> m_slots;
    size_t m_n_slots = 0;
};

template <typename Refine>
SharedSubsetRef SubsetCache::get_or_refine(ColumnId col, Value key, std::span<const ColumnConstraint> cs,
                                           size_t n_columns, Refine&& refine) {
    {
        std::lock_guard g(m_init);
        if (!m_slots) {
            m_slots = std::make_unique<Slot[]>(n_columns);
            m_n_slots = n_columns;
        }
    }
    TOVELIN_ASSERT(col.index() < m_n_slots, "subset cache column past the table's columns");
    Slot& slot = m_slots[col.index()];
    Key k{key, {cs.begin(), cs.end()}};
    {
        std::shared_lock g(slot.lock);
        auto it = slot.map.find(k);
        if (it != slot.map.end()) return it->second;
    }
    std::unique_lock g(slot.lock);
    auto it = slot.map.find(k);
    if (it != slot.map.end()) return it->second;
    auto made = std::make_shared<const SharedSubset>(refine());
    slot.map.emplace(std::move(k), made);
    return made;
}

//! One scan of a stage as a key step reads it.
struct StageScan {
    AtomId atom;
    ColumnId column;
    std::span<const ColumnConstraint> cs;
    const Table* table = nullptr;
    bool table_may_have_stale = false;  //!< the table's may_have_stale_rows, taken by the executor
    SubsetCache* cache = nullptr;       //!< the SubsetCache of the stage index of this scan
    size_t n_columns = 0;               //!< n_keys + n_vals of the scan's declared table
};

//! Narrows `s` to the rows of `view` that go with `key` and records them; false
//! (with the key's records cut back) when nothing is left.
bool narrow_scan(BindingLog& log, const StageScan& s, Value key, SubsetRef view, bool may_hold_stale);

//! What a key step needs besides its scans.
struct KeyStepContext {
    BindingLog* log = nullptr;
    Variable var;
    size_t batch_limit = 256;
    const std::atomic<bool>* stop_requested = nullptr;
};

//! Ends a complete key and replays the log through `run_batch(records)` once the
//! batch limit is reached (unless a stop was requested).
template <typename RunBatch>
void finish_key(const KeyStepContext& ctx, RunBatch&& run_batch) {
    ctx.log->end_key();
    if (ctx.log->batched() < ctx.batch_limit) return;
    if (ctx.stop_requested && ctx.stop_requested->load(std::memory_order_relaxed)) return;
    run_batch(ctx.log->take());
}

//! The step of a stage with one scan.
template <typename RunBatch>
void on_index_key(const KeyStepContext& ctx, const StageScan& scan, Value key, SubsetRef view, bool may_hold_stale,
                  RunBatch&& run_batch) {
    ctx.log->push(BindingRecord::bind_var(ctx.var, key));
    if (!narrow_scan(*ctx.log, scan, key, view, may_hold_stale)) return;
    finish_key(ctx, run_batch);
}

//! The step of a stage with two scans; `probe_second(key)` answers the second
//! scan's view of the key with its may-hold-stale flag, or absent.
template <typename Probe, typename RunBatch>
void on_index_key_pair(const KeyStepContext& ctx, const StageScan& first, const StageScan& second, Value key,
                       SubsetRef view, bool may_hold_stale, Probe&& probe_second, RunBatch&& run_batch) {
    std::optional<std::pair<SubsetRef, bool>> w = probe_second(key);
    if (!w) return;
    ctx.log->push(BindingRecord::bind_var(ctx.var, key));
    if (!narrow_scan(*ctx.log, first, key, view, may_hold_stale)) return;
    if (!narrow_scan(*ctx.log, second, key, w->first, w->second)) return;
    finish_key(ctx, run_batch);
}

}  // namespace tovelin::zarnic
