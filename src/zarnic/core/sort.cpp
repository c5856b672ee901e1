// zarnic/core/sort.cpp - names of shared sorts.
#include "zarnic/core/sort.h"

namespace tovelin::zarnic::core {

std::string_view sort_key(const SortRef& sort) { return sort->name(); }

std::string debug_text(const SortRef& sort) { return std::string(sort->name()); }

}  // namespace tovelin::zarnic::core
