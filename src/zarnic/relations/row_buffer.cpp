// zarnic/relations/row_buffer.cpp - construction and width failures of row buffers.
#include "zarnic/relations/row_buffer.h"

#include <fmt/format.h>

namespace tovelin::zarnic {

void throw_row_width(size_t, size_t) { throw InternalError("attempt to insert a row with the wrong arity"); }

RowBuffer::RowBuffer(size_t arity) : m_arity(arity) {
    if (arity == 0) throw InternalError("attempting to create a row batch with no columns");
    m_data = take_row_vec();
}

}  // namespace tovelin::zarnic
