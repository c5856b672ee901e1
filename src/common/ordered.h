// common/ordered.h - insertion-ordered maps and sets.
//
// Wherever iteration order can show in output (namespaces, dictionaries,
// tables), the project uses these: iteration follows insertion order.
// Note: erase() keeps order but is linear; unordered_erase() is O(1).
#pragma once

#include <functional>

#include "tsl/ordered_map.h"
#include "tsl/ordered_set.h"

namespace tovelin {

template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
using OrderedMap = tsl::ordered_map<K, V, Hash, Eq>;

template <typename K, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
using OrderedSet = tsl::ordered_set<K, Hash, Eq>;

}  // namespace tovelin
