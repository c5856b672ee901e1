// zarnic/relations/base_values.h - the registry of base value types.
//
// Every datum of the database is a 32-bit Value. Booleans, the unit value and
// 64-bit integers from 0 to 2^31 - 1 are held in the Value itself; every other
// base value is interned once in the store of its type, and its Value is its
// position there (for a 64-bit integer the position with bit 31 set). Types are
// registered once, in the order the engine's sorts add them. Copying the registry
// copies each store, and the copies share every interned value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/flat_hash.h"

#include "zarnic/relations/intern_table.h"
#include "zarnic/relations/numeric_id.h"

namespace tovelin::zarnic {

//! The unit value.
struct Unit {
    friend bool operator==(Unit, Unit) { return true; }
};

//! How a base value type is held: inline in the Value, or interned with a text form.
//! Specialise for every new base type (a type without `kAlwaysInline` is interned).
template <typename T>
struct BaseValueTraits {
    static constexpr bool kAlwaysInline = false;
    //! The Value held inline, or absent when the value must be interned.
    static std::optional<Value> try_inline(const T&) { return std::nullopt; }
    //! The interner index of an interned Value (absent: the Value is inline).
    static std::optional<uint32_t> interned_index(Value v) { return v.rep; }
    static Value from_index(uint32_t index) { return Value(index); }
    static T from_inline(Value) { throw InternalError("internal error: base value is never inline"); }
    static std::string print(const T& v);
};

template <>
struct BaseValueTraits<int64_t> {
    static constexpr bool kAlwaysInline = false;
    static std::optional<Value> try_inline(int64_t v) {
        if (v >= 0 && v <= 0x7FFFFFFF) return Value(static_cast<uint32_t>(v));
        return std::nullopt;
    }
    static std::optional<uint32_t> interned_index(Value v) {
        if ((v.rep & 0x80000000u) == 0) return std::nullopt;
        return v.rep & 0x7FFFFFFFu;
    }
    static Value from_index(uint32_t index) {
        if (index & 0x80000000u) throw InternalError("interned value overflowed");
        return Value(index | 0x80000000u);
    }
    static int64_t from_inline(Value v) { return v.rep; }
    static std::string print(int64_t v) { return std::to_string(v); }
};

template <>
struct BaseValueTraits<bool> {
    static constexpr bool kAlwaysInline = true;
    static std::optional<Value> try_inline(bool v) { return Value(v ? 1 : 0); }
    static std::optional<uint32_t> interned_index(Value) { return std::nullopt; }
    static Value from_index(uint32_t index) { return Value(index); }
    static bool from_inline(Value v) { return v.rep != 0; }
    static std::string print(bool v) { return v ? "true" : "false"; }
};

template <>
struct BaseValueTraits<Unit> {
    static constexpr bool kAlwaysInline = true;
    static std::optional<Value> try_inline(Unit) { return Value(0); }
    static std::optional<uint32_t> interned_index(Value) { return std::nullopt; }
    static Value from_index(uint32_t index) { return Value(index); }
    static Unit from_inline(Value) { return {}; }
    static std::string print(Unit) { return "()"; }
};

template <>
std::string BaseValueTraits<double>::print(const double& v);
template <>
std::string BaseValueTraits<std::string>::print(const std::string& v);

template <>
struct InternTraits<Unit> {
    static uint64_t hash(Unit) { return 0; }
    static bool eq(Unit, Unit) { return true; }
};

//! The store of one base value type, as the registry holds it.
class ErasedBaseValueStore {
public:
    virtual ~ErasedBaseValueStore() = default;
    //! A new store sharing this one's shards and values.
    virtual std::unique_ptr<ErasedBaseValueStore> dyn_clone() const = 0;
    //! The text of the value behind `v`; a Value the store never handed out stops.
    virtual std::string print_value(Value v) const = 0;
};

template <typename T>
class BaseValueStore final : public ErasedBaseValueStore {
public:
    BaseValueStore() = default;
    explicit BaseValueStore(uint32_t shard_bits) : m_table(shard_bits) {}

    std::unique_ptr<ErasedBaseValueStore> dyn_clone() const override {
        return std::make_unique<BaseValueStore>(*this);
    }
    std::string print_value(Value v) const override { return BaseValueTraits<T>::print(unwrap(v)); }

    Value intern(const T& value) {
        if (auto v = BaseValueTraits<T>::try_inline(value)) return *v;
        if constexpr (BaseValueTraits<T>::kAlwaysInline) {
            throw InternalError("internal error: inline base value without an inline form");
        } else {
            return BaseValueTraits<T>::from_index(m_table.intern(value).rep);
        }
    }
    T unwrap(Value v) const {
        std::optional<uint32_t> index = BaseValueTraits<T>::interned_index(v);
        if constexpr (BaseValueTraits<T>::kAlwaysInline) {
            return BaseValueTraits<T>::from_inline(v);
        } else {
            if (!index) return BaseValueTraits<T>::from_inline(v);
            return m_table.get(Value(*index));
        }
    }
    const InternTable<T>& table() const { return m_table; }

private:
    InternTable<T> m_table{4};
};

//! The database's registry of base value types.
class BaseValues {
public:
    BaseValues() = default;
    BaseValues(const BaseValues& o);
    BaseValues& operator=(const BaseValues& o);
    BaseValues(BaseValues&&) noexcept = default;
    BaseValues& operator=(BaseValues&&) noexcept = default;

    template <typename T>
    BaseValueId register_type() {
        BaseValueId next = BaseValueId::from_index(m_type_ids.size());
        auto [it, inserted] = m_type_ids.try_emplace(type_key<T>(), next);
        BaseValueId id = it->second;
        m_stores.get_or_insert(id, [] { return std::unique_ptr<ErasedBaseValueStore>(new BaseValueStore<T>()); });
        return id;
    }

    template <typename T>
    BaseValueId get_ty() const {
        auto it = m_type_ids.find(type_key<T>());
        if (it == m_type_ids.end()) throw InternalError("no entry found for key");
        return it->second;
    }

    template <typename T>
    Value intern(const T& value) const {
        if (auto v = BaseValueTraits<T>::try_inline(value)) return *v;
        return store<T>(false).intern(value);
    }

    template <typename T>
    T unwrap(Value v) const {
        if (!BaseValueTraits<T>::interned_index(v)) return BaseValueTraits<T>::from_inline(v);
        return store<T>(true).unwrap(v);
    }

    std::string print_value(BaseValueId id, Value v) const;
    size_t type_count() const { return m_type_ids.size(); }

private:
    template <typename T>
    static const void* type_key() {
        static const char key = 0;
        return &key;
    }

    template <typename T>
    BaseValueStore<T>& store(bool unwrapping) const {
        BaseValueId id = get_ty<T>();
        const std::unique_ptr<ErasedBaseValueStore>* slot = m_stores.get(id);
        if (slot == nullptr || !*slot) {
            if (unwrapping) throw InternalError("types must be registered before unwrapping");
            throw InternalError("internal error: base value type without a store");
        }
        auto* s = dynamic_cast<BaseValueStore<T>*>(slot->get());
        TOVELIN_ASSERT(s != nullptr, "base value store of another type");
        return *s;
    }

    DenseIdMap<BaseValueId, std::unique_ptr<ErasedBaseValueStore>> m_stores;
    FlatHashMap<const void*, BaseValueId> m_type_ids;  // looked up only, never iterated
};

}  // namespace tovelin::zarnic
