// zarnic/core/rule_translator.h - compiling core rules into backend rules.
//
// Every distinct atom term of a rule is translated once: one rule variable
// stands for all occurrences of a variable, one constant for all occurrences of
// a literal. Query atoms over functions become table atoms, primitive atoms
// become checks; flat actions become lookups, primitive calls, writes, unions
// and panics. Primitive calls in the query run in the Pure context (Read when
// the rule may read tables), those in the actions in Write (Full).
#pragma once

#include <vector>

#include "common/flat_hash.h"
#include "common/result.h"
#include "zarnic/bridge/rule_builder.h"
#include "zarnic/core/core_rule.h"
#include "zarnic/core/engine_error.h"

namespace tovelin::zarnic::core {

class EGraph;

class RuleTranslator {
public:
    RuleTranslator(bridge::RuleBuilder builder, EGraph& egraph, bool allow_reads);

    Result<void, EngineError> query(const std::vector<CoreAtom>& atoms, bool include_subsumed);
    Result<void, EngineError> actions(const std::vector<CoreAction>& actions);
    //! The entry of a term, made on its first use.
    bridge::QueryEntry entry(const AtomTerm& term);
    bridge::RuleBuilder& builder() { return m_builder; }
    bridge::RuleId build() &&;

private:
    //! A new variable of the builder, or a constant.
    bridge::QueryEntry new_entry(const AtomTerm& term);
    std::vector<bridge::QueryEntry> entries_of(const std::vector<AtomTerm>& terms);
    //! The entries of a primitive call's arguments; the name of an
    //! `unstable-fn` call becomes the constant of its resolved function.
    Result<std::vector<bridge::QueryEntry>, EngineError> primitive_entries(const SpecializedPrimitive& prim,
                                                                           const std::vector<AtomTerm>& terms,
                                                                           PrimitiveContext ctx);

    bridge::RuleBuilder m_builder;
    //! A standard map: when an allocation fails while it grows it stays
    //! walkable, so a translator is destroyed safely while the failure unwinds.
    FlatHashMap<AtomTerm, bridge::QueryEntry, AtomTermHash> m_entries;
    EGraph* m_egraph;
    bool m_allow_reads;
};

}  // namespace tovelin::zarnic::core
