// zarnic/core/name_registry.cpp - shadowing checks of resolved commands.
#include "zarnic/core/name_registry.h"

#include <algorithm>
#include <vector>

namespace tovelin::zarnic::core {

namespace detail {

//! A name that a rule, check or fail binds only for itself: an occurrence of a
//! query variable or a let of its actions.
struct BoundName {
    std::string_view name;
    const RuleSpan* span;
    bool is_let;
};

}  // namespace detail

namespace {

using detail::BoundName;

// Every occurrence of a variable in the facts, in order (left to right, outer
// before inner); the walk keeps its own stack.
void add_fact_variables(const std::vector<ResolvedFact>& facts, std::vector<BoundName>& out) {
    // A rule's facts hold a few dozen terms: room for them at once.
    std::vector<const ResolvedExpr*> stack;
    stack.reserve(16);
    out.reserve(out.size() + 16);
    auto walk = [&](const ResolvedExpr& root) {
        stack.push_back(&root);
        while (!stack.empty()) {
            const ResolvedExpr* e = stack.back();
            stack.pop_back();
            if (e->is_var()) {
                out.push_back(BoundName{e->var_name().name, &e->span(), false});
            } else if (e->is_call()) {
                for (auto it = e->args().rbegin(); it != e->args().rend(); ++it) stack.push_back(&*it);
            }
        }
    };
    for (const ResolvedFact& f : facts) {
        if (auto* eq = std::get_if<ResolvedFact::Eq>(&f.node)) {
            walk(eq->left);
            walk(eq->right);
        } else {
            walk(std::get<ResolvedFact::Holds>(f.node).expr);
        }
    }
}

//! Per bound name, the index of the first one spelled the same.
std::vector<size_t> first_of_same_name(const std::vector<BoundName>& names) {
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a].name < names[b].name; });
    std::vector<size_t> first(names.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const bool same = k > 0 && names[order[k]].name == names[order[k - 1]].name;
        first[order[k]] = same ? first[order[k - 1]] : order[k];
    }
    return first;
}

}  // namespace

Result<void, EngineError> NameRegistry::declare_name(const std::string& name, const RuleSpan& span) {
    if (auto free = check_undeclared(name, span); !free) return free;
    m_declared.emplace(name, span);
    return {};
}

Result<void, EngineError> NameRegistry::check_pattern_variable(const std::string& name, const RuleSpan& span) {
    if (auto free = check_unbound(name, span); !free) return free;
    m_declared.emplace(name, span);
    return {};
}

void NameRegistry::record_global(const std::string& name, const RuleSpan& span) {
    if (name.empty() || name[0] != '$') return;
    m_globals.insert_or_assign(name.substr(1), std::make_pair(name, span));
}

Result<void, EngineError> NameRegistry::check_unbound(std::string_view name, const RuleSpan& span) const {
    if (!m_globals.empty()) {
        const std::string_view key = !name.empty() && name[0] == '$' ? name.substr(1) : name;
        auto it = m_globals.find(absl::string_view(key.data(), key.size()));
        if (it != m_globals.end()) {
            return Err(EngineError(engine_errors::Shadowing{"pattern variable `" + std::string(name) +
                                                                "` conflicts with global `" + it->second.first + "`",
                                                            it->second.second, span}));
        }
    }
    return check_undeclared(name, span);
}

Result<void, EngineError> NameRegistry::check_undeclared(std::string_view name, const RuleSpan& span) const {
    auto it = m_declared.find(absl::string_view(name.data(), name.size()));
    if (it != m_declared.end()) return Err(EngineError(engine_errors::Shadowing{std::string(name), it->second, span}));
    return {};
}

Result<void, EngineError> NameRegistry::check_bound_names(const std::vector<BoundName>& names) const {
    const std::vector<size_t> first = first_of_same_name(names);
    for (size_t i = 0; i < names.size(); ++i) {
        const BoundName& b = names[i];
        if (first[i] == i) {
            if (auto free = check_unbound(b.name, *b.span); !free) return free;
        } else if (b.is_let) {
            // A query variable seen again is the same variable; a let binds anew.
            return Err(EngineError(engine_errors::Shadowing{std::string(b.name), *names[first[i]].span, *b.span}));
        }
    }
    return {};
}

Result<void, EngineError> NameRegistry::check_command_names(const ResolvedNCommand& command) {
    // The command a fail wraps is checked as if it ran, but what it declares is
    // not kept.
    const ResolvedNCommand* inner = &command;
    while (auto* fail = std::get_if<ResolvedFail>(&inner->node)) inner = &*fail->command;
    const bool keep = inner == &command;
    const auto& node = inner->node;
    auto declared = [&](const std::string& name, const RuleSpan& span) {
        return keep ? declare_name(name, span) : check_undeclared(name, span);
    };
    if (auto* sort = std::get_if<SortCommand>(&node)) return declared(sort->name, sort->span);
    if (auto* decl = std::get_if<ResolvedFunctionDecl>(&node)) {
        auto named = declared(decl->name, decl->span);
        if (!named) return named;
        if (keep && decl->internal_let) record_global(decl->name, decl->span);
        return {};
    }
    if (auto* rs = std::get_if<AddRulesetCommand>(&node)) return declared(rs->name, rs->span);
    if (auto* rs = std::get_if<UnstableCombinedRulesetCommand>(&node)) return declared(rs->name, rs->span);
    // The variables of a rule or check are its own: they are checked against
    // the registry and each other, and never entered.
    std::vector<BoundName> bound;
    if (auto* rule = std::get_if<ResolvedNormRule>(&node)) {
        add_fact_variables(rule->rule.body, bound);
        for (const ResolvedAction& a : rule->rule.head) {
            if (auto* let = std::get_if<ResolvedAction::Let>(&a.node)) bound.push_back(BoundName{let->name.name, &let->span, true});
        }
        return check_bound_names(bound);
    }
    if (auto* check = std::get_if<ResolvedCheck>(&node)) {
        add_fact_variables(check->facts, bound);
        return check_bound_names(bound);
    }
    if (auto* action = std::get_if<ResolvedCoreAction>(&node)) {
        if (auto* let = std::get_if<ResolvedAction::Let>(&action->action.node)) {
            return keep ? check_pattern_variable(let->name.name, let->span) : check_unbound(let->name.name, let->span);
        }
        return {};
    }
    return {};
}

}  // namespace tovelin::zarnic::core
