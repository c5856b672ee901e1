// model/containers/value_iter.h - owned, clonable iterators over values.
//
// Streams and jagged arrays hand out their elements through ValueIter: next,
// a size estimate, skipping, and clone_box, which copies the iterator in its
// current position so that the copy goes on independently.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tovelin::model {

struct SizeHint {
    uint64_t lower = 0;
    std::optional<uint64_t> upper;
    friend bool operator==(const SizeHint&, const SizeHint&) = default;
};

template <typename T>
class ValueIter {
public:
    virtual ~ValueIter() = default;
    virtual std::optional<T> next() = 0;
    virtual SizeHint size_hint() const { return {}; }
    //! Discards up to `n` values exactly as `n` calls of next() would; returns
    //! how many of the `n` could not be discarded (0 when all were).
    virtual uint64_t advance_by(uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
            if (!next()) return n - i;
        }
        return 0;
    }
    //! Discards `n` values and returns the following one.
    std::optional<T> nth(uint64_t n) {
        if (advance_by(n) != 0) return std::nullopt;
        return next();
    }
    virtual std::unique_ptr<ValueIter> clone_box() const = 0;
};

template <typename T>
using IterPtr = std::unique_ptr<ValueIter<T>>;

//! Yields nothing.
template <typename T>
class EmptyIter final : public ValueIter<T> {
public:
    std::optional<T> next() override { return std::nullopt; }
    SizeHint size_hint() const override { return {0, 0}; }
    IterPtr<T> clone_box() const override { return std::make_unique<EmptyIter>(); }
};

//! Yields one stored value, then nothing.
template <typename T>
class OnceIter final : public ValueIter<T> {
public:
    explicit OnceIter(std::optional<T> value) : m_value(std::move(value)) {}
    std::optional<T> next() override {
        std::optional<T> out = std::move(m_value);
        m_value.reset();
        return out;
    }
    SizeHint size_hint() const override {
        uint64_t n = m_value ? 1 : 0;
        return {n, n};
    }
    IterPtr<T> clone_box() const override { return std::make_unique<OnceIter>(m_value); }

private:
    std::optional<T> m_value;
};

//! Drains an iterator into a vector.
template <typename T>
std::vector<T> collect_all(ValueIter<T>& it) {
    std::vector<T> out;
    while (auto v = it.next()) out.push_back(std::move(*v));
    return out;
}

}  // namespace tovelin::model
