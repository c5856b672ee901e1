// model/containers/producer.h - the producers behind the delayed containers.
//
// A delayed container stores no elements: it holds producers, immutable
// callables that compute an element from an index (or a key) when asked.
// Producers never change after construction, so containers share them through
// reference-counted pointers: copying a container or wrapping its producer in a
// view costs one count increment, and the copies stay independent.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <absl/container/inlined_vector.h>

namespace tovelin::model {

//! An index into a delayed container: positions, outermost axis first.
using Index = std::span<const uint64_t>;
//! A working index vector; short indices stay inline.
using IndexBuf = absl::InlinedVector<uint64_t, 6>;
//! The axis lengths of a delayed array.
using Shape = absl::InlinedVector<uint64_t, 4>;

//! Computes the element at an index. Asked only with indices the container
//! checked; an invalid index is a broken invariant (InternalError).
template <typename T>
class ElementProducer {
public:
    virtual ~ElementProducer() = default;
    virtual T produce(Index index) const = 0;
};

template <typename T>
using ProducerPtr = std::shared_ptr<const ElementProducer<T>>;

//! A producer from a callable `T(Index)`; the callable is stored by value.
template <typename T, typename F>
class FnProducer final : public ElementProducer<T> {
public:
    explicit FnProducer(F f) : m_f(std::move(f)) {}
    T produce(Index index) const override { return m_f(index); }

private:
    F m_f;
};

template <typename T, typename F>
ProducerPtr<T> make_producer(F f) {
    return std::make_shared<const FnProducer<T, F>>(std::move(f));
}

//! Key-taking counterparts of ElementProducer, used by delayed dictionaries.
template <typename K, typename V>
class ValueProducer {
public:
    virtual ~ValueProducer() = default;
    virtual V produce(const K& key) const = 0;
    //! The value at `key`, which is the dictionary's key at `position` of its
    //! key order: a producer made with its dictionary's keys reads it by the
    //! position, with no lookup of the key.
    virtual V produce_at(uint64_t position, const K& key) const {
        (void)position;
        return produce(key);
    }
};

template <typename K>
class KeyPredicate {
public:
    virtual ~KeyPredicate() = default;
    virtual bool produce(const K& key) const = 0;
};

}  // namespace tovelin::model
