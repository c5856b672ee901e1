// zarnic/frontend/to_command.cpp - normalized commands back to surface commands.
#include "zarnic/frontend/ncommand.h"

namespace tovelin::zarnic {

namespace {

// A non-template overload wins for its exact type; the template takes every other alternative.
struct ToCommand {
    Command operator()(const FunctionDecl& d) const {
        if (d.subtype == FunctionSubtype::Custom)
            return FunctionCommand{d.span, d.name, d.schema, d.merge, d.term_constructor,
                                   d.internal_hidden, d.internal_let, d.unextractable};
        // Every subtype but Custom lands here, without its merge, as the branch above leaves out
        // cost. Initializers are positional, and their order differs between the two commands.
        return ConstructorCommand{d.span, d.name, d.schema, d.cost, d.unextractable,
                                  d.internal_hidden, d.internal_let, d.term_constructor};
    }
    Command operator()(const NormRuleCommand& c) const { return RuleCommand{c.rule}; }
    Command operator()(const CoreActionCommand& c) const { return ActionCommand{c.action}; }
    // Recurses through to_command, so a fail nested in a fail is converted at each level.
    Command operator()(const NFailCommand& c) const { return FailCommand{c.span, Box<Command>(to_command(*c.command))}; }
    template <typename Same>
    Command operator()(const Same& c) const {
        // Compiles only for alternatives that convert implicitly to Command.
        return c;
    }
};

}  // namespace

Command to_command(const NCommand& command) { return std::visit(ToCommand{}, command.node); }

}  // namespace tovelin::zarnic
