// zarnic/core/sort/set_sort.cpp - sets: each element once, ascending by Value.
//
// Membership and position use the raw Values, so the order is that of the
// Values' numbers (e-class ids, inline integers, interned ids), not of what the
// elements mean; a set's term lists the element terms in term order instead.
#include <algorithm>
#include <typeindex>

#include "zarnic/bridge/backend.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/container_sorts.h"
#include "zarnic/core/sort/element_container_sort.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/database/container_contents.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace set_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;
using P = ContainerPrimitive;
using enum ContainerPrimitive::Typing;

// There is no element to tell whether the set holds ids, so the flag has to come from the
// registration.
Out set_empty(const P& p, ExecutionState& s, PrimitiveContext, Args) {
    return intern_contents(s, SetContents{p.flag(0), {}});
}
Out set_of(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    // Arguments come in call order and may repeat, so they go through SetContents::of; the
    // operations below fill the elements directly because theirs are already ascending and
    // distinct.
    return intern_contents(s, SetContents::of(p.flag(0), {a.begin(), a.end()}));
}
Out set_get(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    SetContents c = contents_of<SetContents>(s, a[0]);
    int64_t i = i64_of(s, a[1]);
    // Valid indexes run from 0 to size - 1; a negative or larger one, or any index into an empty
    // set, gives no value.
    if (i < 0 || static_cast<uint64_t>(i) >= c.elements.size()) return std::nullopt;
    return c.elements[static_cast<size_t>(i)];
}
Out set_insert(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    // Works on a local copy, so the set stored under a[0] keeps its elements.
    SetContents c = contents_of<SetContents>(s, a[0]);
    // The binary search relies on ascending order, and inserting at the found place keeps it: 7
    // goes into {2, 5, 9} before the 9.
    auto it = std::lower_bound(c.elements.begin(), c.elements.end(), a[1]);
    // An element already present returns the original set's Value, with nothing interned. The end
    // test must come first, since the end iterator cannot be read.
    if (it != c.elements.end() && *it == a[1]) return a[0];
    c.elements.insert(it, a[1]);
    return intern_contents(s, c);
}
Out set_remove(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    SetContents c = contents_of<SetContents>(s, a[0]);
    auto it = std::lower_bound(c.elements.begin(), c.elements.end(), a[1]);
    // lower_bound finds the first element not below a[1], which may be a larger one, so equality
    // is checked before erasing. Removing an absent element returns the same set.
    if (it == c.elements.end() || *it != a[1]) return a[0];
    c.elements.erase(it);
    return intern_contents(s, c);
}
Out set_length(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return i64_value(s, static_cast<int64_t>(contents_of<SetContents>(s, a[0]).elements.size()));
}
Out set_contains(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return filter(contents_of<SetContents>(s, a[0]).contains(a[1]));
}
Out set_not_contains(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    // The exact complement of set_contains. It needs its own primitive because a failed
    // set-contains gives no value that could be negated.
    return filter(!contents_of<SetContents>(s, a[0]).contains(a[1]));
}
Out set_union(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    SetContents x = contents_of<SetContents>(s, a[0]);
    SetContents y = contents_of<SetContents>(s, a[1]);
    std::vector<Value> out;
    // The upper bound, reached when the two sets share nothing.
    out.reserve(x.elements.size() + y.elements.size());
    // Merges two ascending ranges into one, and an element in both appears once: {1, 4} and {4, 6}
    // give {1, 4, 6}.
    std::set_union(x.elements.begin(), x.elements.end(), y.elements.begin(), y.elements.end(), std::back_inserter(out));
    // Both operands have the same sort by the signature, so the flag of the first serves for the
    // result.
    return intern_contents(s, SetContents{x.holds_ids, std::move(out)});
}
Out set_diff(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    SetContents x = contents_of<SetContents>(s, a[0]);
    SetContents y = contents_of<SetContents>(s, a[1]);
    std::vector<Value> out;
    // Not symmetric: {1, 4, 6} minus {4, 9} is {1, 6}. The output is a subsequence of x, so it
    // stays ascending and distinct.
    std::set_difference(x.elements.begin(), x.elements.end(), y.elements.begin(), y.elements.end(),
                        std::back_inserter(out));
    return intern_contents(s, SetContents{x.holds_ids, std::move(out)});
}
Out set_intersect(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    SetContents x = contents_of<SetContents>(s, a[0]);
    SetContents y = contents_of<SetContents>(s, a[1]);
    std::vector<Value> out;
    // Also a single merge pass over both ranges, which depends on their shared order; disjoint
    // sets give an empty result, still a valid set.
    std::set_intersection(x.elements.begin(), x.elements.end(), y.elements.begin(), y.elements.end(),
                          std::back_inserter(out));
    return intern_contents(s, SetContents{x.holds_ids, std::move(out)});
}

class SetSort final : public ElementContainerSort<SetContents> {
public:
    SetSort(std::string name, SortRef element)
        : ElementContainerSort(std::move(name), std::move(element), "SetSort", "set-of") {}

    void register_primitives(const SortRef& self, EGraph& egraph) const override {
        const SortRef& e = element();
        // Computed once from the element sort. Only set-empty and set-of receive it, since they
        // create sets from no existing set; the others take the flag over from the contents they
        // read.
        const bool ids = holds_ids(*e);
        SortRef i64 = egraph.get_sort_by_type(typeid(int64_t));
        SortRef unit = egraph.get_sort_by_type(typeid(Unit));
        add_container_primitive(egraph, "set-empty", Fixed, {self}, set_empty, {ids, false});
        // Typed as Uniform with the element sort listed once, because set_of takes its whole
        // argument span, whatever its length.
        add_container_primitive(egraph, "set-of", Uniform, {e, self}, set_of, {ids, false});
        add_container_primitive(egraph, "set-get", Fixed, {self, i64, e}, set_get);
        add_container_primitive(egraph, "set-insert", Fixed, {self, e, self}, set_insert);
        add_container_primitive(egraph, "set-remove", Fixed, {self, e, self}, set_remove);
        add_container_primitive(egraph, "set-length", Fixed, {self, i64}, set_length);
        // The element is an argument and Unit the result, so these two act as tests within a query
        // or rule.
        add_container_primitive(egraph, "set-contains", Fixed, {self, e, unit}, set_contains);
        add_container_primitive(egraph, "set-not-contains", Fixed, {self, e, unit}, set_not_contains);
        add_container_primitive(egraph, "set-union", Fixed, {self, self, self}, set_union);
        add_container_primitive(egraph, "set-diff", Fixed, {self, self, self}, set_diff);
        add_container_primitive(egraph, "set-intersect", Fixed, {self, self, self}, set_intersect);
    }

    std::vector<InnerValue> inner_values(const ContainerValues& containers, Value value) const override {
        return stored_elements(containers, value, "set");
    }
    void append_inner_values(const ContainerValues& containers, Value value,
                             std::vector<InnerValueRef>& out) const override {
        append_stored_elements(containers, value, "set", out);
    }
    std::optional<std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>> container_normalizer()
        const override {
        // The same "set-of" is registered above, passed to the base constructor and used to
        // rebuild terms, so these uses have to change together.
        return std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>("set-of",
                                                                                       container_normalizer_validator("set-of"));
    }
    TermId reconstruct_termdag_container(const EGraph&, Value, TermDag& dag,
                                         std::span<const TermId> elements) const override {
        return container_term(dag, "set-of", elements, true, true);
    }
};

}  // namespace
}  // namespace set_sort

Result<SortRef, TypeError> make_set_sort(const TypeInfo& info, const std::string& name, const std::vector<Expr>& args,
                                         const RuleSpan& span) {
    // Exactly one element sort is requested, which the read of sorts[0] relies on.
    TOVELIN_TRY_ASSIGN(std::vector<SortRef> sorts, presort_element_sorts(info, "Set", args, span, 1));
    return SortRef(std::make_shared<set_sort::SetSort>(name, sorts[0]));
}

}  // namespace tovelin::zarnic::core
