// zarnic/experimental/extract_args.h - pieces shared by the extraction commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "common/rule_span.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::experimental {

//! A span naming a line of the experimental commands' own source, for errors
//! of commands called without arguments (they have no span of their own).
RuleSpan command_location(std::string_view file, uint32_t line);

//! Evaluates a variant count: an expression of sort i64 ("Cannot extract
//! negative number of variants" at the expression when below 0).
Result<int64_t, core::EngineError> eval_variant_count(core::EGraph& egraph, const Expr& count);

}  // namespace tovelin::zarnic::experimental
