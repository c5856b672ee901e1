// zarnic/core/sort/container_sorts.cpp - presorts, primitives and terms shared
// by the container sorts.
#include "zarnic/core/sort/container_sorts.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>

#include "common/internal_error.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/function_sort.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/database/container_contents.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace te = type_errors;

// Holds what the container sorts share: typing and running their primitives, resolving presort
// arguments, moving contents in and out of the container store, and building terms. A
// `ContainerPrimitive` carries its typing mode, sorts, body and ids; `type_constraints` reads the
// first two, and `apply` hands the whole object to the body. Bodies can then use `contents_of` to
// read a container, `intern_contents` to store one and `stage_union` to request a union. The last
// works only if the primitive was registered with the ids from `union_ids`.
bool holds_ids(const Sort& sort) { return sort.is_eq_sort() || sort.is_eq_container_sort(); }

// Nesting is covered through `holds_ids`: a vector of vectors of an eq sort qualifies because its
// inner vector does.
bool ContainerSort::is_eq_container_sort() const {
    for (const SortRef& s : inner_sorts())
        if (holds_ids(*s)) return true;
    return false;
}

namespace container_sorts {
namespace {

//! map-of: keys and values alternate; an odd number of arguments cannot be typed.
struct MapOfTyping final : AtomTyping {
    std::string name;
    RuleSpan span;
    SortRef map, key, value;

    MapOfTyping(std::string name, RuleSpan span, SortRef map, SortRef key, SortRef value)
        : name(std::move(name)), span(std::move(span)), map(std::move(map)), key(std::move(key)),
          value(std::move(value)) {}

    void atom_constraints(std::span<const SortTerm> args, SortTerms&, const TypeInfo&,
                          SortConstraints& out) const override {
        // `args` ends with the result, so an even size means an odd number of keys and values: k,
        // v, k and the result make 4. Size 0 is even too, so `args.back()` below is never called
        // on an empty span.
        if (args.size() % 2 == 0) {
            out.add(SortConstraint::unsatisfiable(ArityMismatch<SortTerm>{
                GenericAtom<SortTerm>{span, AtomHead::called(name), {args.begin(), args.end()}}, args.size() + 1}));
            return;
        }
        out.fixed(args.back(), map);
        // The bound leaves out the result. For k, v and the result, index 0 gets the key sort and
        // index 1 the value sort; with the result alone the loop does nothing, which types the
        // empty map.
        for (size_t i = 0; i + 1 < args.size(); ++i) out.fixed(args[i], i % 2 == 0 ? key : value);
    }
};

}  // namespace
}  // namespace container_sorts

// The layout of `m_sorts` depends on the typing: Fixed takes the whole signature with the result
// last, Uniform reads two entries, and MapOf reads map, key and value in that order.
std::unique_ptr<AtomTyping> ContainerPrimitive::type_constraints(const RuleSpan& span) const {
    std::string name(m_name);
    switch (m_typing) {
        case Typing::Fixed:
            return std::make_unique<FixedSignature>(std::move(name), m_sorts, span);
        case Typing::Uniform:
            return std::make_unique<UniformSignature>(std::nullopt, span, std::move(name), m_sorts[0], m_sorts[1]);
        case Typing::MapOf:
            return std::make_unique<container_sorts::MapOfTyping>(std::move(name), span, m_sorts[0], m_sorts[1], m_sorts[2]);
    }
    throw InternalError("unknown container typing");
}

std::optional<Value> ContainerPrimitive::apply(ExecutionState& state, PrimitiveContext ctx,
                                               std::span<const Value> args) const {
    // The last sort is the result, hence the minus one. The other typings allow a varying number
    // of arguments, so their bodies get the count unchecked.
    if (m_typing == Typing::Fixed) check_arity(args, m_sorts.size() - 1);
    return m_body(*this, state, ctx, args);
}

// The validator is looked up by the same name, so the name must be one that `container_validator`
// is meant to serve.
void add_container_primitive(EGraph& egraph, std::string_view name, ContainerPrimitive::Typing typing,
                             std::vector<SortRef> sorts, ContainerPrimitive::Body body, std::array<bool, 2> flags,
                             std::span<const PrimitiveContext> contexts, std::array<uint32_t, 2> ids) {
    egraph.add_primitive(std::make_unique<ContainerPrimitive>(name, typing, std::move(sorts), body, flags, ids),
                         container_validator(name), contexts);
}

// The order is a contract with `stage_union`, which reads id 0 as the union-find table and id 1 as
// the timestamp counter.
std::array<uint32_t, 2> union_ids(const EGraph& egraph) {
    return {egraph.backend().uf_table().rep, egraph.backend().timestamp_counter().rep};
}

// The union is staged as a row of both values and the current timestamp, read at the time of the
// call. Equal values need no row.
void stage_union(const ContainerPrimitive& self, ExecutionState& state, Value a, Value b) {
    if (a == b) return;
    Value row[3] = {a, b, Value::from_index(state.read_counter(CounterId(self.id(1))))};
    state.stage_insert(TableId(self.id(0)), row);
}

Result<std::vector<SortRef>, TypeError> presort_element_sorts(const TypeInfo& info, std::string_view presort,
                                                              const std::vector<Expr>& args, const RuleSpan& span,
                                                              size_t count) {
    // Each argument must be a plain variable naming a sort, and there must be exactly `count` of
    // them; a literal or a nested call is refused before any lookup.
    bool bare = args.size() == count;
    for (const Expr& a : args) bare = bare && a.is_var();
    if (!bare) return Err(TypeError(te::BadPresortArguments{{std::string(presort), span}}));
    std::vector<SortRef> sorts;
    for (const Expr& a : args) {
        const SortRef* s = info.sort(a.var_name());
        // The first unknown name ends the search, and the error carries that argument's own span
        // rather than the span of the whole presort.
        if (s == nullptr) return Err(TypeError(te::UndefinedSort{{a.var_name(), a.span()}}));
        sorts.push_back(*s);
    }
    return sorts;
}

// An unknown name gives a null constructor, which the caller must test before calling.
PresortConstructor container_presort_constructor(std::string_view presort) {
    if (presort == "Vec") return make_vec_sort;
    if (presort == "Set") return make_set_sort;
    if (presort == "Map") return make_map_sort;
    if (presort == "Pair") return make_pair_sort;
    if (presort == "MultiSet") return make_multiset_sort;
    if (presort == "UnstableFn") return make_function_sort;
    return nullptr;
}

// Returns the contents by value, so a body may modify them without touching the stored container.
// A Value that is not a stored container of type T throws, since that is an internal error and not
// a failed match.
template <typename T>
T contents_of(const ExecutionState& state, Value v) {
    std::optional<T> c = container_values(state).get_val<T>(v);
    if (!c) throw InternalError("internal error: " + v.debug() + " is not a stored container of its sort");
    return std::move(*c);
}

template <typename T>
Value intern_contents(ExecutionState& state, const T& contents) {
    return container_values(state).register_val(contents, state);
}

// The templates are defined in this source file, so other sources link only against the
// instantiations listed here. A new contents type needs a line for each of the two templates.
template VecContents contents_of<VecContents>(const ExecutionState&, Value);
template SetContents contents_of<SetContents>(const ExecutionState&, Value);
template MapContents contents_of<MapContents>(const ExecutionState&, Value);
template MultiSetContents contents_of<MultiSetContents>(const ExecutionState&, Value);
template PairContents contents_of<PairContents>(const ExecutionState&, Value);
template Value intern_contents<VecContents>(ExecutionState&, const VecContents&);
template Value intern_contents<SetContents>(ExecutionState&, const SetContents&);
template Value intern_contents<MapContents>(ExecutionState&, const MapContents&);
template Value intern_contents<MultiSetContents>(ExecutionState&, const MultiSetContents&);
template Value intern_contents<PairContents>(ExecutionState&, const PairContents&);
template FunctionContents contents_of<FunctionContents>(const ExecutionState&, Value);
template Value intern_contents<FunctionContents>(ExecutionState&, const FunctionContents&);

// Takes over a set the caller has finished with, handing it to the store as an rvalue where the
// template passes a const reference.
Value intern_contents(ExecutionState& state, SetContents&& contents) {
    return container_values(state).register_val(std::move(contents), state);
}

int64_t i64_of(const ExecutionState& state, Value v) { return state.base_values().unwrap<int64_t>(v); }

Value i64_value(const ExecutionState& state, int64_t x) { return state.base_values().intern<int64_t>(x); }

// Sorting by term order makes the result independent of the order in which the elements arrive.
TermId container_term(TermDag& dag, std::string_view head, std::span<const TermId> elements, bool sorted,
                      bool unique) {
    // Fewer than two elements are in order already; the few of most
    // containers are sorted without touching the heap.
    if (!sorted || elements.size() < 2) return dag.app(head, elements);
    absl::InlinedVector<TermId, 8> children(elements.begin(), elements.end());
    std::stable_sort(children.begin(), children.end(), [&](TermId a, TermId b) { return dag.compare_terms(a, b) < 0; });
    // `std::unique` drops only adjacent repeats, so it has to follow the sort: ids 7, 3, 7 become
    // 3, 7, 7 if term 3 orders first, and then 3, 7. Without `sorted` the flag is not consulted.
    if (unique) children.erase(std::unique(children.begin(), children.end()), children.end());
    return dag.app(head, std::span<const TermId>(children.data(), children.size()));
}

}  // namespace tovelin::zarnic::core
