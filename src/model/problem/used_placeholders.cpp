// model/problem/used_placeholders.cpp - the placeholders a problem's objective and constraints need.
#include "model/problem/used_placeholders.h"

#include <algorithm>
#include <deque>

#include "common/flat_hash.h"

#include "ast/binders.h"
#include "common/internal_error.h"
#include "typing/name_order.h"

namespace tovelin::model {

namespace {

// Finds the placeholders a problem depends on by a worklist search over names. The objective and
// the constraint sides, or a family's domain and body, seed the queue; each name popped is looked
// up in the problem's namespace, and the names its declaration refers to are seeded in turn.
// Placeholders met on the way are gathered and sorted at the end. This class holds the queue and
// the set of names already queued, which is what makes the search end.
class Walk {
public:
    void seed(const TExpr& e) {
        auto names = ast::free_vars(e, ast::FreeVars<ast::TypedPhase>::Occurrences::Names);
        while (auto fv = names.next()) enqueue(fv->name);
    }
    void seed(ReferenceWalk names) {
        while (auto name = names.next()) enqueue(*name);
    }
    bool empty() const { return m_queue.empty(); }
    // The queue must not be empty; the caller tests empty() before each pop.
    Symbol pop() {
        Symbol s = m_queue.front();
        m_queue.pop_front();
        return s;
    }

private:
    // A name stays in m_seen after it is popped, so a later reference to it, even a circular one,
    // adds nothing.
    void enqueue(Symbol name) {
        if (m_seen.insert(name).second) m_queue.push_back(name);
    }
    std::deque<Symbol> m_queue;
    FlatHashSet<Symbol> m_seen;
};

}  // namespace

Result<std::vector<ast::Located<Placeholder>>, NamespaceError> collect_used_placeholders(const Problem& p) {
    Walk walk;
    walk.seed(p.objective->inner);
    for (const auto& [name, list] : p.constraint_map) {
        for (const auto& c : list) {
            if (const SimpleComparison* s = c.inner.simple()) {
                walk.seed(s->left->inner);
                walk.seed(s->right->inner);
            } else {
                walk.seed(c.inner.family()->domain->inner);
                walk.seed(c.inner.family()->body->inner);
            }
        }
    }
    std::vector<ast::Located<Placeholder>> out;
    while (!walk.empty()) {
        const Symbol name = walk.pop();
        auto found = p.ns.type_of(name);
        // A name the namespace cannot resolve ends the search, and the placeholders found so far
        // are dropped.
        if (!found.ok()) return Err(std::move(found).error());
        switch (found->kind) {
            case DeclarationKind::Placeholder: {
                const auto& decl = p.ns.placeholders.find(name)->second;
                // If x has shape N and N's own shape refers to M, popping x queues N, and popping
                // N queues M and records N.
                walk.seed(placeholder_references(decl.inner));
                out.push_back(decl);
                break;
            }
            case DeclarationKind::NamedExpr: {
                auto it = p.ns.named_exprs.find(name);
                if (it == p.ns.named_exprs.end()) {
                    throw InternalError("internal error: the named expression `" + std::string(name.str()) +
                                        "` disappeared from the namespace while collecting its dependencies");
                }
                walk.seed(it->second.inner.definition->inner);
                break;
            }
            case DeclarationKind::DecisionVariable: {
                auto it = p.ns.decision_vars.find(name);
                if (it == p.ns.decision_vars.end()) {
                    throw InternalError("internal error: the decision variable `" + std::string(name.str()) +
                                        "` disappeared from the namespace while collecting its dependencies");
                }
                walk.seed(decision_variable_references(it->second.inner));
                break;
            }
            // A category label adds no further names.
            case DeclarationKind::CategoryLabel: break;
        }
    }
    // The search order depends on where names first occur; sorting makes the result independent of
    // it.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return typing::name_text_less(a.inner.name, b.inner.name); });
    return out;
}

}  // namespace tovelin::model
