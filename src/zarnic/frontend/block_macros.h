// zarnic/frontend/block_macros.h - the `for` and `with-ruleset` command macros.
//
// Engines with the experimental extensions register both with their parser:
//   (for (<fact>*) (<action>*))          runs a one-off rule on the spot;
//   (with-ruleset <ruleset> <command>*)  puts a group of rules into one ruleset.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zarnic/frontend/parser.h"

namespace tovelin::zarnic {

std::shared_ptr<const CommandMacro> make_for_macro();
std::shared_ptr<const CommandMacro> make_with_ruleset_macro();

//! Sets the ruleset of every rule, rewrite and birewrite; a rule that already
//! names a ruleset, or any other command, is an error.
Result<std::vector<Command>, ParseError> assign_ruleset_to_commands(const std::string& ruleset,
                                                                    std::vector<Command> commands, const RuleSpan& span);

}  // namespace tovelin::zarnic
