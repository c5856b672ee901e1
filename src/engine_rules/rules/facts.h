// engine_rules/rules/facts.h - what the analyses know about terms, as relations,
// and the rule set that breaks known conditions down into simpler facts.
//
// Four relations hold the facts: every condition of a list holds
// ("assertMany"), a condition holds ("assert"), a boolean-valued expression
// holds ("have"), an expression is an element of a collection ("belong_to").
// The rule set "propagation" walks asserted condition lists, turns memberships
// and predicates into facts, splits conjunctions and tuple bindings, asserts
// the conditions of every fold, and makes tuples and variables injective.
//
// Both declarations run once per engine made by `new_model_egraph`, relations
// first; each runs one engine command per relation, rule set and rule and
// stops at the first refusal (returned as `ZarnicError`), keeping what it
// declared before.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"

namespace tovelin::zarnic::core {
class EGraph;
}

namespace tovelin::engine {

inline constexpr std::string_view kAssertMany = "assertMany";  //!< over "Conditions"
inline constexpr std::string_view kAssert = "assert";          //!< over "Condition"
inline constexpr std::string_view kHave = "have";              //!< over "Expr"
inline constexpr std::string_view kBelongTo = "belong_to";     //!< over "Expr", "Expr": element, collection

inline constexpr std::string_view kPropagationRuleset = "propagation";

//! Declares "assertMany", "assert", "have" and "belong_to", in this order.
Result<void, ZarnicConversionError> declare_fact_relations(zarnic::core::EGraph& egraph);

//! Declares the rule set "propagation" (which must not exist yet) and its ten
//! rules; the last two are named "have-and-elim" and "fold-skolemize". Needs
//! the relations.
Result<void, ZarnicConversionError> declare_fact_rules(zarnic::core::EGraph& egraph);

}  // namespace tovelin::engine
