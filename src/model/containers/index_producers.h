// model/containers/index_producers.h - arrays derived from the indices of another.
//
// The indices of an array, its elements paired with their indices, and its
// enumeration are new delayed arrays whose producers wrap the old producer;
// no element is computed before it is asked for.
#pragma once

#include <optional>
#include <utility>

#include "model/containers/delayed_array.h"
#include "model/containers/delayed_jagged_array.h"

namespace tovelin::model {

//! A copied index; ranks up to six are held inline.
using MultiIndex = IndexBuf;

//! The array of the indices of `shape`: element x is x itself.
inline DelayedArray<MultiIndex> indices_array(Shape shape) {
    return DelayedArray<MultiIndex>(std::move(shape),
                                    make_producer<MultiIndex>([](Index x) { return MultiIndex(x.begin(), x.end()); }));
}

//! Each element paired with a copy of its index.
template <typename T>
DelayedArray<std::pair<MultiIndex, T>> indexed_elements(const DelayedArray<T>& a) {
    return DelayedArray<std::pair<MultiIndex, T>>(a.shape(), make_producer<std::pair<MultiIndex, T>>(
                                                                 [inner = a.producer()](Index x) {
                                                                     MultiIndex copy(x.begin(), x.end());
                                                                     return std::pair(std::move(copy), inner->produce(x));
                                                                 }));
}

//! The enumeration of an array: element x becomes make(index x, element x),
//! for instance the value tuple ((positions...), element), made from the
//! indexed elements. `make` reads the index it is given; it keeps a copy if it
//! needs one.
template <typename V, typename Make>
DelayedArray<V> enumerate_array(const DelayedArray<V>& a, Make make) {
    return DelayedArray<V>(a.shape(), make_producer<V>([pairs = indexed_elements(a).producer(), make](Index x) {
                               std::pair<MultiIndex, V> p = pairs->produce(x);
                               return make(Index(p.first), std::move(p.second));
                           }));
}

//! The enumeration of a jagged array: same levels and lengths, elements
//! replaced by make(index, element).
template <typename V, typename Make>
DelayedJaggedArray<V> enumerate_jagged(const DelayedJaggedArray<V>& a, Make make) {
    return DelayedJaggedArray<V>(
        make_producer<std::optional<V>>([inner = a.elements(), make](Index x) -> std::optional<V> {
            std::optional<V> e = inner->produce(x);
            if (!e) return std::nullopt;
            return make(x, std::move(*e));
        }),
        a.lengths(), a.dim());
}

}  // namespace tovelin::model
