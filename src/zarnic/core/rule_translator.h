// zarnic/core/rule_translator.h - compiling core rules into backend rules.
//
// Every distinct atom term of a rule is translated once: one rule variable
// stands for all occurrences of a variable, one constant for all occurrences of
// a literal. Query atoms over functions become table atoms, primitive atoms
// become checks; flat actions become lookups, primitive calls, writes, unions
// and panics. Primitive calls in the query run in the Pure context (Read when
// the rule may read tables), those in the actions in Write (Full).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/flat_hash.h"
#include "common/ordered.h"
#include "common/result.h"
#include "zarnic/bridge/rule_builder.h"
#include "zarnic/core/core_rule.h"
#include "zarnic/core/engine_error.h"

namespace tovelin::zarnic::core {

class EGraph;
struct Ruleset;

//! What refuses adding the rule `name`, written at `span`, to the rule set
//! `ruleset`, in the order the engine reports it: no such set (`combined`
//! empty), a combined set, a rule of that name already in the set; none
//! when the rule can be added.
std::optional<EngineError> rule_placement_error(const std::string& ruleset, const std::string& name,
                                                const RuleSpan& span, std::optional<bool> combined, bool exists);

class RuleTranslator {
public:
    RuleTranslator(bridge::RuleBuilder builder, EGraph& egraph, bool allow_reads);

    //! The query's atoms; `actions`, when given, are those of the rule the
    //! query is of (none: it has none).
    Result<void, EngineError> query(const std::vector<CoreAtom>& atoms, bool include_subsumed,
                                    const std::vector<CoreAction>* actions = nullptr);
    Result<void, EngineError> actions(const std::vector<CoreAction>& actions);
    //! The entry of a term, made on its first use. The table of entries views
    //! the term: it outlives the translator (a term of the rule or actions
    //! being translated).
    bridge::QueryEntry entry(const AtomTerm& term) { return entry_of(AtomTermView::of(term)); }
    //! The entry of the term of a variable that outlives the translator.
    bridge::QueryEntry var_entry(const ResolvedVar& var) { return entry_of(AtomTermView::of_var(var)); }
    //! var_entry, with a variable made under `name` (the variable's name,
    //! shared with another rule's variable) when the variable is new.
    bridge::QueryEntry var_entry_named(const ResolvedVar& var, std::shared_ptr<const std::string> name);
    //! Room in the table of entries for `terms` entries: a table that grows
    //! hashes its entries again.
    void reserve_entries(size_t terms) { m_entries.reserve(terms); }
    //! The room that translating the actions adds at most to the table of entries.
    static size_t action_entries(const std::vector<CoreAction>& actions);
    bridge::RuleBuilder& builder() { return m_builder; }
    bridge::RuleId build() &&;

private:
    bridge::QueryEntry entry_of(AtomTermView term);
    //! A new variable of the builder, or a constant.
    bridge::QueryEntry new_entry(AtomTermView term);
    //! The entries of the terms, in the row buffer (the next row refills it).
    std::span<const bridge::QueryEntry> entries_of(const std::vector<AtomTerm>& terms);
    //! The entries of a primitive call's arguments, in the row buffer; the
    //! name of an `unstable-fn` call becomes the constant of its resolved function.
    Result<std::span<const bridge::QueryEntry>, EngineError> primitive_entries(const SpecializedPrimitive& prim,
                                                                               const std::vector<AtomTerm>& terms,
                                                                               PrimitiveContext ctx);

    bridge::RuleBuilder m_builder;
    //! A standard map: when an allocation fails while it grows it stays
    //! walkable, so a translator is destroyed safely while the failure unwinds.
    FlatHashMap<AtomTermView, bridge::QueryEntry, AtomTermViewHash> m_entries;
    //! The entries of the atom or action at hand: one buffer for every row.
    std::vector<bridge::QueryEntry> m_row;
    EGraph* m_egraph;
    bool m_allow_reads;
};

//! The backend id of a rule of a rule set whose backend rule is made the first
//! time the rule set is run or planned (see EGraph::add_rule).
inline constexpr bridge::RuleId kRuleNotTranslated{0xFFFFFFFFu};

//! Whether the backend rule of `rule`, a semi-naive rule over rows that are
//! not subsumed, can be made when it is first needed: its translation cannot
//! fail, since it calls no `unstable-fn` (whose name is resolved as it is
//! translated) and subsumes no row (refused for a function with a merge).
bool translation_can_wait(const CoreRule& rule);

//! Interns the rule's literals in the order its translation meets them, so
//! that a rule translated later leaves the values as translating it now would.
void intern_rule_literals(EGraph& egraph, const CoreRule& rule);

//! Makes the backend rules of the rule set `name` (members of combined sets
//! depth first) that are not made yet, as semi-naive rules over rows that
//! are not subsumed; NoSuchRuleset (at `span`) for a name that is no rule set.
Result<void, EngineError> translate_waiting_rules(EGraph& egraph, OrderedMap<std::string, Ruleset>& rulesets,
                                                  const std::string& name, const RuleSpan& span);

}  // namespace tovelin::zarnic::core
