// zarnic/relations/function_size_order.h - the order of the "print-size" listing.
//
// Entries are ordered by name, byte by byte as unsigned bytes, a proper prefix
// first; sizes take no part. The listing is sorted stably, so entries with equal
// names keep the order in which they were collected.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovelin::zarnic {

using FunctionSize = std::pair<std::string, size_t>;

inline bool function_size_name_less(const FunctionSize& a, const FunctionSize& b) {
    // std::string_view compares with char_traits<char>, which orders as unsigned bytes.
    return std::string_view(a.first) < std::string_view(b.first);
}

inline void sort_function_sizes(std::vector<FunctionSize>& listing) {
    std::stable_sort(listing.begin(), listing.end(), function_size_name_less);
}

}  // namespace tovelin::zarnic
