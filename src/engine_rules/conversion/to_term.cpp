// engine_rules/conversion/to_term.cpp - model expressions as plain engine terms.
#include "engine_rules/conversion/to_term.h"

#include "engine_rules/conversion/to_term_impl.h"

namespace tovelin::engine {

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
};

template <typename P>
BoundScope bind_scope_variable(const NamingEnv& env, const ast::Pattern<P>& pattern) {
    NamingEnv inner = env_push_pattern_scope(env, pattern);
    // The source of the combinator is converted past the lambda's names.
    NamingEnv outer = env;
    for (const Var& v : inner.scope_at(inner.scope_count() - 1)) outer.fresh_var(v.name);
    NameTree names = conversion_detail::pattern_name_tree(pattern, inner);
    return BoundScope{std::move(names), std::move(outer), std::move(inner)};
}

BoundScope bind_hint_variable(const NamingEnv& env, Symbol name) {
    NamingEnv outer = env;
    outer.fresh_var(name);
    NamingEnv inner = env.with_name(name);
    std::optional<Var> var = inner.lookup_bound_var(0, 0);
    return BoundScope{NameTree{var, {}}, std::move(outer), std::move(inner)};
}

template BoundScope bind_scope_variable(const NamingEnv&, const ast::Pattern<ast::TypedPhase>&);
template BoundScope bind_scope_variable(const NamingEnv&, const ast::Pattern<ast::UntypedPhase>&);

TOVELIN_TYPE_TABLE_INSTANTIATE(PlainExt)
TOVELIN_TO_TERM_INSTANTIATE(ast::TypedPhase, PlainExt)

}  // namespace tovelin::engine
