// zarnic/relations/tuple_index_lookup.h - TupleIndex::lookup_inline, for the
// few loops that probe an index once per candidate (included by them only).
#pragma once

#include "zarnic/relations/tuple_index.h"

namespace tovelin::zarnic {

// A one-column key: a load from the array while keys are found by value,
// else the hash table's probe (out of line); wider keys go to lookup.
inline std::span<const RowId> TupleIndex::lookup_inline(std::span<const Value> key) const {
    if (m_width != 1 || key.size() != 1) return lookup(key);
    const ValueIndexShard& shard = value_shard();
    const IndexMap& map = shard.map;
    uint32_t k = RowHashTable::kEmpty;
    if (map.by_value) {
        const uint32_t v = key[0].rep;
        if (v < map.direct.size()) k = map.direct[v];
    } else {
        k = find_key(hash_values(key), key);
    }
    return k == RowHashTable::kEmpty ? std::span<const RowId>() : shard.buffers.rows(map.buffers[k]);
}

// The key is found as lookup_inline finds it; only its rows are left to the hint.
inline void TupleIndex::prefetch_rows(std::span<const Value> key) const {
    __builtin_prefetch(lookup_inline(key).data());
}

}  // namespace tovelin::zarnic
