// engine_rules/variable_names.h - names of variables in rules built in code and in terms read back.
//
// A constructor pattern names its arguments ?_x0, ?_x1, ...; a bound variable of
// a model expression that a rule matches becomes ?name_suffix_nonce, so that
// variables of one name but different suffixes or nonces stay apart; read back
// into a model expression, the variable is named name_suffix_nonce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/symbol.h"
#include "engine_rules/terms/tv_expr.h"
#include "zarnic/frontend/expr.h"

namespace tovelin::engine {

//! The variables ?_x<i> for i from `first` up to `last` (exclusive), in order;
//! none when `last` is not above `first`.
std::vector<zarnic::Expr> pattern_vars(uint64_t first, uint64_t last);

//! "?{name}_{suffix}_{nonce}", interned; a negative nonce is written "n" and its
//! magnitude (?i_2_n5).
Symbol rule_var_name(const Var& var);

//! "{name}_{suffix}_{nonce}", the nonce with a minus sign when negative (i_2_-5).
std::string engine_var_display(const Var& var);

}  // namespace tovelin::engine
