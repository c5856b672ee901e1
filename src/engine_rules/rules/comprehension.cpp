// engine_rules/rules/comprehension.cpp - the comprehension rules, running
// actions as commands, and the plain extension's instances.
#include "engine_rules/rules/comprehension.h"

#include <string>
#include <utility>
#include <vector>

#include "ast/phase_counterpart.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/comprehension_impl.h"
#include "engine_rules/terms/patterns.h"
#include "engine_rules/terms/term_heads.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

namespace core = zarnic::core;
using zarnic::Action;
using zarnic::Expr;
using zarnic::Fact;

Expr comp_var(std::string_view name) { return core::expr_var(name); }

Expr comp_nil_conditions() { return core::expr_call("NilConditions", {}); }
//! (Var (MkVar v i n)) with the pattern variables of the three names.
Expr var_term(std::string_view v) { return var_term_pattern(comp_var(v)); }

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
    return zarnic::core::run_program(egraph, std::move(commands));
}

ConditionCount count_conditions(const zarnic::Expr& encoded, size_t limit) {
    using Let = Condition<PlainExt>::Let;
    const std::string& let_head =
        term_heads(TermHeadsOf::Condition).heads[ast::VariantIndexOf<Let, decltype(Condition<PlainExt>::node)>::value];
    ConditionCount count;
    std::vector<const zarnic::Expr*> stack{&encoded};
    while (!stack.empty() && count.cells <= limit) {
        const zarnic::Expr* e = stack.back();
        stack.pop_back();
        if (!e->is_call()) continue;
        if (e->head() == "ConsConditions") ++count.cells;
        if (e->head() == let_head) count.binds = true;
        for (const zarnic::Expr& a : e->args()) stack.push_back(&a);
    }
    return count;
}

}  // namespace comprehension_detail

CommandRunResult run_commands(core::EGraph& egraph, std::vector<Action> actions) {
    std::vector<zarnic::Command> commands;
    commands.reserve(actions.size());
    for (Action& a : actions) commands.emplace_back(zarnic::ActionCommand{std::move(a)});
    return zarnic::core::run_program(egraph, std::move(commands));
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
            return core::add_rule(
                e, "comprehension",
                list_of(holds_fact(core::expr_call("focus", list_of(core::expr_call("MkComprehension", list_of(comp_var("t"), comp_var("cs"))))))),
                list_of(insert_action("concludes", list_of(comp_var("t"))), insert_action("assertMany", list_of(comp_var("cs")))));
        },
        // (= t (MkVar v i n)) => (set (cost_table_MkVar v i n) i): a variable costs its suffix.
        [](core::EGraph& e) {
            return core::add_rule(e, "comprehension",
                                  list_of(eq_fact(comp_var("t"), core::expr_call("MkVar", list_of(comp_var("v"), comp_var("i"), comp_var("n"))))),
                                  list_of(set_action("cost_table_MkVar", list_of(comp_var("v"), comp_var("i"), comp_var("n")), comp_var("i"))));
        });
}

CommandRunResult add_equate_vars_rule(core::EGraph& egraph) {
    return run_steps(
        egraph, [](core::EGraph& e) { return core::add_ruleset(e, "equate-vars"); },
        // (assert (Let (Var v) (Var u))) => (union (Var v) (Var u))
        [](core::EGraph& e) {
            return core::add_rule(
                e, "equate-vars",
                list_of(holds_fact(core::expr_call("assert", list_of(let_condition_pattern(var_term("v"), var_term("u")))))),
                list_of(union_action(var_term("v"), var_term("u"))));
        });
}

CommandRunResult add_remove_identical_rule(core::EGraph& egraph) {
    return run_steps(
        egraph, [](core::EGraph& e) { return core::add_ruleset(e, "remove-identical"); },
        // (= c (ConsConditions (Let x x) cs)) => (union c cs)
        [](core::EGraph& e) {
            return core::add_rule(
                e, "remove-identical",
                list_of(eq_fact(comp_var("c"), cons_conditions_pattern(let_condition_pattern(comp_var("x"), comp_var("x")), comp_var("cs")))),
                list_of(union_action(comp_var("c"), comp_var("cs"))));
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
            Action subsume{Action::Change{host_span(), zarnic::ChangeKind::Subsume, "Var", list_of(comp_var("v"))}};
            return core::add_rule(
                e, "inline-trailing-assignments",
                list_of(eq_fact(comp_var("let_var"), let_condition_pattern(var_term("v"), comp_var("e"))),
                     holds_fact(core::expr_call("!=", list_of(var_term("v"), comp_var("e")))),
                     holds_fact(core::expr_call("concludes", list_of(var_term("v")))),
                     holds_fact(core::expr_call("assertMany",
                                                list_of(cons_conditions_pattern(comp_var("let_var"), comp_nil_conditions()))))),
                list_of(union_action(var_term("v"), comp_var("e")), std::move(subsume),
                     union_action(cons_conditions_pattern(comp_var("let_var"), comp_nil_conditions()), comp_nil_conditions())));
        });
}

CommandRunResult add_comprehension_rule_sets(core::EGraph& egraph) {
    return run_steps(egraph, add_comprehension_rules, add_equate_vars_rule, add_remove_identical_rule,
                     add_inline_trailing_assignments_rule);
}

Result<void, ZarnicConversionError> declare_comprehension_simplification(core::EGraph& egraph) {
    if (auto r = declare_comprehension_relations(egraph); !r.ok()) {
        return Err(ZarnicConversionError::from(std::move(r).error()));
    }
    TOVELIN_TRY(declare_typing_rules(egraph));
    // Both succeed on a fresh engine: a failure is a fault of this program.
    if (!declare_fact_relations(egraph).ok() || !declare_fact_rules(egraph).ok()) {
        throw InternalError("internal error: called `Result::unwrap()` on an `Err` value");
    }
    if (auto r = add_comprehension_rule_sets(egraph); !r.ok()) {
        return Err(ZarnicConversionError::from(std::move(r).error()));
    }
    // Planned here, on the engine that every simplification copies, so that a
    // copy runs the rules without planning them again.
    if (auto r = zarnic::core::compile_rules(egraph); !r.ok()) return Err(ZarnicConversionError::from(std::move(r).error()));
    return {};
}

Result<void, ZarnicConversionError> install_comprehension_rules(core::EGraph& egraph) {
    CommandRunResult r = run_steps(egraph, declare_comprehension_relations, add_comprehension_rule_sets);
    if (!r.ok()) return Err(ZarnicConversionError::from(std::move(r).error()));
    return {};
}

TOVELIN_COMPREHENSION_INSTANTIATE(PlainExt)

}  // namespace tovelin::engine
