// compiler/ir/detail/id_index.h - hash sets of dense ids whose keys live in their owner's arrays.
//
// The interning indexes of the IR store only 32-bit ids; hashing and equality
// look the keyed value up in the owner (the node arena, the occurrence columns,
// the child lists). A lookup passes a Probe that carries the hash and the value
// being interned. The owner must not move while the index lives.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/flat_hash.h"

namespace tovelin::compiler::ir::detail {

//! Spreads an Fx hash over all bits (the set reads both the low and the high bits).
inline uint64_t spread_hash(uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return h;
}

template <typename Value>
struct Probe {
    uint64_t hash;
    const Value* value;
};

template <typename Owner>
struct IdIndexHash {
    using is_transparent = void;
    const Owner* owner = nullptr;
    size_t operator()(uint32_t id) const { return spread_hash(owner->hash_of_id(id)); }
    template <typename V>
    size_t operator()(const Probe<V>& p) const {
        return spread_hash(p.hash);
    }
};

template <typename Owner>
struct IdIndexEq {
    using is_transparent = void;
    const Owner* owner = nullptr;
    bool operator()(uint32_t a, uint32_t b) const { return a == b; }
    template <typename V>
    bool operator()(uint32_t id, const Probe<V>& p) const {
        return owner->id_matches(id, *p.value);
    }
    template <typename V>
    bool operator()(const Probe<V>& p, uint32_t id) const {
        return owner->id_matches(id, *p.value);
    }
};

template <typename Owner>
using IdIndex = FlatHashSet<uint32_t, IdIndexHash<Owner>, IdIndexEq<Owner>>;

template <typename Owner>
IdIndex<Owner> make_id_index(const Owner* owner) {
    return IdIndex<Owner>(0, IdIndexHash<Owner>{owner}, IdIndexEq<Owner>{owner});
}

}  // namespace tovelin::compiler::ir::detail
