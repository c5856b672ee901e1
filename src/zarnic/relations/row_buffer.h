// zarnic/relations/row_buffer.h - flat buffers of fixed-arity rows.
//
// Rows of Values are stored back to back in one pooled vector (a table's own rows, once large, in pages
// that grow in place). The vector's length is its capacity, its values unwritten past the rows: an
// append then writes into room already there, checked against one count, and the rows are counted
// apart. Every append checks the row's width against the arity: a short or long row would
// shift every later row of the batch, so it stops the operation instead. A tagged
// buffer carries one extra column per row, the RowId the row had in its table;
// its inline form keeps small batches (up to 64 values) off the heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/concurrent_vec.h"
#include "zarnic/relations/ids.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {

//! Stops the operation: a row of `got` Values offered to rows of `arity`
//! ("attempt to insert a row with the wrong arity").
[[noreturn]] void throw_row_width(size_t got, size_t arity);

//! Copies the `n` Values of a row. Rows are a few Values: a call of memmove
//! would cost more than the copy, which goes two Values at a time. A row of
//! two to four Values (nearly all) takes two moves of two, which overlap for three.
inline void copy_row_values(const Value* from, size_t n, Value* to) {
    static_assert(sizeof(Value) * 2 == sizeof(uint64_t), "two Values move as one word");
    if (n - 2 <= 2) {
        uint64_t front, back;
        std::memcpy(&front, from, 2 * sizeof(Value));
        std::memcpy(&back, from + n - 2, 2 * sizeof(Value));
        std::memcpy(to, &front, 2 * sizeof(Value));
        std::memcpy(to + n - 2, &back, 2 * sizeof(Value));
        return;
    }
    size_t i = 0;
    for (; i + 2 <= n; i += 2) std::memcpy(to + i, from + i, 2 * sizeof(Value));
    if (i < n) to[i] = from[i];
}

class RowBuffer {
public:
    //! An empty buffer of `arity` columns; arity 0 stops the operation.
    explicit RowBuffer(size_t arity);
    ~RowBuffer();
    RowBuffer(const RowBuffer& o);
    RowBuffer(RowBuffer&& o) noexcept
        : m_data(std::move(o.m_data)),
          m_base(std::exchange(o.m_base, nullptr)),
          m_pages(std::exchange(o.m_pages, 0)),
          m_room(std::exchange(o.m_room, 0)),
          m_arity(o.m_arity),
          m_rows(std::exchange(o.m_rows, 0)),
          m_in_pages(o.m_in_pages) {
        o.m_base = o.m_data.data();
    }
    RowBuffer& operator=(const RowBuffer& o);
    RowBuffer& operator=(RowBuffer&& o) noexcept {
        swap(o);
        return *this;
    }
    void swap(RowBuffer& o) noexcept {
        std::swap(m_data, o.m_data);
        std::swap(m_base, o.m_base);
        std::swap(m_pages, o.m_pages);
        std::swap(m_room, o.m_room);
        std::swap(m_arity, o.m_arity);
        std::swap(m_rows, o.m_rows);
        std::swap(m_in_pages, o.m_in_pages);
        if (m_pages == 0) m_base = m_data.data();
        if (o.m_pages == 0) o.m_base = o.m_data.data();
    }

    //! Lets the storage move to pages of its own once it is large
    //! (kHugePageBytes): from then on it grows in place, its pages moved
    //! rather than copied, and rows appended by `append_rows` are not filled
    //! first. For the long-lived rows of a table; a buffer that is short-lived
    //! keeps pooled storage, which the next buffer reuses warm.
    void grow_in_pages() { m_in_pages = true; }

    //! Appends one row of exactly `arity` Values; returns its RowId.
    RowId add_row(std::span<const Value> row) {
        if (row.size() != m_arity) throw_row_width(row.size(), m_arity);
        RowId id = RowId::from_index(m_rows);
        const size_t len = room_for_row();  // may move the storage: m_base is read after
        copy_row_values(row.data(), row.size(), m_base + len);
        ++m_rows;
        return id;
    }
    //! Appends a row of `arity` - 1 Values followed by `last`.
    RowId add_row_then(std::span<const Value> row, Value last) {
        if (row.size() + 1 != m_arity) throw_row_width(row.size(), m_arity - 1);
        RowId id = RowId::from_index(m_rows);
        const size_t len = room_for_row();
        Value* out = m_base + len;
        copy_row_values(row.data(), row.size(), out);
        out[row.size()] = last;
        ++m_rows;
        return id;
    }
    //! Appends n rows and returns their first Value, for the caller to write
    //! every Value of the rows at once, before anything reads them: their
    //! contents are whatever the storage held until then (the storage grows unfilled).
    Value* append_rows(size_t n);

    std::span<const Value> get_row(size_t i) const {
        TOVELIN_ASSERT(i < m_rows, "row index past the end of a row buffer");
        return std::span<const Value>(m_base + i * m_arity, m_arity);
    }
    std::span<Value> get_row_mut(size_t i) {
        TOVELIN_ASSERT(i < m_rows, "row index past the end of a row buffer");
        return std::span<Value>(m_base + i * m_arity, m_arity);
    }
    //! Unchecked row access for loops that already know i < size().
    const Value* row_ptr(size_t i) const { return m_base + i * m_arity; }
    Value* row_ptr_mut(size_t i) { return m_base + i * m_arity; }

    size_t arity() const { return m_arity; }
    size_t size() const { return m_rows; }
    bool empty() const { return m_rows == 0; }
    //! Room for n more rows; grows geometrically, so repeated small reservations
    //! (one per merge) do not copy the buffer each time.
    void reserve_rows(size_t n) {
        size_t need = m_rows * m_arity + n * m_arity;
        if (need > capacity()) grow_storage(std::max(need, 2 * capacity()));
    }
    //! Drops every row; the storage stays for the next rows (see refill).
    void clear() { m_rows = 0; }
    //! Keeps the first n rows.
    void truncate(size_t n) {
        if (n >= m_rows) return;
        m_rows = n;
    }
    std::span<const Value> values() const { return {m_base, m_rows * m_arity}; }
    //! Whether the rows live in pages of their own (see grow_in_pages).
    bool in_pages() const { return m_pages != 0; }
    size_t memory_bytes() const { return capacity() * sizeof(Value); }
    //! Values the storage holds room for, rows or not.
    size_t room() const { return m_room; }
    //! Counts as rows the first n rows of the storage, which the caller has
    //! written (past the rows counted so far, through `row_ptr_mut`); they must
    //! lie within `room`. The storage is kept as it is.
    void count_written_rows(size_t n);

private:
    size_t capacity() const { return m_room; }
    //! An empty buffer takes the storage released last when its own is small.
    void refill();
    //! Room for one more row: the offset of its first Value. Only the first
    //! row and a row past the room leave the inline check.
    size_t room_for_row() {
        const size_t len = m_rows * m_arity;
        if (m_rows == 0 || len + m_arity > m_room) [[unlikely]] make_room_for_row();
        return len;
    }
    //! room_for_row past its inline check: refill for the first row, growth past the room.
    void make_room_for_row();
    //! Makes the vector's whole capacity the room (its length too; see m_data).
    void adopt_vector();
    //! Moves the rows into storage of at least `capacity` Values: pages of
    //! their own for a buffer that may have them, grown in place once they
    //! are; else a vector, large ones advised for huge pages before the rows
    //! are copied in.
    void grow_storage(size_t capacity);

    //! The storage while the rows are not in pages: as long as its capacity
    //! (see adopt_vector), its Values past the rows unwritten.
    RowVec m_data;
    //! The first Value: of `m_data`, or of the pages.
    Value* m_base = nullptr;
    //! The Values the pages hold, 0 while there are none.
    size_t m_pages = 0;
    //! The Values the storage holds, rows or not: the pages' or the vector's.
    size_t m_room = 0;
    size_t m_arity;
    size_t m_rows = 0;
    bool m_in_pages = false;
};

//! A buffer's rows lent to the tasks of a parallel merge: tasks append whole
//! batches of rows at once, each append reserving its rows with one atomic
//! addition (its writer then fills them), and read the rows already there
//! meanwhile. The rows' storage changes owner without a copy, both ways, so a
//! row keeps its RowId and appended rows take the following ones. Growing the
//! storage takes exclusive access (ResizeStates): readers and writers hold a
//! ReadGuard, and a thread that holds one must not append.
class ConcurrentRowBuffer {
public:
    //! Takes the rows of `source`, which is left without rows (its arity kept,
    //! its storage an empty pooled vector) until `into_row_buffer` gives them back.
    static ConcurrentRowBuffer take_rows(RowBuffer& source);
    ConcurrentRowBuffer(ConcurrentRowBuffer&& o) noexcept;
    ConcurrentRowBuffer(const ConcurrentRowBuffer&) = delete;
    ConcurrentRowBuffer& operator=(const ConcurrentRowBuffer&) = delete;

    //! Shared access to the rows: the storage stays in place while it is held.
    class ReadGuard {
    public:
        explicit ReadGuard(const ConcurrentRowBuffer& b) : m_state(b.m_states.enter()), m_buf(&b) {}
        const Value* row_ptr(size_t i) const { return m_buf->m_rows.row_ptr(i); }
        //! A row that the holder alone reads and writes (one it appended or owns).
        Value* row_ptr_mut(size_t i) const { return const_cast<RowBuffer&>(m_buf->m_rows).row_ptr_mut(i); }

    private:
        std::shared_ptr<const ResizeStates::State> m_state;
        const ConcurrentRowBuffer* m_buf;
    };
    ReadGuard read() const { return ReadGuard(*this); }

    //! Appends `n` rows at the end for the caller to write (through a
    //! ReadGuard) before anything reads them; returns the first one's RowId.
    //! Should the storage fail to grow (std::bad_alloc), the error goes to the
    //! caller, and these rows and every row appended after them are left out
    //! of `into_row_buffer`.
    RowId append_rows(size_t n);
    size_t arity() const { return m_rows.arity(); }
    //! Values held or reserved by appends.
    size_t value_count() const { return m_value_count.load(std::memory_order_acquire); }
    //! The rows back as a buffer: `value_count` / arity of them, or those
    //! before the first append that failed.
    RowBuffer into_row_buffer() &&;

private:
    explicit ConcurrentRowBuffer(RowBuffer rows);
    //! append_rows past its count: the storage grown to hold Values [start, end).
    RowId append_reserved(size_t start, size_t end);

    //! The storage; it counts the source's rows until turned back.
    RowBuffer m_rows;
    std::atomic<size_t> m_value_count;
    //! The Value where the first append that failed began (SIZE_MAX: none failed).
    std::atomic<size_t> m_failed_from{SIZE_MAX};
    mutable ResizeStates m_states;
};

//! The parallel form of a row buffer: the same buffer under the other name its
//! users give it.
using ParallelRowBuffer = ConcurrentRowBuffer;

//! Rows of `arity` Values each followed by a tag (the row's RowId in its table).
class TaggedRowBuffer {
public:
    //! Rows of `arity` Values plus the tag column.
    explicit TaggedRowBuffer(size_t arity) : m_buf(arity + 1) {}

    RowId add_row(RowId tag, std::span<const Value> row) {
        size_t a = m_buf.arity() - 1;
        if (row.size() != a) throw_row_width(row.size(), a);
        return m_buf.add_row_then(row, Value(tag.rep));
    }

    size_t size() const { return m_buf.size(); }
    bool empty() const { return m_buf.empty(); }
    //! Values per row, the tag excluded.
    size_t row_arity() const { return m_buf.arity() - 1; }
    std::span<const Value> row(size_t i) const { return m_buf.get_row(i).first(row_arity()); }
    std::span<Value> row_mut(size_t i) { return m_buf.get_row_mut(i).first(row_arity()); }
    RowId tag(size_t i) const { return RowId(m_buf.get_row(i).back().rep); }
    void clear() { m_buf.clear(); }
    const RowBuffer& inner() const { return m_buf; }
    RowBuffer& inner_mut() { return m_buf; }

private:
    RowBuffer m_buf;
};

//! The tagged layout with up to 64 values held inline: the small batches of
//! rows that the join executor gathers for one stage.
class InlineTaggedRowBuffer {
public:
    //! Rows of `arity` Values plus the tag column.
    explicit InlineTaggedRowBuffer(size_t arity) : m_width(arity + 1) {}

    RowId add_row(RowId tag, std::span<const Value> row) {
        if (row.size() + 1 != m_width) throw_row_width(row.size(), m_width - 1);
        RowId id = RowId::from_index(m_rows);
        m_values.insert(m_values.end(), row.begin(), row.end());
        m_values.push_back(Value(tag.rep));
        ++m_rows;
        return id;
    }

    size_t size() const { return m_rows; }
    bool empty() const { return m_rows == 0; }
    //! Values per row, the tag included.
    size_t width() const { return m_width; }
    std::span<const Value> row(size_t i) const {
        TOVELIN_ASSERT(i < m_rows, "row index past the end of a row buffer");
        return std::span<const Value>(m_values).subspan(i * m_width, m_width - 1);
    }
    RowId tag(size_t i) const {
        TOVELIN_ASSERT(i < m_rows, "row index past the end of a row buffer");
        return RowId(m_values[i * m_width + m_width - 1].rep);
    }
    //! Every row with its tag, back to back.
    std::span<const Value> values() const { return m_values; }
    //! Drops every row and takes rows of `arity` Values from here on; the
    //! storage is kept for the next rows.
    void reset(size_t arity) {
        m_values.resize(0);  // clear() would give the heap storage back
        m_width = arity + 1;
        m_rows = 0;
    }

private:
    absl::InlinedVector<Value, 64> m_values;
    size_t m_width;
    size_t m_rows = 0;
};

}  // namespace tovelin::zarnic
