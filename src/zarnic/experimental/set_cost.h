// zarnic/experimental/set_cost.h - cost tables and the forms that fill them.
//
// The cost table of a constructor F is the function "cost_table_F" with F's
// input sorts, output i64 and no merge: a row (x1 ... xk) -> c gives the e-node
// F(x1 ... xk) its own cost c. Two forms work with them:
//   (with-dynamic-cost DECL...)   declares DECL... and then one cost table per
//                                 variant or extractable constructor in them;
//   (set-cost (F a1 ... ak) c)    (an action) makes sure F(a1 ... ak) exists
//                                 and writes c into its cost table.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "zarnic/core/egraph.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::zarnic::experimental {

//! "cost_table_" followed by the constructor's name.
std::string cost_table_name(std::string_view constructor);

std::shared_ptr<const CommandMacro> make_with_dynamic_cost_macro();
std::shared_ptr<const ActionMacro> make_set_cost_macro();

//! Registers both forms on the engine's parser and, in place of the built-in
//! extract, the command extract under the cost-table model.
void install_set_cost(core::EGraph& egraph);

}  // namespace tovelin::zarnic::experimental
