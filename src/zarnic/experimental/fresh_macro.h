// zarnic/experimental/fresh_macro.h - the fresh-name rewrite of rules.
//
// In a rule's actions, (unstable-fresh! SORT [:cost N] [:unextractable]) stands
// for a new value of SORT per match. The rewrite declares a constructor of its
// own per rule, keyed by the query's variables (in order of first appearance)
// and the number of the occurrence, and calls it in place of each occurrence:
// the same match always yields the same value, different matches and different
// occurrences distinct ones. Commands other than rules pass unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::experimental {

//! The options of one occurrence.
struct FreshSpec {
    std::string sort;
    int64_t cost = 1;
    bool unextractable = false;
};

//! Reads the arguments of one (unstable-fresh! ...) call at `span`.
Result<FreshSpec, ParseError> parse_fresh_options(const RuleSpan& span, const std::vector<Expr>& args);

//! The transformer that the experimental engine runs on every command.
std::shared_ptr<const core::CommandTransformer> make_fresh_macro();

}  // namespace tovelin::zarnic::experimental
