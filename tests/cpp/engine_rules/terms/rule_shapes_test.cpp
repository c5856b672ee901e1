// The pattern builders of the typing, fact, shape and bound rules: the exact
// expression of every shape, and the query and action builders with the span
// of the place that calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_rules/rule_helpers.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine::rule_shapes_test {
namespace {

using zarnic::Expr;
using zarnic::expr_text;

// Builds a bare variable, which prints as its own name, so each expected text shows where a
// builder put every argument.
Expr v(const char* name) { return zarnic::core::expr_var(name); }

// One builder's result beside the exact text it must print as.
struct Case {
    Expr built;
    std::string text;
};

// Builders that take a `Symbol` make the variable themselves, while those that take an `Expr`
// place it unchanged. That is why `idx_pattern` can hold the literal 0 and `fixed_dim_pattern` a
// whole type pattern.
TEST(RuleShapes, ExactExpressions) {
    const std::vector<Case> cases = {
        {bin_pattern_vars(MathBinOp::Leq, Symbol("a"), Symbol("b")), "(Bin a (BLeq) b)"},
        {bin_pattern_vars(MathBinOp::And, Symbol("l"), Symbol("r")), "(Bin l (BAnd) r)"},
        // One name twice: one variable, which matches only an operation of a term with itself.
        {bin_pattern_vars(MathBinOp::Eql, Symbol("t"), Symbol("t")), "(Bin t (BEql) t)"},
        {fold_pattern(Symbol("op"), Symbol("conds"), Symbol("body"), Symbol("ext")), "(Fold op conds body ext)"},
        {prim_call_pattern(MathPrimOp::Stream, Symbol("r")), "(Call (PStream) (ConsExprs r (NilExprs)))"},
        {call_list_pattern(MathPrimOp::LenAt, v("args")), "(Call (PLenAt) args)"},
        {exprs_list_pattern({}), "(NilExprs)"},
        {exprs_list_pattern({v("a"), v("i")}), "(ConsExprs a (ConsExprs i (NilExprs)))"},
        {cons_exprs_pattern(v("l"), v("ls")), "(ConsExprs l ls)"},
        {var_term_pattern(v("u")), "(Var u)"},
        {cons_conditions_pattern(v("c"), v("cs")), "(ConsConditions c cs)"},
        {let_condition_pattern(v("p"), v("e")), "(Let p e)"},
        {belong_to_condition_pattern(v("l"), v("r"), v("ext")), "(BelongTo l r ext)"},
        {such_that_condition_pattern(v("p")), "(SuchThat p)"},
        {stream_ty_pattern(v("element")), "(StreamTy element)"},
        {array_like_ty_pattern(v("element"), v("shape"), v("jagged")), "(ArrayLikeTy element shape jagged)"},
        {array_like_ty_pattern(v("elt"), v("sh"), false), "(ArrayLikeTy elt sh false)"},
        {idx_pattern(zarnic::core::expr_int(0)), "(MkIdx 0)"},
        {array_dims_vec_pattern(v("sh_base")), "(MkArrayDims sh_base)"},
        {fixed_dim_pattern(range_nat_ty_pattern(Symbol("n"))), "(Fixed (RangeNatTy n))"},
        {inferred_dim_pattern(), "(InferredFromData)"},
    };
    // EXPECT rather than ASSERT, so one wrong shape does not hide the ones after it.
    for (const Case& c : cases) EXPECT_EQ(expr_text(c.built), c.text);
    EXPECT_EQ(tv_type_sort_name(), "Type");
}

TEST(RuleShapes, QueriesAndActionsNameTheirDefinition) {
    // This statement must stay on a single line with the `__LINE__` line directly beneath it. The
    // test takes that line's number less one as the place of the call, so anything put between the
    // two makes the span check fail.
    const zarnic::Fact eq = eq_fact(v("t"), var_term_pattern(v("u")));
    const int line = __LINE__ - 1;
    EXPECT_EQ(zarnic::fact_to_string(eq), "(= t (Var u))");
    // `as_host` gives a pointer that may be null, so the ASSERT has to come before `where` is
    // read.
    const HostLocation* where = eq.span().as_host();
    ASSERT_NE(where, nullptr);
    // The file is named from the source root, whatever folder holds the tree.
    EXPECT_EQ(where->file, "tests/cpp/engine_rules/terms/rule_shapes_test.cpp");
    // `line` is a signed int because it comes from `__LINE__`; the cast keeps the comparison
    // between unsigned values.
    EXPECT_EQ(where->line, static_cast<uint32_t>(line));

    // A fact that only requires a term to hold prints as that term, with no `=` around it.
    EXPECT_EQ(zarnic::fact_to_string(holds_fact(v("x"))), "x");
    // The three kinds of action print differently: a set wraps the call and its value, an insert
    // is the bare call `(r a b)`, and a union names both sides.
    const std::vector<zarnic::Action> actions = moved_list<zarnic::Action>(
        set_action("f", moved_list<Expr>(v("a")), v("b")), insert_action("r", moved_list<Expr>(v("a"), v("b"))),
        union_action(v("a"), v("b")));
    // Stops here on a wrong count, since the lines below index the vector without a check.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(zarnic::action_to_string(actions[0]), "(set (f a) b)");
    EXPECT_EQ(zarnic::action_to_string(actions[1]), "(r a b)");
    EXPECT_EQ(zarnic::action_to_string(actions[2]), "(union a b)");
}

}  // namespace
}  // namespace tovelin::engine::rule_shapes_test
