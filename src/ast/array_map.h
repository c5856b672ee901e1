// ast/array_map.h - element-wise conversion of n-dimensional arrays.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "common/ndarray.h"
#include "common/result.h"

namespace tovelin::ast {

//! Converts every element in row-major order with `convert` (element -> Result<R, E>)
//! and rebuilds an array of the same shape. Stops at the first failure, which
//! is returned unchanged; later elements are never converted.
template <typename T, typename F>
auto try_map_array(NdArray<T> input, F&& convert)
    -> Result<NdArray<typename std::invoke_result_t<F, T&&>::value_type>,
              typename std::invoke_result_t<F, T&&>::error_type> {
    using R = typename std::invoke_result_t<F, T&&>::value_type;
    std::vector<size_t> shape = input.shape();
    std::vector<R> out;
    out.reserve(input.size());
    for (T& element : input.data()) {
        auto r = convert(std::move(element));
        if (!r.ok()) return Err(std::move(r).error());
        out.push_back(std::move(r).value());
    }
    return NdArray<R>::from_data(std::move(shape), std::move(out));
}

}  // namespace tovelin::ast
