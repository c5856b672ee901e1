// zarnic/database/container_contents.h - the contents of vectors, sets, maps,
// multisets and pairs as the container stores keep them.
//
// Each holds element Values and rebuild flags: a set flag says the Values it
// covers are e-class ids (or containers holding them) that rebuilding after
// unions must canonicalise; a clear flag leaves them as they are. Contents are
// equal and hash alike on every field, flags included. Sets are ascending by
// the unsigned number of the Value, each element once; maps and multisets are
// ascending by key.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zarnic/database/container_values.h"

namespace tovelin::zarnic {

struct VecContents {
    bool holds_ids = false;
    std::vector<Value> elements;

    friend bool operator==(const VecContents&, const VecContents&) = default;
    uint64_t hash() const;
    template <typename F>
    void for_each_element(F&& f) const {
        for (Value v : elements) f(v);
    }
    bool rebuild_contents(const Canonicaliser& c);
};

struct SetContents {
    bool holds_ids = false;
    std::vector<Value> elements;  //!< ascending, no repeats

    //! The set of `values` (any order, repeats allowed).
    static SetContents of(bool holds_ids, std::vector<Value> values);
    bool contains(Value v) const;
    friend bool operator==(const SetContents&, const SetContents&) = default;
    uint64_t hash() const;
    template <typename F>
    void for_each_element(F&& f) const {
        for (Value v : elements) f(v);
    }
    bool rebuild_contents(const Canonicaliser& c);
};

struct MapContents {
    bool key_ids = false;
    bool value_ids = false;
    std::vector<std::pair<Value, Value>> entries;  //!< ascending by key, keys distinct

    //! The entry of `key`, or null.
    const std::pair<Value, Value>* find(Value key) const;
    //! Sets the value of `key`, adding the entry when absent.
    void insert(Value key, Value value);
    //! Removes the entry of `key`; whether there was one.
    bool remove(Value key);
    friend bool operator==(const MapContents&, const MapContents&) = default;
    uint64_t hash() const;
    template <typename F>
    void for_each_element(F&& f) const {
        for (const auto& [k, v] : entries) {
            f(k);
            f(v);
        }
    }
    //! Keys first: entries whose keys become equal keep the one of the largest
    //! old key (and its value); then the values.
    bool rebuild_contents(const Canonicaliser& c);
};

struct MultiSetContents {
    bool holds_ids = false;
    std::vector<std::pair<Value, uint64_t>> counts;  //!< ascending by element, every count >= 1
    uint64_t size = 0;                               //!< sum of the counts

    uint64_t count(Value v) const;
    //! Adds `n` occurrences of `v` (n >= 1; the caller checks the sums fit).
    void add(Value v, uint64_t n);
    //! Removes up to `n` occurrences of `v`.
    void remove(Value v, uint64_t n);
    friend bool operator==(const MultiSetContents&, const MultiSetContents&) = default;
    uint64_t hash() const;
    template <typename F>
    void for_each_element(F&& f) const {
        for (const auto& [v, n] : counts) f(v);
    }
    bool rebuild_contents(const Canonicaliser& c);
};

struct PairContents {
    bool first_ids = false;
    bool second_ids = false;
    Value first;
    Value second;

    friend bool operator==(const PairContents&, const PairContents&) = default;
    uint64_t hash() const;
    template <typename F>
    void for_each_element(F&& f) const {
        f(first);
        f(second);
    }
    bool rebuild_contents(const Canonicaliser& c);
};

extern template class ContainerStore<VecContents>;
extern template class ContainerStore<SetContents>;
extern template class ContainerStore<MapContents>;
extern template class ContainerStore<MultiSetContents>;
extern template class ContainerStore<PairContents>;

}  // namespace tovelin::zarnic
