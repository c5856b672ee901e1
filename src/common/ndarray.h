// common/ndarray.h - a dense n-dimensional array of runtime rank.
//
// Elements are stored row-major (last axis fastest). Rank 0 holds one element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "common/internal_error.h"

namespace tovelin {

//! Row-major strides (in elements) of `shape`.
inline std::vector<size_t> row_major_strides(std::span<const size_t> shape) {
    std::vector<size_t> strides(shape.size());
    size_t step = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        strides[i] = step;
        step *= shape[i];
    }
    return strides;
}

//! Number of elements of `shape`, or SIZE_MAX when the product overflows.
inline size_t shape_size(std::span<const size_t> shape) {
    // An axis of length 0 empties the array, however long the axes before it.
    for (size_t d : shape) {
        if (d == 0) return 0;
    }
    size_t n = 1;
    for (size_t d : shape) {
        if (n > SIZE_MAX / d) return SIZE_MAX;
        n *= d;
    }
    return n;
}

template <typename T>
class NdArray {
public:
    NdArray() : m_data(1) {}  // rank 0, one default element

    NdArray(std::vector<size_t> shape, T fill) : m_shape(std::move(shape)) {
        size_t n = shape_size(m_shape);
        if (n == SIZE_MAX) throw InternalError("internal error: array shape is too large");
        m_strides = row_major_strides(m_shape);
        m_data.assign(n, fill);
    }

    //! Takes `data` (row-major) of the given shape; sizes must agree.
    static NdArray from_data(std::vector<size_t> shape, std::vector<T> data) {
        if (shape_size(shape) != data.size()) {
            throw InternalError("internal error: array data does not match its shape");
        }
        NdArray a;
        a.m_shape = std::move(shape);
        a.m_strides = row_major_strides(a.m_shape);
        a.m_data = std::move(data);
        return a;
    }

    size_t ndim() const { return m_shape.size(); }
    size_t size() const { return m_data.size(); }
    const std::vector<size_t>& shape() const { return m_shape; }
    const std::vector<size_t>& strides() const { return m_strides; }
    std::span<const T> data() const { return m_data; }
    std::span<T> data() { return m_data; }

    //! Flat row-major offset of `index`, or SIZE_MAX when it is out of bounds.
    size_t offset(std::span<const size_t> index) const {
        if (index.size() != m_shape.size()) return SIZE_MAX;
        size_t off = 0;
        for (size_t i = 0; i < index.size(); ++i) {
            if (index[i] >= m_shape[i]) return SIZE_MAX;
            off += index[i] * m_strides[i];
        }
        return off;
    }

    //! The element at `index`, or nullptr when out of bounds.
    const T* get(std::span<const size_t> index) const {
        size_t off = offset(index);
        return off == SIZE_MAX ? nullptr : &m_data[off];
    }
    T* get(std::span<const size_t> index) {
        size_t off = offset(index);
        return off == SIZE_MAX ? nullptr : &m_data[off];
    }
    const T& at(std::span<const size_t> index) const {
        const T* p = get(index);
        if (!p) throw InternalError("internal error: array index out of bounds");
        return *p;
    }
    T& at(std::span<const size_t> index) {
        T* p = get(index);
        if (!p) throw InternalError("internal error: array index out of bounds");
        return *p;
    }
    const T& at(std::initializer_list<size_t> index) const { return at(std::span(index.begin(), index.size())); }
    T& at(std::initializer_list<size_t> index) { return at(std::span(index.begin(), index.size())); }

    //! Calls f(index, element) for every element in row-major order.
    template <typename F>
    void for_each_indexed(F&& f) const {
        if (m_data.empty()) return;
        std::vector<size_t> index(m_shape.size(), 0);
        for (size_t flat = 0; flat < m_data.size(); ++flat) {
            f(std::span<const size_t>(index), m_data[flat]);
            for (size_t axis = index.size(); axis-- > 0;) {
                if (++index[axis] < m_shape[axis]) break;
                index[axis] = 0;
            }
        }
    }

    friend bool operator==(const NdArray& a, const NdArray& b) {
        return a.m_shape == b.m_shape && a.m_data == b.m_data;
    }

private:
    std::vector<size_t> m_shape;
    std::vector<size_t> m_strides;
    std::vector<T> m_data;
};

}  // namespace tovelin
