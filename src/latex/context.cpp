// latex/context.cpp - the rendering context.
#include "latex/context.h"

#include "common/internal_error.h"

namespace tovelin::latex {

// Extends the rendering context and looks declared names up in its shared tables; with_binder
// changes a copy, so the caller's binders stay as they were.
LatexContext LatexContext::with_binder(Symbol name) const {
    LatexContext out = *this;
    out.binders = binders.with_name(name);
    return out;
}

ast::SetKind set_kind_in(const LatexNameTables* names, Symbol name) {
    if (names == nullptr) return ast::SetKind::General;
    auto it = names->name_facts.find(name);
    if (it == names->name_facts.end()) return ast::SetKind::General;
    return it->second.natural ? ast::SetKind::Natural : ast::SetKind::General;
}

ast::SetKind LatexContext::set_kind_of(Symbol name) const { return set_kind_in(names.get(), name); }

// Unlike set_kind_in, this needs `names` to be set. The result points into the tables and lives as
// long as they do.
const ast::LatexNode* LatexContext::custom_latex_of(Symbol name) const {
    auto it = names->custom_latex.find(name);
    return it == names->custom_latex.end() ? nullptr : &it->second;
}

LatexContext new_latex_context(LatexNameTables tables) {
    // The context and its naming environment get the same pointer, so both read one set of tables.
    auto names = std::make_shared<const LatexNameTables>(std::move(tables));
    return LatexContext{names, engine::NamingEnv::create(names)};
}

}  // namespace tovelin::latex
