// zarnic/relations/concurrent_row_buffer.h - a row buffer that many tasks append to.
//
// For a parallel merge a table's row storage moves (without copying) into a
// ConcurrentVec: tasks reserve positions by adding their batch length to an
// atomic count, copy their batch there, and may read rows already appended.
// Afterwards the storage moves back into a plain RowBuffer.
#pragma once

#include <atomic>
#include <span>

#include "zarnic/relations/concurrent_vec.h"
#include "zarnic/relations/row_buffer.h"

namespace tovelin::zarnic {

class ConcurrentRowBuffer {
public:
    //! Takes the Values of `source`, which keeps its arity and row count and an
    //! empty pooled vector as storage.
    static ConcurrentRowBuffer take_rows(RowBuffer& source) {
        std::vector<Value> taken = take_row_vec();
        std::swap(taken, source.storage());
        size_t count = taken.size();
        ConcurrentRowBuffer b(source.arity(), source.size());
        b.m_values = ConcurrentVec<Value>::from_vec(std::move(taken));
        b.m_value_count.store(count);
        return b;
    }

    ConcurrentRowBuffer(ConcurrentRowBuffer&& o) noexcept
        : m_arity(o.m_arity),
          m_source_rows(o.m_source_rows),
          m_values(std::move(o.m_values)),
          m_value_count(o.m_value_count.load()) {}

    //! Appends a batch of whole rows; returns the position of its first Value.
    size_t append(std::span<const Value> batch) {
        if (batch.size() % m_arity != 0) throw_row_width(batch.size() % m_arity, m_arity);
        size_t p = m_value_count.fetch_add(batch.size());
        m_values.write_range(p, batch);
        return p;
    }

    size_t arity() const { return m_arity; }
    size_t value_count() const { return m_value_count.load(); }
    size_t source_rows() const { return m_source_rows; }
    //! A copy of row r (its Values must already be appended).
    std::vector<Value> read_row(size_t r) const {
        auto guard = m_values.read_prefix((r + 1) * m_arity);
        std::span<const Value> row = guard.values().subspan(r * m_arity, m_arity);
        return std::vector<Value>(row.begin(), row.end());
    }

    //! The storage back as a RowBuffer of value_count / arity rows.
    RowBuffer into_row_buffer() && {
        size_t count = m_value_count.load();
        RowBuffer out(m_arity);
        out.storage() = m_values.into_vec(count);
        out.set_size(count / m_arity);
        return out;
    }

private:
    ConcurrentRowBuffer(size_t arity, size_t rows) : m_arity(arity), m_source_rows(rows) {}

    size_t m_arity;
    size_t m_source_rows;
    ConcurrentVec<Value> m_values;
    std::atomic<size_t> m_value_count{0};
};

}  // namespace tovelin::zarnic
