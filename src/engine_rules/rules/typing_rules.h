// engine_rules/rules/typing_rules.h - the types of expression terms in an engine.
//
// Every analysis that reads or writes the types of terms declares this
// vocabulary once on its fresh engine: `type_of` gives the type term of an
// expression term (callers set it, the newer value replacing an older one),
// `element_of` the type of the elements met when iterating a value of a type,
// and three relations classify type terms. The rule set "typing_rules" derives
// the last four from the form of the type terms present; the one-rule set
// "approx_typing_rules" types every length query as a static natural without
// looking at its arguments.
//
// Callers write the types they know with the actions of `collect_typing_facts`
// (conversion/to_term.h). Declaring runs one engine command per name, rule set
// and rule, and stops at the first refusal, returned as `ZarnicError`; what was
// declared before stays.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"

namespace tovelin::zarnic::core {
class EGraph;
}

namespace tovelin::engine {

inline constexpr std::string_view kTypingRuleset = "typing_rules";
inline constexpr std::string_view kApproxTypingRuleset = "approx_typing_rules";

//! Function from "Expr" to "Type"; a newly set value replaces the stored one.
inline constexpr std::string_view kTypeOf = "type_of";
//! Function from "Type" to "Type", without a merge.
inline constexpr std::string_view kElementOf = "element_of";
//! Natural scalars, binary scalars and natural ranges: iterable naturals.
inline constexpr std::string_view kIsNatural = "is_natural";
//! Scalars of the static stage, and natural ranges.
inline constexpr std::string_view kIsStaticScalar = "is_static_scalar";
//! Scalars of every kind and stage, and natural ranges.
inline constexpr std::string_view kIsScalar = "is_scalar";

//! Declares `type_of`, `element_of`, `is_natural`, `is_static_scalar` and
//! `is_scalar` alone, for an engine that writes and reads types but never
//! derives them. The engine must hold the term vocabulary (model_egraph.h)
//! and none of the five names.
Result<void, ZarnicConversionError> declare_typing_vocabulary(zarnic::core::EGraph& egraph);

//! Declares `type_of`, `element_of`, `is_natural`, `is_static_scalar` and
//! `is_scalar`, the rule set "typing_rules" unless it exists already, and
//! adds its nine rules. The engine must hold the term vocabulary
//! (model_egraph.h) and none of the five names.
Result<void, ZarnicConversionError> declare_typing_rules(zarnic::core::EGraph& egraph);

//! Declares the rule set "approx_typing_rules" (which must not exist) with its
//! rule: every (Call (PLenAt) args) is a static natural. Needs
//! `declare_typing_rules` first.
Result<void, ZarnicConversionError> declare_approx_typing_rules(zarnic::core::EGraph& egraph);

}  // namespace tovelin::engine
