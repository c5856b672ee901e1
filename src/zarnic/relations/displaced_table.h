// zarnic/relations/displaced_table.h - the union-find of e-class ids as a table.
//
// One record per id that stopped being canonical ("displaced" by a union), with
// the time of the union. Row r is [id, canonical id, timestamp]; the canonical
// id is computed from the parent vector when the row is read, so a union costs
// one record however many rows mention the id. Unions are staged as rows
// (a, b, timestamp) and performed by `merge`. The table hands out the Rebuilder
// with which the other tables canonicalise their rows.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/flat_hash.h"

#include "zarnic/relations/table_spec.h"
#include "zarnic/relations/union_find.h"

namespace tovelin::zarnic {

//! The staged union batches of a displaced table, in publication order, or
//! in their publish order when a batch has one (see
//! MutationBuffer::set_publish_order): the tasks of a pooled run publish as
//! they end, and the unions' order decides which id of a class is absorbed
//! and the order of the records, so it must be the serial run's.
class DisplacedPending {
    struct Queued {
        std::optional<RowBuffer> rows;  //!< empty only while a buffer holds the place
        std::vector<uint32_t> order;
    };

public:
    //! The place of one batch in the queue, made empty by a buffer when it
    //! first stages a union (where running out of memory is an error of the
    //! run), so that publishing the batch from the buffer's destructor moves
    //! it in and allocates nothing.
    class Slot {
    public:
        Slot() = default;
        explicit operator bool() const { return !m_node.empty(); }
        //! Makes the place (the one allocation publishing needs).
        void make() { m_node.emplace_back(); }

    private:
        friend class DisplacedPending;
        std::list<Queued> m_node;
    };

    //! Queues `batch` in the place `slot` made (taken from it): allocates nothing.
    void push(Slot& slot, RowBuffer&& batch, std::vector<uint32_t>&& order) noexcept {
        Queued& q = slot.m_node.front();
        q.rows.emplace(std::move(batch));
        q.order = std::move(order);
        const size_t n = q.rows->size();
        std::lock_guard g(m_lock);
        m_ordered |= !q.order.empty();
        m_batches.splice(m_batches.end(), slot.m_node);
        m_rows.store(m_rows.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    void push(RowBuffer&& batch, std::vector<uint32_t> order = {}) {
        Slot slot;
        slot.make();
        push(slot, std::move(batch), std::move(order));
    }
    //! The next batch: batches of a lower order (compared element by element,
    //! a prefix first) before higher ones; those without one first, in the
    //! order they were published.
    std::optional<RowBuffer> pop() {
        std::lock_guard g(m_lock);
        if (m_batches.empty()) return std::nullopt;
        if (m_ordered) {
            // A list's sort is stable, as sort_by_publish_order's.
            m_batches.sort(PublishOrderLess{});
            m_ordered = false;
        }
        std::optional<RowBuffer> b(std::move(m_batches.front().rows));
        m_batches.pop_front();
        m_rows.store(m_rows.load(std::memory_order_relaxed) - b->size(), std::memory_order_relaxed);
        return b;
    }
    size_t size() const {
        std::lock_guard g(m_lock);
        return m_batches.size();
    }
    void clear() {
        std::lock_guard g(m_lock);
        m_batches.clear();
        m_ordered = false;
        m_rows.store(0, std::memory_order_relaxed);
    }
    //! Rows of all the batches queued (counted as they are queued and taken).
    size_t rows() const { return m_rows.load(std::memory_order_relaxed); }
    //! Queues `batches` again ahead of the others, in their order.
    void push_front(std::vector<RowBuffer>&& batches) {
        size_t n = 0;
        for (const RowBuffer& b : batches) n += b.size();
        // They came out in order: they stay ahead of every other batch. Their
        // places are made before any is moved in, so that running out of
        // memory leaves every batch where it was.
        std::list<Queued> queued(batches.size());
        auto place = queued.begin();
        for (RowBuffer& b : batches) (place++)->rows.emplace(std::move(b));
        std::lock_guard g(m_lock);
        m_batches.splice(m_batches.begin(), queued);
        m_rows.store(m_rows.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }

private:
    mutable std::mutex m_lock;
    //! A list, so that a batch's place can be made before it is published.
    std::list<Queued> m_batches;
    //! Whether a queued batch has an order (pop sorts them first).
    bool m_ordered = false;
    //! Written under the lock; read without it.
    std::atomic<size_t> m_rows{0};
};

class DisplacedBuffer final : public MutationBuffer {
public:
    explicit DisplacedBuffer(std::weak_ptr<DisplacedPending> pending) : m_rows(3), m_pending(std::move(pending)) {}
    ~DisplacedBuffer() override;
    DisplacedBuffer(const DisplacedBuffer&) = delete;
    DisplacedBuffer& operator=(const DisplacedBuffer&) = delete;

    //! Stages the union (a, b, timestamp); a row of other than three Values stops.
    void stage_insert(std::span<const Value> row) override {
        if (!m_slot) [[unlikely]]
            m_slot.make();
        m_rows.add_row(row);
    }
    [[noreturn]] void stage_remove(std::span<const Value> key) override;
    std::unique_ptr<MutationBuffer> fresh_handle() const override {
        return std::make_unique<DisplacedBuffer>(m_pending);
    }
    void set_publish_order(std::span<const uint32_t> order) override { m_order.assign(order.begin(), order.end()); }
    size_t staged() const { return m_rows.size(); }

private:
    RowBuffer m_rows;
    std::weak_ptr<DisplacedPending> m_pending;
    std::vector<uint32_t> m_order;
    //! The batch's place in the queue, made with the first union staged.
    DisplacedPending::Slot m_slot;
};

class DisplacedTable final : public Table {
public:
    struct Record {
        Value id;
        Value timestamp;
    };

    DisplacedTable();
    DisplacedTable(const DisplacedTable& o);
    DisplacedTable& operator=(const DisplacedTable&) = delete;

    std::unique_ptr<Table> clone() const override;
    std::unique_ptr<Rebuilder> rebuilder(std::span<const ColumnId> cols) const override;
    bool rows_canonical(const RowBuffer& rows, size_t end, std::span<const ColumnId> cols) const override;
    TableSpec spec() const override;
    void clear() override;
    Subset all() const override { return Subset::dense(0, m_displaced.size()); }
    size_t len() const override { return m_displaced.size(); }
    //! The major part counts the clears, so trackers of this table see the unions made after one.
    TableVersion version() const override { return {m_generation, RowId::from_index(m_displaced.size())}; }
    Subset updates_since(size_t offset) const override {
        return Subset::dense(std::min(offset, m_displaced.size()), m_displaced.size());
    }
    bool may_have_stale_rows() const override { return true; }
    Subset refine_one(Subset subset, const ColumnConstraint& c) const override;
    std::optional<Subset> fast_subset(const ColumnConstraint& c) const override;
    std::optional<Row> get_row(std::span<const Value> key) const override;
    std::optional<Value> get_row_column(std::span<const Value> key, ColumnId col) const override;
    TableChange merge(ExecutionState* state) override;
    std::unique_ptr<MutationBuffer> new_buffer() const override;
    size_t staged_rows() const override { return m_pending->rows(); }
    void drop_staged() override { m_pending->clear(); }

    //! The canonical id of v (read-only; ids never seen are their own).
    Value canonical(Value v) const { return m_uf.find_naive(v); }
    //! The computed row at offset r (r below the record count).
    std::array<Value, 3> row_at(size_t r) const {
        TOVELIN_ASSERT(r < m_displaced.size(), "displaced table offset past the end of the records");
        const Record& rec = m_displaced[r];
        return {rec.id, canonical(rec.id), rec.timestamp};
    }
    const UnionFind& union_find() const { return m_uf; }

    template <typename F>
    void scan_generic(SubsetRef subset, F&& f) const {
        subset.iter_bounded(0, SIZE_MAX, [&](RowId r) {
            std::array<Value, 3> row = row_at(r.index());
            f(r, std::span<const Value>(row));
        });
    }
    template <typename F>
    std::optional<size_t> scan_generic_bounded(SubsetRef subset, size_t start, size_t n,
                                               std::span<const ColumnConstraint> cs, F&& f) const {
        size_t end = start + n < start ? SIZE_MAX : start + n;
        return subset.iter_bounded(start, end, [&](RowId r) {
            std::array<Value, 3> row = row_at(r.index());
            if (!row_satisfies(cs, row)) return;
            f(r, std::span<const Value>(row));
        });
    }

private:
    TableChange merge_serial();
    //! The merge with a worker pool installed: the same unions, records and
    //! parents as the serial merge, with the roots of large batches found in
    //! parallel first and the parents of large tables flattened in parallel.
    TableChange merge_parallel(ExecutionState* state);
    //! Records [lo, hi) whose timestamp equals v, or the insertion position twice.
    std::pair<size_t, size_t> timestamp_range(Value v) const;
    size_t first_timestamp_not_below(Value v) const;
    size_t first_timestamp_above(Value v) const;

    UnionFind m_uf;
    std::vector<Record> m_displaced;
    FlatHashMap<uint32_t, uint32_t> m_by_id;  // displaced id -> RowId; never iterated
    std::shared_ptr<DisplacedPending> m_pending;
    uint64_t m_generation = 0;
};

}  // namespace tovelin::zarnic
