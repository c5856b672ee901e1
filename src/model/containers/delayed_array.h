// model/containers/delayed_array.h - n-dimensional arrays computed on demand.
//
// A DelayedArray is a shape and an element producer. Reshaping and reducing
// operations return new arrays whose producers wrap the old one; nothing is
// computed until an element is asked for, and nothing is cached. Wherever all
// indices of a shape are visited the order is row-major (last axis fastest).
#pragma once

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/internal_error.h"
#include "common/ndarray.h"
#include "model/containers/producer.h"

namespace tovelin::model {

//! Advances `index` to the next index of `shape` in row-major order; false
//! when the carry leaves the first axis (the walk is over).
inline bool next_row_major(IndexBuf& index, const Shape& shape) {
    for (size_t axis = index.size(); axis-- > 0;) {
        if (++index[axis] < shape[axis]) return true;
        index[axis] = 0;
    }
    return false;
}

//! Product of the lengths; 1 for rank 0, 0 when a length is 0. A count past
//! 2^64 - 1 (a lazy array may stand for that many) is std::overflow_error.
inline uint64_t element_count(const Shape& shape) {
    // An axis of length 0 empties the array, however long the axes before it.
    for (uint64_t d : shape) {
        if (d == 0) return 0;
    }
    uint64_t n = 1;
    for (uint64_t d : shape) {
        if (n > UINT64_MAX / d) throw std::overflow_error("array shape is too large");
        n *= d;
    }
    return n;
}

template <typename T>
class DelayedArray {
public:
    DelayedArray(Shape shape, ProducerPtr<T> producer) : m_shape(std::move(shape)), m_producer(std::move(producer)) {}

    const Shape& shape() const { return m_shape; }
    size_t rank() const { return m_shape.size(); }
    const ProducerPtr<T>& producer() const { return m_producer; }

    uint64_t len_of(size_t axis) const {
        if (axis >= m_shape.size()) throw InternalError("internal error: axis beyond the array's rank");
        return m_shape[axis];
    }

    //! The element, or nothing when a component is not below its axis length.
    //! Only the first rank() components are checked.
    std::optional<T> get(Index index) const {
        for (size_t k = 0; k < index.size() && k < m_shape.size(); ++k) {
            if (index[k] >= m_shape[k]) return std::nullopt;
        }
        return m_producer->produce(index);
    }

    //! The element at a valid index, asked of the producer directly.
    T produce(Index index) const { return m_producer->produce(index); }

    //! Same shape and pairwise equal elements, compared in row-major order;
    //! stops at the first unequal pair.
    friend bool operator==(const DelayedArray& a, const DelayedArray& b) {
        if (a.m_shape != b.m_shape) return false;
        if (element_count(a.m_shape) == 0) return true;
        IndexBuf index(a.m_shape.size(), 0);
        do {
            if (!(a.m_producer->produce(index) == b.m_producer->produce(index))) return false;
        } while (next_row_major(index, a.m_shape));
        return true;
    }

    //! Materialises every element in row-major order.
    NdArray<T> to_array() const {
        std::vector<T> data;
        uint64_t n = element_count(m_shape);
        data.reserve(n);
        if (n > 0) {
            IndexBuf index(m_shape.size(), 0);
            do {
                data.push_back(m_producer->produce(index));
            } while (next_row_major(index, m_shape));
        }
        return NdArray<T>::from_data(std::vector<size_t>(m_shape.begin(), m_shape.end()), std::move(data));
    }

    //! The array along `axis` restricted to `positions` (in that order, repeats allowed).
    DelayedArray select(size_t axis, std::vector<uint64_t> positions) const {
        if (axis >= m_shape.size()) return *this;
        uint64_t n = m_shape[axis];
        for (uint64_t p : positions) {
            if (p >= n) throw InternalError("Index " + std::to_string(p) + " exceeds length " + std::to_string(n));
        }
        Shape shape = m_shape;
        shape[axis] = positions.size();
        auto shared = std::make_shared<const std::vector<uint64_t>>(std::move(positions));
        return DelayedArray(std::move(shape),
                            make_producer<T>([inner = m_producer, shared, axis](Index index) {
                                if (axis >= index.size() || index[axis] >= shared->size()) {
                                    throw InternalError("internal error: index out of bounds");
                                }
                                IndexBuf copy(index.begin(), index.end());
                                copy[axis] = (*shared)[index[axis]];
                                return inner->produce(copy);
                            }));
    }

    //! Rolls `axis` by `shift`: element i shows old element (i - shift) mod n.
    DelayedArray roll(size_t axis, int64_t shift) && {
        if (axis >= m_shape.size()) return std::move(*this);
        uint64_t n = m_shape[axis];
        Shape shape = m_shape;
        return DelayedArray(std::move(shape),
                            make_producer<T>([inner = std::move(m_producer), axis, shift, n](Index index) {
                                if (axis >= index.size() || n == 0) {
                                    throw InternalError("internal error: index out of bounds");
                                }
                                IndexBuf copy(index.begin(), index.end());
                                __int128 r = (static_cast<__int128>(copy[axis]) - shift) % static_cast<__int128>(n);
                                if (r < 0) r += n;
                                copy[axis] = static_cast<uint64_t>(r);
                                return inner->produce(copy);
                            }));
    }

    //! The slice at position 0 of `axis`, without that axis.
    DelayedArray remove_axis(size_t axis) && {
        if (axis >= m_shape.size()) return std::move(*this);
        if (m_shape[axis] == 0) throw InternalError("Cannot remove axis of length zero");
        Shape shape = m_shape;
        shape.erase(shape.begin() + axis);
        return DelayedArray(std::move(shape), make_producer<T>([inner = std::move(m_producer), axis](Index index) {
                                if (axis > index.size()) throw InternalError("internal error: index out of bounds");
                                IndexBuf copy(index.begin(), index.end());
                                copy.insert(copy.begin() + axis, 0);
                                return inner->produce(copy);
                            }));
    }

    //! A rank-1 array of the sub-arrays along the first axis.
    DelayedArray<DelayedArray<T>> rows() && {
        if (m_shape.empty()) throw InternalError("internal error: rows of a rank-0 array");
        Shape rest(m_shape.begin() + 1, m_shape.end());
        size_t rank = m_shape.size();
        Shape shape{m_shape[0]};
        return DelayedArray<DelayedArray<T>>(
            std::move(shape),
            make_producer<DelayedArray<T>>([rest, inner = std::move(m_producer), rank](Index index) {
                if (index.empty()) throw InternalError("internal error: index out of bounds");
                uint64_t first = index[0];
                return DelayedArray<T>(rest, make_producer<T>([inner, rank, first](Index sub) {
                                           IndexBuf full;
                                           full.reserve(rank);
                                           full.push_back(first);
                                           full.insert(full.end(), sub.begin(), sub.end());
                                           return inner->produce(full);
                                       }));
            }));
    }

    //! Folds the elements over `axes` with `step(acc, x)`, starting from `init`.
    //! Axes are sorted, deduplicated and those beyond the rank dropped; an
    //! empty set of axes returns the array unchanged.
    template <typename B, typename Step>
    DelayedArray<B> fold_axes(const std::vector<size_t>& axes, B init, Step step) && {
        std::vector<size_t> removed = normalise_axes(axes);
        if constexpr (std::is_same_v<B, T>) {
            if (removed.empty()) return std::move(*this);
        }
        // With no axis to fold (and another accumulator type) each element is
        // folded once from the initial value.
        return std::move(*this).template fold_into<B>(std::move(removed), std::move(init), std::move(step));
    }

    //! Sums over `axes`, starting from `zero` (accumulator on the left).
    DelayedArray sum_axes(const std::vector<size_t>& axes, T zero = T(0)) && {
        return std::move(*this).fold_axes(axes, std::move(zero), [](T acc, T x) { return std::move(acc) + std::move(x); });
    }
    //! Multiplies over `axes`, starting from `one` (accumulator on the left).
    DelayedArray prod_axes(const std::vector<size_t>& axes, T one = T(1)) && {
        return std::move(*this).fold_axes(axes, std::move(one), [](T acc, T x) { return std::move(acc) * std::move(x); });
    }

    //! An array over a shared dense array.
    static DelayedArray from_shared_array(std::shared_ptr<const NdArray<T>> array) {
        Shape shape(array->shape().begin(), array->shape().end());
        return DelayedArray(std::move(shape), make_producer<T>([array](Index index) {
                                static_assert(sizeof(size_t) == sizeof(uint64_t));
                                std::span<const size_t> idx(reinterpret_cast<const size_t*>(index.data()),
                                                            index.size());
                                const T* p = array->get(idx);
                                if (!p) throw InternalError("internal error: index out of bounds");
                                return *p;
                            }));
    }

    //! A rank-1 array over a vector.
    static DelayedArray from_vec(std::vector<T> values) {
        Shape shape{values.size()};
        auto shared = std::make_shared<const std::vector<T>>(std::move(values));
        return DelayedArray(std::move(shape), make_producer<T>([shared](Index index) {
                                if (index.empty() || index[0] >= shared->size()) {
                                    throw InternalError("internal error: index out of bounds");
                                }
                                return (*shared)[index[0]];
                            }));
    }

private:
    static std::vector<size_t> normalise_axes(const std::vector<size_t>& axes_in, size_t rank) {
        std::vector<size_t> axes;
        for (size_t a : axes_in)
            if (a < rank) axes.push_back(a);
        std::sort(axes.begin(), axes.end());
        axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
        return axes;
    }
    std::vector<size_t> normalise_axes(const std::vector<size_t>& axes) const {
        return normalise_axes(axes, m_shape.size());
    }

    template <typename B, typename Step>
    DelayedArray<B> fold_into(std::vector<size_t> removed, B init, Step step) && {
        Shape kept;
        Shape removed_lengths;
        for (size_t a = 0, r = 0; a < m_shape.size(); ++a) {
            if (r < removed.size() && removed[r] == a) {
                removed_lengths.push_back(m_shape[a]);
                ++r;
            } else {
                kept.push_back(m_shape[a]);
            }
        }
        size_t rank = m_shape.size();
        auto shared_step = std::make_shared<const Step>(std::move(step));
        return DelayedArray<B>(
            std::move(kept),
            make_producer<B>([removed_lengths, removed = std::move(removed), init = std::move(init),
                              inner = std::move(m_producer), shared_step, rank](Index q) {
                B acc = init;
                if (element_count(removed_lengths) == 0) return acc;
                IndexBuf s(removed_lengths.size(), 0);
                IndexBuf full;
                full.reserve(rank);
                do {
                    full.assign(q.begin(), q.end());
                    for (size_t j = 0; j < removed.size(); ++j) {
                        if (removed[j] > full.size()) throw InternalError("internal error: index out of bounds");
                        full.insert(full.begin() + removed[j], s[j]);
                    }
                    acc = (*shared_step)(std::move(acc), inner->produce(full));
                } while (next_row_major(s, removed_lengths));
                return acc;
            }));
    }

    template <typename U>
    friend class DelayedArray;

    Shape m_shape;
    ProducerPtr<T> m_producer;
};

//! The elements of an array of arrays laid out as one array: the outer axes
//! followed by the axes of the first sub-array. Other sub-arrays are not
//! checked against it; asking outside the one found is an internal failure.
template <typename T>
DelayedArray<T> flatten(DelayedArray<DelayedArray<T>> outer) {
    if (element_count(outer.shape()) == 0) {
        return DelayedArray<T>(Shape{0}, make_producer<T>([](Index) -> T { throw InternalError("Index out of bounds"); }));
    }
    IndexBuf first(outer.rank(), 0);
    Shape shape = outer.shape();
    {
        DelayedArray<T> e = outer.produce(first);
        shape.insert(shape.end(), e.shape().begin(), e.shape().end());
    }
    size_t f = outer.rank();
    return DelayedArray<T>(std::move(shape), make_producer<T>([out = outer.producer(), f](Index index) {
                               if (index.size() < f) throw InternalError("internal error: index out of bounds");
                               DelayedArray<T> inner = out->produce(index.first(f));
                               std::optional<T> x = inner.get(index.subspan(f));
                               if (!x || index.size() - f < inner.rank()) {
                                   throw InternalError("internal error: index out of bounds");
                               }
                               return std::move(*x);
                           }));
}

}  // namespace tovelin::model
