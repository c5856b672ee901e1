// zarnic/relations/row_buffer.cpp - construction and width failures of row buffers.
#include "zarnic/relations/row_buffer.h"

#include <fmt/format.h>

#include "common/huge_pages.h"

namespace tovelin::zarnic {

void throw_row_width(size_t, size_t) { throw InternalError("attempt to insert a row with the wrong arity"); }

RowBuffer::RowBuffer(size_t arity) : m_arity(arity) {
    if (arity == 0) throw InternalError("attempting to create a row batch with no columns");
    m_data = take_row_vec();
}

void RowBuffer::grow_storage(size_t capacity) {
    if (capacity * sizeof(Value) < kHugePageBytes) {
        m_data.reserve(capacity);
        return;
    }
    std::vector<Value> fresh;
    fresh.reserve(capacity);
    advise_huge_pages(fresh.data(), capacity * sizeof(Value));
    fresh.assign(m_data.begin(), m_data.end());
    std::swap(m_data, fresh);
}

}  // namespace tovelin::zarnic
