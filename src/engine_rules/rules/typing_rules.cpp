// engine_rules/rules/typing_rules.cpp - the typing vocabulary and its rules.
#include "engine_rules/rules/typing_rules.h"

#include <string>
#include <utility>
#include <vector>

#include "engine_rules/rule_helpers.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

namespace core = zarnic::core;
using zarnic::Expr;
using ast::ScalarKind;
using ast::Stage;

Expr typing_var(std::string_view name) { return core::expr_var(name); }

// Builds the one-element argument list that `type_of`, `element_of` and the three classifying
// relations take, since each of them has a single key.
std::vector<Expr> one(Expr e) { return moved_list<Expr>(std::move(e)); }

//! (= name pattern), the only fact of a rule.
std::vector<zarnic::Fact> bound_to(std::string_view name, Expr pattern) {
    return moved_list<zarnic::Fact>(eq_fact(typing_var(name), std::move(pattern)));
}
//! (= ty pattern)
std::vector<zarnic::Fact> type_is(Expr pattern) { return bound_to("ty", std::move(pattern)); }

// The action finds its type through the variable name "ty", which `type_is` binds in the query of
// the same rule. The name has to stay the same in `type_is`, `classify` and `element_is`, or the
// actions would refer to a variable that the query never bound.
zarnic::Action classify(std::string_view relation) { return insert_action(relation, one(typing_var("ty"))); }
zarnic::Action element_is(Expr element) { return set_action(kElementOf, one(typing_var("ty")), std::move(element)); }

// One rule before it is handed to the engine. `declare_typing_rules` moves both lists out, so a
// value serves for one declaration.
struct TypingRule {
    std::vector<zarnic::Fact> query;
    std::vector<zarnic::Action> actions;
};

std::vector<TypingRule> typing_rules() {
    std::vector<TypingRule> rules;
    rules.reserve(9);
    // Gives every rule the same form, a single fact (= ty pattern), so the entries below state
    // only the pattern and what follows from it.
    auto add = [&](Expr pattern, std::vector<zarnic::Action> actions) {
        rules.push_back(TypingRule{type_is(std::move(pattern)), std::move(actions)});
    };
    auto actions = [](auto... a) { return moved_list<zarnic::Action>(std::move(a)...); };
    // Static scalars of every kind, and natural ranges, are static.
    add(scalar_ty_pattern(typing_var("scty"), Stage::Static), actions(classify(kIsStaticScalar)));
    add(range_nat_ty_pattern(Symbol("n")), actions(classify(kIsStaticScalar)));
    // Iterable naturals: a natural scalar iterates over itself, a binary one over
    // naturals of its stage, a natural range over static naturals.
    add(scalar_ty_pattern(ScalarKind::Natural, typing_var("stage")), actions(element_is(typing_var("ty")), classify(kIsNatural)));
    // The variable `stage` occurs in the pattern and in the action, which carries the stage over:
    // a static binary scalar gets the static natural scalar as its element, and a binary scalar of
    // another stage gets the natural of that stage.
    add(scalar_ty_pattern(ScalarKind::Binary, typing_var("stage")),
        actions(element_is(scalar_ty_pattern(ScalarKind::Natural, typing_var("stage"))), classify(kIsNatural)));
    // A range pattern has no stage variable to pass on, so the element's stage is written out as
    // Static. The same range term also matches the rules for static scalars and for scalars, and
    // so ends up in all three relations.
    add(range_nat_ty_pattern(Symbol("n")),
        actions(element_is(scalar_ty_pattern(ScalarKind::Natural, Stage::Static)), classify(kIsNatural)));
    // Scalars, natural ranges among them.
    add(scalar_ty_pattern(typing_var("kind"), typing_var("mode")), actions(classify(kIsScalar)));
    add(range_nat_ty_pattern(Symbol("n")), actions(classify(kIsScalar)));
    // Array-likes of any shape and jaggedness, and streams, iterate over their elements.
    add(array_like_ty_pattern(typing_var("element"), typing_var("shape"), typing_var("jagged")), actions(element_is(typing_var("element"))));
    add(stream_ty_pattern(typing_var("element")), actions(element_is(typing_var("element"))));
    return rules;
}

}  // namespace

Result<void, ZarnicConversionError> declare_typing_vocabulary(core::EGraph& egraph) {
    const std::string type = tv_type_sort_name();
    const std::string expr = tv_expr_sort_name();
    TOVELIN_TRY(command_done(core::add_function(egraph, kTypeOf, zarnic::Schema{{expr}, type}, typing_var("new"))));
    // With no merge expression, nothing here says how to reconcile two elements for one type. The
    // five rules that set `element_of` match different forms (natural scalar, binary scalar,
    // natural range, array-like, stream); a new rule should not overlap them with another element.
    TOVELIN_TRY(command_done(core::add_function(egraph, kElementOf, zarnic::Schema{{type}, type}, std::nullopt)));
    for (std::string_view relation : {kIsNatural, kIsStaticScalar, kIsScalar}) {
        TOVELIN_TRY(command_done(core::add_relation(egraph, relation, {type})));
    }
    return {};
}

// The vocabulary comes first because the rules name its functions and relations. Only the rule set
// may exist beforehand; the five names may not, so a second call on the same engine is not a way
// to refresh the rules.
Result<void, ZarnicConversionError> declare_typing_rules(core::EGraph& egraph) {
    TOVELIN_TRY(declare_typing_vocabulary(egraph));
    TOVELIN_TRY(command_done(add_ruleset_if_absent(egraph, kTypingRuleset)));
    // The temporary vector lives until the loop ends, and the non-const reference lets each query
    // and action list be moved out instead of copied.
    for (TypingRule& rule : typing_rules()) {
        TOVELIN_TRY(
            command_done(core::add_rule(egraph, kTypingRuleset, std::move(rule.query), std::move(rule.actions))));
    }
    return {};
}

Result<void, ZarnicConversionError> declare_approx_typing_rules(core::EGraph& egraph) {
    TOVELIN_TRY(command_done(core::add_ruleset(egraph, kApproxTypingRuleset)));
    // Every length query is a static natural, whatever its arguments.
    zarnic::Action natural = set_action(kTypeOf, one(typing_var("t")), scalar_ty_pattern(ScalarKind::Natural, Stage::Static));
    // The query binds `t` to the whole call and `args` to its argument list. No action reads
    // `args`, which is why the rule fires whatever the arguments are.
    return command_done(core::add_rule(egraph, kApproxTypingRuleset,
                                       bound_to("t", call_list_pattern(MathPrimOp::LenAt, typing_var("args"))),
                                       moved_list<zarnic::Action>(std::move(natural))));
}

}  // namespace tovelin::engine
