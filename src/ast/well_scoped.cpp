// ast/well_scoped.cpp - the scope check of bound variables.
#include "ast/well_scoped.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "ast/expr_fields.h"

namespace tovelin::ast {

namespace {

//! How many variables a lambda's pattern binds when its offsets run from 0
//! without a gap (duplicates aside), as a written pattern's do; none when an
//! offset below the largest is missing: a reference to it would name no
//! variable of the pattern, and the count could reach the largest offset
//! whatever the size of the pattern.
std::optional<uint64_t> bound_variables(const Pattern<UntypedPhase>& pattern) {
    using Pat = Pattern<UntypedPhase>;
    std::vector<uint64_t> offsets;
    std::vector<const Pat*> stack{&pattern};
    while (!stack.empty()) {
        const Pat* p = stack.back();
        stack.pop_back();
        if (const auto* b = p->get_if<Pat::BVar>()) offsets.push_back(b->var_offset);
        if (const auto* t = p->get_if<Pat::Tuple>()) {
            for (const auto& c : t->patterns) stack.push_back(&c->inner);
        }
    }
    std::vector<bool> seen(offsets.size(), false);
    uint64_t count = 0;
    for (uint64_t offset : offsets) {
        if (offset >= offsets.size()) return std::nullopt;
        seen[offset] = true;
        count = std::max(count, offset + 1);
    }
    for (uint64_t i = 0; i < count; ++i) {
        if (!seen[i]) return std::nullopt;
    }
    return count;
}

}  // namespace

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
            const std::optional<uint64_t> bound = bound_variables(lam->pattern.inner);
            if (!bound) return false;
            binders.push_back(*bound);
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
