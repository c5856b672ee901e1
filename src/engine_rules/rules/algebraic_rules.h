// engine_rules/rules/algebraic_rules.h - the algebraic identities of expression terms.
//
// The rule set BASIC_ALGEBRAIC_RULES equates terms that the laws of arithmetic,
// of the extrema and of logic make equal: comparisons and their mirrors, moving
// and cancelling addends, commutativity, associativity and identities of + and
// *, negation, distribution and factoring, reciprocals and powers, factors
// moving into folds, idempotent rounding, max/min lattice laws, De Morgan and
// exclusive or. Identities that hold only for some operands read the sign
// relations (sign_relations.h) and the scalar typing function `type_of`.
//
// Many of the rewrites grow the e-graph without end when saturated (commuting,
// associating, adding to both sides of a comparison a term that one side
// subtracts: only such a term, so that the comparisons of a model do not each
// meet every scalar term of it); constraint
// detection runs the set under its back-off scheduler for a bounded number of
// passes.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::engine {

inline constexpr std::string_view kBasicAlgebraicRuleset = "BASIC_ALGEBRAIC_RULES";

//! Declares the rule set and adds its 107 rewrites (25 of them in both
//! directions), one command each, the extrema laws through
//! basic_algebraic_rules_per_op. The first refusal comes back as a
//! ZarnicError; what was added before it stays. The engine must hold the
//! expression vocabulary, `type_of` and the sign relations.
Result<void, ZarnicConversionError> basic_algebraic_rules(zarnic::core::EGraph& egraph);

//! The laws of maximum and minimum (identities, commutativity, associativity,
//! idempotence, distribution over each other, absorption, absorbing
//! infinities) into the declared rule set.
Result<void, ZarnicConversionError> basic_algebraic_rules_per_op(zarnic::core::EGraph& egraph);

}  // namespace tovelin::engine
