// engine_rules/rules/shape_rules.cpp - the rule set SHAPE_COMPUTATION.
#include "engine_rules/rules/shape_rules.h"

#include <utility>
#include <vector>

#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/typing_rules.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

namespace core = zarnic::core;
using zarnic::Action;
using zarnic::Expr;
using zarnic::Fact;

//! Holds for every expression term present (kept by the universe rules).
constexpr std::string_view kUniverseExpr = "universe_Expr";

Expr shape_var(std::string_view name) { return core::expr_var(name); }

Expr shape_call(std::string_view head, std::vector<Expr> args) { return core::expr_call(head, std::move(args)); }

//! (Call op (ConsExprs (Call (PMap) (ConsExprs f (ConsExprs a (NilExprs)))) rest)), rest the other arguments.
Expr on_mapped(MathPrimOp op, std::vector<Expr> rest) {
    Expr args = exprs_list_pattern(std::move(rest));
    Expr mapped = call_list_pattern(MathPrimOp::Map, exprs_list_pattern(expr_list(shape_var("f"), shape_var("a"))));
    return call_list_pattern(op, cons_exprs_pattern(std::move(mapped), std::move(args)));
}

//! (= sh (MkArrayDims sh_base)) and (= i (MkIdx j)), the dimension list and the
//! index that the sizes rules walk.
Fact dims_fact() { return eq_fact(shape_var("sh"), array_dims_vec_pattern(shape_var("sh_base"))); }
Fact index_fact() { return eq_fact(shape_var("i"), idx_pattern(shape_var("j"))); }
//! (universe_Expr e): e ranges over every expression term present.
Fact every_expr() { return holds_fact(shape_call(kUniverseExpr, expr_list(shape_var("e")))); }
//! (= (vec-get sh_base j) dimension): the dimension at position j.
Fact dimension_is(Expr dimension) {
    return eq_fact(shape_call("vec-get", expr_list(shape_var("sh_base"), shape_var("j"))), std::move(dimension));
}
Fact below_length(std::string_view check) {
    return holds_fact(shape_call(check, expr_list(shape_var("j"), shape_call("vec-length", expr_list(shape_var("sh_base"))))));
}
Expr next_index() { return idx_pattern(shape_call("+", expr_list(shape_var("j"), core::expr_int(1)))); }
//! (= t (to_shape_tuple (MkIdx (+ j 1)) sh e)): the sizes after position j.
Fact rest_of_sizes() { return eq_fact(shape_var("t"), shape_call(kToShapeTuple, expr_list(next_index(), shape_var("sh"), shape_var("e")))); }
Action set_sizes(Expr sizes) {
    return set_action(kToShapeTuple, expr_list(shape_var("i"), shape_var("sh"), shape_var("e")), std::move(sizes));
}

using Step = Result<void, ZarnicConversionError>;

Step rewrite(core::EGraph& egraph, std::vector<Fact> conditions, Expr lhs, Expr rhs) {
    return command_done(add_rewrite_to_ruleset(egraph, kShapeComputationRuleset, std::move(conditions),
                                               std::move(lhs), std::move(rhs)));
}

Step rule(core::EGraph& egraph, std::string_view name, std::vector<Fact> query, std::vector<Action> actions) {
    return command_done(
        add_rule_to_ruleset(egraph, name, kShapeComputationRuleset, std::move(query), std::move(actions)));
}

}  // namespace

Result<void, ZarnicConversionError> shape_computation_rules(core::EGraph& egraph) {
    const Symbol a("a");
    TOVELIN_TRY(command_done(add_ruleset_if_absent(egraph, kShapeComputationRuleset)));
    // What mapping keeps: indices, keys, shape and axis lengths.
    TOVELIN_TRY(rewrite(egraph, {}, on_mapped(MathPrimOp::Indices, {}), prim_call_pattern(MathPrimOp::Indices, a)));
    TOVELIN_TRY(rewrite(egraph, {}, on_mapped(MathPrimOp::DictKeys, {}), prim_call_pattern(MathPrimOp::DictKeys, a)));
    // The keys of a total dictionary are the set its key type ranges over.
    TOVELIN_TRY(rewrite(egraph,
                        fact_list(eq_fact(shape_call(kTypeOf, expr_list(shape_var("a"))),
                                      total_dict_ty_pattern(shape_var("dict_elt"), element_of_ty_pattern(Symbol("key_set"))))),
                        prim_call_pattern(MathPrimOp::DictKeys, a), shape_var("key_set")));
    TOVELIN_TRY(rewrite(egraph, {}, on_mapped(MathPrimOp::Shape, {}), prim_call_pattern(MathPrimOp::Shape, a)));
    TOVELIN_TRY(rewrite(egraph, {}, on_mapped(MathPrimOp::LenAt, expr_list(shape_var("i"))),
                        call_list_pattern(MathPrimOp::LenAt, exprs_list_pattern(expr_list(shape_var("a"), shape_var("i"))))));

    const zarnic::Schema sizes{{idx_sort_name(), array_dims_sort_name(), tv_expr_sort_name()}, exprs_sort_name()};
    TOVELIN_TRY(command_done(core::add_function(egraph, kToShapeTuple, sizes, shape_var("new"))));
    TOVELIN_TRY(command_done(core::add_relation(egraph, kKnown, {idx_sort_name()})));
    TOVELIN_TRY(rule(egraph, "known-zero-idx", {},
                     moved_list<Action>(insert_action(kKnown, expr_list(idx_pattern(core::expr_int(0)))))));

    // The shape of a non-jagged array is the tuple of its sizes, once they are all known.
    TOVELIN_TRY(rewrite(
        egraph,
        fact_list(dims_fact(), eq_fact(shape_call(kTypeOf, expr_list(shape_var("a"))), array_like_ty_pattern(shape_var("elt"), shape_var("sh"), false)),
              eq_fact(shape_var("t"), shape_call(kToShapeTuple, expr_list(idx_pattern(core::expr_int(0)), shape_var("sh"), shape_var("a"))))),
        prim_call_pattern(MathPrimOp::Shape, a), tuple_pattern(shape_var("t"))));

    // Past the last dimension: no sizes.
    TOVELIN_TRY(rule(egraph, "to-shape-tuple-base-case",
                     fact_list(every_expr(), dims_fact(), index_fact(), below_length(">=")),
                     moved_list<Action>(set_sizes(exprs_list_pattern({})))));
    TOVELIN_TRY(rule(egraph, "known-idx-induction-step", fact_list(index_fact(), dims_fact(), below_length("<")),
                     moved_list<Action>(insert_action(kKnown, expr_list(next_index())))));
    // A dimension fixed to a natural range: the range's bound, in front of the sizes after it.
    // Where the bound sits depends on the dimension list alone: it is found once per list and
    // position, so that the rule that runs over every expression joins three tables.
    const Expr next = shape_var("next");
    TOVELIN_TRY(command_done(core::add_relation(egraph, kFixedSizeAt,
                                                {idx_sort_name(), array_dims_sort_name(), tv_expr_sort_name(), idx_sort_name()})));
    TOVELIN_TRY(rule(egraph, "fixed-size-at",
                     fact_list(dims_fact(), index_fact(), below_length("<"),
                           dimension_is(fixed_dim_pattern(range_nat_ty_pattern(Symbol("n")))), eq_fact(next, next_index())),
                     moved_list<Action>(insert_action(kFixedSizeAt, expr_list(shape_var("i"), shape_var("sh"), shape_var("n"), next)))));
    TOVELIN_TRY(rule(egraph, "to-shape-tuple-cons-fixed",
                     fact_list(eq_fact(shape_var("t"), shape_call(kToShapeTuple, expr_list(next, shape_var("sh"), shape_var("e")))),
                           holds_fact(shape_call(kFixedSizeAt, expr_list(shape_var("i"), shape_var("sh"), shape_var("n"), next))),
                           every_expr()),
                     moved_list<Action>(set_sizes(cons_exprs_pattern(shape_var("n"), shape_var("t"))))));
    // A dimension taken from the data: the length term of e along axis j, where it exists.
    Expr axis = scalar_pattern(payload_pattern(shape_call("to-f64", expr_list(shape_var("j")))));
    Fact length =
        eq_fact(shape_var("x"), call_list_pattern(MathPrimOp::LenAt, exprs_list_pattern(expr_list(shape_var("e"), std::move(axis)))));
    TOVELIN_TRY(rule(egraph, "to-shape-tuple-cons-inferred",
                     fact_list(every_expr(), dims_fact(), index_fact(), below_length("<"),
                           dimension_is(inferred_dim_pattern()), std::move(length), rest_of_sizes()),
                     moved_list<Action>(set_sizes(cons_exprs_pattern(shape_var("x"), shape_var("t"))))));
    return {};
}

}  // namespace tovelin::engine
