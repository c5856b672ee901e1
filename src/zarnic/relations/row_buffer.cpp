// zarnic/relations/row_buffer.cpp - construction and width failures of row buffers.
#include "zarnic/relations/row_buffer.h"

#include <fmt/format.h>

namespace tovelin::zarnic {

void throw_row_width(size_t got, size_t arity) {
    throw InternalError(fmt::format("attempt to add a row of {} values to rows of {} columns", got, arity));
}

RowBuffer::RowBuffer(size_t arity) : m_arity(arity) {
    if (arity == 0) throw InternalError("attempting to create a row batch with no columns");
    m_data = take_row_vec();
}

}  // namespace tovelin::zarnic
