// zarnic/core/sort/map_sort.cpp - maps from a key sort to a value sort.
//
// Entries are ascending by the key's Value number and keys are compared by
// that number only: between a union and the next rebuild, a key stored under a
// class's old id is not found under its new canonical id. When a rebuild makes
// two keys equal, the entry of the larger old key survives with its value.
#include <algorithm>
#include <typeindex>

#include "zarnic/bridge/backend.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/container_sorts.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/database/container_contents.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace map_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;
using P = ContainerPrimitive;
using enum ContainerPrimitive::Typing;

// Implements map values for the e-graph: primitives that build, read and change maps, and the sort
// that registers them. A map is reached through a Value; the primitives load its contents into a
// local copy, work on that copy and intern the outcome, so an update gives the Value of the
// resulting map and leaves the input as it was. MapSort ties these functions to one key sort and
// one value sort. It also lists a map's entries as alternating keys and values, and turns element
// terms in that same layout back into a map-of term.
Out map_empty(const P& p, ExecutionState& s, PrimitiveContext, Args) {
    return intern_contents(s, MapContents{p.flag(0), p.flag(1), {}});
}
Out map_of(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    MapContents c{p.flag(0), p.flag(1), {}};
    // Arguments are taken as key, value, key, value and inserted from left to right. The bound i +
    // 1 < a.size() keeps a[i + 1] in range, so with five arguments the pairs (0, 1) and (2, 3) are
    // inserted and the fifth is not read.
    for (size_t i = 0; i + 1 < a.size(); i += 2) c.insert(a[i], a[i + 1]);
    return intern_contents(s, c);
}
Out map_get(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MapContents c = contents_of<MapContents>(s, a[0]);
    // The pointer is used only while the local c is alive, and the result is copied out through
    // e->second before c goes away. An absent key gives no result, not an error.
    const auto* e = c.find(a[1]);
    if (e == nullptr) return std::nullopt;
    return e->second;
}
Out map_insert(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MapContents c = contents_of<MapContents>(s, a[0]);
    // Only the local copy changes. It keeps the two flags the map was built with, which is why
    // this primitive needs none at registration.
    c.insert(a[1], a[2]);
    return intern_contents(s, c);
}
Out map_remove(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MapContents c = contents_of<MapContents>(s, a[0]);
    // There is no check that the key is present, in contrast to multiset removal, which gives no
    // result for an absent element.
    c.remove(a[1]);
    return intern_contents(s, c);
}
Out map_length(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return i64_value(s, static_cast<int64_t>(contents_of<MapContents>(s, a[0]).entries.size()));
}
Out map_contains(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    // A lookup is turned into a filter: the answer is the presence or absence of a result, not a
    // boolean. map_not_contains is the exact complement, so one of the two holds for a given map
    // and key.
    return filter(contents_of<MapContents>(s, a[0]).find(a[1]) != nullptr);
}
Out map_not_contains(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return filter(contents_of<MapContents>(s, a[0]).find(a[1]) == nullptr);
}

class MapSort final : public ContainerSort {
public:
    MapSort(std::string name, SortRef key, SortRef value)
        : ContainerSort(std::move(name)), m_key(std::move(key)), m_value(std::move(value)) {}

    void register_type(bridge::BackendEGraph& backend) const override {
        backend.container_values().register_type<MapContents>(backend.id_counter(), backend.container_merge());
    }
    std::vector<SortRef> inner_sorts() const override { return {m_key, m_value}; }
    // Map sorts with different keys and values share this type, so the type alone cannot tell two
    // of them apart; the sort's name is needed as well.
    std::optional<std::type_index> value_type() const override { return typeid(MapContents); }
    std::string name_string(Value) const override { return "map-of"; }
    std::string debug() const override {
        return "ContainerSortImpl(MapSort { name: \"" + std::string(name()) + "\", key: " + std::string(m_key->name()) +
               ", value: " + std::string(m_value->name()) + " })";
    }

    void register_primitives(const SortRef& self, EGraph& egraph) const override {
        const SortRef& k = m_key;
        const SortRef& v = m_value;
        // Flag 0 describes the keys and flag 1 the values, in the order map_empty and map_of read
        // them. Only those two build contents from nothing; the other primitives start from
        // contents that already carry the flags.
        const std::array<bool, 2> flags = {holds_ids(*k), holds_ids(*v)};
        SortRef i64 = egraph.get_sort_by_type(typeid(int64_t));
        SortRef unit = egraph.get_sort_by_type(typeid(Unit));
        add_container_primitive(egraph, "map-empty", Fixed, {self}, map_empty, flags);
        add_container_primitive(egraph, "map-of", MapOf, {self, k, v}, map_of, flags);
        // In the Fixed signatures the last sort is the result, so this one takes a map and a key
        // and gives a value.
        add_container_primitive(egraph, "map-get", Fixed, {self, k, v}, map_get);
        add_container_primitive(egraph, "map-insert", Fixed, {self, k, v, self}, map_insert);
        add_container_primitive(egraph, "map-remove", Fixed, {self, k, self}, map_remove);
        add_container_primitive(egraph, "map-length", Fixed, {self, i64}, map_length);
        add_container_primitive(egraph, "map-contains", Fixed, {self, k, unit}, map_contains);
        add_container_primitive(egraph, "map-not-contains", Fixed, {self, k, unit}, map_not_contains);
    }

    std::vector<InnerValue> inner_values(const ContainerValues& containers, Value value) const override {
        std::optional<MapContents> c = containers.get_val<MapContents>(value);
        if (!c) throw InternalError("internal error: " + value.debug() + " is not a stored map");
        std::vector<InnerValue> out;
        // Each entry contributes two items, a key followed at once by its value. Keep this order:
        // reconstruct_termdag_container reads its elements in pairs of that shape.
        out.reserve(2 * c->entries.size());
        for (const auto& [key, val] : c->entries) {
            out.push_back(InnerValue{m_key, key});
            out.push_back(InnerValue{m_value, val});
        }
        return out;
    }
    std::optional<std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>> container_normalizer()
        const override {
        return std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>("map-of",
                                                                                       container_normalizer_validator("map-of"));
    }
    TermId reconstruct_termdag_container(const EGraph&, Value, TermDag& dag,
                                         std::span<const TermId> elements) const override {
        // An odd count would make the pairing loop read one element past the end.
        if (elements.size() % 2 != 0) throw InternalError("map elements come in key/value pairs");
        std::vector<std::pair<TermId, TermId>> pairs;
        pairs.reserve(elements.size() / 2);
        for (size_t i = 0; i < elements.size(); i += 2) pairs.emplace_back(elements[i], elements[i + 1]);
        // Entries are ordered by key term, as Value numbers say nothing about term order. The sort
        // must be stable, because the loop below keeps the last of several pairs with one key
        // term. For (b, 1), (a, 2), (b, 3) it gives (a, 2), (b, 1), (b, 3), and the result is
        // map-of a 2 b 3.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [&](const auto& x, const auto& y) { return dag.compare_terms(x.first, y.first) < 0; });
        std::vector<TermId> children;
        children.reserve(elements.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            // Of pairs with the same key term the later one is kept.
            if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
            children.push_back(pairs[i].first);
            children.push_back(pairs[i].second);
        }
        return dag.app("map-of", children);
    }

private:
    SortRef m_key;
    SortRef m_value;
};

}  // namespace
}  // namespace map_sort

Result<SortRef, TypeError> make_map_sort(const TypeInfo& info, const std::string& name, const std::vector<Expr>& args,
                                         const RuleSpan& span) {
    // The final 2 is the number of sorts asked for, the key sort and then the value sort, which
    // are read as sorts[0] and sorts[1] below.
    TOVELIN_TRY_ASSIGN(std::vector<SortRef> sorts, presort_element_sorts(info, "Map", args, span, 2));
    return SortRef(std::make_shared<map_sort::MapSort>(name, sorts[0], sorts[1]));
}

}  // namespace tovelin::zarnic::core
