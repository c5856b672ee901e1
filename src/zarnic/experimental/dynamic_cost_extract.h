// zarnic/experimental/dynamic_cost_extract.h - extraction under the cost tables.
//
// On the experimental engine the command (extract EXPR [N]) is this one: it
// prices terms with the cost-table model, so rows of cost tables act on what
// it prints. Without N (or with 0) it prints the cheapest term; with N > 0 up
// to N variants of the value's class, cheapest first.
#pragma once

#include <memory>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::experimental {

std::shared_ptr<core::CommandHandler> make_dynamic_cost_extract_command();

}  // namespace tovelin::zarnic::experimental
