// engine_rules/rules/constant_folding.h - operations on literals equal the literal of their value.
//
// The rule set CONSTANT_FOLDING equates an arithmetic, comparison, elementary
// or boolean operation whose operands are literals with the literal of its
// result. A numeric result is computed in the rule's condition by the
// finite-float primitives, which give no value where the result would be
// undefined or not finite (division by zero, overflow, a logarithm of zero),
// so such an operation keeps only its unfolded form. Folds cascade: once an
// operand's class holds a literal, the enclosing operation folds in a later
// pass. Constraint detection and the refinement before LaTeX printing both
// install it.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/core/egraph.h"

namespace tovelin::engine {

inline constexpr std::string_view kConstantFoldingRuleset = "CONSTANT_FOLDING";

//! Declares the rule set and adds its 39 rewrites, one command each; the first
//! refusal comes back as a ZarnicError and what was added before it stays (a
//! second call on one engine fails at the rule set's declaration). The engine
//! must hold the expression vocabulary and the finite-float sort.
Result<void, ZarnicConversionError> constant_folding_rules(zarnic::core::EGraph& egraph);

}  // namespace tovelin::engine
