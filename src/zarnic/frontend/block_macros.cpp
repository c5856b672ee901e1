// zarnic/frontend/block_macros.cpp - the `for` and `with-ruleset` command macros.
#include "zarnic/frontend/block_macros.h"
#include "common/result.h"


namespace tovelin::zarnic {

namespace {

// Expands two block forms into ordinary commands while the program is being parsed. `for` builds
// one rule from its facts and actions, places it in a ruleset with a fresh name and returns the
// commands that declare, fill and run that ruleset. `with-ruleset` parses its nested commands with
// the same parser and hands them to assign_ruleset_to_commands, which writes the given name into
// each. The first error ends an expansion, and no partial command list is returned.
class ForMacro final : public CommandMacro {
public:
    std::string name() const override { return "for"; }
    Result<std::vector<Command>, ParseError> parse(const Sexp* args, size_t count, const RuleSpan& span,
                                                   Parser& parser) const override {
        if (count != 2) return Err(ParseError{span, "expected (for <query> <action>)"});
        // Drawn before the arguments are read, so a later failure keeps them used.
        std::string ruleset = parser.fresh_symbol("for_ruleset");
        std::string rule_name = parser.fresh_symbol("for_rule");
        TOVELIN_TRY_ASSIGN(const std::vector<Sexp>* query, expect_list(args[0], "query"));
        Rule rule;
        rule.span = span;
        for (const Sexp& f : *query) {
            TOVELIN_TRY_ASSIGN(Fact fact, parser.parse_fact(f));
            rule.body.push_back(std::move(fact));
        }
        TOVELIN_TRY_ASSIGN(const std::vector<Sexp>* actions, expect_list(args[1], "action"));
        for (const Sexp& a : *actions) {
            TOVELIN_TRY_ASSIGN(std::vector<Action> parsed, parser.parse_action(a));
            for (Action& x : parsed) rule.head.push_back(std::move(x));
        }
        rule.name = rule_name;
        rule.ruleset = ruleset;
        // The order matters: the ruleset is declared before the rule that names it, and the rule
        // is added before the schedule runs it.
        std::vector<Command> out;
        out.push_back(AddRulesetCommand{span, ruleset});
        out.push_back(RuleCommand{std::move(rule)});
        out.push_back(RunScheduleCommand{Schedule{Schedule::Run{span, RunConfig{ruleset, std::nullopt}}}});
        return out;
    }
};

class WithRulesetMacro final : public CommandMacro {
public:
    std::string name() const override { return "with-ruleset"; }
    Result<std::vector<Command>, ParseError> parse(const Sexp* args, size_t count, const RuleSpan& span,
                                                   Parser& parser) const override {
        if (count == 0 || !args[0].is_atom())
            return Err(ParseError{span, "expected (with-ruleset <ruleset> <command>*)"});
        std::vector<Command> commands;
        for (size_t i = 1; i < count; ++i) {
            TOVELIN_TRY_ASSIGN(std::vector<Command> parsed, parser.parse_command(args[i]));
            // One form may parse into several commands, and each of them has to pass the check
            // below. The three commands that `for` expands to would be refused at the first, an
            // AddRulesetCommand.
            for (Command& c : parsed) commands.push_back(std::move(c));
        }
        return assign_ruleset_to_commands(args[0].atom_text(), std::move(commands), span);
    }
};

}  // namespace

std::shared_ptr<const CommandMacro> make_for_macro() { return std::make_shared<const ForMacro>(); }
std::shared_ptr<const CommandMacro> make_with_ruleset_macro() { return std::make_shared<const WithRulesetMacro>(); }

Result<std::vector<Command>, ParseError> assign_ruleset_to_commands(const std::string& ruleset,
                                                                    std::vector<Command> commands, const RuleSpan& span) {
    // A command holds one alternative, so at most one of the three tests matches, and `target`
    // points into the command to be changed in place. With ruleset "r", two rules without a
    // ruleset both get "r"; if the second already names "s", the result is an error at that rule's
    // span. `commands` is the function's own copy, so names already written are dropped with it.
    for (Command& c : commands) {
        std::string* target = nullptr;
        const RuleSpan* own_span = nullptr;
        if (auto* r = std::get_if<RuleCommand>(&c.node)) target = &r->rule.ruleset, own_span = &r->rule.span;
        if (auto* r = std::get_if<RewriteCommand>(&c.node)) target = &r->ruleset, own_span = &r->span;
        if (auto* r = std::get_if<BiRewriteCommand>(&c.node)) target = &r->ruleset, own_span = &r->span;
        // Another kind of command sets no `own_span`, so the error points at the whole block.
        if (target == nullptr) return Err(ParseError{span, "expected rule or rewrite"});
        // Reported at the rule or rewrite that names a rule set of its own.
        if (!target->empty())
            return Err(ParseError{*own_span, "expected rules in `with-ruleset` to have empty ruleset"});
        *target = ruleset;
    }
    return commands;
}

}  // namespace tovelin::zarnic
