// ast/value_hash.h - structural hashing and shared immutable boxes.
//
// Every value of the tree feeds itself into an FxHasher through an overload of
// hash_into(); equal values feed the same words. Rc<T> is the tree's box: an
// immutable value behind a shared pointer, compared and hashed by value, so
// copying a subtree shares it instead of copying it.
#pragma once

#include <bit>
#include <deque>
#include <tuple>
#include <variant>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/symbol.h"

namespace tovelin::ast {

//! Declares fields() (const and mutable) as a tuple of references to the
//! members, in declaration order; generic hashing and tree walks use it.
#define TOVELIN_FIELDS(...)                                         \
    auto fields() const { return std::tie(__VA_ARGS__); }          \
    auto fields() { return std::tie(__VA_ARGS__); }                \
    static constexpr const char* field_names() { return #__VA_ARGS__; }
#define TOVELIN_NO_FIELDS                                           \
    auto fields() const { return std::tuple<>(); }                 \
    auto fields() { return std::tuple<>(); }                       \
    static constexpr const char* field_names() { return ""; }
//! Member-wise equality of a record, through its fields(). A template, so that
//! its body is compiled only where two records are compared: a node record may
//! hold boxes of the tree that is still incomplete where the record is declared.
#define TOVELIN_FIELDS_EQ(Name)                                                \
    template <typename Self = Name>                                            \
    friend bool operator==(const Name& a, const Name& b) {                     \
        return static_cast<const Self&>(a).fields() == static_cast<const Self&>(b).fields(); \
    }
//! fields() and member-wise equality of a record.
#define TOVELIN_RECORD_OPS(Name, ...) \
    TOVELIN_FIELDS(__VA_ARGS__)       \
    TOVELIN_FIELDS_EQ(Name) static_assert(true)
//! A record without members.
#define TOVELIN_EMPTY_RECORD(Name)                                  \
    struct Name {                                                   \
        TOVELIN_NO_FIELDS                                           \
        friend bool operator==(const Name&, const Name&) = default; \
    }
//! A record of one member (`Type` must not contain a comma).
#define TOVELIN_RECORD1(Name, Type, field) \
    struct Name {                          \
        Type field;                        \
        TOVELIN_RECORD_OPS(Name, field);   \
    }

template <typename T>
concept HasFields = requires(const T& t) { t.fields(); };

template <typename T>
class Rc {
public:
    //! An empty box; only a placeholder that is assigned before use.
    Rc() = default;
    //! Boxes a value (a template, so that copying an Rc never needs T complete).
    template <typename U>
        requires std::is_same_v<std::decay_t<U>, T>
    Rc(U&& value) : m_ptr(std::make_shared<const T>(std::forward<U>(value))) {}
    explicit Rc(std::shared_ptr<const T> ptr) : m_ptr(std::move(ptr)) {}
    template <typename... A>
    static Rc make(A&&... args) {
        return Rc(std::make_shared<const T>(std::forward<A>(args)...));
    }

    const T& operator*() const { return *m_ptr; }
    const T* operator->() const { return m_ptr.get(); }
    const T* get() const { return m_ptr.get(); }
    const std::shared_ptr<const T>& shared() const { return m_ptr; }
    //! True when no other Rc holds the value (used to tear trees down in place).
    bool unique() const { return m_ptr.use_count() == 1; }
    //! Hands the pointer over, leaving this Rc empty (only for teardown).
    std::shared_ptr<const T> release() { return std::move(m_ptr); }
    bool empty() const { return m_ptr == nullptr; }

    //! By value; an empty box equals only an empty box.
    friend bool operator==(const Rc& a, const Rc& b) {
        if (!a.m_ptr || !b.m_ptr) return !a.m_ptr && !b.m_ptr;
        return *a.m_ptr == *b.m_ptr;
    }

private:
    std::shared_ptr<const T> m_ptr;
};

inline void hash_into(FxHasher& h, bool v) { h.add_u64(v ? 1 : 0); }
inline void hash_into(FxHasher& h, int64_t v) { h.add_u64(static_cast<uint64_t>(v)); }
inline void hash_into(FxHasher& h, uint64_t v) { h.add_u64(v); }
//! 0.0 and -0.0 feed the same bits.
inline void hash_into(FxHasher& h, double v) { h.add_u64(std::bit_cast<uint64_t>(v + 0.0)); }
inline void hash_into(FxHasher& h, const std::string& v) { h.add_str(v); }
inline void hash_into(FxHasher& h, Symbol v) { h.add_u64(v.id()); }
template <typename E>
    requires std::is_enum_v<E>
void hash_into(FxHasher& h, E v) {
    h.add_u64(static_cast<uint64_t>(v));
}

template <typename T>
void hash_into(FxHasher& h, const Rc<T>& v) {
    if (v.empty()) {
        h.add_u64(0);
        return;
    }
    hash_into(h, *v);
}
template <typename T>
void hash_into(FxHasher& h, const std::optional<T>& v) {
    h.add_u64(v.has_value() ? 1 : 0);
    if (v) hash_into(h, *v);
}
template <typename T>
void hash_into(FxHasher& h, const std::vector<T>& v) {
    h.add_u64(v.size());
    for (const auto& x : v) hash_into(h, x);
}

template <typename T>
void hash_into(FxHasher& h, const std::deque<T>& v) {
    h.add_u64(v.size());
    for (const auto& x : v) hash_into(h, x);
}
template <typename... T>
void hash_into(FxHasher& h, const std::variant<T...>& v) {
    h.add_u64(v.index());
    std::visit([&](const auto& x) { hash_into(h, x); }, v);
}
template <HasFields T>
void hash_into(FxHasher& h, const T& v) {
    std::apply([&](const auto&... f) { (hash_into(h, f), ...); }, v.fields());
}

template <typename T>
uint64_t hash_of(const T& v) {
    FxHasher h;
    hash_into(h, v);
    return h.finish();
}

//! Hash functor for containers keyed by tree values.
template <typename T>
struct ValueHash {
    size_t operator()(const T& v) const { return hash_of(v); }
};

}  // namespace tovelin::ast
