// engine_rules/rules/sign_relations.h - the relations that state the sign of scalar terms.
//
// Algebraic identities that hold only for some operands (division, powers,
// reciprocals) read these relations as their conditions; the analyses that
// know a term's sign insert the tuples.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::engine {

//! The scalar term is not zero.
inline constexpr std::string_view kNonZero = "non_zero";
//! The scalar term is greater than zero.
inline constexpr std::string_view kPositive = "positive";
//! The scalar term is less than zero.
inline constexpr std::string_view kNegative = "negative";

//! Declares `non_zero`, `positive` and `negative`, each over one "Expr", in
//! this order; the first refusal comes back as a ZarnicError (what was
//! declared before it stays).
Result<void, ZarnicConversionError> declare_sign_relations(zarnic::core::EGraph& egraph);

}  // namespace tovelin::engine
