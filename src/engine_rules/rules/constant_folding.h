// engine_rules/rules/constant_folding.h - operations on literals equal the literal of their value.
//
// The rule set CONSTANT_FOLDING equates an arithmetic, comparison, elementary
// or boolean operation whose operands are literals with the literal of its
// result. A numeric result is computed in the rule's condition by the
// finite-float primitives, which give no value where the result would be
// undefined or not finite (division by zero, overflow, a logarithm of zero),
// so such an operation keeps only its unfolded form. Folds cascade: once an
// operand's class holds a literal, the enclosing operation folds in a later
// pass. Constraint detection installs it with its arithmetic folded only
// where nothing is rounded; the refinement before LaTeX printing installs it
// with every numeric result below 2^53 in magnitude. Number literals do not tell integers from floats, and from 2^53
// on a double no longer holds every integer: a fold there could print an
// integer that is not the value (2^53 + 1 would fold to 2^53), so there the
// refinement keeps the operation as written. Below 2^53 a fold of integers
// is exact: a rounded result would be at least 2^53.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"
#include "common/symbol.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::engine {

inline constexpr std::string_view kConstantFoldingRuleset = "CONSTANT_FOLDING";

//! 2^53: every integer of at most this magnitude is a double exactly.
inline constexpr double kExactIntegerBound = 9007199254740992.0;

//! The condition (< (abs r) 2^53) over the finite-float variable `r`.
zarnic::Fact held_exactly(Symbol r);

//! Declares the rule set and adds its 39 rewrites, one command each; the first
//! refusal comes back as a ZarnicError and what was added before it stays (a
//! second call on one engine fails at the rule set's declaration). The engine
//! must hold the expression vocabulary and the finite-float sort.
Result<void, ZarnicConversionError> constant_folding_rules(zarnic::core::EGraph& egraph);
//! The same rule set whose sums, differences, products, quotients and powers
//! fold only where the value needs no rounding (the "exact-" primitives), for
//! constraint detection: its algebraic rules add a term to both sides of a
//! comparison and move addends across, and with rounded folds (1.1 - 0.1 is
//! not 1) every such step could make a number that no fold gives back, so
//! that the rule set never ran out of new terms. Exact folds obey the laws the
//! rules rely on; an operation whose value would be rounded stays unfolded.
Result<void, ZarnicConversionError> exact_constant_folding_rules(zarnic::core::EGraph& egraph);

//! The same rule set with every numeric result folded only when `held_exactly`,
//! for the refinement before LaTeX printing.
Result<void, ZarnicConversionError> bounded_constant_folding_rules(zarnic::core::EGraph& egraph);

}  // namespace tovelin::engine
