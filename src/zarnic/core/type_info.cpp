// zarnic/core/type_info.cpp - the registry of sorts, presorts, primitives,
// functions and globals.
#include "zarnic/core/type_info.h"

#include <array>

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

using namespace std::string_view_literals;

// Keeps the type checker's tables by name and answers lookups from them. Registration refuses a
// taken sort or presort name, appends overloads to a primitive's list, and replaces an earlier
// function signature or global sort. Choices among overloads are cached under a key made of name,
// context and sorts; each method that changes a table drops that cache, because a new entry can
// change which implementation a call fits. Lookups hand out pointers or spans into the tables, so
// use them before the next registration.
constexpr std::array map_names = {"map-empty"sv,        "map-of"sv,       "map-insert"sv, "map-get"sv,
                                  "map-not-contains"sv, "map-contains"sv, "map-remove"sv, "map-length"sv};
constexpr std::array set_names = {"set-of"sv,    "set-empty"sv,     "set-insert"sv, "set-not-contains"sv,
                                  "set-contains"sv, "set-remove"sv, "set-union"sv,  "set-diff"sv,
                                  "set-intersect"sv, "set-get"sv,   "set-length"sv};
constexpr std::array vec_names = {"vec-of"sv,       "vec-append"sv, "vec-empty"sv,  "vec-push"sv,
                                  "vec-pop"sv,      "vec-not-contains"sv, "vec-contains"sv, "vec-length"sv,
                                  "vec-get"sv,      "vec-set"sv,    "vec-remove"sv, "vec-union"sv,
                                  "vec-range"sv,    "unstable-vec-map"sv};
constexpr std::array fn_names = {"unstable-fn"sv, "unstable-app"sv};
constexpr std::array multiset_names = {"multiset-of"sv,
                                       "multiset-single"sv,
                                       "multiset-insert"sv,
                                       "multiset-remove"sv,
                                       "multiset-remove-swapped"sv,
                                       "multiset-subtract"sv,
                                       "multiset-subtract-swapped"sv,
                                       "multiset-length"sv,
                                       "multiset-contains"sv,
                                       "multiset-not-contains"sv,
                                       "multiset-contains-swapped"sv,
                                       "multiset-not-contains-swapped"sv,
                                       "multiset-intersection"sv,
                                       "multiset-sum"sv,
                                       "multiset-reset-counts"sv,
                                       "multiset-pick-max"sv,
                                       "multiset-count"sv,
                                       "multiset-sum-multisets"sv,
                                       "unstable-multiset-map"sv,
                                       "unstable-multiset-filter"sv,
                                       "unstable-multiset-filter-not"sv,
                                       "unstable-multiset-reduce"sv,
                                       "unstable-multiset-fill-index"sv,
                                       "unstable-multiset-clear-index"sv,
                                       "unstable-multiset-flat-map"sv};
constexpr std::array pair_names = {"pair"sv, "pair-first"sv, "pair-second"sv};

// The entries are views of the arrays above, which have static storage, so the spans handed out by
// builtin_presorts() never dangle.
const std::array<PresortNames, 6> presorts = {{
    {"Map", map_names},
    {"Set", set_names},
    {"Vec", vec_names},
    {"UnstableFn", fn_names},
    {"MultiSet", multiset_names},
    {"Pair", pair_names},
}};

// The maps' own view type, which need not be std::string_view.
absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// Gives a pointer to the stored value, or null when the name is missing, so a caller can tell a
// missing entry from a stored one without a second lookup.
template <typename Map>
auto* find_in(const Map& map, std::string_view name) {
    // An empty table (most engines declare no globals) is answered without hashing the name.
    if (map.empty()) return static_cast<decltype(&map.begin()->second)>(nullptr);
    auto it = map.find(key(name));
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::span<const PresortNames> builtin_presorts() { return presorts; }

Result<void, TypeError> TypeInfo::add_sort(SortRef sort, const RuleSpan& span) {
    std::string name(sort->name());
    // Tested before anything is touched, so a refused name leaves the tables and the cached
    // resolutions as they were.
    if (m_sorts.contains(name)) return Err(TypeError(type_errors::SortAlreadyBound{{name, span}}));
    forget_resolved_primitives();
    // Added to the order list first and taken back if the map insertion throws, so the list and
    // the map keep holding the same sorts.
    m_sort_order.push_back(sort);
    try {
        m_sorts.emplace(std::move(name), std::move(sort));
    } catch (...) {
        m_sort_order.pop_back();
        throw;
    }
    return {};
}

const SortRef* TypeInfo::sort(std::string_view name) const { return find_in(m_sorts, name); }

SortRef TypeInfo::get_sort_by_type(std::type_index type, std::string_view type_name) const {
    SortRef found;
    size_t count = 0;
    for (const auto& [name, s] : m_sorts) {
        // A sort may report no value type; it is then passed over.
        auto vt = s->value_type();
        if (vt && *vt == type) {
            found = s;
            ++count;
        }
    }
    // Zero and several matches both end here: with two sorts of the type, picking one would depend
    // on the table's iteration order.
    if (count != 1) throw InternalError("Expected exactly one sort for type `" + std::string(type_name) + "`");
    return found;
}

SortRef TypeInfo::get_sort_by(const std::function<bool(const SortRef&)>& predicate) const {
    SortRef found;
    size_t count = 0;
    for (const auto& [name, s] : m_sorts) {
        if (predicate(s)) {
            found = s;
            ++count;
        }
    }
    if (count != 1) throw InternalError("Expected exactly one sort matching the given predicate");
    return found;
}

void TypeInfo::for_each_sort(const std::function<void(const SortRef&)>& visit) const {
    // The visitor must not add sorts: that would grow this vector while the loop walks it.
    for (const SortRef& s : m_sort_order) visit(s);
}

Result<void, TypeError> TypeInfo::add_presort(std::string_view name, std::span<const std::string_view> reserved,
                                              PresortConstructor constructor, const RuleSpan& span) {
    if (m_presorts.contains(key(name))) return Err(TypeError(type_errors::SortAlreadyBound{{std::string(name), span}}));
    forget_resolved_primitives();
    m_presorts.emplace(std::string(name), constructor);
    // A reserved name counts for is_primitive() at once, though primitives() stays empty for it
    // until an implementation is added.
    for (std::string_view r : reserved) m_reserved_primitives.emplace(std::string(r));
    return {};
}

PresortConstructor TypeInfo::presort(std::string_view name) const {
    auto* found = find_in(m_presorts, name);
    // Null here is a null function pointer, so test the result before calling it.
    return found ? *found : nullptr;
}

void TypeInfo::add_primitive(PrimitiveRef primitive, ValidatorRef validator,
                             std::span<const PrimitiveContext> allowed, const PrimitiveRegistrar& registrar) {
    PrimitiveWithId entry{primitive, std::move(validator), {}};
    // Walks the contexts and not `allowed`, so a context listed twice is registered once and the
    // order of `allowed` has no effect. With Read and Pure allowed, the registrar runs for Pure,
    // then for Read, and the other two slots stay empty.
    for (size_t c = 0; c < primitive_context_count; ++c) {
        auto ctx = static_cast<PrimitiveContext>(c);
        bool listed = false;
        for (PrimitiveContext a : allowed) listed = listed || a == ctx;
        if (listed) entry.context_ids[c] = registrar(primitive, ctx);
    }
    forget_resolved_primitives();
    // The position in this list is the index that the resolved-call cache stores.
    m_primitives[std::string(primitive->name())].push_back(std::move(entry));
}

std::span<const PrimitiveWithId> TypeInfo::primitives(std::string_view name) const {
    auto* found = find_in(m_primitives, name);
    if (!found) return {};
    return *found;
}

bool TypeInfo::is_primitive(std::string_view name) const {
    return m_primitives.contains(key(name)) || m_reserved_primitives.contains(key(name));
}

const FuncTypeRef* TypeInfo::func_type(std::string_view name) const { return find_in(m_func_types, name); }

bool TypeInfo::insert_func_type(FuncTypeRef type) {
    forget_resolved_primitives();
    // The reference is copied, not moved, because the key is read from the same object in this
    // call.
    auto [it, inserted] = m_func_types.insert_or_assign(type->name, type);
    return inserted;
}

const SortRef* TypeInfo::global_sort(std::string_view name) const { return find_in(m_global_sorts, name); }

void TypeInfo::set_global_sort(std::string name, SortRef sort) {
    forget_resolved_primitives();
    m_global_sorts.insert_or_assign(std::move(name), std::move(sort));
}

bool TypeInfo::is_non_unionable(std::string_view sort_name) const {
    return !m_non_unionable_sorts.empty() && m_non_unionable_sorts.contains(key(sort_name));
}

void TypeInfo::add_non_unionable(std::string sort_name) {
    forget_resolved_primitives();
    m_non_unionable_sorts.insert(std::move(sort_name));
}

// Builds the key in the caller's buffer, overwriting it. A call of + in Pure on two i64 giving i64
// becomes +, 0, i64, i64, i64 with a NUL between the parts; the separators keep sorts AB and C
// apart from A and BC.
void TypeInfo::resolved_call_key(std::string& key, std::string_view name, PrimitiveContext ctx,
                                 std::span<const SortRef> sorts) {
    // Names hold no NUL byte: it ends each part.
    key.assign(name);
    key += '\0';
    key += static_cast<char>('0' + static_cast<int>(ctx));
    for (const SortRef& s : sorts) {
        key += '\0';
        key += s->name();
    }
}

std::optional<size_t> TypeInfo::resolved_primitive(std::string_view name, PrimitiveContext ctx,
                                                   std::span<const SortRef> sorts) const {
    if (m_resolved_primitives.empty()) return std::nullopt;
    // This writes the shared buffer m_key although the method is const, so two threads must not
    // look up calls in one TypeInfo at the same time.
    resolved_call_key(m_key, name, ctx, sorts);
    auto it = m_resolved_primitives.find(m_key);
    if (it == m_resolved_primitives.end()) return std::nullopt;
    return it->second;
}

void TypeInfo::remember_resolved_primitive(std::string_view name, PrimitiveContext ctx,
                                           std::span<const SortRef> sorts, size_t index) const {
    // Built anew, because other calls may have been looked up since this one missed, leaving their
    // key in m_key.
    resolved_call_key(m_key, name, ctx, sorts);
    // The map stores its own copy of the key, which leaves the buffer free for the next call.
    // Resolving the same call again replaces the index.
    m_resolved_primitives.insert_or_assign(m_key, index);
}

}  // namespace tovelin::zarnic::core
