// ast/binders.cpp - instantiation, abstraction and the free-variable walk.
#include "ast/binders.h"

#include <algorithm>
#include <string>

#include "ast/rebuild.h"
#include "common/internal_error.h"

namespace tovelin::ast {

// Opens and closes binders by handing `rebuild` two callbacks: `leaf` decides what happens to a
// variable, and `build` makes a node again from its rewritten children. A `leaf` that returns
// nullopt has no answer for the node, while a returned box stands in its place. Slice and Range
// payloads take the same path, wrapped in a temporary node and unwrapped afterwards. The
// free-variable walk is separate and keeps its position in an explicit stack between calls.
template <typename P>
ExprBox<P> instantiate(const ExprBox<P>& e, uint64_t level, std::span<const ExprBox<P>> args) {
    using BVar = typename AstExpr<P>::BVar;
    auto leaf = [&](const ExprBox<P>& b, uint64_t lvl) -> std::optional<ExprBox<P>> {
        auto* v = b->inner.template get_if<BVar>();
        if (!v) return std::nullopt;
        // `lvl` is the starting level plus the Lam nodes entered so far. Starting from 0, below
        // one Lam `lvl` is 1: BVar{1, 0} is replaced there, while BVar{0, 0} belongs to the inner
        // Lam and stays.
        if (v->index.binder_index != lvl) return b;
        if (v->index.var_offset >= args.size()) {
            throw InternalError("internal error: bound variable offset " + std::to_string(v->index.var_offset) +
                                " is out of range for " + std::to_string(args.size()) + " instantiation arguments");
        }
        // The argument's own levels are not shifted, so a bound variable in it that points outside
        // the argument would mean another binder once inserted below a Lam.
        return args[v->index.var_offset];
    };
    auto build = [](const AstExpr<P>& node, const ExprBox<P>* kids) {
        return FieldOps<P>::with_children(node, kids);
    };
    return rebuild<P, P>(e, level, leaf, build);
}

template <typename P>
ExprBox<P> abstract_vars(const ExprBox<P>& e, uint64_t level, std::span<const Symbol> names) {
    using E = AstExpr<P>;
    auto leaf = [&](const ExprBox<P>& b, uint64_t lvl) -> std::optional<ExprBox<P>> {
        auto* v = b->inner.template get_if<typename E::FVar>();
        if (!v) return std::nullopt;
        // The position in `names` becomes the offset: with names i, j, i, a free j gets offset 1
        // and a free i gets 0. Instantiating at the same level therefore needs its arguments in
        // this order.
        auto it = std::find(names.begin(), names.end(), v->name);
        if (it == names.end()) return b;
        BoundVar index{lvl, static_cast<uint64_t>(it - names.begin())};
        return ExprBox<P>(LocatedExpr<P>{E(typename E::BVar{index, v->ext}), b->source_span});
    };
    auto build = [](const AstExpr<P>& node, const ExprBox<P>* kids) {
        return FieldOps<P>::with_children(node, kids);
    };
    return rebuild<P, P>(e, level, leaf, build);
}

namespace {

// The node that holds a payload, and the payload of a node of that kind (`like`
// only chooses the kind).
template <typename P>
ExprBox<P> holding_node(const SliceSpec<P>& payload) {
    // The empty annotation is a filler that is dropped with the node once the payload is taken
    // out.
    return box<P>(AstExpr<P>(typename AstExpr<P>::Slice{located(payload), {}}));
}
template <typename P>
ExprBox<P> holding_node(const RangeSpec<P>& payload) {
    return box<P>(AstExpr<P>(typename AstExpr<P>::Range{payload, {}}));
}
template <typename P>
SliceSpec<P> held_payload(const ExprBox<P>& node, const SliceSpec<P>& /*like*/) {
    // std::get throws if `op` returns another kind of node. The operations used here replace
    // variables only, so a Slice stays a Slice and a Range a Range.
    return std::get<typename AstExpr<P>::Slice>(node->inner.node()).spec.inner;
}
template <typename P>
RangeSpec<P> held_payload(const ExprBox<P>& node, const RangeSpec<P>& /*like*/) {
    return std::get<typename AstExpr<P>::Range>(node->inner.node()).spec;
}

// Runs `op` on a node that holds the payload and takes the payload back out.
template <typename P, typename Payload, typename Op>
Payload through_node(const Payload& payload, Op&& op) {
    return held_payload<P>(op(holding_node<P>(payload)), payload);
}

}  // namespace

template <typename P>
SliceSpec<P> instantiate(const SliceSpec<P>& s, uint64_t level, std::span<const ExprBox<P>> args) {
    return through_node<P>(s, [&](const ExprBox<P>& n) { return instantiate<P>(n, level, args); });
}
template <typename P>
RangeSpec<P> instantiate(const RangeSpec<P>& r, uint64_t level, std::span<const ExprBox<P>> args) {
    return through_node<P>(r, [&](const ExprBox<P>& n) { return instantiate<P>(n, level, args); });
}
template <typename P>
std::vector<ExprBox<P>> rewrite_located_exprs(std::vector<ExprBox<P>> exprs, uint64_t level,
                                              std::span<const Symbol> names) {
    for (ExprBox<P>& e : exprs) e = abstract_vars<P>(e, level, names);
    return exprs;
}
template <typename P>
ExprBox<P> rewrite_located_expr(ExprBox<P> e, uint64_t level, std::span<const Symbol> names) {
    return abstract_vars<P>(e, level, names);
}
template <typename P>
Located<SliceSpec<P>> rewrite_located_slice(Located<SliceSpec<P>> s, uint64_t level, std::span<const Symbol> names) {
    // Only `inner` is assigned, because the temporary node does not carry the span of `s`.
    s.inner = through_node<P>(s.inner, [&](const ExprBox<P>& n) { return abstract_vars<P>(n, level, names); });
    return s;
}
template <typename P>
RangeSpec<P> abstract_vars(const RangeSpec<P>& r, uint64_t level, std::span<const Symbol> names) {
    return through_node<P>(r, [&](const ExprBox<P>& n) { return abstract_vars<P>(n, level, names); });
}

template <typename P>
std::optional<FreeVar<P>> FreeVars<P>::next() {
    using FV = typename AstExpr<P>::FVar;
    while (!m_stack.empty()) {
        const AstExpr<P>* e = m_stack.back();
        m_stack.pop_back();
        if (auto* v = e->template get_if<FV>()) return FreeVar<P>{v->name, v->ext};
        size_t base = m_stack.size();
        FieldOps<P>::for_each_child(*e, [&](const ExprBox<P>& c) {
            // A box with a use count of 1 has a single holder and cannot be met twice, so the set
            // records shared nodes only. A count raised by a holder outside the expression costs
            // one extra entry and skips nothing wrongly.
            if (m_which == Occurrences::Names && c.shared().use_count() > 1 && !m_seen_shared.insert(&c->inner).second)
                return;
            m_stack.push_back(&c->inner);
        });
        // The stack pops from its end, so the new children are reversed to visit the leftmost
        // first: a, b, c is stored as c, b, a. Entries below `base` wait for later and must keep
        // their order.
        std::reverse(m_stack.begin() + static_cast<std::ptrdiff_t>(base), m_stack.end());
    }
    return std::nullopt;
}

template <typename P>
std::vector<FreeVar<P>> collect_free_vars(const AstExpr<P>& e) {
    // The walk runs in its default mode, so a subtree held in three places adds its names three
    // times.
    std::vector<FreeVar<P>> out;
    FreeVars<P> walk(e);
    while (auto v = walk.next()) out.push_back(std::move(*v));
    return out;
}

// The header only declares these templates, so a phase or function left out here fails at link
// time.
#define TOVELIN_INSTANTIATE_BINDERS(P)                                                                        \
    template ExprBox<P> instantiate(const ExprBox<P>&, uint64_t, std::span<const ExprBox<P>>);               \
    template ExprBox<P> abstract_vars(const ExprBox<P>&, uint64_t, std::span<const Symbol>);                 \
    template SliceSpec<P> instantiate(const SliceSpec<P>&, uint64_t, std::span<const ExprBox<P>>);          \
    template RangeSpec<P> instantiate(const RangeSpec<P>&, uint64_t, std::span<const ExprBox<P>>);          \
    template std::vector<ExprBox<P>> rewrite_located_exprs(std::vector<ExprBox<P>>, uint64_t,                \
                                                           std::span<const Symbol>);                          \
    template ExprBox<P> rewrite_located_expr(ExprBox<P>, uint64_t, std::span<const Symbol>);                 \
    template Located<SliceSpec<P>> rewrite_located_slice(Located<SliceSpec<P>>, uint64_t,                     \
                                                         std::span<const Symbol>);                            \
    template RangeSpec<P> abstract_vars(const RangeSpec<P>&, uint64_t, std::span<const Symbol>);            \
    template class FreeVars<P>;                                                                               \
    template std::vector<FreeVar<P>> collect_free_vars(const AstExpr<P>&);
TOVELIN_INSTANTIATE_BINDERS(UntypedPhase)
TOVELIN_INSTANTIATE_BINDERS(TypedPhase)

}  // namespace tovelin::ast
