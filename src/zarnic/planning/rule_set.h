// zarnic/planning/rule_set.h - compiled rules and the sets they are run in.
//
// A compiled rule is its join plan, the shared instruction list of its actions
// (with the variables the actions read from each match) and the names used
// when its plan is described in a run report.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>

#include "zarnic/planning/action_instr.h"
#include "zarnic/planning/plan.h"

namespace tovelin::zarnic {

struct ActionInfo {
    std::shared_ptr<const InstrVec> instrs;
    //! The variables the actions read from the matches, in increasing order.
    absl::InlinedVector<Variable, 4> used_vars;
};

//! Names of a rule's atoms (their tables' names) and named variables.
struct RuleSymbols {
    FlatHashMap<AtomId, std::shared_ptr<const std::string>> atom_tables;
    FlatHashMap<Variable, std::shared_ptr<const std::string>> var_names;
};

struct CompiledRule {
    Plan plan;
    std::shared_ptr<const std::string> description;
    //! Shared by every copy of the rule that a run re-adds.
    std::shared_ptr<const RuleSymbols> symbols = std::make_shared<const RuleSymbols>();
};

//! The matches a rule of a set is handed instead of running its join: rows
//! of `width` values, column k of a row binding variable `vars[k]`. Its
//! caller gives them in the order, and with the duplicates left out, in
//! which the join would have found them.
struct GivenMatches {
    std::span<const Value> rows;
    size_t width = 0;
    std::span<const Variable> vars;
    //! Past the highest variable the rule's join and actions read.
    size_t num_vars = 0;
    //! The rule's actions on the matches, in place of its own when not null.
    const std::shared_ptr<const InstrVec>* instrs = nullptr;
};

struct RuleSet {
    std::vector<CompiledRule> rules;    //!< by RuleId
    std::vector<ActionInfo> actions;    //!< by ActionId
    //! By RuleId, the matches a rule is handed (null: it runs its join);
    //! empty when no rule of the set is handed any. A set with given matches
    //! runs serially.
    std::vector<const GivenMatches*> given;
    //! The records of start rows kept while the set was built: its groups'
    //! rows_key numbers lie below this.
    uint32_t start_rows_keys = 0;

    const CompiledRule& rule(RuleId id) const;
    const ActionInfo& action(ActionId id) const;
    RuleId push_rule(CompiledRule r);
    ActionId push_action(ActionInfo a);
};

//! "@x" and the variable's debug form, unless the variable has a name.
std::string var_display_name(const RuleSymbols& symbols, Variable v);
//! "@R" and the atom's debug form, unless its table has a name.
std::string atom_display_name(const RuleSymbols& symbols, AtomId a);

}  // namespace tovelin::zarnic
