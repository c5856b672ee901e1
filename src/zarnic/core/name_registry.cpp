// zarnic/core/name_registry.cpp - shadowing checks of resolved commands.
#include "zarnic/core/name_registry.h"

#include <vector>

#include <absl/container/flat_hash_set.h>

namespace tovelin::zarnic::core {

namespace {

// The variables of facts in order of first occurrence, each with its first span;
// the walk keeps its own stack.
std::vector<std::pair<std::string, RuleSpan>> fact_variables(const std::vector<ResolvedFact>& facts) {
    std::vector<std::pair<std::string, RuleSpan>> out;
    absl::flat_hash_set<std::string> seen;
    std::vector<const ResolvedExpr*> stack;
    auto walk = [&](const ResolvedExpr& root) {
        stack.push_back(&root);
        while (!stack.empty()) {
            const ResolvedExpr* e = stack.back();
            stack.pop_back();
            if (e->is_var()) {
                if (seen.insert(e->var_name().name).second) out.emplace_back(e->var_name().name, e->span());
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
    return out;
}

}  // namespace

Result<void, EngineError> NameRegistry::declare_name(const std::string& name, const RuleSpan& span) {
    auto it = m_declared.find(name);
    if (it != m_declared.end()) return Err(EngineError(engine_errors::Shadowing{name, it->second, span}));
    m_declared.emplace(name, span);
    return {};
}

Result<void, EngineError> NameRegistry::check_pattern_variable(const std::string& name, const RuleSpan& span) {
    std::string key = !name.empty() && name[0] == '$' ? name.substr(1) : name;
    if (!m_globals.empty()) {
        auto it = m_globals.find(key);
        if (it != m_globals.end()) {
            return Err(EngineError(engine_errors::Shadowing{
                "pattern variable `" + name + "` conflicts with global `" + it->second.first + "`", it->second.second,
                span}));
        }
    }
    return declare_name(name, span);
}

void NameRegistry::record_global(const std::string& name, const RuleSpan& span) {
    if (name.empty() || name[0] != '$') return;
    m_globals.insert_or_assign(name.substr(1), std::make_pair(name, span));
}

Result<void, EngineError> NameRegistry::check_command_names(const ResolvedNCommand& command) {
    const auto& node = command.node;
    if (auto* sort = std::get_if<SortCommand>(&node)) return declare_name(sort->name, sort->span);
    if (auto* decl = std::get_if<ResolvedFunctionDecl>(&node)) {
        auto declared = declare_name(decl->name, decl->span);
        if (!declared) return declared;
        if (decl->internal_let) record_global(decl->name, decl->span);
        return {};
    }
    if (auto* rs = std::get_if<AddRulesetCommand>(&node)) return declare_name(rs->name, rs->span);
    if (auto* rs = std::get_if<UnstableCombinedRulesetCommand>(&node)) return declare_name(rs->name, rs->span);
    if (auto* rule = std::get_if<ResolvedNormRule>(&node)) {
        NameRegistry scratch = *this;
        for (const auto& [name, span] : fact_variables(rule->rule.body)) {
            auto checked = scratch.check_pattern_variable(name, span);
            if (!checked) return checked;
        }
        for (const ResolvedAction& a : rule->rule.head) {
            if (auto* let = std::get_if<ResolvedAction::Let>(&a.node)) {
                auto checked = scratch.check_pattern_variable(let->name.name, let->span);
                if (!checked) return checked;
            }
        }
        return {};
    }
    if (auto* action = std::get_if<ResolvedCoreAction>(&node)) {
        if (auto* let = std::get_if<ResolvedAction::Let>(&action->action.node)) {
            return check_pattern_variable(let->name.name, let->span);
        }
        return {};
    }
    if (auto* check = std::get_if<ResolvedCheck>(&node)) {
        NameRegistry scratch = *this;
        for (const auto& [name, span] : fact_variables(check->facts)) {
            auto checked = scratch.check_pattern_variable(name, span);
            if (!checked) return checked;
        }
        return {};
    }
    if (auto* fail = std::get_if<ResolvedFail>(&node)) {
        NameRegistry scratch = *this;
        return scratch.check_command_names(*fail->command);
    }
    return {};
}

}  // namespace tovelin::zarnic::core
