// compiler/compile/shape_iter.h - walks over the positions of a shape in row-major order.
//
// Two iterators yield the index lists of a shape as key tuples of integers, the
// last dimension fastest. `ShapeDomainIter` walks the elements of a borrowed
// shape domain; `ShapeIndexIter` owns its shape (or has none, and yields
// nothing) and may run over a range of flat positions that reaches past the
// shape's elements, passing such positions over. Both skip ahead in constant
// time, so reaching the n-th element never walks the ones before it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "compiler/compile/dvar_domain.h"

namespace tovelin::compiler {

//! The elements of a shape domain from `next_position` up to `end`.
class ShapeDomainIter {
public:
    //! Every element of `shape`, which must outlive the iterator.
    explicit ShapeDomainIter(const ShapeDomain& shape) : m_shape(&shape), m_next_position(0), m_end(shape.size()) {}

    //! The next element, or nothing once the walk is over.
    std::optional<KeyTuple> next();
    //! (0, the number of elements left).
    std::pair<uint64_t, uint64_t> size_hint() const { return {0, m_end - m_next_position}; }
    //! Skips up to `n` elements; returns how many of them were left unskipped.
    uint64_t skip(uint64_t n);
    //! Skips `n` elements and returns the next; nothing when fewer than n + 1 were left.
    std::optional<KeyTuple> nth(uint64_t n);

private:
    const ShapeDomain* m_shape;
    uint64_t m_next_position;
    uint64_t m_end;
};

//! The index lists of a shape over the flat positions [next, end); positions at
//! or past the number of elements have none and are passed over.
class ShapeIndexIter {
public:
    //! An iterator without shape: it yields nothing.
    ShapeIndexIter() = default;
    ShapeIndexIter(std::vector<uint64_t> shape, uint64_t next, uint64_t end)
        : m_shape(ShapeDomain{std::move(shape)}), m_next(next), m_end(end) {}
    //! Every element of `shape`.
    static ShapeIndexIter over(std::vector<uint64_t> shape);

    std::optional<KeyTuple> next();
    //! Moves past up to `n` index lists; returns how many of them were left unskipped.
    uint64_t advance_by(uint64_t n);
    //! The index list after skipping `n`; nothing unless all `n` were skipped.
    std::optional<KeyTuple> nth(uint64_t n);

private:
    friend uint64_t skip_index_tuples(ShapeIndexIter& iter, uint64_t n);

    std::optional<ShapeDomain> m_shape;
    uint64_t m_next = 0;
    uint64_t m_end = 0;
};

//! Advances an iterator with a shape past up to `n` (at least 1) index lists;
//! returns how many of the n remained unskipped (0 when all were skipped).
uint64_t skip_index_tuples(ShapeIndexIter& iter, uint64_t n);

}  // namespace tovelin::compiler
