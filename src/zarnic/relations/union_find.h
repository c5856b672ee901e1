// zarnic/relations/union_find.h - equivalence classes of e-class ids.
//
// Each class keeps its smallest id as canonical root: a union makes the larger
// root point at the smaller one. `find` extends the parent vector to cover its
// argument and halves the path it walks; `find_naive` only reads, so several
// threads may canonicalise at once while nobody unions. Ids not stored yet are
// singletons.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

class UnionFind {
public:
    struct UnionResult {
        Value root;      //!< the surviving root (the smaller)
        Value absorbed;  //!< the root it absorbed (equal to root when nothing changed)
    };

    //! The root of x; stores ids up to x and halves the path.
    Value find(Value x);
    //! The root of x without writing; ids past the stored ones are returned unchanged.
    Value find_naive(Value x) const;
    UnionResult union_(Value a, Value b);
    //! Replaces every stored entry by its root; answers whether any changed.
    bool canonicalize_slice(std::span<Value> values) const;

    size_t size() const { return m_parents.size(); }
    const std::vector<uint32_t>& parents() const { return m_parents; }
    //! Makes every stored id its own root again (the vector keeps its length).
    void reset_all();
    //! Points every id from `from` on straight at its root. Valid when every id
    //! below `from` already is a root or a child of one, as after a flatten and any
    //! unions that absorbed only roots at or above `from`. Roots do not change.
    void flatten_from(Value from);
    //! Stores the ids up to x (as `find(x)` does), each its own root when new.
    void cover(Value x);
    //! The same, split over the workers of the installed pool.
    void flatten_from_parallel(Value from);
    //! Whether x is its class's root, as `find_naive(x) == x` but without the walk.
    bool is_root(Value x) const { return x.rep >= m_parents.size() || m_parents[x.rep] == x.rep; }
    //! Hints the memory that `find(x)` reads first.
    void prefetch(Value x) const {
        if (x.rep < m_parents.size()) __builtin_prefetch(m_parents.data() + x.rep);
    }

private:
    uint32_t parent_of(uint32_t x) const {
        TOVELIN_ASSERT(x < m_parents.size(), "union-find parent outside the parent vector");
        return m_parents[x];
    }

    std::vector<uint32_t> m_parents;
};

}  // namespace tovelin::zarnic
