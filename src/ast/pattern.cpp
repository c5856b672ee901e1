// ast/pattern.cpp - binder counts, bound variables and closing of patterns.
#include "ast/pattern.h"

#include <algorithm>

#include "ast/expr.h"
#include "common/internal_error.h"
#include "common/ordered.h"

namespace tovelin::ast {

// Walks binding patterns to count and list their bound variables, and turns free variables into
// bound ones. The two read-only walks use an explicit stack, while closing a pattern rebuilds it
// recursively. Offsets tie the methods together: binder_count sizes the slots of collect_vars and
// is also the first free offset for abstract_names.
template <typename P>
uint64_t Pattern<P>::binder_count() const {
    uint64_t count = 0;
    std::vector<const Pattern*> stack{this};
    while (!stack.empty()) {
        const Pattern* p = stack.back();
        stack.pop_back();
        if (auto* b = p->template get_if<BVar>()) count = std::max(count, b->var_offset + 1);
        if (auto* t = p->template get_if<Tuple>())
            for (const auto& c : t->patterns) stack.push_back(&c->inner);
    }
    return count;
}

template <typename P>
std::vector<std::pair<uint64_t, std::optional<Located<IrrelevantName>>>> Pattern<P>::bound_vars() const {
    std::vector<std::pair<uint64_t, std::optional<Located<IrrelevantName>>>> out;
    std::vector<const Pattern*> stack{this};
    while (!stack.empty()) {
        const Pattern* p = stack.back();
        stack.pop_back();
        if (auto* b = p->template get_if<BVar>()) out.emplace_back(b->var_offset, b->name_hint);
        // Children are pushed in reverse because the stack pops the last one first; for (a, (b,
        // c)) this yields a, b, c.
        if (auto* t = p->template get_if<Tuple>())
            for (auto it = t->patterns.rbegin(); it != t->patterns.rend(); ++it) stack.push_back(&(*it)->inner);
    }
    return out;
}

// Offsets 0 and 2 give three slots, with slot 1 left empty. If two leaves share an offset, the
// hint of the rightmost one remains.
template <typename P>
std::vector<std::optional<Located<IrrelevantName>>> Pattern<P>::collect_vars() const {
    uint64_t n = binder_count();
    std::vector<std::optional<Located<IrrelevantName>>> slots(n);
    for (auto& [offset, hint] : bound_vars()) {
        // Both walks see the same leaves, so this can fire only if the largest offset plus one
        // wrapped to zero.
        if (offset >= n) throw InternalError("internal error: pattern variable offset out of range");
        slots[offset] = std::move(hint);
    }
    return slots;
}

namespace {

template <typename P>
Pattern<P> abstract_pattern(const Pattern<P>& p, uint64_t base, const OrderedSet<Symbol>& names) {
    using Pat = Pattern<P>;
    if (auto* f = p.template get_if<typename Pat::FVar>()) {
        auto it = names.find(f->var);
        // A name that is not listed stays free.
        if (it == names.end()) return p;
        // With base 2 and the names x, y, the variable y gets offset 3 even if x does not occur in
        // the pattern.
        uint64_t offset = base + static_cast<uint64_t>(it - names.begin());
        return Pat(typename Pat::BVar{offset, located(IrrelevantName{f->var}), f->ext});
    }
    if (auto* t = p.template get_if<typename Pat::Tuple>()) {
        typename Pat::Tuple out{{}, t->ext};
        out.patterns.reserve(t->patterns.size());
        for (const auto& c : t->patterns)
            out.patterns.emplace_back(Located<Pat>{abstract_pattern(c->inner, base, names), c->source_span});
        return Pat(std::move(out));
    }
    return p;
}

}  // namespace

template <typename P>
Pattern<P> Pattern<P>::abstract_names(const std::vector<Symbol>& names) const
    requires(!P::kTyped)
{
    OrderedSet<Symbol> set;
    for (Symbol s : names) set.insert(s);
    // The base is counted once over the whole pattern; counting again inside a nested tuple could
    // reuse offsets bound elsewhere.
    return abstract_pattern(*this, binder_count(), set);
}

// The name hint of a BVar is left out because equality ignores it, and equal patterns must hash
// alike.
template <typename P>
void hash_into(FxHasher& h, const Pattern<P>& p) {
    using Pat = Pattern<P>;
    h.add_u64(p.node().index());
    if (auto* b = p.template get_if<typename Pat::BVar>()) {
        hash_into(h, b->var_offset);
        hash_into(h, b->ext);
    } else if (auto* f = p.template get_if<typename Pat::FVar>()) {
        hash_into(h, f->var);
        hash_into(h, f->ext);
    } else if (auto* t = p.template get_if<typename Pat::Tuple>()) {
        hash_into(h, t->patterns);
        hash_into(h, t->ext);
    }
}

template class Pattern<UntypedPhase>;
template class Pattern<TypedPhase>;
template void hash_into(FxHasher&, const Pattern<UntypedPhase>&);
template void hash_into(FxHasher&, const Pattern<TypedPhase>&);

}  // namespace tovelin::ast
