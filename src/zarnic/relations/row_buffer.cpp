// zarnic/relations/row_buffer.cpp - construction, growth and width failures of row buffers.
#include "zarnic/relations/row_buffer.h"

#include <fmt/format.h>

#include "common/huge_pages.h"
#include "common/unwritten_vector.h"

namespace tovelin::zarnic {

void throw_row_width(size_t, size_t) { throw InternalError("attempt to insert a row with the wrong arity"); }

namespace {

//! The Values of pages that hold at least `values`: whole huge pages, so that
//! a growth can move them (grow_pages moves whole pages only).
size_t page_values(size_t values) {
    const size_t bytes = (values * sizeof(Value) + kHugePageAlign - 1) & ~(kHugePageAlign - 1);
    return bytes / sizeof(Value);
}

}  // namespace

RowBuffer::RowBuffer(size_t arity) : m_arity(arity) {
    if (arity == 0) throw InternalError("attempting to create a row batch with no columns");
    m_data = take_row_vec();
    adopt_vector();
}

void RowBuffer::adopt_vector() {
    // Unwritten: the length costs nothing, and nothing past the rows is read.
    m_data.resize(m_data.capacity());
    m_base = m_data.data();
    m_room = m_data.size();
}

void RowBuffer::refill() {
    clear_and_refill(m_data);
    adopt_vector();
}

void RowBuffer::make_room_for_row() {
    if (m_rows == 0 && m_pages == 0) refill();
    const size_t len = m_rows * m_arity;
    if (len + m_arity > m_room) grow_storage(std::max(len + m_arity, 2 * m_room));
}

RowBuffer::~RowBuffer() {
    if (m_pages != 0) unmap_pages(m_base, m_pages * sizeof(Value));
    release_row_vec(std::move(m_data));
}

RowBuffer::RowBuffer(const RowBuffer& o) : m_arity(o.m_arity), m_rows(o.m_rows), m_in_pages(o.m_in_pages) {
    const size_t len = o.m_rows * o.m_arity;
    if (o.m_pages != 0) {
        m_base = static_cast<Value*>(map_pages(o.m_pages * sizeof(Value), true));
        m_pages = o.m_pages;
        m_room = m_pages;
        std::copy_n(o.m_base, len, m_base);
        return;
    }
    m_data.assign(o.m_base, o.m_base + len);
    adopt_vector();
}

RowBuffer& RowBuffer::operator=(const RowBuffer& o) {
    if (this != &o) {
        RowBuffer copy(o);
        swap(copy);
    }
    return *this;
}

Value* RowBuffer::append_rows(size_t n) {
    const size_t len = m_rows * m_arity;
    if (n == 0) return m_base + len;
    (void)RowId::from_index(m_rows + n - 1);
    if (m_rows == 0 && m_pages == 0) refill();
    reserve_rows(n);
    m_rows += n;
    return m_base + len;
}

void RowBuffer::grow_storage(size_t capacity) {
    const size_t len = m_rows * m_arity;
    if (m_pages != 0) {
        // In place: the pages held move to the front of the longer mapping,
        // and only what they add is fresh memory.
        const size_t values = page_values(capacity);
        m_base = static_cast<Value*>(grow_pages(m_base, m_pages * sizeof(Value), values * sizeof(Value), true));
        m_pages = values;
        m_room = values;
        return;
    }
    if (m_in_pages && capacity * sizeof(Value) >= kHugePageBytes) {
        const size_t values = page_values(capacity);
        auto* pages = static_cast<Value*>(map_pages(values * sizeof(Value), true));
        std::copy_n(m_data.data(), len, pages);
        release_row_vec(std::move(m_data));
        m_data = RowVec();
        m_base = pages;
        m_pages = values;
        m_room = values;
        return;
    }
    // Only the rows are copied over: the rest of the old storage was never written.
    RowVec fresh;
    fresh.reserve(capacity);
    if (capacity * sizeof(Value) >= kHugePageBytes) advise_huge_pages(fresh.data(), capacity * sizeof(Value));
    fresh.resize(len);
    std::copy_n(m_data.data(), len, fresh.data());
    m_data = std::move(fresh);
    adopt_vector();
}

void RowBuffer::count_written_rows(size_t n) {
    TOVELIN_ASSERT(n >= m_rows && n * m_arity <= m_room, "rows counted past the room of a row buffer");
    if (n != 0) (void)RowId::from_index(n - 1);
    m_rows = n;
}

// ---- concurrent row buffers ------------------------------------------------

ConcurrentRowBuffer::ConcurrentRowBuffer(RowBuffer rows)
    : m_rows(std::move(rows)), m_value_count(m_rows.size() * m_rows.arity()) {}

ConcurrentRowBuffer::ConcurrentRowBuffer(ConcurrentRowBuffer&& o) noexcept
    : m_rows(std::move(o.m_rows)),
      m_value_count(o.m_value_count.exchange(0)),
      m_failed_from(o.m_failed_from.exchange(SIZE_MAX)) {}

ConcurrentRowBuffer ConcurrentRowBuffer::take_rows(RowBuffer& source) {
    RowBuffer empty(source.arity());
    source.swap(empty);
    return ConcurrentRowBuffer(std::move(empty));
}

RowId ConcurrentRowBuffer::append_rows(size_t n) {
    const size_t arity = m_rows.arity();
    if (n == 0) return RowId::from_index(value_count() / arity);
    const size_t start = m_value_count.fetch_add(n * arity, std::memory_order_acq_rel);
    try {
        return append_reserved(start, start + n * arity);
    } catch (...) {
        // The count has moved past these rows and cannot move back (other
        // appends may follow them): the rows from here on are not given back.
        size_t failed = m_failed_from.load(std::memory_order_relaxed);
        while (start < failed && !m_failed_from.compare_exchange_weak(failed, start, std::memory_order_acq_rel)) {
        }
        throw;
    }
}

RowId ConcurrentRowBuffer::append_reserved(size_t start, size_t end) {
    const size_t arity = m_rows.arity();
    const RowId first = RowId::from_index(start / arity);
    (void)RowId::from_index(end / arity - 1);
    {
        ReadGuard g(*this);
        if (end <= m_rows.room()) return first;
    }
    ResizeStates::Resize resize = m_states.start_resize();
    struct Finish {
        ResizeStates& states;
        ResizeStates::Resize& resize;
        ~Finish() { states.finish_resize(resize); }
    } finish{m_states, resize};
    if (end > m_rows.room()) {
        // Every row written so far lies below the appends made before this
        // one's growth, and within the room: those rows move to the new
        // storage (rows not yet written are written there afterwards).
        const size_t written_rows = std::min(start, m_rows.room()) / arity;
        m_rows.count_written_rows(std::max(written_rows, m_rows.size()));
        m_rows.reserve_rows(end / arity - m_rows.size());
    }
    return first;
}

RowBuffer ConcurrentRowBuffer::into_row_buffer() && {
    // Up to the first append that failed: every append before it found its
    // rows within the room, or grew the room to hold them.
    const size_t values = std::min(value_count(), m_failed_from.load(std::memory_order_acquire));
    m_rows.count_written_rows(values / m_rows.arity());
    return std::move(m_rows);
}

}  // namespace tovelin::zarnic
