// engine_rules/conversion/to_term.cpp - model expressions as plain engine terms.
#include "engine_rules/conversion/to_term.h"

#include <algorithm>
#include <atomic>

#include "ast/binder_slot_names.h"

#include "engine_rules/conversion/to_term_impl.h"

namespace tovelin::engine {

namespace {

// One switch for the whole process, on at the start.
std::atomic<bool> g_type_recordings_kept{true};

}  // namespace

// Relaxed order is enough for the flag's own value, but it does not publish other data written
// before a change.
bool type_recordings_kept() { return g_type_recordings_kept.load(std::memory_order_relaxed); }

// Returns the previous setting, so a caller can put it back afterwards.
bool set_type_recordings_kept(bool on) { return g_type_recordings_kept.exchange(on, std::memory_order_relaxed); }

//! Plain terms carry no presentation data: every payload is empty.
template <>
struct TermExtension<PlainExt> {
    static ast::Rc<ast::NoExt> fold() { return ast::Rc<ast::NoExt>(ast::NoExt{}); }
    static ast::Rc<ast::NoExt> subscript(const ast::LaTeXMetadata&) { return ast::Rc<ast::NoExt>(ast::NoExt{}); }
    template <typename P>
    static ast::Rc<ast::NoExt> belong_to(const ast::AstExpr<P>&, const TVExpr<PlainExt>&, const NamingEnv&) {
        return ast::Rc<ast::NoExt>(ast::NoExt{});
    }
    static std::optional<Symbol> name_hint(const ast::LaTeXMetadata&) { return std::nullopt; }
    static void apply_custom_latex(const ast::LaTeXMetadata&, TVExprBox<PlainExt>&) {}
    static constexpr uint64_t kNodeBudget = 0;
    static void over_budget() {}
    static constexpr bool kApartFromFreeNames = false;
};

template <typename P>
BoundScope bind_scope_variable(const NamingEnv& env, const ast::Pattern<P>& pattern) {
    // The scope is minted before the outer environment draws its nonces; swapping the two would
    // change the nonces a seeded generator hands out.
    NamingEnv inner = env_push_pattern_scope(env, pattern);
    // The source of the combinator is converted past the lambda's names.
    NamingEnv outer = env;
    // Raises the counts without adding a scope. With x not met before, the lambda's variable is x
    // with suffix 0, and a binder x inside the source gets suffix 1.
    for (const Var& v : inner.scope_at(inner.scope_count() - 1)) outer.fresh_var(v.name);
    // Built from the inner environment, the only one holding the pattern's scope, and before that
    // is moved into the result.
    NameTree names = conversion_detail::pattern_name_tree(pattern, inner);
    return BoundScope{std::move(names), std::move(outer), std::move(inner)};
}

template <typename P>
NamingEnv env_apart_from_free_names(const NamingEnv& env, const ast::Pattern<P>& pattern, const ast::AstExpr<P>& body) {
    // Only a name met for the first time takes suffix 0; a later one is told
    // apart by its suffix already, and needs no walk of the body.
    std::vector<ast::BinderSlot> slots = pattern.collect_vars();
    std::vector<Symbol> names;
    names.reserve(slots.size());
    ast::binder_slot_names(std::move(slots), names);
    std::vector<Symbol> first;
    for (Symbol n : names) {
        // Each name is kept once: for a pattern naming x, y, x where y was minted before, the list
        // is just x.
        if (env.next_suffix(n) == 0 && std::find(first.begin(), first.end(), n) == first.end()) first.push_back(n);
    }
    NamingEnv out = env;
    // Returns before the walk, whose cost grows with the body.
    if (first.empty()) return out;
    auto walk = ast::free_vars(body, ast::FreeVars<P>::Occurrences::Names);
    while (auto v = walk.next()) {
        auto it = std::find(first.begin(), first.end(), v->name);
        if (it == first.end()) continue;
        // Only the raised count matters and the variable is dropped: the lambda's x then takes
        // suffix 1.
        out.fresh_var(*it);
        // Removing the name keeps further occurrences from raising its count again, and lets the
        // walk end once none is left.
        first.erase(it);
        if (first.empty()) break;
    }
    return out;
}

BoundScope bind_hint_variable(const NamingEnv& env, Symbol name) {
    NamingEnv outer = env;
    outer.fresh_var(name);
    // Starts from env, not from outer, whose count is already raised: the variable keeps the
    // suffix that env would give it next.
    NamingEnv inner = env.with_name(name);
    // Index 0, offset 0 is the one-entry scope just pushed, so a variable is found.
    std::optional<Var> var = inner.lookup_bound_var(0, 0);
    return BoundScope{NameTree{var, {}}, std::move(outer), std::move(inner)};
}

template BoundScope bind_scope_variable(const NamingEnv&, const ast::Pattern<ast::TypedPhase>&);
template BoundScope bind_scope_variable(const NamingEnv&, const ast::Pattern<ast::UntypedPhase>&);
template NamingEnv env_apart_from_free_names(const NamingEnv&, const ast::Pattern<ast::TypedPhase>&,
                                             const ast::AstExpr<ast::TypedPhase>&);
template NamingEnv env_apart_from_free_names(const NamingEnv&, const ast::Pattern<ast::UntypedPhase>&,
                                             const ast::AstExpr<ast::UntypedPhase>&);

// Plain terms are instantiated for typed expressions alone, matching the extern declarations in
// the header.
TOVELIN_TYPE_TABLE_INSTANTIATE(PlainExt)
TOVELIN_TO_TERM_INSTANTIATE(ast::TypedPhase, PlainExt)

}  // namespace tovelin::engine
