// common/flat_hash.h - absl's flat hash tables, left intact when memory runs out.
//
// The absl release we build with is not exception-safe in two places, and out
// of memory turns both into crashes:
// - a table that grows records its new capacity before it allocates the new
//   array; when the allocation fails, the table keeps the old array under the
//   new capacity, and its destructor (run while the failure unwinds) walks and
//   frees memory it does not have;
// - an insertion marks its slot full before it constructs the element there;
//   when the construction throws (a key copy that cannot allocate), the slot
//   holds no element but is destroyed as one.
// FlatHashMap and FlatHashSet are those tables with both holes closed: a growth
// that fails puts the old capacity back, so the table is as it was, and a slot
// whose element could not be constructed is unmarked again (as an erasure
// would), so the table holds what it held. Copies are built by the same
// insertions. A request for more elements than a table can address throws
// std::length_error instead of stopping the process. Lookups, erasure and
// iteration are absl's own. The sources use these instead of absl's tables
// (tests/cpp/common/flat_hash_test.cpp checks that none names absl's).
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#if !defined(ABSL_LTS_RELEASE_VERSION) || ABSL_LTS_RELEASE_VERSION != 20220623
#error "common/flat_hash.h undoes a failed growth of absl's tables as absl 20220623 leaves it: check that release's raw_hash_set::resize against this one first"
#endif

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace container_internal {

// raw_hash_set grants this name access for absl's own tests, which the
// installed library does not contain; here it reads and puts back the field
// that a failed growth changes (only the capacity: resize allocates before it
// touches anything else), and unmarks a slot whose element was not constructed.
struct RawHashSetTestOnlyAccess {
    template <typename Set>
    static const void* storage(const Set& set) {
        return set.ctrl_;
    }
    template <typename Set>
    static void restore_capacity(Set& set, size_t capacity) {
        set.capacity_ = capacity;
    }
    template <typename Set, typename Key>
    static std::pair<size_t, bool> find_or_prepare_insert(Set& set, const Key& key) {
        return set.find_or_prepare_insert(key);
    }
    template <typename Set, typename... Args>
    static void construct_at(Set& set, size_t slot, Args&&... args) {
        set.emplace_at(slot, std::forward<Args>(args)...);
    }
    template <typename Set>
    static void unmark_slot(Set& set, size_t slot) {
        set.erase_meta_only(set.iterator_at(slot));
    }
    template <typename Set>
    static auto iterator_at(Set& set, size_t slot) {
        return set.iterator_at(slot);
    }
};

}  // namespace container_internal
ABSL_NAMESPACE_END
}  // namespace absl

namespace tovelin {
namespace detail {

//! Runs `grow` (an operation that may grow `table`); when it throws, a failed
//! growth's capacity is put back before the exception goes on.
template <typename Raw, typename Grow>
decltype(auto) undo_failed_growth(Raw& table, Grow&& grow) {
    using Access = absl::container_internal::RawHashSetTestOnlyAccess;
    const void* storage = Access::storage(table);
    size_t capacity = table.capacity();
    try {
        return grow();
    } catch (...) {
        if (Access::storage(table) == storage && table.capacity() != capacity)
            Access::restore_capacity(table, capacity);
        throw;
    }
}

//! Finds `key` in `table` or constructs the element from `args` in the slot it
//! goes to; a construction that throws leaves the slot unmarked again.
template <typename Raw, typename Key, typename... Args>
std::pair<typename Raw::iterator, bool> emplace_with_key(Raw& table, const Key& key, Args&&... args) {
    using Access = absl::container_internal::RawHashSetTestOnlyAccess;
    auto found = undo_failed_growth(table, [&] { return Access::find_or_prepare_insert(table, key); });
    if (found.second) {
        try {
            Access::construct_at(table, found.first, std::forward<Args>(args)...);
        } catch (...) {
            Access::unmark_slot(table, found.first);
            throw;
        }
    }
    return {Access::iterator_at(table, found.first), found.second};
}

//! Calls emplace_with_key with the key that absl's policy finds in `args`.
template <typename Raw>
struct EmplaceDecomposed {
    Raw& table;
    template <typename Key, typename... Args>
    std::pair<typename Raw::iterator, bool> operator()(const Key& key, Args&&... args) const {
        return emplace_with_key(table, key, std::forward<Args>(args)...);
    }
};

[[noreturn]] inline void throw_table_too_large() { throw std::length_error("hash table size is too large"); }

}  // namespace detail

//! absl::flat_hash_map whose insertions, growth and copies leave the table
//! unchanged when they fail (see the top of this file).
template <typename K, typename V, typename Hash = absl::container_internal::hash_default_hash<K>,
          typename Eq = absl::container_internal::hash_default_eq<K>,
          typename Alloc = std::allocator<std::pair<const K, V>>>
class FlatHashMap : public absl::flat_hash_map<K, V, Hash, Eq, Alloc> {
    using Base = absl::flat_hash_map<K, V, Hash, Eq, Alloc>;
    using Raw = typename Base::raw_hash_set;
    using Policy = absl::container_internal::FlatHashMapPolicy<K, V>;

public:
    using typename Base::const_iterator;
    using typename Base::iterator;
    using typename Base::key_type;
    using typename Base::mapped_type;
    using typename Base::node_type;
    using typename Base::size_type;
    using typename Base::value_type;
    using insert_return_type = typename Base::insert_return_type;

    FlatHashMap() = default;
    explicit FlatHashMap(size_t bucket_count, const Hash& hash = Hash(), const Eq& eq = Eq(),
                         const Alloc& alloc = Alloc())
        : Base(0, hash, eq, alloc) {
        reserve(bucket_count);
    }
    FlatHashMap(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
    template <std::input_iterator It>
    FlatHashMap(It first, It last) {
        insert(first, last);
    }
    FlatHashMap(const FlatHashMap& other) : Base(0, other.hash_function(), other.key_eq(), other.get_allocator()) {
        reserve(other.size());
        for (const value_type& v : other) emplace(v);
    }
    FlatHashMap(FlatHashMap&&) = default;
    FlatHashMap& operator=(const FlatHashMap& other) {
        if (this != &other) {
            FlatHashMap copy(other);
            this->swap(copy);
        }
        return *this;
    }
    FlatHashMap& operator=(FlatHashMap&&) = default;
    ~FlatHashMap() = default;

    void reserve(size_t n) {
        if (n > this->max_size()) detail::throw_table_too_large();
        detail::undo_failed_growth(raw(), [&] { Base::reserve(n); });
    }
    void rehash(size_t n) {
        if (n > this->max_size()) detail::throw_table_too_large();
        detail::undo_failed_growth(raw(), [&] { Base::rehash(n); });
    }

    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        return Policy::apply(detail::EmplaceDecomposed<Raw>{raw()}, std::forward<Args>(args)...);
    }

    template <typename... Args>
    std::pair<iterator, bool> try_emplace(const key_type& key, Args&&... args) {
        return try_emplace_impl(key, std::forward<Args>(args)...);
    }
    template <typename... Args>
    std::pair<iterator, bool> try_emplace(key_type&& key, Args&&... args) {
        return try_emplace_impl(std::move(key), std::forward<Args>(args)...);
    }
    template <typename Key, typename... Args>
        requires(!std::is_same_v<std::remove_cvref_t<Key>, key_type> && std::is_constructible_v<key_type, Key &&>)
    std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
        return try_emplace_impl(std::forward<Key>(key), std::forward<Args>(args)...);
    }

    mapped_type& operator[](const key_type& key) { return try_emplace(key).first->second; }
    mapped_type& operator[](key_type&& key) { return try_emplace(std::move(key)).first->second; }
    template <typename Key>
        requires(!std::is_same_v<std::remove_cvref_t<Key>, key_type> && std::is_constructible_v<key_type, Key &&>)
    mapped_type& operator[](Key&& key) {
        return try_emplace(std::forward<Key>(key)).first->second;
    }

    template <typename M>
    std::pair<iterator, bool> insert_or_assign(const key_type& key, M&& value) {
        return insert_or_assign_impl(key, std::forward<M>(value));
    }
    template <typename M>
    std::pair<iterator, bool> insert_or_assign(key_type&& key, M&& value) {
        return insert_or_assign_impl(std::move(key), std::forward<M>(value));
    }

    std::pair<iterator, bool> insert(std::pair<K, V>&& v) { return emplace(std::move(v)); }
    template <typename P>
        requires std::is_constructible_v<value_type, P&&>
    std::pair<iterator, bool> insert(P&& v) {
        return emplace(std::forward<P>(v));
    }
    template <std::input_iterator It>
    void insert(It first, It last) {
        for (; first != last; ++first) emplace(*first);
    }
    void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
    insert_return_type insert(node_type&& node) {
        return detail::undo_failed_growth(raw(), [&] { return Base::insert(std::move(node)); });
    }

    // absl's forms that construct in a marked slot or take a hint: not offered.
    template <typename... Args>
    void lazy_emplace(Args&&...) = delete;
    template <typename... Args>
    void emplace_hint(Args&&...) = delete;
    template <typename... Args>
    void merge(Args&&...) = delete;

private:
    Raw& raw() { return *this; }

    template <typename Key, typename... Args>
    std::pair<iterator, bool> try_emplace_impl(Key&& key, Args&&... args) {
        return detail::emplace_with_key(raw(), key, std::piecewise_construct,
                                        std::forward_as_tuple(std::forward<Key>(key)),
                                        std::forward_as_tuple(std::forward<Args>(args)...));
    }

    template <typename Key, typename M>
    std::pair<iterator, bool> insert_or_assign_impl(Key&& key, M&& value) {
        auto found = this->find(key);
        if (found == this->end()) return try_emplace(std::forward<Key>(key), std::forward<M>(value));
        found->second = std::forward<M>(value);
        return {found, false};
    }
};

//! absl::flat_hash_set whose insertions, growth and copies leave the table
//! unchanged when they fail (see the top of this file).
template <typename K, typename Hash = absl::container_internal::hash_default_hash<K>,
          typename Eq = absl::container_internal::hash_default_eq<K>, typename Alloc = std::allocator<K>>
class FlatHashSet : public absl::flat_hash_set<K, Hash, Eq, Alloc> {
    using Base = absl::flat_hash_set<K, Hash, Eq, Alloc>;
    using Raw = typename Base::raw_hash_set;

public:
    using typename Base::const_iterator;
    using typename Base::iterator;
    using typename Base::key_type;
    using typename Base::node_type;
    using typename Base::size_type;
    using typename Base::value_type;
    using insert_return_type = typename Base::insert_return_type;

    FlatHashSet() = default;
    explicit FlatHashSet(size_t bucket_count, const Hash& hash = Hash(), const Eq& eq = Eq(),
                         const Alloc& alloc = Alloc())
        : Base(0, hash, eq, alloc) {
        reserve(bucket_count);
    }
    FlatHashSet(std::initializer_list<K> init) { insert(init.begin(), init.end()); }
    template <std::input_iterator It>
    FlatHashSet(It first, It last) {
        insert(first, last);
    }
    FlatHashSet(const FlatHashSet& other) : Base(0, other.hash_function(), other.key_eq(), other.get_allocator()) {
        reserve(other.size());
        for (const K& k : other) insert(k);
    }
    FlatHashSet(FlatHashSet&&) = default;
    FlatHashSet& operator=(const FlatHashSet& other) {
        if (this != &other) {
            FlatHashSet copy(other);
            this->swap(copy);
        }
        return *this;
    }
    FlatHashSet& operator=(FlatHashSet&&) = default;
    ~FlatHashSet() = default;

    void reserve(size_t n) {
        if (n > this->max_size()) detail::throw_table_too_large();
        detail::undo_failed_growth(raw(), [&] { Base::reserve(n); });
    }
    void rehash(size_t n) {
        if (n > this->max_size()) detail::throw_table_too_large();
        detail::undo_failed_growth(raw(), [&] { Base::rehash(n); });
    }

    std::pair<iterator, bool> insert(const K& key) { return detail::emplace_with_key(raw(), key, key); }
    std::pair<iterator, bool> insert(K&& key) { return detail::emplace_with_key(raw(), key, std::move(key)); }
    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, K> && std::is_constructible_v<K, T &&>)
    std::pair<iterator, bool> insert(T&& v) {
        return detail::emplace_with_key(raw(), v, std::forward<T>(v));
    }
    template <std::input_iterator It>
    void insert(It first, It last) {
        for (; first != last; ++first) insert(*first);
    }
    void insert(std::initializer_list<K> init) { insert(init.begin(), init.end()); }
    insert_return_type insert(node_type&& node) {
        return detail::undo_failed_growth(raw(), [&] { return Base::insert(std::move(node)); });
    }

    //! One argument is looked up as it is; several are first made into an element.
    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        if constexpr (sizeof...(Args) == 1)
            return insert(std::forward<Args>(args)...);
        else
            return insert(K(std::forward<Args>(args)...));
    }

    // absl's forms that construct in a marked slot or take a hint: not offered.
    template <typename... Args>
    void lazy_emplace(Args&&...) = delete;
    template <typename... Args>
    void emplace_hint(Args&&...) = delete;
    template <typename... Args>
    void merge(Args&&...) = delete;

private:
    Raw& raw() { return *this; }
};

}  // namespace tovelin
