// zarnic/frontend/ncommand.h - normalized commands, the output of desugaring.
//
// The engine executes only these 19 kinds. Most reuse the record of the surface
// command they come from; declarations become SortCommand and FunctionDecl,
// rewrites become rules.
#pragma once

#include "zarnic/frontend/command.h"

namespace tovelin::zarnic {

struct NCommand;

struct NormRuleCommand {
    Rule rule;
};
struct CoreActionCommand {
    Action action;
};
struct NFailCommand {
    RuleSpan span;
    Box<NCommand> command;
};

struct NCommand {
    using Node = std::variant<SortCommand, FunctionDecl, AddRulesetCommand, UnstableCombinedRulesetCommand,
                              NormRuleCommand, CoreActionCommand, ExtractCommand, RunScheduleCommand,
                              PrintOverallStatisticsCommand, CheckCommand, PrintFunctionCommand, ProveExistsCommand,
                              PrintSizeCommand, OutputCommand, PushCommand, PopCommand, NFailCommand, InputCommand,
                              UserDefinedCommand>;
    Node node;

    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, NCommand>)
    NCommand(T value) : node(std::move(value)) {}
};

//! The surface command of a normalized command (a copy; spans are shared), so
//! that it can be printed in the rule language: a `Custom` declaration becomes a
//! `function`, a `Constructor` declaration a `constructor`, a normalized rule a
//! `rule`, a core action an action command.
Command to_command(const NCommand& command);

}  // namespace tovelin::zarnic
