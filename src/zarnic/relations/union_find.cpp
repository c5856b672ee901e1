// zarnic/relations/union_find.cpp - path halving and smallest-root unions.
#include "zarnic/relations/union_find.h"

namespace tovelin::zarnic {

Value UnionFind::find(Value v) {
    uint32_t x = v.rep;
    if (x >= m_parents.size()) {
        size_t old = m_parents.size();
        m_parents.resize(size_t(x) + 1);
        for (size_t i = old; i < m_parents.size(); ++i) m_parents[i] = static_cast<uint32_t>(i);
    }
    for (;;) {
        uint32_t p = parent_of(x);
        if (p == x) return Value(x);
        uint32_t g = parent_of(p);
        m_parents[x] = g;
        x = g;
    }
}

Value UnionFind::find_naive(Value v) const {
    uint32_t x = v.rep;
    if (x >= m_parents.size()) return v;
    for (;;) {
        uint32_t p = parent_of(x);
        if (p == x) return Value(x);
        x = p;
    }
}

UnionFind::UnionResult UnionFind::union_(Value a, Value b) {
    Value ra = find(a);
    Value rb = find(b);
    if (ra == rb) return {ra, ra};
    Value lo = ra < rb ? ra : rb;
    Value hi = ra < rb ? rb : ra;
    m_parents[hi.rep] = lo.rep;
    return {lo, hi};
}

bool UnionFind::canonicalize_slice(std::span<Value> values) const {
    bool changed = false;
    for (Value& v : values) {
        if (v.rep >= m_parents.size()) continue;
        Value r = find_naive(v);
        if (r != v) {
            v = r;
            changed = true;
        }
    }
    return changed;
}

void UnionFind::flatten_from(Value from) {
    // Parents are never greater than their children, so an ascending pass sees
    // each parent already pointing at its root.
    for (size_t i = from.index(); i < m_parents.size(); ++i) m_parents[i] = m_parents[m_parents[i]];
}

void UnionFind::reset_all() {
    for (size_t i = 0; i < m_parents.size(); ++i) m_parents[i] = static_cast<uint32_t>(i);
}

}  // namespace tovelin::zarnic
