// ast/well_scoped.cpp - the scope check of bound variables.
#include "ast/well_scoped.h"

#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "ast/expr_fields.h"

namespace tovelin::ast {

bool is_well_scoped(const AstExpr<UntypedPhase>& e, std::span<const uint64_t> scope) {
    using U = AstExpr<UntypedPhase>;
    // Binder counts, outermost first, so that index i is binders[size - 1 - i].
    std::vector<uint64_t> binders(scope.rbegin(), scope.rend());
    // Each entered lambda body is a scope of its own number: a shared node is
    // checked once per scope it is met in, so shared sub-trees cost linear time.
    std::vector<uint32_t> scopes{0};
    uint32_t scopes_opened = 0;
    FlatHashSet<std::pair<const U*, uint32_t>> checked;
    // A null node marks the end of a lambda body: its binder leaves the scope.
    std::vector<const U*> stack{&e};
    std::vector<const ExprBox<UntypedPhase>*> kids;
    while (!stack.empty()) {
        const U* node = stack.back();
        stack.pop_back();
        if (node == nullptr) {
            binders.pop_back();
            scopes.pop_back();
            continue;
        }
        if (const auto* b = node->get_if<U::BVar>()) {
            uint64_t i = b->index.binder_index;
            if (i >= binders.size() || b->index.var_offset >= binders[binders.size() - 1 - i]) return false;
            continue;
        }
        if (const auto* lam = node->get_if<U::Lam>()) {
            binders.push_back(lam->pattern.inner.binder_count());
            scopes.push_back(++scopes_opened);
            stack.push_back(nullptr);
            stack.push_back(&lam->body->inner);
            continue;
        }
        kids.clear();
        FieldOps<UntypedPhase>::push_children(*node, kids);
        // Reversed, so that children are checked in field order.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            const ExprBox<UntypedPhase>& kid = **it;
            if (kid.shared().use_count() > 1 && !checked.emplace(&kid->inner, scopes.back()).second) continue;
            stack.push_back(&kid->inner);
        }
    }
    return true;
}

}  // namespace tovelin::ast
