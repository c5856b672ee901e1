// compiler/compile/shape_iter.cpp - next, skip and n-th element of the shape walks.
#include "compiler/compile/shape_iter.h"

#include <algorithm>

namespace tovelin::compiler {

namespace {

//! Moves `next` past up to `n` positions below `end` that have an index list
//! (those below the shape's size: they form one run from `next`), or to `end`
//! when fewer are left; returns how many of the n were left unskipped.
uint64_t skip_positions(const ShapeDomain& shape, uint64_t& next, uint64_t end, uint64_t n) {
    const uint64_t last = std::min(end, shape.size());
    const uint64_t left = next < last ? last - next : 0;
    if (n <= left) {
        next += n;
        return 0;
    }
    next = std::max(next, end);
    return n - left;
}

}  // namespace

std::optional<KeyTuple> ShapeDomainIter::next() {
    if (m_next_position >= m_end) return std::nullopt;
    return m_shape->keys_at(m_next_position++);
}

uint64_t ShapeDomainIter::skip(uint64_t n) {
    if (n == 0) return 0;
    return skip_positions(*m_shape, m_next_position, m_end, n);
}

std::optional<KeyTuple> ShapeDomainIter::nth(uint64_t n) {
    if (n != 0 && skip(n) != 0) return std::nullopt;
    return next();
}

ShapeIndexIter ShapeIndexIter::over(std::vector<uint64_t> shape) {
    const uint64_t end = ShapeDomain{shape}.size();
    return ShapeIndexIter(std::move(shape), 0, end);
}

std::optional<KeyTuple> ShapeIndexIter::next() {
    if (!m_shape) return std::nullopt;
    while (m_next < m_end) {
        if (auto keys = m_shape->keys_at(m_next++)) return keys;
    }
    return std::nullopt;
}

uint64_t ShapeIndexIter::advance_by(uint64_t n) {
    if (n == 0) return 0;
    if (!m_shape) return n;
    return skip_index_tuples(*this, n);
}

std::optional<KeyTuple> ShapeIndexIter::nth(uint64_t n) {
    if (advance_by(n) != 0) return std::nullopt;
    return next();
}

uint64_t skip_index_tuples(ShapeIndexIter& iter, uint64_t n) {
    return skip_positions(*iter.m_shape, iter.m_next, iter.m_end, n);
}

}  // namespace tovelin::compiler
