// compiler/ir/side_table.cpp - the interning tables, instantiated once per payload type.
//
// The 22 tables share one index type: it keeps the hash of every id and finds
// ids by hash and address, while each table's payload type only hashes a value
// and compares it with a stored one (passed in as a function). The hash sets
// are then compiled once instead of once per payload type.
#include "compiler/ir/side_table.h"

#include "common/flat_hash.h"

#include "common/internal_error.h"
#include "ast/expr.h"
#include "compiler/ir/detail/id_index.h"

namespace tovelin::compiler::ir {

namespace {

uint64_t payload_hash(const std::string& s) { return fx_hash_str(s); }
uint64_t payload_hash(const NameHints& hints) {
    FxHasher h;
    h.add_u64(hints.size());
    for (uint32_t x : hints) h.add_u64(x);
    return h.finish();
}
template <typename T>
uint64_t payload_hash(const T& v) {
    return ast::hash_of(v);
}

//! A payload being interned, of the type of the table that asks.
struct Candidate {
    const void* value;
};

//! The ids of one table by hash (compared through the table's own payload
//! comparison) and by the address of payloads equal to themselves.
class SideIndex {
public:
    //! Whether the payload of `id` in `table` equals `value`.
    using Matches = bool (*)(const void* table, uint32_t id, const void* value);

    SideIndex(Matches matches, const void* table) : m_matches(matches), m_table(table) {}
    SideIndex(const SideIndex&) = delete;
    SideIndex& operator=(const SideIndex&) = delete;

    //! The id of a payload equal to `value` (hash `h`), if any.
    const SideId* find(uint64_t h, const void* value) const {
        if (m_hashes.empty()) return nullptr;
        Candidate c{value};
        auto it = m_index.find(detail::Probe<Candidate>{h, &c});
        return it == m_index.end() ? nullptr : &*it;
    }
    //! The id of the payload at `address`, if it was interned by address.
    const SideId* find_address(const void* address) const {
        auto it = m_by_address.find(address);
        return it == m_by_address.end() ? nullptr : &it->second;
    }
    //! Indexes `id`, the table's newest payload, of hash `h`; `address`, when not
    //! null, finds it too. Should this run out of memory, the payload is merely
    //! not found again: its hash sits at its id whatever an earlier failure left.
    void add(SideId id, uint64_t h, const void* address) {
        m_hashes.resize(size_t{id} + 1);
        m_hashes[id] = h;
        m_index.insert(id);
        if (address) m_by_address.emplace(address, id);
    }

    uint64_t hash_of_id(uint32_t id) const { return m_hashes[id]; }
    bool id_matches(uint32_t id, const Candidate& c) const { return m_matches(m_table, id, c.value); }

private:
    Matches m_matches;
    const void* m_table;
    std::vector<uint64_t> m_hashes;
    detail::IdIndex<SideIndex> m_index = detail::make_id_index(this);
    FlatHashMap<const void*, SideId> m_by_address;
};

}  // namespace

template <typename T>
struct SideTable<T>::State {
    std::vector<Ptr> entries;
    SideIndex index{&State::matches, this};

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    static bool matches(const void* self, uint32_t id, const void* value) {
        return *static_cast<const State*>(self)->entries[id] == *static_cast<const T*>(value);
    }

    SideId intern(Ptr payload, bool remember_address) {
        const T& value = *payload;
        uint64_t h = payload_hash(value);
        if (const SideId* known = index.find(h, &value)) return *known;
        if (entries.size() > 0xFFFFFFFFull) throw InternalError("internal error: IR side table overflow");
        auto id = static_cast<SideId>(entries.size());
        // Only payloads equal to themselves (no NaN inside) are found by address.
        const void* address = remember_address && value == value ? payload.get() : nullptr;
        entries.push_back(std::move(payload));
        index.add(id, h, address);
        return id;
    }
};

template <typename T>
SideTable<T>::SideTable() : m(std::make_unique<State>()) {}
template <typename T>
SideTable<T>::~SideTable() = default;
template <typename T>
SideTable<T>::SideTable(SideTable&&) noexcept = default;
template <typename T>
SideTable<T>& SideTable<T>::operator=(SideTable&&) noexcept = default;

template <typename T>
SideId SideTable<T>::intern(Ptr payload) {
    if (const SideId* known = m->index.find_address(payload.get())) return *known;
    return m->intern(std::move(payload), true);
}

template <typename T>
SideId SideTable<T>::intern_value(T payload) {
    return m->intern(std::make_shared<const T>(std::move(payload)), false);
}

template <typename T>
const T& SideTable<T>::get(SideId id) const {
    return *shared(id);
}

template <typename T>
const typename SideTable<T>::Ptr& SideTable<T>::shared(SideId id) const {
    if (id >= m->entries.size()) throw InternalError("internal error: IR side table index out of bounds");
    return m->entries[id];
}

template <typename T>
size_t SideTable<T>::size() const {
    return m->entries.size();
}

#define TOVELIN_IR_SIDE_TABLE_INSTANCE(number, field, T) template class SideTable<T>;
TOVELIN_IR_SIDE_TABLES(TOVELIN_IR_SIDE_TABLE_INSTANCE)
#undef TOVELIN_IR_SIDE_TABLE_INSTANCE

const char* side_table_name(size_t number) {
    static constexpr const char* kNames[] = {
#define TOVELIN_IR_SIDE_TABLE_NAME(number, field, T) #field,
        TOVELIN_IR_SIDE_TABLES(TOVELIN_IR_SIDE_TABLE_NAME)
#undef TOVELIN_IR_SIDE_TABLE_NAME
    };
    return number < kSideTableCount ? kNames[number] : "?";
}

}  // namespace tovelin::compiler::ir
