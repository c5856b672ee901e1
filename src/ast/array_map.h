// ast/array_map.h - element-wise conversion of n-dimensional arrays.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "common/ndarray.h"
#include "common/result.h"

namespace tovelin::ast {

namespace array_map_detail {

template <typename R, typename E, typename Elements, typename F>
Result<NdArray<R>, E> convert_all(std::vector<size_t> shape, Elements&& elements, F& convert) {
    std::vector<R> out;
    out.reserve(elements.size());
    for (auto&& element : elements) {
        auto r = convert(std::forward<decltype(element)>(element));
        if (!r.ok()) return Err(std::move(r).error());
        out.push_back(std::move(r).value());
    }
    return NdArray<R>::from_data(std::move(shape), std::move(out));
}

}  // namespace array_map_detail

//! Converts every element in row-major order with `convert` (element -> Result<R, E>)
//! and rebuilds an array of the same shape. Stops at the first failure, which
//! is returned unchanged; later elements are never converted. The array is
//! consumed: its elements are moved into the conversion, and whatever is
//! left of it is released before the call returns.
template <typename T, typename F>
auto try_map_array(NdArray<T>&& input, F&& convert)
    -> Result<NdArray<typename std::invoke_result_t<F, T&&>::value_type>,
              typename std::invoke_result_t<F, T&&>::error_type> {
    using Converted = std::invoke_result_t<F, T&&>;
    NdArray<T> owned = std::move(input);
    auto moved = [&](T& element) { return convert(std::move(element)); };
    return array_map_detail::convert_all<typename Converted::value_type, typename Converted::error_type>(
        owned.shape(), owned.data(), moved);
}

//! The same for an array the caller keeps: each element is handed to
//! `convert` by const reference.
template <typename T, typename F>
auto try_map_array(const NdArray<T>& input, F&& convert)
    -> Result<NdArray<typename std::invoke_result_t<F, const T&>::value_type>,
              typename std::invoke_result_t<F, const T&>::error_type> {
    using Converted = std::invoke_result_t<F, const T&>;
    return array_map_detail::convert_all<typename Converted::value_type, typename Converted::error_type>(
        input.shape(), input.data(), convert);
}

}  // namespace tovelin::ast
