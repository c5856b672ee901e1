// vesk/function_terms.h - term keys and the term maps of polynomial functions.
//
// A term map sends a key (which variables a term multiplies) to its
// coefficient. Maps hash keys with 64-bit FNV-1a over fixed-width words and keep
// their entries in a flat vector in insertion order, so iteration order is the
// same in every run and iterating is a linear scan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>
#include <tsl/ordered_map.h>

#include "common/internal_error.h"
#include "vesk/coefficient.h"
#include "vesk/ids.h"

namespace tovelin::vesk {

//! 64-bit FNV-1a over a sequence of little-endian 64-bit words.
class Fnv1a {
public:
    void add_u64(uint64_t w) {
        for (int i = 0; i < 8; ++i) {
            m_hash ^= (w >> (8 * i)) & 0xff;
            m_hash *= 0x100000001b3ull;
        }
    }
    uint64_t finish() const { return m_hash; }

private:
    uint64_t m_hash = 0xcbf29ce484222325ull;
};

//! The message of the broken invariant raised when a coefficient sum or
//! product becomes NaN (only possible after an earlier overflow).
inline constexpr const char* kNaNCoefficientMessage = "Operation on two NotNan resulted in NaN";

//! A coefficient from an already computed sum or product; NaN is a broken invariant.
inline Coefficient checked_coefficient(double v) {
    if (v != v) throw InternalError(kNaNCoefficientMessage);
    return Coefficient::unchecked(v);
}

struct LinearKey {
    enum class Tag : uint8_t { Variable = 0, Constant = 1 };
    Tag tag = Tag::Constant;
    VariableID id;

    static LinearKey variable(VariableID id) { return {Tag::Variable, id}; }
    static LinearKey constant() { return {Tag::Constant, VariableID()}; }
    bool is_constant() const { return tag == Tag::Constant; }

    friend bool operator==(const LinearKey&, const LinearKey&) = default;
};

struct VariablePair {
    VariableID first;
    VariableID second;
    friend bool operator==(const VariablePair&, const VariablePair&) = default;
};

struct QuadraticKey {
    enum class Tag : uint8_t { Pair = 0, Variable = 1, Constant = 2 };
    Tag tag = Tag::Constant;
    VariableID first;
    VariableID second;

    //! The pair of `a` and `b`, smaller id first.
    static QuadraticKey pair(VariableID a, VariableID b) {
        return a <= b ? QuadraticKey{Tag::Pair, a, b} : QuadraticKey{Tag::Pair, b, a};
    }
    static QuadraticKey variable(VariableID id) { return {Tag::Variable, id, VariableID()}; }
    static QuadraticKey constant() { return {Tag::Constant, VariableID(), VariableID()}; }
    static QuadraticKey from(const LinearKey& k) { return k.is_constant() ? constant() : variable(k.id); }
    bool is_constant() const { return tag == Tag::Constant; }

    friend bool operator==(const QuadraticKey&, const QuadraticKey&) = default;
};

//! The ids of a monomial in ascending order, repeats allowed; empty for the
//! constant term. Up to three ids are stored inline.
class PolynomialKey {
public:
    using Ids = absl::InlinedVector<VariableID, 3>;

    PolynomialKey() = default;
    static PolynomialKey from_ids(Ids ids) {
        std::sort(ids.begin(), ids.end());
        return PolynomialKey(std::move(ids));
    }
    static PolynomialKey constant() { return PolynomialKey(); }
    static PolynomialKey from(const LinearKey& k) {
        return k.is_constant() ? PolynomialKey() : PolynomialKey(Ids{k.id});
    }
    static PolynomialKey from(const QuadraticKey& k) {
        switch (k.tag) {
            case QuadraticKey::Tag::Pair: return PolynomialKey(Ids{k.first, k.second});
            case QuadraticKey::Tag::Variable: return PolynomialKey(Ids{k.first});
            case QuadraticKey::Tag::Constant: return PolynomialKey();
        }
        return PolynomialKey();
    }
    static PolynomialKey from(const PolynomialKey& k) { return k; }

    std::span<const VariableID> ids() const { return {m_ids.data(), m_ids.size()}; }
    bool is_constant() const { return m_ids.empty(); }

    friend bool operator==(const PolynomialKey&, const PolynomialKey&) = default;

private:
    explicit PolynomialKey(Ids ids) : m_ids(std::move(ids)) {}
    Ids m_ids;
};

struct TermKeyHash {
    size_t operator()(const LinearKey& k) const {
        Fnv1a h;
        h.add_u64(static_cast<uint64_t>(k.tag));
        if (k.tag == LinearKey::Tag::Variable) h.add_u64(k.id.value);
        return h.finish();
    }
    size_t operator()(const QuadraticKey& k) const {
        Fnv1a h;
        h.add_u64(static_cast<uint64_t>(k.tag));
        if (k.tag != QuadraticKey::Tag::Constant) h.add_u64(k.first.value);
        if (k.tag == QuadraticKey::Tag::Pair) h.add_u64(k.second.value);
        return h.finish();
    }
    size_t operator()(const PolynomialKey& k) const {
        Fnv1a h;
        h.add_u64(k.ids().size());
        for (VariableID id : k.ids()) h.add_u64(id.value);
        return h.finish();
    }
};

//! A term map: key to coefficient, deterministic order.
template <typename Key>
class TermMap {
public:
    using Map = tsl::ordered_map<Key, Coefficient, TermKeyHash, std::equal_to<Key>,
                                 std::allocator<std::pair<Key, Coefficient>>,
                                 std::vector<std::pair<Key, Coefficient>>, uint64_t>;

    size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }
    void reserve(size_t n) { m_map.reserve(n); }

    auto begin() const { return m_map.begin(); }
    auto end() const { return m_map.end(); }

    const Coefficient* find(const Key& key) const {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second;
    }

    //! Adds `c` to the term of `key`: a new term, a changed coefficient, or no
    //! term when the sum is exactly zero. Returns the coefficient written (zero
    //! for a removed term), which a sum of two finite ones can overflow.
    double add_term(const Key& key, Coefficient c) {
        auto [it, inserted] = m_map.try_emplace(key, c);
        if (inserted) return c.value();
        double s = it->second.value() + c.value();
        if (s != s) throw InternalError(kNaNCoefficientMessage);
        if (s == 0.0) {
            m_map.unordered_erase(it);
            return 0.0;
        }
        it.value() = Coefficient::unchecked(s);
        return s;
    }

    //! Applies `f(double) -> double` to every coefficient in place.
    template <typename F>
    void map_coefficients(F&& f) {
        for (auto it = m_map.begin(); it != m_map.end(); ++it) it.value() = checked_coefficient(f(it->second.value()));
    }

    friend bool operator==(const TermMap& a, const TermMap& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [k, c] : a.m_map) {
            const Coefficient* other = b.find(k);
            if (!other || !(*other == c)) return false;
        }
        return true;
    }

private:
    Map m_map;
};

using Linear = TermMap<LinearKey>;
using Quadratic = TermMap<QuadraticKey>;
using Polynomial = TermMap<PolynomialKey>;

}  // namespace tovelin::vesk
