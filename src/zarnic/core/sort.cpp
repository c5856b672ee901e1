// zarnic/core/sort.cpp - names and defaults of shared sorts.
#include "zarnic/core/sort.h"

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

bridge::ColumnTy Sort::column_ty(const bridge::BackendEGraph&) const { return bridge::ColumnTy::id(); }

void Sort::register_type(bridge::BackendEGraph&) const {}

std::vector<SortRef> Sort::inner_sorts() const {
    throw InternalError("inner_sort called on non-container sort: " + std::string(name()));
}

std::string Sort::name_string(Value) const { return std::string(name()); }

void Sort::register_primitives(const SortRef&, EGraph&) const {}

std::string_view sort_key(const SortRef& sort) { return sort->name(); }

std::string debug_text(const SortRef& sort) { return std::string(sort->name()); }

}  // namespace tovelin::zarnic::core
