// compiler/ir/side_table.cpp - the interning tables, instantiated once per payload type.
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

}  // namespace

template <typename T>
struct SideTable<T>::State {
    std::vector<Ptr> entries;
    std::vector<uint64_t> hashes;
    detail::IdIndex<State> index = detail::make_id_index(this);
    //! Payloads known by address; only those equal to themselves (no NaN inside).
    FlatHashMap<const T*, SideId> by_address;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    uint64_t hash_of_id(uint32_t id) const { return hashes[id]; }
    bool id_matches(uint32_t id, const T& value) const { return *entries[id] == value; }

    SideId intern(Ptr payload, bool remember_address) {
        const T& value = *payload;
        uint64_t h = payload_hash(value);
        if (!entries.empty()) {
            auto it = index.find(detail::Probe<T>{h, &value});
            if (it != index.end()) return *it;
        }
        if (entries.size() > 0xFFFFFFFFull) throw InternalError("internal error: IR side table overflow");
        auto id = static_cast<SideId>(entries.size());
        if (remember_address && value == value) by_address.emplace(payload.get(), id);
        entries.push_back(std::move(payload));
        hashes.push_back(h);
        index.insert(id);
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
    auto known = m->by_address.find(payload.get());
    if (known != m->by_address.end()) return known->second;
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
