// model/containers/delayed_dict.h - dictionaries of instance data computed on demand.
//
// A DelayedDict is its keys (a rank-1 DelayedArray, in insertion order), a
// membership test and a value producer. Built from a map, the three share that
// map; lookups of a missing key are broken invariants, so callers test
// contains() (or take keys from keys()) first.
#pragma once

#include <memory>
#include <utility>

#include "common/internal_error.h"
#include "common/ordered.h"
#include "model/containers/delayed_array.h"

namespace tovelin::model {

template <typename K, typename V, typename Hash = std::hash<K>>
class DelayedDict {
public:
    using Map = OrderedMap<K, V, Hash>;

    DelayedDict(DelayedArray<K> keys, std::shared_ptr<const KeyPredicate<K>> contains,
                std::shared_ptr<const ValueProducer<K, V>> get)
        : m_keys(std::move(keys)), m_contains(std::move(contains)), m_get(std::move(get)) {}

    //! Keys iterate in the map's insertion order.
    static DelayedDict from_map(Map map) {
        auto shared = std::make_shared<const Map>(std::move(map));
        DelayedArray<K> keys(Shape{shared->size()}, make_producer<K>([shared](Index index) {
                                 if (index.empty() || index[0] >= shared->size()) {
                                     throw InternalError("internal error: index out of bounds");
                                 }
                                 return (shared->begin() + static_cast<ptrdiff_t>(index[0]))->first;
                             }));
        return DelayedDict(std::move(keys), std::make_shared<const MapContains>(shared),
                           std::make_shared<const MapGet>(shared));
    }

    const DelayedArray<K>& keys() const { return m_keys; }
    uint64_t size() const { return m_keys.shape()[0]; }
    bool contains(const K& key) const { return m_contains->produce(key); }
    //! The value of a present key; a missing key is an internal failure.
    V get(const K& key) const { return m_get->produce(key); }
    //! The value of the key at `position` of the key order, which is `key`.
    V get_at(uint64_t position, const K& key) const { return m_get->produce_at(position, key); }
    //! What gives the values, for a reader that knows its kind.
    const std::shared_ptr<const ValueProducer<K, V>>& values() const { return m_get; }

private:
    class MapContains final : public KeyPredicate<K> {
    public:
        explicit MapContains(std::shared_ptr<const Map> map) : m_map(std::move(map)) {}
        bool produce(const K& key) const override { return m_map->find(key) != m_map->end(); }

    private:
        std::shared_ptr<const Map> m_map;
    };
    class MapGet final : public ValueProducer<K, V> {
    public:
        explicit MapGet(std::shared_ptr<const Map> map) : m_map(std::move(map)) {}
        V produce(const K& key) const override {
            auto it = m_map->find(key);
            if (it == m_map->end()) throw InternalError("internal error: key not present in the dictionary");
            return it->second;
        }
        V produce_at(uint64_t position, const K&) const override {
            if (position >= m_map->size()) throw InternalError("internal error: index out of bounds");
            return (m_map->begin() + static_cast<ptrdiff_t>(position))->second;
        }

    private:
        std::shared_ptr<const Map> m_map;
    };

    DelayedArray<K> m_keys;
    std::shared_ptr<const KeyPredicate<K>> m_contains;
    std::shared_ptr<const ValueProducer<K, V>> m_get;
};

}  // namespace tovelin::model
