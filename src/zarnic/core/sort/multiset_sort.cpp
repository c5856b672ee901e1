// zarnic/core/sort/multiset_sort.cpp - multisets: elements with counts.
//
// Contents keep one entry per distinct element (ascending by Value) with its
// count, and the total. Totals stay within the i64 range, so that lengths and
// counts read back as i64 values: an operation whose result would pass it has
// no result.
#include <algorithm>
#include <limits>
#include <typeindex>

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

namespace multiset_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;
using P = ContainerPrimitive;
using MS = MultiSetContents;
using enum ContainerPrimitive::Typing;

// Implements multisets for the e-graph, from simple counting operations to primitives that apply a
// function value to the elements. Most primitives load contents into a local copy, compute a new
// multiset and intern it, so giving up halfway leaves stored multisets untouched. The rule they
// share is that size equals the sum of the counts and does not exceed kMaxSize; operations that
// could pass it check before adding. MultiSetSort registers the primitives for one element sort,
// while the free functions at the end match function sorts with multiset sorts by the names of
// their inputs and outputs. Unions and index updates are staged through the execution state
// instead of being returned as contents.
constexpr uint64_t kMaxSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

//! Adds `n` occurrences when the total stays within the i64 range.
bool add_checked(MS& m, Value v, uint64_t n) {
    // Comparing n with the room left avoids the wrap that m.size + n could suffer. It relies on
    // m.size being at most kMaxSize, or the subtraction itself would wrap. An n of 0 succeeds
    // without creating an entry.
    if (n > kMaxSize - m.size) return false;
    if (n > 0) m.add(v, n);
    return true;
}

Out ms_of(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    MS m{p.flag(0), {}, 0};
    // Each argument counts once, and equal Values share an entry: x, y, x gives x with count 2, y
    // with count 1 and a total of 3. No limit check is needed, as the total is just the number of
    // arguments.
    for (Value v : a) m.add(v, 1);
    return intern_contents(s, m);
}
Out ms_single(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    int64_t n = i64_of(s, a[1]);
    // A negative count has no result, while zero is valid and gives the empty multiset. The test
    // for n > 0 below keeps an entry with count 0 from being stored, which would make
    // counts.empty() and counts.size() misleading elsewhere.
    if (n < 0) return std::nullopt;
    MS m{p.flag(0), {}, 0};
    if (n > 0) m.add(a[0], static_cast<uint64_t>(n));
    return intern_contents(s, m);
}
Out ms_pick(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MS m = contents_of<MS>(s, a[0]);
    if (m.counts.empty()) return std::nullopt;
    // Entries ascend by Value, so this is the element with the smallest Value number, not the
    // smallest in any order of the element sort.
    return m.counts.front().first;
}
Out ms_insert(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MS m = contents_of<MS>(s, a[0]);
    if (!add_checked(m, a[1], 1)) return std::nullopt;
    return intern_contents(s, m);
}
Out remove_one(ExecutionState& s, Value ms, Value x) {
    MS m = contents_of<MS>(s, ms);
    // Removing an absent element is refused, not ignored. One occurrence is taken per call: x with
    // count 3 goes to count 2.
    if (m.count(x) == 0) return std::nullopt;
    m.remove(x, 1);
    return intern_contents(s, m);
}
Out ms_remove(const P&, ExecutionState& s, PrimitiveContext, Args a) { return remove_one(s, a[0], a[1]); }
// The swapped forms differ only in argument order, with the element first; both orders share one
// helper so that their results agree.
Out ms_remove_swapped(const P&, ExecutionState& s, PrimitiveContext, Args a) { return remove_one(s, a[1], a[0]); }
Out subtract(ExecutionState& s, Value minuend, Value subtrahend) {
    MS p = contents_of<MS>(s, minuend);
    MS q = contents_of<MS>(s, subtrahend);
    // Each element of the subtrahend must be covered in full by the minuend. {x:3, y:1} minus
    // {x:2} gives {x:1, y:1}, while {x:1} minus {x:2} has no result. The loop runs over q and
    // changes p, which are separate copies, so subtracting a multiset from itself is fine and
    // gives the empty one.
    for (const auto& [x, c] : q.counts) {
        if (p.count(x) < c) return std::nullopt;
        p.remove(x, c);
    }
    return intern_contents(s, p);
}
Out ms_subtract(const P&, ExecutionState& s, PrimitiveContext, Args a) { return subtract(s, a[0], a[1]); }
Out ms_subtract_swapped(const P&, ExecutionState& s, PrimitiveContext, Args a) { return subtract(s, a[1], a[0]); }
Out ms_length(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    // The cast keeps the value because totals are held to at most kMaxSize, the largest int64_t.
    return i64_value(s, static_cast<int64_t>(contents_of<MS>(s, a[0]).size));
}
Out ms_contains(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return filter(contents_of<MS>(s, a[0]).count(a[1]) > 0);
}
Out ms_not_contains(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return filter(contents_of<MS>(s, a[0]).count(a[1]) == 0);
}
Out ms_contains_swapped(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return filter(contents_of<MS>(s, a[1]).count(a[0]) > 0);
}
Out ms_not_contains_swapped(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return filter(contents_of<MS>(s, a[1]).count(a[0]) == 0);
}
Out ms_intersection(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MS x = contents_of<MS>(s, a[0]);
    MS y = contents_of<MS>(s, a[1]);
    MS out{x.holds_ids, {}, 0};
    for (const auto& [v, c] : x.counts) {
        uint64_t d = y.count(v);
        // The smaller count wins: {x:3, y:1} and {x:2, z:5} give {x:2}. The total cannot exceed
        // that of either input, so plain add is enough.
        if (d > 0) out.add(v, std::min(c, d));
    }
    return intern_contents(s, out);
}
Out ms_sum(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MS x = contents_of<MS>(s, a[0]);
    MS y = contents_of<MS>(s, a[1]);
    // One check of the two totals covers all the additions below, and it comes first so that none
    // of them can pass the limit.
    if (y.size > kMaxSize - x.size) return std::nullopt;
    for (const auto& [v, c] : y.counts) x.add(v, c);
    return intern_contents(s, x);
}
Out ms_reset_counts(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MS m = contents_of<MS>(s, a[0]);
    for (auto& e : m.counts) e.second = 1;
    // The total must follow the counts by hand, since the loop writes them directly: {x:3, y:1}
    // goes from 4 to 2, one for each distinct element.
    m.size = m.counts.size();
    return intern_contents(s, m);
}
Out ms_pick_max(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    MS m = contents_of<MS>(s, a[0]);
    // This also protects the dereference of best below, which would otherwise start at end().
    if (m.counts.empty()) return std::nullopt;
    auto best = m.counts.begin();
    for (auto it = m.counts.begin(); it != m.counts.end(); ++it)
        if (it->second >= best->second) best = it;  // ties go to the greater element
    return best->first;
}
Out ms_count(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    // An absent element reads as 0, so this primitive gives a number where multiset-contains would
    // give no result.
    return i64_value(s, static_cast<int64_t>(contents_of<MS>(s, a[0]).count(a[1])));
}

//! Flattens a multiset of multisets, each inner one counted with its multiplicity.
Out ms_sum_multisets(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    MS outer = contents_of<MS>(s, a[0]);
    // flag(0) is set at registration from the elements of the inner sort. Copying outer.holds_ids
    // would be wrong here, as that flag describes the inner multisets as elements, not what they
    // contain.
    MS out{p.flag(0), {}, 0};
    for (const auto& [inner_value, c] : outer.counts) {
        MS inner = contents_of<MS>(s, inner_value);
        for (const auto& [x, d] : inner.counts) {
            uint64_t n;
            // The product must be computed first, since add_checked reads n. It may overflow
            // uint64_t, which the builtin catches, or fit there and still pass the i64 limit,
            // which add_checked catches. An inner {x:3} held twice adds 6 occurrences of x.
            if (__builtin_mul_overflow(c, d, &n) || !add_checked(out, x, n)) return std::nullopt;
        }
    }
    return intern_contents(s, out);
}
//! Unions every element with the smallest one and gives that one.
Out ms_union_values(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    if (a.empty()) throw InternalError("wrong number of arguments");
    // get_val lets a Value with no stored multiset end as no result, the same outcome as for an
    // empty multiset.
    std::optional<MS> m = container_values(s).get_val<MS>(a[0]);
    if (!m || m->counts.empty()) return std::nullopt;
    // A repeated element adds nothing to the unions of its first occurrence.
    const Value v = m->counts.front().first;
    // All unions share the smallest element as one side, so n distinct elements are joined into
    // one class without pairing them with each other. They are staged while m, a local copy, is
    // being walked.
    for (const auto& [w, c] : m->counts) stage_union(p, s, v, w);
    return v;
}

// -- primitives over function values -------------------------------------------

std::optional<Value> call(const bridge::FunctionValue& fv, ExecutionState& s, PrimitiveContext ctx,
                          std::span<const Value> args) {
    return bridge::apply_function_value(fv, s, static_cast<uint32_t>(ctx), args);
}
bridge::FunctionValue function_arg(ExecutionState& s, Value v) {
    FunctionContents f = contents_of<FunctionContents>(s, v);
    // f is a local copy, so its captured arguments can be moved out without touching the stored
    // function.
    return function_value_of(f.function, std::move(f.args));
}

Out ms_map(const P&, ExecutionState& s, PrimitiveContext ctx, Args a) {
    if (a.size() < 2) throw InternalError("wrong number of arguments");
    bridge::FunctionValue fv = function_arg(s, a[0]);
    MS m = contents_of<MS>(s, a[1]);
    MS out{m.holds_ids, {}, 0};
    for (const auto& [x, c] : m.counts) {
        Value arg[1] = {x};
        // An element for which the function gives nothing is dropped. Elements mapped to the same
        // Value merge: if x with count 2 and y with count 3 both give z, the result holds z with
        // count 5. The total can only stay equal or shrink, so no limit check is needed.
        if (std::optional<Value> y = call(fv, s, ctx, arg)) out.add(*y, c);
    }
    return intern_contents(s, out);
}
//! flag(1): keep the elements for which the function gives a value (filter),
//! or those for which it gives none (filter-not).
Out ms_filter(const P& p, ExecutionState& s, PrimitiveContext ctx, Args a) {
    if (a.size() < 2) throw InternalError("wrong number of arguments");
    bridge::FunctionValue fv = function_arg(s, a[0]);
    MS m = contents_of<MS>(s, a[1]);
    MS out{m.holds_ids, {}, 0};
    for (const auto& [x, c] : m.counts) {
        Value arg[1] = {x};
        // Only the presence of a result matters, not its Value. With flag(1) true, elements that
        // give one are kept; with false, those that give none. The function runs once per distinct
        // element, and a kept element retains its whole count.
        if (call(fv, s, ctx, arg).has_value() == p.flag(1)) out.add(x, c);
    }
    return intern_contents(s, out);
}
Out ms_flat_map(const P&, ExecutionState& s, PrimitiveContext ctx, Args a) {
    if (a.size() < 2) throw InternalError("wrong number of arguments");
    bridge::FunctionValue fv = function_arg(s, a[0]);
    MS m = contents_of<MS>(s, a[1]);
    MS out{m.holds_ids, {}, 0};
    for (const auto& [x, c] : m.counts) {
        Value arg[1] = {x};
        std::optional<Value> r = call(fv, s, ctx, arg);
        // No result means the element stays as it is with its count, in contrast to ms_map, which
        // drops it. It still goes through add_checked because earlier expansions may have used up
        // the room.
        if (!r) {
            if (!add_checked(out, x, c)) return std::nullopt;
            continue;
        }
        MS inner = contents_of<MS>(s, *r);
        // Counts multiply as in ms_sum_multisets: if x has count 2 and maps to {y:3}, y gains 6.
        // Any overflow ends the whole operation without a result, and the partly filled local is
        // discarded.
        for (const auto& [y, d] : inner.counts) {
            uint64_t n;
            if (__builtin_mul_overflow(c, d, &n) || !add_checked(out, y, n)) return std::nullopt;
        }
    }
    return intern_contents(s, out);
}
Out ms_reduce(const P&, ExecutionState& s, PrimitiveContext ctx, Args a) {
    if (a.size() < 3) throw InternalError("wrong number of arguments");
    bridge::FunctionValue fv = function_arg(s, a[0]);
    MS m = contents_of<MS>(s, a[2]);
    // The second argument is used only here, as the answer for an empty multiset. It is not folded
    // into the result otherwise.
    if (m.counts.empty()) return a[1];
    Value acc = m.counts.front().first;
    bool first = true;
    for (const auto& [x, c] : m.counts) {
        // The first occurrence of the smallest element is already in acc, so its loop starts at 1.
        // For {x:2, y:1} the calls are f(x, x) and then f of that result with y. A total of n
        // means n - 1 calls, so the cost follows the total and not the number of distinct
        // elements.
        for (uint64_t i = first ? 1 : 0; i < c; ++i) {
            Value args[2] = {acc, x};
            std::optional<Value> r = call(fv, s, ctx, args);
            // One call without a result ends the fold; the accumulated value is not returned.
            if (!r) return std::nullopt;
            acc = *r;
        }
        first = false;
    }
    return acc;
}
//! The table of a function value's target; none for primitives.
std::optional<bridge::TableAction> target_table(ExecutionState& s, Value f) {
    FunctionContents c = contents_of<FunctionContents>(s, f);
    // A primitive has no table to index into, so both index operations give no result for it.
    if (c.function.id.kind == FunctionTarget::Kind::Primitive) return std::nullopt;
    return c.function.id.action;
}
Out ms_fill_index(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    if (a.size() < 2) throw InternalError("wrong number of arguments");
    std::optional<bridge::TableAction> table = target_table(s, a[1]);
    if (!table) return std::nullopt;
    MS m = contents_of<MS>(s, a[0]);
    // Every count is checked before anything is staged, so a refused count
    // leaves no part of the index behind.
    for (const auto& [x, c] : m.counts)
        if (c > kMaxSize) return std::nullopt;
    std::vector<Value> rows;
    for (const auto& [x, c] : m.counts) {
        // A row is keyed by the multiset's own Value and the element, with the count as the output
        // column. This matches the (multiset, element) to i64 function shape required at
        // registration.
        Value key[2] = {a[0], x};
        // A single existing row is taken as proof that the index was filled before, so the loop
        // stops instead of testing the remaining elements.
        if (table->lookup(s, key)) break;  // already filled
        absl::InlinedVector<Value, 8> row = {a[0], x, i64_value(s, static_cast<int64_t>(c))};
        bridge::RowTail<Value> tail{bridge::counter_value(s, table->timestamp), std::nullopt, std::nullopt};
        // The subsume field is set only for tables that have such a column, and a new row starts
        // with 0 in it.
        if (table->table_math.subsume) tail.subsume = Value(0);
        table->table_math.write_table_row(row, tail);
        s.stage_insert(table->table, std::span<const Value>(row.data(), row.size()));
    }
    // Value(0) is how a Unit result is represented, matching the unit output sort given at
    // registration.
    return Value(0);
}
Out ms_clear_index(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    if (a.size() < 2) throw InternalError("wrong number of arguments");
    std::optional<bridge::TableAction> table = target_table(s, a[1]);
    if (!table) return std::nullopt;
    MS m = contents_of<MS>(s, a[0]);
    for (const auto& [x, c] : m.counts) {
        Value key[2] = {a[0], x};
        // Only the two key columns are needed, so counts play no part. Removal is staged for each
        // distinct element without first looking up whether its row exists.
        s.stage_remove(table->table, key);
    }
    return Value(0);
}

//! Listing a multiset repeats each element by its count; beyond this many
//! items the list is not built.
constexpr uint64_t kMaxListed = uint64_t{1} << 26;

// Connects the primitives above to one element sort. The base class is given that sort and the
// names used for it; this class adds the registrations and the listing of repeated elements. The
// C++ contents type is the same for all multiset sorts, so sorts are told apart by name.
class MultiSetSort final : public ElementContainerSort<MS> {
public:
    MultiSetSort(std::string name, SortRef element)
        : ElementContainerSort(std::move(name), std::move(element), "MultiSetSort", "multiset-of") {}

    void register_primitives(const SortRef& self, EGraph& egraph) const override {
        const SortRef& e = element();
        // ms_of and ms_single start from empty contents and read flag(0) to learn whether elements
        // hold ids. Primitives that copy an existing multiset take it from there and are
        // registered without flags.
        const std::array<bool, 2> ids = {holds_ids(*e), false};
        SortRef i64 = egraph.get_sort_by_type(typeid(int64_t));
        SortRef unit = egraph.get_sort_by_type(typeid(Unit));
        add_container_primitive(egraph, "multiset-of", Uniform, {e, self}, ms_of, ids);
        add_container_primitive(egraph, "multiset-single", Fixed, {e, i64, self}, ms_single, ids);
        add_container_primitive(egraph, "multiset-pick", Fixed, {self, e}, ms_pick);
        add_container_primitive(egraph, "multiset-insert", Fixed, {self, e, self}, ms_insert);
        add_container_primitive(egraph, "multiset-remove", Fixed, {self, e, self}, ms_remove);
        add_container_primitive(egraph, "multiset-remove-swapped", Fixed, {e, self, self}, ms_remove_swapped);
        add_container_primitive(egraph, "multiset-subtract", Fixed, {self, self, self}, ms_subtract);
        add_container_primitive(egraph, "multiset-subtract-swapped", Fixed, {self, self, self}, ms_subtract_swapped);
        add_container_primitive(egraph, "multiset-length", Fixed, {self, i64}, ms_length);
        add_container_primitive(egraph, "multiset-contains", Fixed, {self, e, unit}, ms_contains);
        add_container_primitive(egraph, "multiset-not-contains", Fixed, {self, e, unit}, ms_not_contains);
        add_container_primitive(egraph, "multiset-contains-swapped", Fixed, {e, self, unit}, ms_contains_swapped);
        add_container_primitive(egraph, "multiset-not-contains-swapped", Fixed, {e, self, unit},
                                ms_not_contains_swapped);
        add_container_primitive(egraph, "multiset-intersection", Fixed, {self, self, self}, ms_intersection);
        add_container_primitive(egraph, "multiset-sum", Fixed, {self, self, self}, ms_sum);
        add_container_primitive(egraph, "multiset-reset-counts", Fixed, {self, self}, ms_reset_counts);
        add_container_primitive(egraph, "multiset-pick-max", Fixed, {self, e}, ms_pick_max);
        add_container_primitive(egraph, "multiset-count", Fixed, {self, e, i64}, ms_count);
        // Flattening applies only when the elements are multisets themselves. The contents type
        // shows that they are, but not which sort they belong to, so the inner sort is then found
        // by name and used as the result sort.
        if (e->value_type() == std::optional<std::type_index>(typeid(MS))) {
            for (const SortRef& inner : multiset_sorts_named(egraph, e->name())) {
                add_container_primitive(egraph, "multiset-sum-multisets", Fixed, {self, inner}, ms_sum_multisets,
                                        {holds_ids(*inner->inner_sorts()[0]), false});
            }
        }
        for (const auto& fn : egraph.type_info().get_sorts<FunctionSort>()) {
            // This sort is tried as target and as source against the listed multiset sorts. With
            // A, B and this sort S in the list, the pairs are A to S, S to A, B to S, S to B and S
            // to S. The name test keeps S to S from being registered twice.
            for (const SortRef& y : multiset_sorts(egraph)) {
                register_multiset_map(egraph, fn, y, self);
                if (y->name() != name()) register_multiset_map(egraph, fn, self, y);
            }
            register_multiset_function_primitives(egraph, fn, self);
        }
        // Unions make sense only for elements that belong to equivalence classes, so other element
        // sorts do not get this primitive. It is limited to the writing contexts because it stages
        // unions.
        if (e->is_eq_sort()) {
            add_container_primitive(egraph, "multiset-union-values", Fixed, {self, e}, ms_union_values, {false, false},
                                    writing_contexts, union_ids(egraph));
        }
    }

    //! The declared multiset sorts named `name`.
    static std::vector<SortRef> multiset_sorts_named(const EGraph& egraph, std::string_view name) {
        std::vector<SortRef> out;
        egraph.type_info().for_each_sort([&](const SortRef& s) {
            if (s->name() == name && s->value_type() == std::optional<std::type_index>(typeid(MS))) out.push_back(s);
        });
        return out;
    }

    std::vector<InnerValue> inner_values(const ContainerValues& containers, Value value) const override {
        std::optional<MS> c = containers.get_val<MS>(value);
        if (!c) throw InternalError("internal error: " + value.debug() + " is not a stored multiset");
        // The limit is checked before reserve, since a tiny multiset in memory can stand for a
        // huge list: one element with count 2^40 is a single entry. Exactly 2^26 items are still
        // listed.
        if (c->size > kMaxListed) {
            throw InternalError("a multiset of " + std::to_string(c->size) + " elements is too large to list");
        }
        std::vector<InnerValue> out;
        out.reserve(static_cast<size_t>(c->size));
        // Counts are spelled out by repetition, so {x:2, y:1} is listed as x, x, y.
        for (const auto& [v, n] : c->counts)
            for (uint64_t i = 0; i < n; ++i) out.push_back(InnerValue{element(), v});
        return out;
    }
    std::optional<std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>> container_normalizer()
        const override {
        return std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>("multiset-of",
                                                                                       container_normalizer_validator("multiset-of"));
    }
    TermId reconstruct_termdag_container(const EGraph&, Value, TermDag& dag,
                                         std::span<const TermId> elements) const override {
        return container_term(dag, "multiset-of", elements, true, false);
    }
};

}  // namespace
}  // namespace multiset_sort

std::vector<SortRef> multiset_sorts(const EGraph& egraph) {
    std::vector<SortRef> out;
    egraph.type_info().for_each_sort([&](const SortRef& s) {
        // The contents type is the test, so this finds multiset sorts of every element sort,
        // whatever they are called.
        if (s->value_type() == std::optional<std::type_index>(typeid(multiset_sort::MS))) out.push_back(s);
    });
    return out;
}

void register_multiset_map(EGraph& egraph, const SortRef& fn, const SortRef& from, const SortRef& to) {
    const auto* f = dynamic_cast<const FunctionSort*>(fn.get());
    // A sort that does not fit is passed over without an error, which lets callers offer all pairs
    // and leave the choice to these tests. The size test must come before function_inputs()[0] is
    // read.
    if (f == nullptr || f->function_inputs().size() != 1) return;
    if (f->function_inputs()[0]->name() != element_of(*from)->name()) return;
    // The output has to be the element sort of the target. A function from A to B thus maps a
    // multiset of A to a multiset of B, and registers nothing for the reverse pair unless A and B
    // are the same sort.
    if (f->function_output()->name() != element_of(*to)->name()) return;
    add_container_primitive(egraph, "unstable-multiset-map", multiset_sort::Fixed, {fn, from, to}, multiset_sort::ms_map);
}

void register_multiset_function_primitives(EGraph& egraph, const SortRef& fn, const SortRef& m) {
    const auto* f = dynamic_cast<const FunctionSort*>(fn.get());
    if (f == nullptr) return;
    const SortRef e = element_of(*m);
    std::span<const SortRef> in = f->function_inputs();
    const std::string_view out = f->function_output()->name();
    // Each block below tests one function shape, and sorts are compared by name. A filter function
    // has Unit output, so its answer lies in whether it gives a value at all.
    if (in.size() == 1 && in[0]->name() == e->name() && out == "Unit") {
        // The second flag is what ms_filter reads to choose between keeping and dropping matches.
        // The first goes unread there, because the result copies holds_ids from its input.
        add_container_primitive(egraph, "unstable-multiset-filter", multiset_sort::Fixed, {fn, m, m}, multiset_sort::ms_filter, {false, true});
        add_container_primitive(egraph, "unstable-multiset-filter-not", multiset_sort::Fixed, {fn, m, m}, multiset_sort::ms_filter, {false, false});
    }
    if (in.size() == 2 && in[0]->name() == e->name() && in[1]->name() == e->name() && out == e->name())
        add_container_primitive(egraph, "unstable-multiset-reduce", multiset_sort::Fixed, {fn, e, m, e}, multiset_sort::ms_reduce);
    // The index function takes the multiset and one of its elements and gives an i64, the layout
    // that ms_fill_index writes as a row.
    if (in.size() == 2 && in[0]->name() == m->name() && in[1]->name() == e->name() && out == "i64") {
        const SortRef* unit = egraph.type_info().sort("Unit");
        if (unit == nullptr) throw InternalError("internal error: no sort named Unit");
        // Filling looks up rows and stages inserts in the same call, and it is offered in the Full
        // context alone. Clearing stages removals without a lookup and is registered for
        // writing_contexts.
        static constexpr std::array<PrimitiveContext, 1> full_only = {PrimitiveContext::Full};
        add_container_primitive(egraph, "unstable-multiset-fill-index", multiset_sort::Fixed, {m, fn, *unit}, multiset_sort::ms_fill_index,
                                {false, false}, full_only);
        add_container_primitive(egraph, "unstable-multiset-clear-index", multiset_sort::Fixed, {m, fn, *unit}, multiset_sort::ms_clear_index,
                                {false, false}, writing_contexts);
    }
    // The function must give a multiset of the very sort being walked, so the input, the inner
    // multisets and the result share one element sort.
    if (in.size() == 1 && in[0]->name() == e->name() && out == m->name())
        add_container_primitive(egraph, "unstable-multiset-flat-map", multiset_sort::Fixed, {fn, m, m}, multiset_sort::ms_flat_map);
}

void register_multiset_higher_order(EGraph& egraph, const SortRef& fn) {
    std::vector<SortRef> all = multiset_sorts(egraph);
    // Both orders are tried, and each sort with itself: three multiset sorts give nine attempts,
    // of which register_multiset_map keeps those that fit the function. This starts from a
    // function sort, while MultiSetSort::register_primitives covers the same pairings starting
    // from a multiset sort.
    for (const SortRef& x : all)
        for (const SortRef& y : all) register_multiset_map(egraph, fn, x, y);
    for (const SortRef& m : all) register_multiset_function_primitives(egraph, fn, m);
}

Result<SortRef, TypeError> make_multiset_sort(const TypeInfo& info, const std::string& name,
                                              const std::vector<Expr>& args, const RuleSpan& span) {
    // One sort is asked for, the element sort, and it is read as sorts[0] below.
    TOVELIN_TRY_ASSIGN(std::vector<SortRef> sorts, presort_element_sorts(info, "MultiSet", args, span, 1));
    return SortRef(std::make_shared<multiset_sort::MultiSetSort>(name, sorts[0]));
}

}  // namespace tovelin::zarnic::core
