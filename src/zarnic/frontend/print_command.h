// zarnic/frontend/print_command.h - printed forms of commands.
//
// Every command prints as one s-expression in the syntax the parser reads.
// Unnamed rules are named by this text (see desugar.h), so it is exact.
#pragma once

#include <string>

#include "zarnic/frontend/command.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic {

void print_command(std::string& out, const Command& command);
std::string command_text(const Command& command);

//! The printed form of a rewrite with keyword "rewrite" or "birewrite"; the
//! rewrite's own name is not written.
void print_rewrite(std::string& out, std::string_view keyword, const Expr& lhs, const Expr& rhs,
                   const std::vector<Fact>& conditions, const std::string& ruleset, bool subsume);

std::string expr_to_string(const Expr& e);
std::string fact_to_string(const Fact& f);
std::string action_to_string(const Action& a);
std::string rule_to_string(const Rule& r);
std::string schedule_to_string(const Schedule& s);

}  // namespace tovelin::zarnic
