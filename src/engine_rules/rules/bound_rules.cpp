// engine_rules/rules/bound_rules.cpp - the rule set BOUND_ANALYSIS.
#include "engine_rules/rules/bound_rules.h"

#include <utility>
#include <vector>

#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/sign_relations.h"
#include "engine_rules/rules/typing_rules.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

namespace core = zarnic::core;
using zarnic::Action;
using zarnic::Expr;
using zarnic::Fact;

//! The sort of the bounds.
constexpr std::string_view kNumberSort = "F64WithFinF64Ops";

Expr bounds_var(std::string_view name) { return core::expr_var(name); }

// Takes the argument list by value, so callers hand over a temporary and it is moved into the
// call.
Expr bounds_call(std::string_view head, std::vector<Expr> args) { return core::expr_call(head, std::move(args)); }
//! A primitive of the finite-float sort applied to its arguments.
template <typename... E>
Expr prim(std::string_view name, E... args) {
    return bounds_call(name, expr_list(std::move(args)...));
}
//! The number zero, (f64_with_fin_f64_ops 0.0).
Expr zero() { return payload_literal_pattern(0.0); }

//! (Bin a op b) over the pattern variables a and b.
Expr bin(std::string_view a, MathBinOp op, std::string_view b) { return bin_pattern_vars(op, Symbol(a), Symbol(b)); }
// Matches a literal term and binds the name to the number inside it, not to the term. A rule that
// needs both writes name_is("t", lit("a")), where t is the term and a its value.
Expr lit(std::string_view name) { return scalar_var_pattern(Symbol(name)); }
// As a query this matches terms that already have a lower bound, so a rule reading it waits until
// another rule has set one.
Expr lower(std::string_view t) { return bounds_call(kLowerBound, expr_list(bounds_var(t))); }
Expr upper(std::string_view t) { return bounds_call(kUpperBound, expr_list(bounds_var(t))); }

//! (is_scalar (type_of t)).
Fact scalar(std::string_view t) { return holds_fact(bounds_call(kIsScalar, expr_list(bounds_call(kTypeOf, expr_list(bounds_var(t)))))); }
// Unlike check, which takes the expression as the fact itself, this wraps a comparison in the
// relation that said writes. The conclusions of one rule thereby become premises of others.
Fact have(Expr e) { return holds_fact(have_pattern(std::move(e))); }
Fact check(Expr e) { return holds_fact(std::move(e)); }
// Names the value of e for the rest of the rule. The actions below refer to such names, so each
// name they use has to be bound in the query.
Fact name_is(std::string_view name, Expr e) { return eq_fact(bounds_var(name), std::move(e)); }

Action said(Expr e) { return insert_action(kHave, expr_list(std::move(e))); }
Action sign(std::string_view relation, std::string_view t) { return insert_action(relation, expr_list(bounds_var(t))); }
// The value is the name of a variable bound in the query, not a number. Setting a weaker bound is
// harmless, since the merge by max keeps the tighter one: 2 after 3 leaves 3.
Action set_lower(std::string_view t, std::string_view value) {
    return set_action(kLowerBound, expr_list(bounds_var(t)), bounds_var(value));
}
Action set_upper(std::string_view t, std::string_view value) {
    return set_action(kUpperBound, expr_list(bounds_var(t)), bounds_var(value));
}

// The name is a view that does not own its text. The rules below pass string literals, which
// outlive the list.
struct BoundRule {
    std::string_view name;
    std::vector<Fact> query;
    std::vector<Action> actions;
};

// Builds the rules as plain data and touches no engine. The variable names are local to each rule,
// so t or lb can recur freely.
std::vector<BoundRule> bound_rules() {
    using B = MathBinOp;
    std::vector<BoundRule> r;
    r.reserve(30);
    auto add = [&](std::string_view name, std::vector<Fact> query, std::vector<Action> actions) {
        r.push_back(BoundRule{name, std::move(query), std::move(actions)});
    };
    // Literals with a finite value bound themselves.
    add("constant-bounds", list_of(name_is("t", lit("a")), check(prim("finite", bounds_var("a")))),
        list_of(set_lower("t", "a"), set_upper("t", "a")));
    // Order facts.
    add("reflexivity", list_of(scalar("t")), list_of(said(bin("t", B::Leq, "t"))));
    // Carries no scalar premises, unlike the strict chains below.
    add("leq-leq-trans", list_of(have(bin("a", B::Leq, "b")), have(bin("b", B::Leq, "c"))),
        list_of(said(bin("a", B::Leq, "c"))));
    // Bounds and order facts against literals, both ways.
    add("leq-of-lb", list_of(name_is("lb", lower("a"))),
        list_of(said(bin_pattern(B::Leq, lit("lb"), bounds_var("a")))));
    add("leq-of-ub", list_of(name_is("ub", upper("a"))),
        list_of(said(bin_pattern(B::Leq, bounds_var("a"), lit("ub")))));
    // Reverses leq-of-ub. A bound that goes out as a fact and comes back has the same value, so
    // the merge leaves it unchanged. The finite check keeps a fact such as a <= infinity from
    // becoming a bound.
    add("ub-of-leq", list_of(have(bin_pattern(B::Leq, bounds_var("a"), lit("ub"))), check(prim("finite", bounds_var("ub")))),
        list_of(set_upper("a", "ub")));
    add("lb-of-leq", list_of(have(bin_pattern(B::Leq, lit("lb"), bounds_var("a"))), check(prim("finite", bounds_var("lb")))),
        list_of(set_lower("a", "lb")));
    // Orders two terms with no fact linking them: an upper bound of 2 on a and a lower bound of 3
    // on b give a <= b.
    add("leq-of-ub-le-lb", list_of(scalar("a"), scalar("b"), check(prim("<=", upper("a"), lower("b")))),
        list_of(said(bin("a", B::Leq, "b"))));
    // One strict link makes the whole chain strict. This rule takes it first, the next one takes
    // it second.
    add("lt-leq-trans",
        list_of(scalar("a"), scalar("b"), scalar("c"), have(bin("a", B::Lt, "b")), have(bin("b", B::Leq, "c"))),
        list_of(said(bin("a", B::Lt, "c"))));
    add("leq-lt-trans",
        list_of(scalar("a"), scalar("b"), scalar("c"), have(bin("a", B::Leq, "b")), have(bin("b", B::Lt, "c"))),
        list_of(said(bin("a", B::Lt, "c"))));
    // The rules that turn order facts into bounds read Leq, so a strict fact reaches them through
    // this step. The strictness is lost there: a < 3 yields the upper bound 3.
    add("lt-to-leq", list_of(scalar("a"), scalar("b"), have(bin("a", B::Lt, "b"))), list_of(said(bin("a", B::Leq, "b"))));
    // Literals are ordered by their values, each fact with its mirror.
    add("leq-of-scalars", list_of(name_is("a", lit("x")), name_is("b", lit("y")), check(prim("<=", bounds_var("x"), bounds_var("y")))),
        list_of(said(bin("a", B::Leq, "b")), said(bin("b", B::Geq, "a"))));
    // For literals 2 and 5 this adds 2 < 5 and 5 > 2 beside the non-strict pair. Two equal values
    // get the non-strict facts alone.
    add("lt-of-scalars", list_of(name_is("a", lit("x")), name_is("b", lit("y")), check(prim("<", bounds_var("x"), bounds_var("y")))),
        list_of(said(bin("a", B::Lt, "b")), said(bin("b", B::Gt, "a"))));
    // Signs.
    add("nonzer-const", list_of(name_is("t", lit("a")), check(prim("neq", bounds_var("a"), zero()))), list_of(sign(kNonZero, "t")));
    // The comparison is strict here and in the next rule, so the literal 0 gets neither sign.
    add("negative-const", list_of(name_is("t", lit("a")), check(prim("<", bounds_var("a"), zero()))), list_of(sign(kNegative, "t")));
    add("positive-const", list_of(name_is("t", lit("a")), check(prim(">", bounds_var("a"), zero()))), list_of(sign(kPositive, "t")));
    add("positive-nonzero", list_of(check(bounds_call(kPositive, expr_list(bounds_var("t"))))), list_of(sign(kNonZero, "t")));
    add("negative-nonzero", list_of(check(bounds_call(kNegative, expr_list(bounds_var("t"))))), list_of(sign(kNonZero, "t")));
    // A lower bound of exactly 0 proves nothing, as the term may be 0. With 0.5 it is positive,
    // and positive-nonzero then adds non_zero.
    add("lb-to-positive", list_of(check(prim("<", zero(), lower("t")))), list_of(sign(kPositive, "t")));
    add("ub-to-negative", list_of(check(prim(">", zero(), upper("t")))), list_of(sign(kNegative, "t")));
    // Equal terms share one class in the engine, so once two terms are merged this single fact
    // also states that they equal each other.
    add("unifies-to-eql", list_of(scalar("l")), list_of(said(bin("l", B::Eql, "l"))));
    // An order fact l <= r passes the upper bound of r down and the lower bound of l up.
    add("ub-thinning-leq", list_of(scalar("l"), scalar("r"), have(bin("l", B::Leq, "r")), name_is("ub", upper("r"))),
        list_of(set_upper("l", "ub")));
    // With l <= r and a lower bound of 4 on l, r is at least 4 too. Repeated runs carry the bound
    // along a chain of order facts.
    add("lb-thinning-leq", list_of(scalar("l"), scalar("r"), have(bin("l", B::Leq, "r")), name_is("lb", lower("l"))),
        list_of(set_lower("r", "lb")));
    // Interval arithmetic.
    add("ub-of-neg",
        list_of(scalar("l"), name_is("t", prim_call_pattern(MathPrimOp::Neg, Symbol("l"))), name_is("lb", lower("l")),
             name_is("v", prim("neg", bounds_var("lb")))),
        list_of(set_upper("t", "v")));
    // Negation swaps the ends: l at most 5 makes t at least -5, which is why the lower bound of t
    // reads the upper bound of l.
    add("lb-of-neg",
        list_of(scalar("l"), name_is("t", prim_call_pattern(MathPrimOp::Neg, Symbol("l"))), name_is("ub", upper("l")),
             name_is("v", prim("neg", bounds_var("ub")))),
        list_of(set_lower("t", "v")));
    // Both operands need a lower bound; if one has none, the sum gets none from this rule. Bounds
    // 1 and 2 give 3.
    add("lb-of-add",
        list_of(scalar("l"), scalar("r"), name_is("t", bin("l", B::Add, "r")), name_is("lb_l", lower("l")),
             name_is("lb_r", lower("r")), name_is("v", prim("+", bounds_var("lb_l"), bounds_var("lb_r")))),
        list_of(set_lower("t", "v")));
    add("ub-of-add",
        list_of(scalar("l"), scalar("r"), name_is("t", bin("l", B::Add, "r")), name_is("ub_l", upper("l")),
             name_is("ub_r", upper("r")), name_is("v", prim("+", bounds_var("ub_l"), bounds_var("ub_r")))),
        list_of(set_upper("t", "v")));
    // The smallest difference takes the largest r away from the smallest l. For l in [1, 4] and r
    // in [2, 3] the lower bound is 1 - 3 = -2.
    add("lb-of-sub",
        list_of(scalar("l"), scalar("r"), name_is("t", bin("l", B::Sub, "r")), name_is("lb_l", lower("l")),
             name_is("ub_r", upper("r")), name_is("v", prim("-", bounds_var("lb_l"), bounds_var("ub_r")))),
        list_of(set_lower("t", "v")));
    // The opposite ends give the largest difference, 4 - 2 = 2 for the same ranges.
    add("ub-of-sub",
        list_of(scalar("l"), scalar("r"), name_is("t", bin("l", B::Sub, "r")), name_is("ub_l", upper("l")),
             name_is("lb_r", lower("r")), name_is("v", prim("-", bounds_var("ub_l"), bounds_var("lb_r")))),
        list_of(set_upper("t", "v")));
    // Signs decide which corner is extreme, so all four products are compared. For l in [-2, 3]
    // and r in [-5, 4] they are 10, -8, -15 and 12, giving lo = -15 and hi = 12. The rule needs
    // all four operand bounds, even to set one side.
    add("bounds-of-mul",
        list_of(scalar("l"), scalar("r"), name_is("t", bin("l", B::Mul, "r")), name_is("lb_l", lower("l")),
             name_is("ub_l", upper("l")), name_is("lb_r", lower("r")), name_is("ub_r", upper("r")),
             name_is("ll", prim("*", bounds_var("lb_l"), bounds_var("lb_r"))), name_is("lu", prim("*", bounds_var("lb_l"), bounds_var("ub_r"))),
             name_is("ul", prim("*", bounds_var("ub_l"), bounds_var("lb_r"))), name_is("uu", prim("*", bounds_var("ub_l"), bounds_var("ub_r"))),
             name_is("lo", prim("min", prim("min", bounds_var("ll"), bounds_var("lu")), prim("min", bounds_var("ul"), bounds_var("uu")))),
             name_is("hi", prim("max", prim("max", bounds_var("ll"), bounds_var("lu")), prim("max", bounds_var("ul"), bounds_var("uu"))))),
        list_of(set_lower("t", "lo"), set_upper("t", "hi")));
    return r;
}

}  // namespace

Result<void, ZarnicConversionError> declare_bound_functions(core::EGraph& egraph) {
    const std::string number(kNumberSort);
    // The merge decides which of two bounds survives. Exchanging max and min would keep the
    // loosest bound instead of the tightest.
    const std::pair<std::string_view, std::string_view> functions[] = {{kLowerBound, "max"}, {kUpperBound, "min"}};
    for (const auto& [name, merge] : functions) {
        // Each function maps one expression to one number. In the merge expression, old is the
        // stored value and new the one being set.
        auto added = core::add_function(egraph, name, zarnic::Schema{{tv_expr_sort_name()}, number},
                                        bounds_call(merge, expr_list(bounds_var("old"), bounds_var("new"))));
        TOVELIN_TRY(command_done(std::move(added)));
    }
    return {};
}

Result<void, ZarnicConversionError> bound_analysis_rules(core::EGraph& egraph) {
    // The rule set comes first because each rule is added to it by name, and the two functions
    // come before the rules that read and set them.
    TOVELIN_TRY(command_done(core::add_ruleset(egraph, kBoundAnalysisRuleset)));
    TOVELIN_TRY(declare_bound_functions(egraph));
    // The loop variable is a mutable reference, so each query and action list can be moved out of
    // the temporary vector.
    for (BoundRule& rule : bound_rules()) {
        auto added = add_rule_to_ruleset(egraph, rule.name, kBoundAnalysisRuleset, std::move(rule.query),
                                         std::move(rule.actions));
        TOVELIN_TRY(command_done(std::move(added)));
    }
    return {};
}

}  // namespace tovelin::engine
