// latex/context.cpp - the rendering context.
#include "latex/context.h"

#include "common/internal_error.h"

namespace tovelin::latex {

BinderEnv BinderEnv::push(Symbol name, Xoshiro256& rng) const {
    BinderEnv out;
    const uint64_t suffix = count(name);
    const auto nonce = static_cast<int64_t>(rng.next());
    out.m_scopes = std::make_shared<const Scope>(Scope{engine::Var{name, suffix, engine::Nonce{nonce}}, m_scopes});
    auto counts = m_counts ? std::make_shared<std::unordered_map<Symbol, uint64_t>>(*m_counts)
                           : std::make_shared<std::unordered_map<Symbol, uint64_t>>();
    (*counts)[name] = suffix + 1;
    out.m_counts = std::move(counts);
    return out;
}

engine::Var BinderEnv::innermost_var() const {
    if (!m_scopes) throw InternalError("the binder environment has no scope");
    return m_scopes->var;
}

uint64_t BinderEnv::count(Symbol name) const {
    if (!m_counts) return 0;
    auto it = m_counts->find(name);
    return it == m_counts->end() ? 0 : it->second;
}

LatexContext LatexContext::with_binder(Symbol name) const {
    LatexContext out = *this;
    out.binders = binders.push(name, *rng);
    return out;
}

ast::SetKind LatexContext::set_kind_of(Symbol name) const {
    auto it = names->name_facts.find(name);
    if (it == names->name_facts.end()) return ast::SetKind::General;
    return it->second.natural ? ast::SetKind::Natural : ast::SetKind::General;
}

const ast::LatexNode* LatexContext::custom_latex_of(Symbol name) const {
    auto it = names->custom_latex.find(name);
    return it == names->custom_latex.end() ? nullptr : &it->second;
}

LatexContext new_latex_context(LatexNameTables tables) {
    std::optional<Xoshiro256> rng = Xoshiro256::from_os_random();
    if (!rng) throw InternalError("failed to obtain random bytes from the operating system");
    LatexContext ctx;
    ctx.rng = std::make_shared<Xoshiro256>(*rng);
    ctx.names = std::make_shared<const LatexNameTables>(std::move(tables));
    return ctx;
}

}  // namespace tovelin::latex
