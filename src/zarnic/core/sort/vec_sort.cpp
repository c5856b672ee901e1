// zarnic/core/sort/vec_sort.cpp - vectors: ordered sequences of one element sort.
//
// Order and repeats are significant. Indices and lengths are i64 values; an
// index that is negative or not below the length gives no result.
#include <algorithm>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/internal_error.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/container_sorts.h"
#include "zarnic/core/sort/element_container_sort.h"
#include "zarnic/core/sort/function_sort.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/database/container_contents.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace vec_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;
using P = ContainerPrimitive;
using enum ContainerPrimitive::Typing;

//! The index as a position, when it is one of the vector's.
std::optional<size_t> position(const ExecutionState& s, Value index, size_t len) {
    // For a length of 3, index 2 gives position 2, while 3 and -1 give none; an empty vector has
    // no valid index.
    int64_t i = i64_of(s, index);
    if (i < 0 || static_cast<uint64_t>(i) >= len) return std::nullopt;
    return static_cast<size_t>(i);
}

//! f(elements) on the vector `v` as stored, under its store's read lock: the
//! primitives that only read a vector take no copy of it. A Value the store
//! does not hold stops, as contents_of does.
template <typename F>
auto read_elements(const ExecutionState& s, Value v, F&& f) {
    using R = decltype(f(std::declval<const std::vector<Value>&>()));
    // The outer optional records only whether `f` ran. For vec_get R is itself an optional, so an
    // inner none (index out of range) is returned as a normal result, while an outer none (no
    // store, or no such value in it) throws.
    const ContainerStore<VecContents>* store = container_values(s).store<VecContents>();
    std::optional<R> out;
    if (store != nullptr) store->read(v, [&](const VecContents& c) { out.emplace(f(c.elements)); });
    if (!out) throw InternalError("internal error: " + v.debug() + " is not a stored container of its sort");
    return std::move(*out);
}

// Primitives that build a vector from nothing take its flag from the registration, as flag 0;
// those that edit a copy of a stored vector keep the flag that came with the copy.
Out vec_empty(const P& p, ExecutionState& s, PrimitiveContext, Args) {
    return intern_contents(s, VecContents{p.flag(0), {}});
}
Out vec_of(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    return intern_contents(s, VecContents{p.flag(0), {a.begin(), a.end()}});
}
// Joins the arguments in order and keeps repeats: [1, 2] and [2] give [1, 2, 2]. No arguments give
// the empty vector.
Out vec_append(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    VecContents out{p.flag(0), {}};
    for (Value v : a) {
        VecContents c = contents_of<VecContents>(s, v);
        out.elements.insert(out.elements.end(), c.elements.begin(), c.elements.end());
    }
    return intern_contents(s, out);
}
// Edits work on a local copy of the contents and intern the result, so the vector passed in keeps
// its elements for whoever else holds its Value.
Out vec_push(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    VecContents c = contents_of<VecContents>(s, a[0]);
    c.elements.push_back(a[1]);
    return intern_contents(s, c);
}
Out vec_pop(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    VecContents c = contents_of<VecContents>(s, a[0]);
    // pop_back on an empty std::vector is undefined, so an empty vector is passed over and comes
    // back as an empty vector, not as a missing result.
    if (!c.elements.empty()) c.elements.pop_back();
    return intern_contents(s, c);
}
Out vec_length(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    const size_t n = read_elements(s, a[0], [](const std::vector<Value>& e) { return e.size(); });
    return i64_value(s, static_cast<int64_t>(n));
}
// A linear scan by Value equality, shared by the two filters below so that they stay exact
// opposites. An empty vector contains nothing, so vec_not_contains passes true to `filter` for it.
bool vec_has(const ExecutionState& s, Args a) {
    return read_elements(s, a[0],
                         [&](const std::vector<Value>& e) { return std::find(e.begin(), e.end(), a[1]) != e.end(); });
}
Out vec_contains(const P&, ExecutionState& s, PrimitiveContext, Args a) { return filter(vec_has(s, a)); }
Out vec_not_contains(const P&, ExecutionState& s, PrimitiveContext, Args a) { return filter(!vec_has(s, a)); }
Out vec_get(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return read_elements(s, a[0], [&](const std::vector<Value>& e) -> Out {
        // The length is read under the same lock as the element, so the position checked is valid
        // for the very vector being indexed.
        std::optional<size_t> i = position(s, a[1], e.size());
        if (!i) return std::nullopt;
        return e[*i];
    });
}
Out vec_set(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    VecContents c = contents_of<VecContents>(s, a[0]);
    std::optional<size_t> i = position(s, a[1], c.elements.size());
    // Setting never grows the vector: an index equal to the length gives no result, and adding at
    // the end is left to vec_push.
    if (!i) return std::nullopt;
    c.elements[*i] = a[2];
    return intern_contents(s, c);
}
Out vec_remove(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    VecContents c = contents_of<VecContents>(s, a[0]);
    std::optional<size_t> i = position(s, a[1], c.elements.size());
    if (!i) return std::nullopt;
    // Later elements move down by one: removing index 1 from [a, b, c] gives [a, c].
    c.elements.erase(c.elements.begin() + static_cast<ptrdiff_t>(*i));
    return intern_contents(s, c);
}
// Stages a union of the elements at equal positions: [a, b] and [c, d] stage a with c and b with
// d. The result is the first argument itself; no new vector is interned.
Out vec_union(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    if (a.size() < 2) throw InternalError("wrong number of arguments");
    std::optional<VecContents> x = container_values(s).get_val<VecContents>(a[0]);
    std::optional<VecContents> y = container_values(s).get_val<VecContents>(a[1]);
    // Lengths are compared before anything is staged, so vectors of different length cause no
    // partial unions. Two empty vectors stage nothing and still give the first one.
    if (!x || !y || x->elements.size() != y->elements.size()) return std::nullopt;
    for (size_t i = 0; i < x->elements.size(); ++i) stage_union(p, s, x->elements[i], y->elements[i]);
    return a[0];
}
Out vec_range(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    int64_t n = i64_of(s, a[0]);
    VecContents out{p.flag(0), {}};
    // The vector is built in memory: a bound that cannot be held stops clearly.
    if (n > (int64_t{1} << 28)) throw InputLimitError("vec-range: " + std::to_string(n) + " elements are too many");
    // The guard keeps a negative bound from turning into a huge size_t in the cast. Zero and
    // negative bounds thus give the empty vector, and 3 gives [0, 1, 2].
    if (n > 0) out.elements.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) out.elements.push_back(i64_value(s, i));
    return intern_contents(s, out);
}

//! F applied to each element in the primitive's own context; elements without
//! a result are left out.
Out vec_map(const P& p, ExecutionState& s, PrimitiveContext ctx, Args a) {
    if (a.size() < 2) throw InternalError("wrong number of arguments");
    // Function and vector are both taken out as local contents first, rather than visited through
    // read_elements, so the function is not applied while that store's read lock is held.
    FunctionContents f = contents_of<FunctionContents>(s, a[0]);
    VecContents v = contents_of<VecContents>(s, a[1]);
    // The function value is built once, from the function and the arguments already bound to it,
    // and then reused for each element; `f.args` is moved from and must not be read afterwards.
    bridge::FunctionValue fv = function_value_of(f.function, std::move(f.args));
    VecContents out{p.flag(0), {}};
    out.elements.reserve(v.elements.size());
    for (Value e : v.elements) {
        Value arg[1] = {e};
        // A skipped element leaves no gap: if b has no result, [a, b, c] becomes [F(a), F(c)], so
        // positions in the result need not match those in the input.
        if (std::optional<Value> r = bridge::apply_function_value(fv, s, static_cast<uint32_t>(ctx), arg))
            out.elements.push_back(*r);
    }
    return intern_contents(s, out);
}

// The sort of vectors over one element sort. It registers the primitives above for its own element
// type and turns stored vectors back into terms; walking the stored elements is left to helpers
// that it calls with the noun "vector".
class VecSort final : public ElementContainerSort<VecContents> {
public:
    VecSort(std::string name, SortRef element)
        : ElementContainerSort(std::move(name), std::move(element), "VecSort", "vec-of") {}

    // In each sort list the last entry is the result and the ones before it are the arguments, so
    // {self, i64, e, self} takes a vector, an index and an element and gives a vector.
    void register_primitives(const SortRef& self, EGraph& egraph) const override {
        const SortRef& e = element();
        // Read back as p.flag(0) by the primitives that create contents from nothing. A primitive
        // that does so must be registered with it, or its vectors would not carry the flag of
        // their element sort.
        const bool ids = holds_ids(*e);
        SortRef i64 = egraph.get_sort_by_type(typeid(int64_t));
        SortRef unit = egraph.get_sort_by_type(typeid(Unit));
        add_container_primitive(egraph, "vec-empty", Fixed, {self}, vec_empty, {ids, false});
        add_container_primitive(egraph, "vec-of", Uniform, {e, self}, vec_of, {ids, false});
        add_container_primitive(egraph, "vec-append", Uniform, {self, self}, vec_append, {ids, false});
        add_container_primitive(egraph, "vec-push", Fixed, {self, e, self}, vec_push);
        add_container_primitive(egraph, "vec-pop", Fixed, {self, self}, vec_pop);
        add_container_primitive(egraph, "vec-length", Fixed, {self, i64}, vec_length);
        add_container_primitive(egraph, "vec-contains", Fixed, {self, e, unit}, vec_contains);
        add_container_primitive(egraph, "vec-not-contains", Fixed, {self, e, unit}, vec_not_contains);
        add_container_primitive(egraph, "vec-get", Fixed, {self, i64, e}, vec_get);
        add_container_primitive(egraph, "vec-set", Fixed, {self, i64, e, self}, vec_set);
        add_container_primitive(egraph, "vec-remove", Fixed, {self, i64, self}, vec_remove);
        // Its elements get united, so it exists only for element sorts that are eq sorts. It is
        // also the one primitive here registered with `writing_contexts`.
        if (e->is_eq_sort()) {
            add_container_primitive(egraph, "vec-union", Fixed, {self, self, self}, vec_union, {false, false},
                                    writing_contexts, union_ids(egraph));
        }
        if (e->name() == "i64") add_container_primitive(egraph, "vec-range", Fixed, {i64, self}, vec_range, {ids, false});
        for (const auto& fn : egraph.type_info().get_sorts<FunctionSort>()) {
            // Maps can run from any vector sort to any other, so this sort is tried both as the
            // target and as the source of `w`. The name test avoids registering the map from this
            // sort to itself twice.
            for (const SortRef& w : vec_sorts(egraph)) {
                register_vec_map(egraph, fn, w, self);
                if (w->name() != name()) register_vec_map(egraph, fn, self, w);
            }
        }
    }

    std::vector<InnerValue> inner_values(const ContainerValues& containers, Value value) const override {
        return stored_elements(containers, value, "vector");
    }
    void append_inner_values(const ContainerValues& containers, Value value,
                             std::vector<InnerValueRef>& out) const override {
        append_stored_elements(containers, value, "vector", out);
    }
    std::optional<std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>> container_normalizer()
        const override {
        return std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>("vec-of",
                                                                                       container_normalizer_validator("vec-of"));
    }
    TermId reconstruct_termdag_container(const EGraph&, Value, TermDag& dag,
                                         std::span<const TermId> elements) const override {
        // An empty vector is written as a call of vec-empty, not as vec-of without arguments;
        // otherwise the element terms are passed on in the order given.
        if (elements.empty()) return dag.app("vec-empty", {});
        return dag.app("vec-of", elements);
    }
};

}  // namespace
}  // namespace vec_sort

// Vector sorts are recognised by the type of their stored contents, not by name. A sort without a
// value type compares unequal and is not one.
bool is_vec_sort(const Sort& sort) { return sort.value_type() == std::optional<std::type_index>(typeid(VecContents)); }

std::vector<SortRef> vec_sorts(const EGraph& egraph) {
    std::vector<SortRef> out;
    egraph.type_info().for_each_sort([&](const SortRef& s) {
        if (is_vec_sort(*s)) out.push_back(s);
    });
    return out;
}

// Registers the map only if the function takes one argument and its input and output sorts match,
// by name, the elements of `from` and `to`. Anything else returns quietly, so callers can offer
// every combination: a function from i64 to String fits vectors of i64 to vectors of String, but
// not the reverse.
void register_vec_map(EGraph& egraph, const SortRef& fn, const SortRef& from, const SortRef& to) {
    const auto* f = dynamic_cast<const FunctionSort*>(fn.get());
    if (f == nullptr || f->function_inputs().size() != 1) return;
    if (f->function_inputs()[0]->name() != element_of(*from)->name()) return;
    if (f->function_output()->name() != element_of(*to)->name()) return;
    // The flag comes from the target's element sort, because vec_map puts it on the vector it
    // creates.
    add_container_primitive(egraph, "unstable-vec-map", vec_sort::Fixed, {fn, from, to}, vec_sort::vec_map,
                            {holds_ids(*element_of(*to)), false});
}

void register_vec_maps(EGraph& egraph, const SortRef& fn) {
    std::vector<SortRef> vecs = vec_sorts(egraph);
    // Offers each ordered pair, a sort with itself included; three vector sorts make nine
    // attempts, of which register_vec_map keeps the fitting ones.
    for (const SortRef& a : vecs)
        for (const SortRef& b : vecs) register_vec_map(egraph, fn, a, b);
}

Result<SortRef, TypeError> make_vec_sort(const TypeInfo& info, const std::string& name, const std::vector<Expr>& args,
                                         const RuleSpan& span) {
    TOVELIN_TRY_ASSIGN(std::vector<SortRef> sorts, presort_element_sorts(info, "Vec", args, span, 1));
    // Only the sort object is made here; its primitives exist once register_primitives is called
    // with an EGraph.
    return SortRef(std::make_shared<vec_sort::VecSort>(name, sorts[0]));
}

}  // namespace tovelin::zarnic::core
