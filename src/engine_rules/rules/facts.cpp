// engine_rules/rules/facts.cpp - the fact relations and the rule set "propagation".
#include "engine_rules/rules/facts.h"

#include <string>
#include <utility>
#include <vector>

#include "engine_rules/rule_helpers.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

namespace core = zarnic::core;
using zarnic::Action;
using zarnic::Expr;
using zarnic::Fact;

Expr fact_var(std::string_view name) { return core::expr_var(name); }

//! (relation args...) as a query atom.
Fact fact(std::string_view relation, std::vector<Expr> args) {
    return holds_fact(core::expr_call(relation, std::move(args)));
}

//! (Tuple (ConsExprs head tail)).
Expr tuple_cons(Expr head, Expr tail) { return tuple_pattern(cons_exprs_pattern(std::move(head), std::move(tail))); }

struct FactRule {
    std::string_view name;  //!< empty: the engine names the rule
    Fact query;
    std::vector<Action> actions;
};

std::vector<FactRule> propagation_rules() {
    const Symbol r("r");
    std::vector<FactRule> rules;
    rules.reserve(10);
    auto add = [&](std::string_view name, Fact query, auto... actions) {
        rules.push_back(FactRule{name, std::move(query), moved_list<Action>(std::move(actions)...)});
    };
    // A list of conditions: each condition and each tail.
    add("", fact(kAssertMany, expr_list(cons_conditions_pattern(fact_var("c"), fact_var("cs")))),
        insert_action(kAssert, expr_list(fact_var("c"))), insert_action(kAssertMany, expr_list(fact_var("cs"))));
    // Membership in the stream of r is membership in r.
    add("", fact(kBelongTo, expr_list(fact_var("l"), prim_call_pattern(MathPrimOp::Stream, r))),
        insert_action(kBelongTo, expr_list(fact_var("l"), fact_var("r"))));
    // An asserted membership: in r, and in the stream of r.
    add("", fact(kAssert, expr_list(belong_to_condition_pattern(fact_var("l"), fact_var("r"), fact_var("ext")))),
        insert_action(kBelongTo, expr_list(fact_var("l"), fact_var("r"))),
        insert_action(kBelongTo, expr_list(fact_var("l"), prim_call_pattern(MathPrimOp::Stream, r))));
    // A tuple in a tuple of collections, component by component.
    add("", fact(kBelongTo, expr_list(tuple_cons(fact_var("l"), fact_var("ls")), tuple_cons(fact_var("r"), fact_var("rs")))),
        insert_action(kBelongTo, expr_list(fact_var("l"), fact_var("r"))),
        insert_action(kBelongTo, expr_list(tuple_pattern(fact_var("ls")), tuple_pattern(fact_var("rs")))));
    // An asserted predicate holds.
    add("", fact(kAssert, expr_list(such_that_condition_pattern(fact_var("p")))), insert_action(kHave, expr_list(fact_var("p"))));
    // A tuple bound to a tuple: element by element, while both lists go on.
    add("", fact(kAssert, expr_list(let_condition_pattern(tuple_cons(fact_var("p"), fact_var("ps")), tuple_cons(fact_var("e"), fact_var("es"))))),
        insert_action(kAssert, expr_list(let_condition_pattern(fact_var("p"), fact_var("e")))),
        insert_action(kAssert, expr_list(let_condition_pattern(tuple_pattern(fact_var("ps")), tuple_pattern(fact_var("es"))))));
    // Equal tuples have equal element lists, equal variable terms equal variables.
    add("", eq_fact(tuple_pattern(fact_var("ps")), tuple_pattern(fact_var("es"))), union_action(fact_var("ps"), fact_var("es")));
    add("", eq_fact(var_term_pattern(fact_var("v")), var_term_pattern(fact_var("u"))), union_action(fact_var("v"), fact_var("u")));
    // Both sides of a conjunction that holds hold.
    add("have-and-elim", fact(kHave, expr_list(bin_pattern_vars(MathBinOp::And, Symbol("l"), r))),
        insert_action(kHave, expr_list(fact_var("l"))), insert_action(kHave, expr_list(fact_var("r"))));
    // The conditions of every fold hold for its own bound variables.
    add("fold-skolemize",
        eq_fact(fact_var("t"), fold_pattern(Symbol("op"), Symbol("conds"), Symbol("body"), Symbol("ext"))),
        insert_action(kAssertMany, expr_list(fact_var("conds"))));
    return rules;
}

}  // namespace

Result<void, ZarnicConversionError> declare_fact_relations(core::EGraph& egraph) {
    const std::pair<std::string_view, std::vector<std::string>> relations[] = {
        {kAssertMany, {"Conditions"}},
        {kAssert, {"Condition"}},
        {kHave, {tv_expr_sort_name()}},
        {kBelongTo, {tv_expr_sort_name(), tv_expr_sort_name()}},
    };
    for (const auto& [name, inputs] : relations) {
        TOVELIN_TRY(command_done(core::add_relation(egraph, name, inputs)));
    }
    return {};
}

Result<void, ZarnicConversionError> declare_fact_rules(core::EGraph& egraph) {
    TOVELIN_TRY(command_done(core::add_ruleset(egraph, kPropagationRuleset)));
    for (FactRule& rule : propagation_rules()) {
        std::vector<Fact> query;
        query.push_back(std::move(rule.query));
        auto added = rule.name.empty()
                         ? core::add_rule(egraph, kPropagationRuleset, std::move(query), std::move(rule.actions))
                         : add_rule_to_ruleset(egraph, rule.name, kPropagationRuleset, std::move(query),
                                               std::move(rule.actions));
        TOVELIN_TRY(command_done(std::move(added)));
    }
    return {};
}

}  // namespace tovelin::engine
