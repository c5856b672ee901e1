// zarnic/join/detail/row_sets.cpp - making row sets and emptying their caches.
#include "zarnic/join/detail/row_sets.h"

namespace tovelin::zarnic::join_detail {

RowSetRef make_row_set() { return std::allocate_shared<RowSet>(RowSetAllocator<RowSet>()); }

void RowSet::drop_caches() {
    if (any_local.load(std::memory_order_relaxed)) {
        local.clear();
        any_local.store(false, std::memory_order_relaxed);
    }
    if (any_children.load(std::memory_order_relaxed)) {
        children.clear();
        any_children.store(false, std::memory_order_relaxed);
    }
}

}  // namespace tovelin::zarnic::join_detail
