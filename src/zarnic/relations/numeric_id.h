// zarnic/relations/numeric_id.h - dense 32-bit identifiers and id-indexed maps.
//
// Every entity of the rule database is numbered densely from 0 by its own id
// type, so an id doubles as the index of its entry in the owning vector. Two id
// types never convert into each other. Conversion from a machine-size index is
// checked: an index that does not fit in 32 bits stops the operation with
// "overflowing id type <Name> (represented as u32) with index <i>".
//
//   ZARNIC_DEFINE_ID(TableId);
//   DenseIdMap<TableId, Table> tables;  TableId t = tables.push(...);
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/internal_error.h"

namespace tovelin::zarnic {

//! Stops the operation: `index` does not fit the 32-bit id type `name`.
[[noreturn]] void throw_id_overflow(std::string_view name, size_t index);

//! Base of every id type; `Derived` supplies `static constexpr std::string_view kName`
//! (the name in overflow messages) and `kShort` (the name of the debug form).
template <typename Derived>
struct IdBase {
    uint32_t rep = 0;

    constexpr IdBase() = default;
    constexpr explicit IdBase(uint32_t n) : rep(n) {}

    //! The id with number `i`; stops with the overflow message when i >= 2^32.
    static Derived from_index(size_t i) {
        if (i > 0xFFFFFFFFull) throw_id_overflow(Derived::kName, i);
        return Derived(static_cast<uint32_t>(i));
    }
    constexpr size_t index() const { return rep; }

    //! Debug form, e.g. "Value(5)" or "Var(2)".
    std::string debug() const { return std::string(Derived::kShort) + "(" + std::to_string(rep) + ")"; }

    friend constexpr bool operator==(Derived a, Derived b) { return a.rep == b.rep; }
    friend constexpr auto operator<=>(Derived a, Derived b) { return a.rep <=> b.rep; }
    template <typename H>
    friend H AbslHashValue(H h, Derived id) {
        return H::combine(std::move(h), id.rep);
    }
};

#define ZARNIC_DEFINE_ID_SHORT(Name, Short)                      \
    struct Name : ::tovelin::zarnic::IdBase<Name> {              \
        using IdBase::IdBase;                                    \
        static constexpr std::string_view kName = #Name;         \
        static constexpr std::string_view kShort = Short;        \
    }
#define ZARNIC_DEFINE_ID(Name) ZARNIC_DEFINE_ID_SHORT(Name, #Name)

//! A vector of optional slots addressed by id. Slot i belongs to the id numbered i.
template <typename K, typename V>
class DenseIdMap {
public:
    DenseIdMap() = default;

    //! The slot count as an id: what `push` hands out next.
    K next_id() const { return K::from_index(m_slots.size()); }
    size_t slot_count() const { return m_slots.size(); }

    K push(V value) {
        K id = K::from_index(m_slots.size());
        m_slots.emplace_back(std::move(value));
        return id;
    }

    //! Stores `value` under `id`, growing the map; returns the previous value.
    std::optional<V> insert(K id, V value) {
        ensure(id);
        std::optional<V> old = std::exchange(m_slots[id.index()], std::optional<V>(std::move(value)));
        return old;
    }

    const V* get(K id) const {
        if (id.index() >= m_slots.size() || !m_slots[id.index()]) return nullptr;
        return &*m_slots[id.index()];
    }
    V* get_mut(K id) {
        if (id.index() >= m_slots.size() || !m_slots[id.index()]) return nullptr;
        return &*m_slots[id.index()];
    }
    bool contains(K id) const { return get(id) != nullptr; }

    //! The value under `id`, made by `make()` only when the slot is empty.
    template <typename Make>
    V& get_or_insert(K id, Make&& make) {
        ensure(id);
        auto& slot = m_slots[id.index()];
        if (!slot) slot.emplace(make());
        return *slot;
    }

    //! Moves the value out; an empty slot is a broken invariant (after growing).
    V take(K id) {
        ensure(id);
        auto& slot = m_slots[id.index()];
        TOVELIN_ASSERT(slot.has_value(), "take of an empty id-map slot");
        V v = std::move(*slot);
        slot.reset();
        return v;
    }

    //! Moves the value out when present, leaving the slot empty.
    std::optional<V> take_if_present(K id) {
        ensure(id);
        return std::exchange(m_slots[id.index()], std::nullopt);
    }

    //! Calls f(id, value&) for every present slot in increasing id order.
    template <typename F>
    void for_each(F&& f) const {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            K id = K::from_index(i);
            if (m_slots[i]) f(id, *m_slots[i]);
        }
    }
    template <typename F>
    void for_each_mut(F&& f) {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            K id = K::from_index(i);
            if (m_slots[i]) f(id, *m_slots[i]);
        }
    }

    void clear() { m_slots.clear(); }
    void reserve(size_t n) { m_slots.reserve(n); }

    friend bool operator==(const DenseIdMap&, const DenseIdMap&) = default;

private:
    void ensure(K id) {
        if (id.index() >= m_slots.size()) m_slots.resize(id.index() + 1);
    }

    std::vector<std::optional<V>> m_slots;
};

//! A DenseIdMap that hands the ids of taken entries out again, last freed first.
template <typename K, typename V>
class RecyclingIdMap {
public:
    //! A free id: the most recently freed one, else a new empty slot at the end.
    K reserve_slot() {
        if (!m_free.empty()) {
            K id = m_free.back();
            m_free.pop_back();
            return id;
        }
        K id = K::from_index(m_map.slot_count());
        m_map.take_if_present(id);  // grows by one empty slot
        return id;
    }
    std::optional<V> insert(K id, V value) { return m_map.insert(id, std::move(value)); }
    const V* get(K id) const { return m_map.get(id); }
    V* get_mut(K id) { return m_map.get_mut(id); }

    //! Moves the value out and frees its id; an empty slot frees nothing.
    std::optional<V> take(K id) {
        std::optional<V> v = m_map.take_if_present(id);
        if (v) m_free.push_back(id);
        return v;
    }
    template <typename F>
    void for_each(F&& f) const {
        m_map.for_each(std::forward<F>(f));
    }
    template <typename F>
    void for_each_mut(F&& f) {
        m_map.for_each_mut(std::forward<F>(f));
    }
    const DenseIdMap<K, V>& inner() const { return m_map; }

private:
    DenseIdMap<K, V> m_map;
    std::vector<K> m_free;
};

}  // namespace tovelin::zarnic
