// engine_rules/rules/bound_rules.h - numeric bounds, order facts and signs of
// scalar expression terms.
//
// The rule set `BOUND_ANALYSIS` keeps, per expression term, the tightest lower
// bound (`lower_bound`, merged by max) and upper bound (`upper_bound`, merged
// by min) found so far, as numbers of the finite-float sort. Its 30 rules take
// bounds from literals, from order facts against literals and from interval
// arithmetic over negation, sums, differences and products; turn bounds back
// into order facts (`have` of a `Leq`, `Lt`, `Eql`, `Geq` or `Gt` comparison);
// chain order facts; and derive the sign relations `non_zero`, `positive` and
// `negative`. Arithmetic that leaves the finite numbers sets no bound.
//
// The rules read `have` (facts.h), `type_of` and `is_scalar` (typing_rules.h)
// and the sign relations, which the caller declares first.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"

namespace tovelin::zarnic::core {
class EGraph;
}

namespace tovelin::engine {

inline constexpr std::string_view kBoundAnalysisRuleset = "BOUND_ANALYSIS";
//! Function from "Expr" to "F64WithFinF64Ops", merged by (max old new).
inline constexpr std::string_view kLowerBound = "lower_bound";
//! Function from "Expr" to "F64WithFinF64Ops", merged by (min old new).
inline constexpr std::string_view kUpperBound = "upper_bound";

//! Declares `lower_bound` and `upper_bound` alone, for an engine that reads
//! and writes bounds but never derives them; stops at the first refusal.
Result<void, ZarnicConversionError> declare_bound_functions(zarnic::core::EGraph& egraph);

//! Declares `BOUND_ANALYSIS` (which must not exist yet), `lower_bound`,
//! `upper_bound` and the 30 named rules, one engine command each; stops at the
//! first refusal (as `ZarnicError`), keeping what it declared before.
Result<void, ZarnicConversionError> bound_analysis_rules(zarnic::core::EGraph& egraph);

}  // namespace tovelin::engine
