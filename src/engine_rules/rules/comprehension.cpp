// engine_rules/rules/comprehension.cpp - the comprehension rules, running
// actions as commands, and the plain extension's instances.
#include "engine_rules/rules/comprehension.h"

#include <string>
#include <utility>
#include <vector>

#include "common/rule_span.h"
#include "engine_rules/rules/comprehension_impl.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

namespace core = zarnic::core;
using zarnic::Action;
using zarnic::Expr;
using zarnic::Fact;

// The file that spans of built items name; the line is the builder's own.
constexpr std::string_view kFile = "engine_rules/rules/comprehension.cpp";

RuleSpan here(uint32_t line) { return RuleSpan::host(std::string(kFile), line, 5); }

Expr var(std::string_view name) { return core::expr_var(name); }
Expr call(std::string_view head, std::vector<Expr> args) { return core::expr_call(head, std::move(args)); }
Expr call(std::string_view head, Expr arg) {
    std::vector<Expr> args;
    args.push_back(std::move(arg));
    return core::expr_call(head, std::move(args));
}
Expr call(std::string_view head, Expr a, Expr b) {
    std::vector<Expr> args;
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    return core::expr_call(head, std::move(args));
}
Expr call(std::string_view head, Expr a, Expr b, Expr c) {
    std::vector<Expr> args;
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    args.push_back(std::move(c));
    return core::expr_call(head, std::move(args));
}
Expr nil_conditions() { return call("NilConditions", std::vector<Expr>{}); }

Action effect(uint32_t line, Expr e) { return Action{Action::Expr{here(line), std::move(e)}}; }
Action union_of(uint32_t line, Expr a, Expr b) { return Action{Action::Union{here(line), std::move(a), std::move(b)}}; }

template <typename T, typename... More>
std::vector<T> list(T first, More... more) {
    std::vector<T> out;
    out.reserve(1 + sizeof...(more));
    out.push_back(std::move(first));
    (out.push_back(std::move(more)), ...);
    return out;
}

//! Runs `steps` in order; the first failure ends the run and comes back.
template <typename... Step>
CommandRunResult run_steps(core::EGraph& egraph, Step... steps) {
    std::vector<core::CommandOutput> outputs;
    std::optional<core::EngineError> failure;
    auto run = [&](auto step) {
        CommandRunResult r = step(egraph);
        if (!r.ok()) {
            failure = std::move(r).error();
            return false;
        }
        for (core::CommandOutput& o : r.value()) outputs.push_back(std::move(o));
        return true;
    };
    (void)(run(steps) && ...);
    if (failure) return Err(std::move(*failure));
    return outputs;
}

}  // namespace

namespace comprehension_detail {

CommandRunResult run_command(core::EGraph& egraph, zarnic::Command command) {
    std::vector<zarnic::Command> commands;
    commands.push_back(std::move(command));
    return egraph.run_program(std::move(commands));
}

size_t count_conditions(const zarnic::Expr& encoded, size_t limit) {
    size_t count = 0;
    std::vector<const zarnic::Expr*> stack{&encoded};
    while (!stack.empty() && count <= limit) {
        const zarnic::Expr* e = stack.back();
        stack.pop_back();
        if (!e->is_call()) continue;
        if (e->head() == "ConsConditions") ++count;
        for (const zarnic::Expr& a : e->args()) stack.push_back(&a);
    }
    return count;
}

}  // namespace comprehension_detail

CommandRunResult run_commands(core::EGraph& egraph, std::vector<Action> actions) {
    std::vector<zarnic::Command> commands;
    commands.reserve(actions.size());
    for (Action& a : actions) commands.emplace_back(zarnic::ActionCommand{std::move(a)});
    return egraph.run_program(std::move(commands));
}

CommandRunResult declare_comprehension_relations(core::EGraph& egraph) {
    return run_steps(
        egraph, [](core::EGraph& e) { return core::add_relation(e, "focus", {"Comprehension"}); },
        [](core::EGraph& e) { return core::add_relation(e, "concludes", {"Expr"}); });
}

CommandRunResult add_comprehension_rules(core::EGraph& egraph) {
    return run_steps(
        egraph, [](core::EGraph& e) { return core::add_ruleset(e, "comprehension"); },
        // (focus (MkComprehension t cs)) => (concludes t) (assertMany cs)
        [](core::EGraph& e) {
            return core::add_rule(e, "comprehension",
                                  list(Fact::holds(call("focus", call("MkComprehension", var("t"), var("cs"))))),
                                  list(effect(__LINE__, call("concludes", var("t"))),
                                       effect(__LINE__, call("assertMany", var("cs")))));
        },
        // (= t (MkVar v i n)) => (set (cost_table_MkVar v i n) i): a variable costs its suffix.
        [](core::EGraph& e) {
            return core::add_rule(
                e, "comprehension", list(Fact::eq(here(__LINE__), var("t"), call("MkVar", var("v"), var("i"), var("n")))),
                list(Action{Action::Set{here(__LINE__), "cost_table_MkVar", list(var("v"), var("i"), var("n")), var("i")}}));
        });
}

CommandRunResult add_equate_vars_rule(core::EGraph& egraph) {
    return run_steps(
        egraph, [](core::EGraph& e) { return core::add_ruleset(e, "equate-vars"); },
        // (assert (Let (Var v) (Var u))) => (union (Var v) (Var u))
        [](core::EGraph& e) {
            return core::add_rule(e, "equate-vars",
                                  list(Fact::holds(call("assert", call("Let", call("Var", var("v")), call("Var", var("u")))))),
                                  list(union_of(__LINE__, call("Var", var("v")), call("Var", var("u")))));
        });
}

CommandRunResult add_remove_identical_rule(core::EGraph& egraph) {
    return run_steps(
        egraph, [](core::EGraph& e) { return core::add_ruleset(e, "remove-identical"); },
        // (= c (ConsConditions (Let x x) cs)) => (union c cs)
        [](core::EGraph& e) {
            return core::add_rule(
                e, "remove-identical",
                list(Fact::eq(here(__LINE__), var("c"), call("ConsConditions", call("Let", var("x"), var("x")), var("cs")))),
                list(union_of(__LINE__, var("c"), var("cs"))));
        });
}

CommandRunResult add_inline_trailing_assignments_rule(core::EGraph& egraph) {
    return run_steps(
        egraph, [](core::EGraph& e) { return core::add_ruleset(e, "inline-trailing-assignments"); },
        // (= let_var (Let (Var v) e)) (!= (Var v) e) (concludes (Var v))
        // (assertMany (ConsConditions let_var (NilConditions)))
        //   => (union (Var v) e) (subsume (Var v))
        //      (union (ConsConditions let_var (NilConditions)) (NilConditions))
        [](core::EGraph& e) {
            return core::add_rule(
                e, "inline-trailing-assignments",
                list(Fact::eq(here(__LINE__), var("let_var"), call("Let", call("Var", var("v")), var("e"))),
                     Fact::holds(call("!=", call("Var", var("v")), var("e"))),
                     Fact::holds(call("concludes", call("Var", var("v")))),
                     Fact::holds(call("assertMany", call("ConsConditions", var("let_var"), nil_conditions())))),
                list(union_of(__LINE__, call("Var", var("v")), var("e")),
                     Action{Action::Change{here(__LINE__), zarnic::ChangeKind::Subsume, "Var", list(var("v"))}},
                     union_of(__LINE__, call("ConsConditions", var("let_var"), nil_conditions()), nil_conditions())));
        });
}

CommandRunResult add_comprehension_rule_sets(core::EGraph& egraph) {
    return run_steps(egraph, add_comprehension_rules, add_equate_vars_rule, add_remove_identical_rule,
                     add_inline_trailing_assignments_rule);
}

Result<void, ZarnicConversionError> install_comprehension_rules(core::EGraph& egraph) {
    CommandRunResult r = run_steps(egraph, declare_comprehension_relations, add_comprehension_rule_sets);
    if (!r.ok()) return Err(ZarnicConversionError::from(std::move(r).error()));
    return {};
}

TOVELIN_COMPREHENSION_INSTANTIATE(PlainExt)

}  // namespace tovelin::engine
