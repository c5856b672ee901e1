// zarnic/core/sort.cpp - names and defaults of shared sorts.
#include "zarnic/core/sort.h"

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

std::vector<SortRef> Sort::inner_sorts() const {
    throw InternalError("inner_sort called on non-container sort: " + std::string(name()));
}

std::string_view sort_key(const SortRef& sort) { return sort->name(); }

std::string debug_text(const SortRef& sort) { return std::string(sort->name()); }

}  // namespace tovelin::zarnic::core
