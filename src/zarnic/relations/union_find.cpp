// zarnic/relations/union_find.cpp - path halving and smallest-root unions.
#include "zarnic/relations/union_find.h"

#include <algorithm>
#include <atomic>

#include "zarnic/relations/parallel.h"

namespace tovelin::zarnic {

void UnionFind::cover(Value v) {
    uint32_t x = v.rep;
    if (x < m_parents.size()) return;
    size_t old = m_parents.size();
    m_parents.resize(size_t(x) + 1);
    for (size_t i = old; i < m_parents.size(); ++i) m_parents[i] = static_cast<uint32_t>(i);
}

Value UnionFind::find(Value v) {
    uint32_t x = v.rep;
    if (x >= m_parents.size()) cover(v);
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

void UnionFind::flatten_from_parallel(Value from) {
    // Each task walks each of its ids up to the root and points it there. Tasks
    // read parents that other tasks rewrite, but every rewrite replaces a parent
    // by its root, an ancestor, so a walk reaches the same root whichever it
    // reads; the accesses are atomic so that the reads are well defined.
    const size_t start = from.index();
    if (start >= m_parents.size()) return;
    const size_t len = m_parents.size() - start;
    const size_t chunk = std::max<size_t>(parallel_chunk_size(len), 4096);
    std::vector<size_t> starts;
    for (size_t s = 0; s < len; s += chunk) starts.push_back(start + s);
    uint32_t* parents = m_parents.data();
    const size_t end = m_parents.size();
    par_for_each(std::span<size_t>(starts), [&](size_t, size_t s) {
        const size_t e = std::min(end, s + chunk);
        for (size_t i = s; i < e; ++i) {
            std::atomic_ref<uint32_t> slot(parents[i]);
            uint32_t p = slot.load(std::memory_order_relaxed);
            if (p == i) continue;
            uint32_t root = p;
            for (;;) {
                uint32_t up = std::atomic_ref<uint32_t>(parents[root]).load(std::memory_order_relaxed);
                if (up == root) break;
                root = up;
            }
            if (root != p) slot.store(root, std::memory_order_relaxed);
        }
    });
}

void UnionFind::reset_all() {
    for (size_t i = 0; i < m_parents.size(); ++i) m_parents[i] = static_cast<uint32_t>(i);
}

}  // namespace tovelin::zarnic
