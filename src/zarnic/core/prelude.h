// zarnic/core/prelude.h - building rule-language items in code.
//
// The expression builders make surface expressions; each command builder makes
// one command and runs it at once with `EGraph::run_program`, returning what
// the run returns (the command's outputs or the error that stopped it). The
// builders check nothing themselves. Everything built here carries a host span
// naming the builder ("At LINE:COLUMN of zarnic/core/prelude.cpp"), the same
// position for every call of one builder.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "zarnic/core/command_output.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/frontend/command.h"

namespace tovelin::zarnic::core {

class EGraph;

Expr expr_var(std::string_view name);
Expr expr_int(int64_t value);
//! The float as given (NaN and infinities included).
Expr expr_float(double value);
Expr expr_call(std::string_view head, std::vector<Expr> args);

using BuildResult = Result<std::vector<CommandOutput>, EngineError>;

//! (sort NAME)
BuildResult add_sort(EGraph& egraph, std::string_view name);
//! (function NAME SCHEMA :merge MERGE), or :no-merge without one.
BuildResult add_function(EGraph& egraph, std::string_view name, Schema schema, std::optional<Expr> merge);
BuildResult add_constructor(EGraph& egraph, std::string_view name, Schema schema, std::optional<uint64_t> cost,
                            bool unextractable);
BuildResult add_relation(EGraph& egraph, std::string_view name, std::vector<std::string> inputs);
BuildResult add_ruleset(EGraph& egraph, std::string_view name);
//! An unnamed rule of the rule set (named by its printed text, as parsed rules are).
BuildResult add_rule(EGraph& egraph, std::string_view ruleset, std::vector<Fact> facts, std::vector<Action> actions);
//! Runs the rule set once; the outputs hold the run's ScheduleReport.
BuildResult run_ruleset(EGraph& egraph, std::string_view ruleset);

}  // namespace tovelin::zarnic::core
