// zarnic/database/container_values.h - container values interned in the database.
//
// A container (vector, set, map, multiset, pair, function value) does not fit
// in one 32-bit Value, so each distinct container is interned: its contents are
// kept once, in the store of its contents type, and tables hold the Value the
// store hands out. Equal contents always get the same Value; a Value leads back
// to its contents.
//
// ContainerValues is the registry: one ContainerStore per contents type, in
// registration order. A store keeps three sharded maps, each shard under its
// own read-write lock: contents -> Value (by the contents' hash), Value ->
// (hash, shard) for the way back, and element Value -> the containers holding
// it, which lets a rebuild after unions find the containers a union affects.
//
// A contents type C provides: copying, ==, `uint64_t hash() const`,
// `for_each_element(f)` calling f(Value) for every element Value, and
// `bool rebuild_contents(const Canonicaliser&)`, canonicalising its e-class
// ids in place and telling whether anything changed.
//
// Fresh Values come from the database counter given at registration, so
// container Values share the id space of e-class ids. When a rebuild makes two
// stored containers equal, the store's merge function picks the survivor; the
// union merge keeps the smaller Value and stages a union of the two.
//
// A failed allocation while storing leaves the three maps whole (they are
// FlatHashMaps, common/flat_hash.h), so the store can be released, but it may
// leave a container half stored: a location without an entry, or an entry
// whose elements do not all list it. After std::bad_alloc from get_or_insert,
// insert_or_merge or a rebuild, the store is not to be used again, and so is
// the database that holds it (the engine guard of the analyses releases it).
//
// The store template lives here and is instantiated by the files that define
// contents types; keep this header out of widely included ones.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>

#include "common/internal_error.h"
#include "common/ordered.h"
#include "zarnic/database/database.h"
#include "zarnic/database/execution_state.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/table_spec.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {

//! The canonical form of e-class ids, as rebuilding contents needs it.
class Canonicaliser {
public:
    virtual ~Canonicaliser() = default;
    virtual Value rebuild_val(Value v) const = 0;
    //! Canonicalises every element in place; whether any changed.
    virtual bool rebuild_slice(std::span<Value> values) const = 0;
};

//! A table's Rebuilder seen as a canonicaliser.
class RebuilderCanonicaliser final : public Canonicaliser {
public:
    explicit RebuilderCanonicaliser(const Rebuilder& rb) : m_rb(rb) {}
    Value rebuild_val(Value v) const override { return m_rb.rebuild_val(v); }
    bool rebuild_slice(std::span<Value> values) const override { return m_rb.rebuild_slice(values); }

private:
    const Rebuilder& m_rb;
};

//! A canonicaliser through a mapping of the caller's own (called once per element).
class ValueMapRebuilder final : public Canonicaliser {
public:
    explicit ValueMapRebuilder(const std::function<Value(Value)>& f) : m_f(f) {}
    Value rebuild_val(Value v) const override { return m_f(v); }
    bool rebuild_slice(std::span<Value> values) const override;

private:
    const std::function<Value(Value)>& m_f;
};

struct ValueHash {
    size_t operator()(Value v) const { return std::rotl((uint64_t(v.rep)) * DbHasher::K, 26); }
};
//! A set of values in insertion order, kept in a vector: the shard maps below
//! move their sets when they grow, and a growth whose moves throw midway
//! (running out of memory) leaves a table that its destructor frees twice, so
//! a set must move without allocating, which a deque-backed one does not.
using ValueSet = tsl::ordered_set<Value, ValueHash, std::equal_to<Value>, std::allocator<Value>, std::vector<Value>>;
static_assert(std::is_nothrow_move_constructible_v<ValueSet>);

//! The containers holding one element, in insertion order, with the ValueSet
//! operations the store uses (insert, unordered_erase, iteration). Most
//! elements sit in one container or a few: those are kept in a short vector
//! searched in place, and only a longer list gets a hashed ValueSet. Both
//! forms order alike (insert appends a new member; unordered_erase moves the
//! last member into the erased one's place), so the form never shows.
class ContainerList {
public:
    ContainerList() = default;
    ContainerList(const ContainerList& other)
        : m_few(other.m_few), m_many(other.m_many ? std::make_unique<ValueSet>(*other.m_many) : nullptr) {}
    ContainerList& operator=(const ContainerList& other) {
        if (this != &other) *this = ContainerList(other);
        return *this;
    }
    ContainerList(ContainerList&&) noexcept = default;
    ContainerList& operator=(ContainerList&&) noexcept = default;

    void insert(Value c) {
        if (m_many) {
            m_many->insert(c);
            return;
        }
        for (Value v : m_few)
            if (v == c) return;
        if (m_few.size() < kFew) {
            m_few.push_back(c);
            return;
        }
        auto many = std::make_unique<ValueSet>(m_few.begin(), m_few.end());
        many->insert(c);
        m_many = std::move(many);
        m_few.clear();
    }
    void unordered_erase(Value c) {
        if (m_many) {
            m_many->unordered_erase(c);
            return;
        }
        for (size_t i = 0; i < m_few.size(); ++i) {
            if (m_few[i] != c) continue;
            m_few[i] = m_few.back();
            m_few.pop_back();
            return;
        }
    }
    template <typename F>
    void for_each(F&& f) const {
        if (m_many) {
            for (Value v : *m_many) f(v);
        } else {
            for (Value v : m_few) f(v);
        }
    }

private:
    static constexpr size_t kFew = 8;
    absl::InlinedVector<Value, 2> m_few;
    std::unique_ptr<ValueSet> m_many;
};
static_assert(std::is_nothrow_move_constructible_v<ContainerList>);

//! What one store's rebuild found: Values whose contents changed while they
//! kept their Value (each once, in the order found), and whether anything changed.
struct ContainerRebuildResult {
    ValueSet values;
    bool changed = false;
    void mark(Value v) {
        changed = true;
        values.insert(v);
    }
};

//! The merge of every container type: the smaller Value survives, and a union
//! row [existing, incoming, timestamp] is staged into the union-find table.
struct UnionMerge {
    CounterId timestamp_counter;
    TableId uf_table;
    Value operator()(ExecutionState& state, Value existing, Value incoming) const;
};

//! The shard count of every store map: four times the hardware threads,
//! rounded up to a power of two (four when unknown); as log2.
uint32_t container_log2_shards();

//! The interface through which the registry holds a store.
class ErasedContainerStore {
public:
    virtual ~ErasedContainerStore() = default;
    virtual std::type_index type_id() const = 0;
    virtual std::unique_ptr<ErasedContainerStore> dyn_clone() const = 0;
    //! Canonicalises the stored contents after unions (exclusive access).
    virtual ContainerRebuildResult rebuild_all(TableView table, const Rebuilder& rb,
                                               const std::optional<SubsetRef>& changed, ExecutionState& state) = 0;
    //! Adds to `out` every container holding one of `values`.
    virtual void collect_containing(const ValueSet& values, ValueSet& out) const = 0;
    //! The Value of the contents of `value` mapped through `f`, interned; none
    //! when `value` is not stored here. The stored contents stay as they are.
    virtual std::optional<Value> rebuild_val(Value value, ExecutionState& state,
                                             const std::function<Value(Value)>& f) const = 0;
    //! Number of stored containers.
    virtual size_t len() const = 0;
};

//! Stops: the incremental rebuild needs the table's hint column; used by the store template.
[[noreturn]] void throw_container_fault(const char* what);

//! Rows of `table` in `changed`, first Value of `col` each.
std::vector<Value> changed_ids(TableView table, SubsetRef changed, ColumnId col);

template <typename T>
class ContainerStore final : public ErasedContainerStore {
public:
    ContainerStore(CounterId id_counter, ContainerMergeFn merge)
        : m_merge(std::move(merge)), m_id_counter(id_counter), m_layout{container_log2_shards()},
          m_to_value(new ContentsShard[m_layout.shard_count()]),
          m_location(new LocationShard[m_layout.shard_count()]),
          m_containing(new ContainingShard[m_layout.shard_count()]) {}

    std::type_index type_id() const override { return typeid(ContainerStore<T>); }

    std::unique_ptr<ErasedContainerStore> dyn_clone() const override {
        auto copy = std::make_unique<ContainerStore<T>>(m_id_counter, m_merge);
        for (size_t i = 0; i < m_layout.shard_count(); ++i) {
            {
                std::shared_lock lock(m_to_value[i].mu);
                copy->m_to_value[i].by_hash = m_to_value[i].by_hash;
            }
            {
                std::shared_lock lock(m_location[i].mu);
                copy->m_location[i].map = m_location[i].map;
            }
            {
                std::shared_lock lock(m_containing[i].mu);
                copy->m_containing[i].map = m_containing[i].map;
            }
        }
        copy->m_len.store(m_len.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return copy;
    }

    size_t len() const override { return m_len.load(std::memory_order_relaxed); }

    //! Calls f(const T&) on the contents of `value` under its shard's read lock;
    //! false when the store does not hold `value`. f must not intern into this store.
    template <typename F>
    bool read(Value value, F&& f) const {
        std::optional<Location> loc = location_of(value);
        if (!loc) return false;
        const ContentsShard& shard = m_to_value[loc->shard];
        std::shared_lock lock(shard.mu);
        const Entry* e = find_by_value(shard, loc->hash, value);
        if (e == nullptr) return false;
        f(e->contents);
        return true;
    }

    std::optional<T> get(Value value) const {
        std::optional<T> out;
        read(value, [&](const T& c) { out = c; });
        return out;
    }

    Value get_or_insert(const T& contents, ExecutionState& state) const { return store(contents, state); }
    //! As above; new contents are moved into the store instead of copied.
    Value get_or_insert(T&& contents, ExecutionState& state) const { return store(std::move(contents), state); }

private:
    template <typename C>
    Value store(C&& contents, ExecutionState& state) const {
        const uint64_t h = contents.hash();
        const uint32_t s = shard_of(h);
        ContentsShard& shard = m_to_value[s];
        {
            std::shared_lock lock(shard.mu);
            if (const Entry* e = find_by_contents(shard, h, contents)) return e->value;
        }
        const Value v = state.fresh_counter_value(m_id_counter);
        set_location(v, Location{h, s});
        {
            std::unique_lock lock(shard.mu);
            if (const Entry* e = find_by_contents(shard, h, contents)) {
                // Another task stored equal contents meanwhile: its Value wins.
                Value w = e->value;
                lock.unlock();
                erase_location(v);
                return w;
            }
            Entry& entry = shard.by_hash[h].emplace_back(Entry{std::forward<C>(contents), v});
            m_len.fetch_add(1, std::memory_order_relaxed);
            entry.contents.for_each_element([&](Value e) { add_containing(e, v); });
        }
        return v;
    }

public:
    //! Stores `contents` under `value`, or merges it into equal stored contents
    //! (the survivor of the merge function keeps them); the Value it ends under.
    Value insert_or_merge(T&& contents, Value value, ExecutionState& state) {
        const uint64_t h = contents.hash();
        const uint32_t s = shard_of(h);
        ContentsShard& shard = m_to_value[s];
        std::unique_lock lock(shard.mu);
        if (Entry* e = find_by_contents_mut(shard, h, contents)) {
            const Value f = e->value;
            const Value r = m_merge(state, f, value);
            if (r != f) {
                erase_location(f);
                set_location(r, Location{h, s});
                e->value = r;
                e->contents.for_each_element([&](Value el) { replace_containing(el, f, r); });
            }
            return r;
        }
        set_location(value, Location{h, s});
        contents.for_each_element([&](Value el) { add_containing(el, value); });
        shard.by_hash[h].push_back(Entry{std::move(contents), value});
        m_len.fetch_add(1, std::memory_order_relaxed);
        return value;
    }

    void collect_containing(const ValueSet& values, ValueSet& out) const override {
        for (Value v : values) {
            const ContainingShard& shard = m_containing[shard_of(ValueHash{}(v))];
            std::shared_lock lock(shard.mu);
            auto it = shard.map.find(v);
            if (it == shard.map.end()) continue;
            it->second.for_each([&](Value c) { out.insert(c); });
        }
    }

    std::optional<Value> rebuild_val(Value value, ExecutionState& state,
                                     const std::function<Value(Value)>& f) const override {
        std::optional<T> copy = get(value);  // the read lock is released here
        if (!copy) return std::nullopt;
        ValueMapRebuilder mapping(f);
        (void)copy->rebuild_contents(mapping);
        return get_or_insert(*copy, state);
    }

    ContainerRebuildResult rebuild_all(TableView table, const Rebuilder& rb, const std::optional<SubsetRef>& changed,
                                       ExecutionState& state) override {
        const size_t n = len();
        // A store that holds no container has nothing to rebuild (each pass
        // of an engine's rebuild comes by the store of every container sort,
        // and many of them stay empty).
        if (n == 0) return {};
        // The incremental rebuild stores the containers it changes in another
        // order than the full one: which of them runs does not depend on the
        // number of workers, so that the unions they stage do not either.
        if (changed) {
            const size_t c = changed->size();
            if (n > 1000 && (uint64_t(c) << 3) <= n) {
                std::optional<ColumnId> col = rb.rebuild_hint();
                if (!col) throw_container_fault("incremental container rebuild without a hint column");
                return rebuild_incremental(table, rb, *changed, *col, state);
            }
        }
        if (should_run_parallel(n, parallel_cutoffs().inter_container_cutoff)) return rebuild_two_phase(rb, state);
        return rebuild_serial(rb, state);
    }

private:
    struct Entry {
        T contents;
        Value value;
    };
    struct ContentsShard {
        mutable std::shared_mutex mu;
        FlatHashMap<uint64_t, absl::InlinedVector<Entry, 1>> by_hash;
    };
    struct Location {
        uint64_t hash = 0;
        uint32_t shard = 0;
    };
    struct LocationShard {
        mutable std::shared_mutex mu;
        FlatHashMap<Value, Location> map;
    };
    struct ContainingShard {
        mutable std::shared_mutex mu;
        FlatHashMap<Value, ContainerList> map;
    };
    struct Record {
        T contents;
        //! The rebuilt Value the container is stored again under.
        Value proposed;
        //! The Value the container was stored under before the rebuild.
        Value was;

        //! Whether the rebuild left the container's Value as it was.
        bool same() const { return proposed == was; }
    };
    //! The changed containers of one shard in the order they are stored
    //! again: by the Values they were stored under. A shard's map is walked in
    //! an order that depends on where its table sits in memory, and the order
    //! of storing decides which merges and unions happen, and in which order.
    template <typename It>
    static void order_records(It first, It last) {
        std::sort(first, last, [](const Record& a, const Record& b) { return a.was < b.was; });
    }

    uint32_t shard_of(uint64_t hash) const { return m_layout.shard_of(hash).rep; }

    static const Entry* find_by_contents(const ContentsShard& shard, uint64_t h, const T& contents) {
        auto it = shard.by_hash.find(h);
        if (it == shard.by_hash.end()) return nullptr;
        for (const Entry& e : it->second)
            if (e.contents == contents) return &e;
        return nullptr;
    }
    static Entry* find_by_contents_mut(ContentsShard& shard, uint64_t h, const T& contents) {
        return const_cast<Entry*>(find_by_contents(shard, h, contents));
    }
    static const Entry* find_by_value(const ContentsShard& shard, uint64_t h, Value v) {
        auto it = shard.by_hash.find(h);
        if (it == shard.by_hash.end()) return nullptr;
        for (const Entry& e : it->second)
            if (e.value == v) return &e;
        return nullptr;
    }

    std::optional<Location> location_of(Value v) const {
        const LocationShard& shard = m_location[shard_of(ValueHash{}(v))];
        std::shared_lock lock(shard.mu);
        auto it = shard.map.find(v);
        if (it == shard.map.end()) return std::nullopt;
        return it->second;
    }
    void set_location(Value v, Location loc) const {
        LocationShard& shard = m_location[shard_of(ValueHash{}(v))];
        std::unique_lock lock(shard.mu);
        shard.map.insert_or_assign(v, loc);
    }
    std::optional<Location> erase_location(Value v) const {
        LocationShard& shard = m_location[shard_of(ValueHash{}(v))];
        std::unique_lock lock(shard.mu);
        auto it = shard.map.find(v);
        if (it == shard.map.end()) return std::nullopt;
        Location loc = it->second;
        shard.map.erase(it);
        return loc;
    }
    void add_containing(Value element, Value container) const {
        ContainingShard& shard = m_containing[shard_of(ValueHash{}(element))];
        std::unique_lock lock(shard.mu);
        shard.map[element].insert(container);
    }
    void replace_containing(Value element, Value old_value, Value new_value) const {
        ContainingShard& shard = m_containing[shard_of(ValueHash{}(element))];
        std::unique_lock lock(shard.mu);
        ContainerList& list = shard.map[element];
        list.unordered_erase(old_value);  // the last member takes its place
        list.insert(new_value);
    }

    //! Takes the entry of `value` out of its shard (exclusive access); none when absent.
    std::optional<T> take_entry(Value value) {
        std::optional<Location> loc = location_of(value);
        if (!loc) return std::nullopt;
        ContentsShard& shard = m_to_value[loc->shard];
        auto it = shard.by_hash.find(loc->hash);
        if (it == shard.by_hash.end()) return std::nullopt;
        auto& bucket = it->second;
        for (size_t i = 0; i < bucket.size(); ++i) {
            if (bucket[i].value != value) continue;
            T contents = std::move(bucket[i].contents);
            bucket.erase(bucket.begin() + static_cast<ptrdiff_t>(i));
            if (bucket.empty()) shard.by_hash.erase(it);
            m_len.fetch_sub(1, std::memory_order_relaxed);
            erase_location(value);
            return contents;
        }
        return std::nullopt;
    }

    ContainerRebuildResult rebuild_incremental(TableView table, const Rebuilder& rb, SubsetRef changed, ColumnId col,
                                               ExecutionState& state) {
        ContainerRebuildResult result;
        RebuilderCanonicaliser canon(rb);
        ValueSet to_check;
        for (Value u : changed_ids(table, changed, col)) {
            to_check.insert(u);
            const ContainingShard& shard = m_containing[shard_of(ValueHash{}(u))];
            auto it = shard.map.find(u);
            if (it == shard.map.end()) continue;
            it->second.for_each([&](Value c) { to_check.insert(c); });
        }
        for (Value e : to_check) {
            std::optional<T> k = take_entry(e);
            if (!k) continue;
            const Value g = rb.rebuild_val(e);
            const bool h = k->rebuild_contents(canon);
            if (g != e || h) result.changed = true;
            const Value i = insert_or_merge(std::move(*k), g, state);
            if (g == e && h && i == e) result.mark(e);
        }
        return result;
    }

    //! Rebuilds every container of `shard`: one whose contents change leaves
    //! the shard and goes to queue(Record&&) (to be stored again under its
    //! new contents); any other keeps its place under its rebuilt Value.
    //! True when anything changed.
    template <typename Queue>
    bool rebuild_shard(ContentsShard& shard, const Rebuilder& rb, const Canonicaliser& canon, Queue&& queue) {
        bool changed = false;
        for (auto it = shard.by_hash.begin(); it != shard.by_hash.end();) {
            auto& bucket = it->second;
            for (size_t i = 0; i < bucket.size();) {
                Entry& entry = bucket[i];
                const Value v = entry.value;
                const Value g = rb.rebuild_val(v);
                if (entry.contents.rebuild_contents(canon)) {
                    changed = true;
                    queue(Record{std::move(entry.contents), g, v});
                    bucket.erase(bucket.begin() + static_cast<ptrdiff_t>(i));
                    m_len.fetch_sub(1, std::memory_order_relaxed);
                    erase_location(v);
                    continue;
                }
                if (g != v) {
                    changed = true;
                    entry.value = g;
                    std::optional<Location> loc = erase_location(v);
                    if (!loc) throw_container_fault("a stored container Value has no location");
                    set_location(g, *loc);
                }
                ++i;
            }
            if (bucket.empty()) {
                shard.by_hash.erase(it++);
            } else {
                ++it;
            }
        }
        return changed;
    }

    //! Stores a container that rebuild_shard took out under its rebuilt
    //! contents; one whose Value the rebuild left as it was and that no merge
    //! replaced is marked.
    void store_again(Record&& r, ExecutionState& state, ContainerRebuildResult& result) {
        const Value i = insert_or_merge(std::move(r.contents), r.proposed, state);
        if (r.same() && i == r.proposed) result.mark(r.proposed);
    }

    ContainerRebuildResult rebuild_serial(const Rebuilder& rb, ExecutionState& state) {
        ContainerRebuildResult result;
        RebuilderCanonicaliser canon(rb);
        std::vector<Record> pending;
        // A store of a few containers leaves most of its shards empty: they
        // are passed over without a walk of their maps.
        for (size_t s = 0; s < m_layout.shard_count(); ++s) {
            if (m_to_value[s].by_hash.empty()) continue;
            const size_t first = pending.size();
            if (rebuild_shard(m_to_value[s], rb, canon, [&](Record&& r) { pending.push_back(std::move(r)); }))
                result.changed = true;
            order_records(pending.begin() + static_cast<ptrdiff_t>(first), pending.end());
        }
        for (Record& r : pending) store_again(std::move(r), state, result);
        return result;
    }

    //! Every shard is rebuilt by a task of its own; the containers whose
    //! contents change are then stored again on this thread, in the order of
    //! the shards that held them (each shard's as order_records puts them),
    //! as rebuild_serial stores them: storing one may merge it with another,
    //! and the unions that stages (and the containers marked) go in that
    //! order whatever the number of workers.
    ContainerRebuildResult rebuild_two_phase(const Rebuilder& rb, ExecutionState& state) {
        const size_t n = m_layout.shard_count();
        std::vector<std::vector<Record>> moved(n);
        std::atomic<bool> changed{false};
        RebuilderCanonicaliser canon(rb);
        par_for_each(std::span<ContentsShard>(m_to_value.get(), n), [&](size_t s, ContentsShard& shard) {
            if (rebuild_shard(shard, rb, canon, [&](Record&& r) { moved[s].push_back(std::move(r)); }))
                changed = true;
        });
        ContainerRebuildResult result;
        result.changed = changed;
        for (std::vector<Record>& records : moved) {
            order_records(records.begin(), records.end());
            for (Record& r : records) store_again(std::move(r), state, result);
        }
        return result;
    }

    ContainerMergeFn m_merge;
    CounterId m_id_counter;
    ShardLayout m_layout;
    std::unique_ptr<ContentsShard[]> m_to_value;
    std::unique_ptr<LocationShard[]> m_location;
    std::unique_ptr<ContainingShard[]> m_containing;
    //! The containers of all shards: changed under a shard's write lock as
    //! its contents come and go, read without taking the shards' locks (a
    //! rebuild pass asks every store whether it holds any).
    mutable std::atomic<size_t> m_len{0};
};

class ContainerValues final : public ContainerValueRegistry {
public:
    ContainerValues() = default;
    ContainerValues(const ContainerValues& o);
    ContainerValues& operator=(const ContainerValues&) = delete;

    std::unique_ptr<ContainerValueRegistry> clone() const override { return std::make_unique<ContainerValues>(*this); }

    //! The registry position of a contents type, when registered.
    std::optional<ContainerValueId> type_index(std::type_index contents_type) const;

    //! Registers T (once: a second registration keeps the first store).
    template <typename T>
    ContainerValueId register_type(CounterId id_counter, ContainerMergeFn merge) {
        ContainerValueId p = position_for(typeid(T));
        if (!m_stores[p.index()]) m_stores[p.index()] = std::make_unique<ContainerStore<T>>(id_counter, std::move(merge));
        return p;
    }

    //! Interns `contents` (moved into the store when new and given as an
    //! rvalue); their type must be registered.
    template <typename C>
    Value register_val(C&& contents, ExecutionState& state) const {
        using T = std::remove_cvref_t<C>;
        const ContainerStore<T>* store = find_store<T>();
        if (store == nullptr) throw InternalError("must register container type before registering a value");
        return store->get_or_insert(std::forward<C>(contents), state);
    }

    //! A copy of the contents of `value`; none when T is not registered or
    //! `value` is not stored under it.
    template <typename T>
    std::optional<T> get_val(Value value) const {
        const ContainerStore<T>* store = find_store<T>();
        if (store == nullptr) return std::nullopt;
        return store->get(value);
    }

    template <typename T>
    const ContainerStore<T>* store() const {
        return find_store<T>();
    }

    //! The mapped container of `value` (see ErasedContainerStore::rebuild_val).
    std::optional<Value> rebuild_val(std::type_index contents_type, Value value, ExecutionState& state,
                                     const std::function<Value(Value)>& f) const;

    ContainerRebuildReport rebuild_all(TableId uf, const Table& table, ExecutionState& state) override;

    size_t type_count() const { return m_types.size(); }

private:
    ContainerValueId position_for(std::type_index t);

    template <typename T>
    const ContainerStore<T>* find_store() const {
        std::optional<ContainerValueId> p = type_index(typeid(T));
        if (!p || p->index() >= m_stores.size() || !m_stores[p->index()]) return nullptr;
        const ErasedContainerStore& erased = *m_stores[p->index()];
        if (erased.type_id() != typeid(ContainerStore<T>)) throw InternalError("container store of another type");
        return static_cast<const ContainerStore<T>*>(&erased);
    }

    DenseIdMap<TableId, TableVersion> m_last_seen_versions;
    std::vector<std::type_index> m_types;
    std::vector<std::unique_ptr<ErasedContainerStore>> m_stores;
};

//! The registry the state's database holds; stops when it holds none.
const ContainerValues& container_values(const ExecutionState& state);

}  // namespace tovelin::zarnic
