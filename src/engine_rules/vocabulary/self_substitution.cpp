// engine_rules/vocabulary/self_substitution.cpp - `Self` in field types.
#include "engine_rules/vocabulary/self_substitution.h"

namespace tovelin::engine {
namespace {

// Walks a field's type and overwrites each bare `Self` with a copy of the declaring type, borrowed
// from the SelfSubstitution for the length of the walk.
class SelfReplacer final : public ast::SyntaxTypeVisitorMut {
public:
    explicit SelfReplacer(const ast::SyntaxType& replacement) : m_replacement(replacement) {}

    bool visit_type(ast::SyntaxType& node) override {
        // Returning true lets the walk go on inside, which is how `Self` in `Box<Self>` is
        // reached.
        if (ast::bare_ident(node) != "Self") return true;
        node = m_replacement;
        return false;
    }

private:
    const ast::SyntaxType& m_replacement;
};

}  // namespace

void substitute_self(const SelfSubstitution& substitution, ast::SyntaxType& type) {
    SelfReplacer replacer(substitution.replacement);
    ast::walk_types_mut(type, replacer);
}

}  // namespace tovelin::engine
