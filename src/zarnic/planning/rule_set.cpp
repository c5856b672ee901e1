// zarnic/planning/rule_set.cpp - rule sets and display names.
#include "zarnic/planning/rule_set.h"

#include "common/internal_error.h"

namespace tovelin::zarnic {

// The reference points into the vector, so a later push_rule may leave it dangling. An id equal to
// the size already throws.
const CompiledRule& RuleSet::rule(RuleId id) const {
    if (id.index() >= rules.size()) throw InternalError("rule must exist");
    return rules[id.index()];
}

const ActionInfo& RuleSet::action(ActionId id) const {
    if (id.index() >= actions.size()) throw InternalError("action must exist");
    return actions[id.index()];
}

// The id is taken before the push, so it is the new rule's own index: 0 for the first.
RuleId RuleSet::push_rule(CompiledRule r) {
    RuleId id = RuleId::from_index(rules.size());
    rules.push_back(std::move(r));
    return id;
}

// Actions are numbered apart from rules, so the two ids of one rule may differ.
ActionId RuleSet::push_action(ActionInfo a) {
    ActionId id = ActionId::from_index(actions.size());
    actions.push_back(std::move(a));
    return id;
}

std::string var_display_name(const RuleSymbols& symbols, Variable v) {
    auto it = symbols.var_names.find(v);
    if (it != symbols.var_names.end()) return *it->second;
    return "@x" + v.debug();
}

// Atoms over the same table show the same name, so it does not identify an atom.
std::string atom_display_name(const RuleSymbols& symbols, AtomId a) {
    auto it = symbols.atom_tables.find(a);
    if (it != symbols.atom_tables.end()) return *it->second;
    return "@R" + a.debug();
}

}  // namespace tovelin::zarnic
