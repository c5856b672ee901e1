// Evaluating lowered expressions: literals, free and bound variables, failure frames, logical operators.
#include "compiler/eval/eval.h"

#include <limits>

#include "common/internal_error.h"
#include "compiler/values/value_debug.h"
#include "vesk/function.h"
#include "eval_env.h"

namespace tovelin::compiler::eval_test {
namespace {

using namespace testing;
// The cases run over an empty table, so a literal that asked for a free variable would show up as
// an "error: ..." text. The expected texts keep Integer and Float apart, so `lit(3)` coming back
// as 3.0 would fail as well.
TEST(Eval, LiteralsAndTuples) {
    const std::vector<ExprCase> cases = {
        {"integer", lit(3), "Constant(Integer(3))"},
        {"float", flit(2.5), "Constant(Float(2.5))"},
        {"bool", blit(true), "Bool(true)"},
        {"string", slit("a"), "String(\"a\")"},
        {"tuple in order", tuple({lit(1), flit(0.5), blit(false)}), "Tuple(Tuple([Constant(Integer(1)), Constant(Float(0.5)), Bool(false)]))"},
        {"empty tuple", tuple({}), "Tuple(Tuple([]))"},
        {"shared operands are one node, each position gets its value", tuple({lit(7), lit(7)}), "Tuple(Tuple([Constant(Integer(7)), Constant(Integer(7))]))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_text(eval_expr(c.expr, source())), c.outcome) << c.name;
    }
}

// TableSource raises `computed` on entry to a lookup, before it searches the table. A count of 1
// for a name that occurs twice therefore means the second read was served without asking the
// source.
TEST(Eval, FreeVariableIsComputedOncePerContext) {
    auto src = source({{"n", EvalValue::integer(4)}, {"k", EvalValue::integer(-2)}});
    EXPECT_EQ(outcome_text(eval_expr(tuple({var("n"), var("k"), var("n")}), src)), "Tuple(Tuple([Constant(Integer(4)), Constant(Integer(-2)), Constant(Integer(4))]))");
    EXPECT_EQ(src->computed["n"], 1);
    EXPECT_EQ(src->computed["k"], 1);

    // Two roots of one module share the cache.
    auto shared = source({{"n", EvalValue::integer(4)}});
    ir::IrModuleBuilder builder;
    // Both roots must be lowered into the builder before it is frozen, since freezing takes the
    // builder by move. Going through one builder is what puts them in the same module.
    std::vector<ir::LoweredRoot> roots = {ir::lower_root(builder, *typed(var("n"))),
                                          ir::lower_root(builder, *typed(tuple({var("n"), lit(1)})))};
    auto ctx = make_eval_context(shared, ir::IrModule::freeze(std::move(builder)));
    // Neither root sits under a lambda, so there is no environment to pass. The values come back
    // in the order of `roots`: the bare `n` first, then the tuple.
    auto values = eval_ir_roots(ctx, roots, nullptr);
    ASSERT_TRUE(values.ok());
    EXPECT_EQ(value_debug(values.value()[0]), "Constant(Integer(4))");
    EXPECT_EQ(value_debug(values.value()[1]), "Tuple(Tuple([Constant(Integer(4)), Constant(Integer(1))]))");
    EXPECT_EQ(shared->computed["n"], 1);
}

// A value is kept for the life of a context, but a failure is not: asking again in the same
// context goes back to the source.
TEST(Eval, FailedFreeVariableIsComputedAgain) {
    auto src = source();
    ir::LoweredModule m = ir::lower_into_module(*typed(tuple({lit(1), var("n")})));
    auto ctx = make_eval_context(src, m.module);
    // `ctx` is built outside the loop on purpose. With a new context per round, a count of 2 would
    // say nothing about whether the failure was remembered.
    for (int i = 0; i < 2; ++i) {
        EvalResult r = eval_ir_node(ctx, m.root.node, m.root.occurrence, nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().error().message(), "Internal error: n has no value.");
        // Frames are added from the failing node outwards, so `n` comes before the tuple around
        // it. The literal 1, which succeeded, leaves no frame. The second round must give the same
        // two frames, not a longer list.
        EXPECT_EQ(frame_texts(r.error()), (std::vector<std::string>{"evaluating expression `n`", "evaluating expression `(1, n)`"}));
    }
    EXPECT_EQ(src->computed["n"], 2);
}

// eval_body steps past the lambda and evaluates its body directly, so the frame given here plays
// the part of the argument that a call would bind.
TEST(Eval, BoundVariablesReadTheirFrame) {
    auto src = source();
    EXPECT_EQ(outcome_text(eval_body(lam("i", tuple({bvar(0), lit(1)}), u_nat()), frame({EvalValue::integer(5)}), src)),
              "Tuple(Tuple([Constant(Integer(5)), Constant(Integer(1))]))");
    // binder_index 1 reads the enclosing binder's frame.
    EvalEnv nested = frame({EvalValue::integer(20)}, frame({EvalValue::integer(10)}));
    // Depth 2 steps through both lambdas. The inner frame holds 20 and its parent 10, so `bvar(0)`
    // gives 20 and `bvar(1)` gives 10. Swapping the two frames would swap the components.
    EXPECT_EQ(outcome_text(eval_body(lam("i", lam("j", tuple({bvar(0), bvar(1)}), u_nat()), u_nat()), nested, src, 2)),
              "Tuple(Tuple([Constant(Integer(20)), Constant(Integer(10))]))");
}

// A missing environment and a frame that is too short must end in the same message. The failure is
// returned as an error with frames, not thrown.
TEST(Eval, DanglingBoundVariableStopsTheEnclosingNodes) {
    const std::string message =
        "Internal error: dangling bound variable `bvar(0)` found while evaluating an expression.";
    auto src = source({{"n", EvalValue::integer(1)}});
    // No frame at all: the third component is never evaluated.
    EvalResult r = eval_body(lam("i", tuple({lit(1), bvar(0), var("n")}), u_nat()), nullptr, src);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().message(), message);
    EXPECT_EQ(frame_texts(r.error()),
              (std::vector<std::string>{"evaluating expression `<unbound variable>`",
                                        "evaluating expression `(1, <unbound variable>, n)`"}));
    // `n` has a value in the table, so a lookup would have succeeded without a trace in the error;
    // the counter is what shows that the tuple stopped at its second component. Indexing with `[]`
    // gives 0 for a name that was not looked up.
    EXPECT_EQ(src->computed["n"], 0);

    // An offset equal to the frame's length.
    EvalResult past_end = eval_body(lam("i", tuple({lit(9), bvar(0)}), u_nat()), frame({}), src);
    // The frame exists here but is empty, so offset 0 is already one past its last entry.
    ASSERT_FALSE(past_end.ok());
    EXPECT_EQ(past_end.error().error().message(), message);
    EXPECT_EQ(frame_texts(past_end.error()), (std::vector<std::string>{"evaluating expression `<unbound variable>`",
                                        "evaluating expression `(9, <unbound variable>)`"}));
}

// This stop arrives as a thrown InternalError and not as a failed EvalResult, so the test needs a
// catch where the others look at `r.error()`.
TEST(Eval, DictionaryLiteralIsNotEvaluated) {
    auto src = source();
    try {
        (void)eval_expr(dict({{lit(1), var("n")}}), src);
        // FAIL returns from the test at once, so the count below is checked only after the
        // expected exception was caught.
        FAIL() << "expected an internal error";
    } catch (const InternalError& e) {
        // STREQ compares the characters; EXPECT_EQ on two `const char*` would compare addresses.
        EXPECT_STREQ(e.what(), "not yet implemented: Dict evaluation not implemented");
    }
    EXPECT_EQ(src->computed["n"], 0);
}

// `p` is true, `q` is false and `r` is typed as bool but has no value. An expression with `r` thus
// passes type checking and fails exactly when evaluation reads it, which makes the error text a
// probe for short-circuiting.
TEST(Eval, LogicalOperatorsShortCircuit) {
    using L = ast::BinaryLogicalOp;
    auto logical = [](L op, UExprBox a, UExprBox b) {
        return bx(UExpr::OverloadedBinaryLogical{ast::located(op), std::move(a), std::move(b), {}});
    };
    // r has no value: where its result matters the operation fails.
    const std::string r_fails = "error: Internal error: r has no value.";
    // `a diff b` holds when `a` is true and `b` is false, so a false left side settles it and `r`
    // is not read. Xor depends on both sides whatever the left one is, so `false xor r` must fail.
    const std::vector<ExprCase> cases = {
        {"not", not_(var("p")), "Bool(false)"},
        {"and", logical(L::And, var("p"), var("p")), "Bool(true)"},
        {"false and r", logical(L::And, var("q"), var("r")), "Bool(false)"},
        {"true and r", logical(L::And, var("p"), var("r")), r_fails},
        {"true or r", logical(L::Or, var("p"), var("r")), "Bool(true)"},
        {"false or q", logical(L::Or, var("q"), var("q")), "Bool(false)"},
        {"false or r", logical(L::Or, var("q"), var("r")), r_fails},
        {"xor", logical(L::Xor, var("p"), var("q")), "Bool(true)"},
        {"true xor true", logical(L::Xor, var("p"), var("p")), "Bool(false)"},
        {"false xor r", logical(L::Xor, var("q"), var("r")), r_fails},
        {"false diff r", logical(L::Diff, var("q"), var("r")), "Bool(false)"},
        {"true diff false", logical(L::Diff, var("p"), var("q")), "Bool(true)"},
        {"true diff true", logical(L::Diff, var("p"), var("p")), "Bool(false)"},
    };
    for (const auto& c : cases) {
        auto src = source({{"p", EvalValue::Bool{true}}, {"q", EvalValue::Bool{false}}});
        EXPECT_EQ(outcome_text(eval_expr(c.expr, src)), c.outcome) << c.name;
    }
}

// The two sides are not treated alike. A neutral left operand builds a neutral term, with the
// right operand's value or even its error stored inside, and evaluation succeeds. With a true left
// operand the right one decides the result and must convert to Bool, so a neutral there is an
// error.
TEST(Eval, LogicalOperatorsOnNeutralAndWrongOperands) {
    auto src = source({{"p", EvalValue::Bool{true}}});
    EvalValue neutral = EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{0}}};
    // ExprCase has no place for the value of the bound variable, which these cases need beside the
    // lambda.
    struct BodyCase {
        const char* name;
        UExprBox lambda;
        EvalValue bound;
        std::string outcome;
    };
    const std::vector<BodyCase> cases = {
        {"negated neutral", lam("b", not_(bvar(0)), u_bool()), neutral, "Neutral(! _0)"},
        {"neutral left keeps the right value", lam("b", and_(bvar(0), var("p")), u_bool()), neutral, "Neutral(_0 && Bool(true))"},
        {"neutral left keeps a failing right operand as a value", lam("b", and_(bvar(0), var("r")), u_bool()),
         neutral, 
         "Neutral(_0 && Error(Error {message: Internal error: r has no value., call_stack: [evaluating expression `r`]}))"},
        {"neutral right of a known left", lam("b", and_(var("p"), bvar(0)), u_bool()), neutral,
         "error: Could not convert value from quoted var(0) to Bool"},
        {"negated number", lam("b", not_(bvar(0)), u_bool()), EvalValue::integer(3),
         "error: Could not convert value from integer to Bool"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome_text(eval_body(c.lambda, frame({c.bound}), src)), c.outcome) << c.name;
    }
}

TEST(Eval, SharedClosedSubTreesAreEvaluatedOnce) {
    // n doubled 40 times: 2^40 additions as written, 41 nodes evaluated.
    UExprBox e = var("n");
    // Both operands are the same box, so a round adds one node while doubling the sum as written.
    // The result is 3 * 2^40 = 3298534883328.
    for (int i = 0; i < 40; ++i) e = add(e, e);
    auto src = source({{"n", EvalValue::integer(3)}});
    EXPECT_EQ(outcome_text(eval_expr(e, src)), "Function(Constant(Integer(3298534883328)))");
    EXPECT_EQ(src->computed["n"], 1);
    // Under a lambda the shared part reads the bound variable at each element.
    UExprBox body = bvar(0);
    for (int i = 0; i < 12; ++i) body = add(body, body);
    // Twelve doublings make the body 4096 * i. With n = 3 the range gives 0, 1 and 2, so the total
    // is 4096 * 3 = 12288. A value of the body reused from one element to the next would give a
    // different sum.
    UExprBox total = fold(ast::OverloadedFoldOp::Sum, map(lam("i", body), range_to(var("n"))));
    EXPECT_EQ(outcome_text(eval_expr(total, src)), "Function(Constant(Integer(12288)))");
}

TEST(Eval, SharedFunctionsOfDecisionVariablesStayShared) {
    // x doubled 64 times: the function of 2^64 copies of x, built from 65
    // shared nodes instead of a sum of 2^64 entries.
    UExprBox e = var("x");
    for (int i = 0; i < 64; ++i) e = add(e, e);
    auto src = source({{"x", dec_var(1)}});
    EvalResult r = eval_expr(e, src);
    // The message is built only when the assertion fails, so outcome_text then prints an error and
    // is not asked to write out the huge term.
    ASSERT_TRUE(r.ok()) << outcome_text(r);
    const auto* f = r->get_if<EvalValue::Function>();
    ASSERT_NE(f, nullptr);
    auto lowered = f->term.to_vesk_function();
    ASSERT_TRUE(lowered);
    // The coefficient 2^64 = 18446744073709551616 does not fit a 64-bit integer. The expected text
    // is the floating-point value in its shortest digits, filled up with zeros.
    EXPECT_EQ(lowered->text(), "18446744073709552000*x1");
    EXPECT_EQ(src->computed["x"], 1);
}

TEST(Eval, DeepNestingUsesNoThreadStack) {
    constexpr int kDepth = 100000;
    UExprBox e = var("p");
    // The nesting is on the left, and `p` is true, so no level can short-circuit: all 100000 have
    // to be evaluated. A walk that recursed once per level could exhaust the thread's stack here.
    for (int i = 0; i < kDepth; ++i) e = and_(std::move(e), var("p"));
    auto src = source({{"p", EvalValue::Bool{true}}});
    EXPECT_EQ(outcome_text(eval_expr(e, src)), "Bool(true)");
    EXPECT_EQ(src->computed["p"], 1);
}

}  // namespace
}  // namespace tovelin::compiler::eval_test

namespace tovelin::compiler::eval_test {
namespace {

using namespace testing;

// Results of arithmetic print as `Function(...)` even when they are plain constants, unlike a bare
// literal, which prints as `Constant(...)`. Operations without a numeric result, such as 0/0 or
// the root of -1, keep their term and do not fail.
TEST(Eval, NumericOperatorsAndFolds) {
    using N = ast::BinaryNumericOp;
    using U = ast::UnaryNumericOp;
    using F = ast::OverloadedFoldOp;
    // `u` is declared with length 2 but is given three elements below. The types of `t + u`
    // therefore agree, and the mismatch can be found only during evaluation, from the shapes of
    // the values.
    const TypeTable types = {{"t", t_tensor({2}, t_int())},
                             {"u", t_tensor({2}, t_int())},
                             {"m", t_tensor({2, 2}, t_int())},
                             {"d", t_total(t_nat(), t_int())},
                             {"s", t_stream(t_int())}};
    const std::vector<ExprCase> cases = {
        {"two constants fold into a constant term", add(lit(1), lit(2)), "Function(Constant(Integer(3)))"},
        {"an overflowing sum turns float", add(lit(std::numeric_limits<int64_t>::max()), lit(1)),
         "Function(Constant(Float(9223372036854776000.0)))"},
        {"a term and a constant", add(var("x"), lit(1)), "Function(AssocOp(Add, [DecVar(1), Constant(Integer(1))]))"},
        {"sums stay flat", add(add(var("x"), var("y")), var("x")), "Function(AssocOp(Add, [DecVar(1), DecVar(2), DecVar(1)]))"},
        {"zero over zero stays symbolic", binop(N::Div, lit(0), lit(0)),
         "Function(NonAssocBinary(Div, Constant(Integer(0)), Constant(Integer(0))))"},
        {"min keeps the left of equals", binop(N::Min, lit(3), flit(3.0)), "Function(Constant(Integer(3)))"},
        {"negation of a constant", neg(lit(3)), "Function(Constant(Integer(-3)))"},
        {"a root without value stays symbolic", unary(U::Sqrt, lit(-1)), "Function(Unary(Sqrt, Constant(Integer(-1))))"},
        {"log of a variable", unary(U::Log10, var("x")), "Function(Unary(Log10, DecVar(1)))"},
        {"a tensor times a scalar, lazily", binop(N::Mul, var("t"), lit(2)),
         "Tensor(DelayedArray(shape=[2], [Function(Constant(Integer(8))), Function(Constant(Integer(-10)))], shape=[2], strides=[1], layout=C, dynamic ndim=1))"},
        {"absolute values of a tensor", unary(U::Abs, var("t")),
         "Tensor(DelayedArray(shape=[2], [Function(Constant(Integer(4))), Function(Constant(Integer(5)))], shape=[2], strides=[1], layout=C, dynamic ndim=1))"},
        {"a dictionary plus a scalar", dict_op(ast::DictOpKind::Values, add(var("d"), lit(1))),
         "Stream(FromTensor(DelayedArray(shape=[1], [Function(Constant(Integer(11)))], shape=[1], strides=[1], layout=C, dynamic ndim=1)))"},
        {"two tensors of one shape", binop(N::Sub, var("t"), var("t")),
         "Tensor(DelayedArray(shape=[2], [Function(Constant(Integer(0))), Function(Constant(Integer(0)))], shape=[2], strides=[1], layout=C, dynamic ndim=1))"},
        {"two tensors whose data differ in length", binop(N::Add, var("t"), var("u")),
         "error: Array shape mismatch between `[2]` and `[3]`.\n\nBoth operands of an elementwise operation or comparison must have the same shape."},
        {"sum of a tensor", fold(F::Sum, var("t")), "Function(Constant(Integer(-1)))"},
        {"sum along an axis", fold_axes(F::Sum, var("m"), std::vector<uint64_t>{1}),
         "Tensor(DelayedArray(shape=[2], [Function(Constant(Integer(3))), Function(Constant(Integer(7)))], shape=[2], strides=[1], layout=C, dynamic ndim=1))"},
        {"max along an axis", fold_axes(F::Max, var("m"), std::vector<uint64_t>{0}),
         "Tensor(DelayedArray(shape=[2], [Function(Constant(Integer(3))), Function(Constant(Integer(4)))], shape=[2], strides=[1], layout=C, dynamic ndim=1))"},
        {"sum of a stream", fold(F::Sum, var("s")), "Function(Constant(Integer(3)))"},
        {"min of an empty stream", fold(F::Min, var("e")),
         "error: `min` requires a non-empty collection.\n\nPossible fix: ensure the iterated range, set, or array is non-empty."},
    };
    // Row-major data for `m`, so the rows are [1, 2] and [3, 4]. Summing along axis 1 gives 3 and
    // 7; the maximum along axis 0 gives 3 and 4.
    std::vector<EvalValue> four = {EvalValue::integer(1), EvalValue::integer(2), EvalValue::integer(3), EvalValue::integer(4)};
    for (const auto& c : cases) {
        TypeTable with_e = types;
        // `e` is a stream over the range from 0 to 0, which has no elements, so `min` has nothing
        // to return. `s` runs from 0 to 3 with the end left out, and its sum is 0 + 1 + 2 = 3.
        with_e["e"] = t_stream(t_int());
        auto src = std::make_shared<TableSource>(std::map<std::string, EvalValue>{
            {"x", dec_var(1)},
            {"y", dec_var(2)},
            {"t", int_vector({4, -5})},
            {"u", int_vector({1, 2, 3})},
            {"m", tensor_value({2, 2}, four)},
            {"d", dict_value({{{int64_t{1}}, EvalValue::integer(10)}})},
            {"s", StreamPlan(StreamPlan::Base::Range{0, 3}).into_value()},
            {"e", StreamPlan(StreamPlan::Base::Range{0, 0}).into_value()},
        });
        // eval_text turns an exception into a "stopped: ..." text, so a case that throws is
        // reported under its own name and the remaining cases still run.
        EXPECT_EQ(eval_text(c.expr, src, with_e), c.outcome) << c.name;
    }
}

}  // namespace
}  // namespace tovelin::compiler::eval_test

namespace tovelin::compiler::eval_test {
namespace {

using namespace testing;

// The text of a lambda shows the result of its body with the binder left as a neutral variable. In
// the last case evaluating the lambda itself succeeds, and the error of `min` over the empty
// `range(0)` appears only inside the text, so the outcome does not start with "error: ".
TEST(Eval, TextFormsOfLambdaValues) {
    const std::vector<ExprCase> cases = {
        {"a hint names the binder", lam("i", add(bvar(0), lit(1)), u_nat()),
         "Lam(λi. Neutral(i + Function(Constant(Integer(1)))))"},
        {"a nested binder of the same name gets a suffix", lam("i", lam("i", add(bvar(0), bvar(1)), u_nat()), u_nat()),
         "Lam(λi. Lam(λi_1. Neutral(i_1 + i)))"},
        {"siblings choose their names apart", tuple({lam("i", bvar(0), u_nat()), lam("i", bvar(0), u_nat())}),
         "Tuple(Tuple([Lam(λi. Neutral(i)), Lam(λi. Neutral(i))]))"},
        {"a body that fails prints its error",
         lam("i", fold(ast::OverloadedFoldOp::Min, range_to(lit(0))), u_nat()),
         "Lam(λi. Error: Error {message: `min` requires a non-empty collection.\n\nPossible fix: ensure the iterated range, "
         "set, or array is non-empty., call_stack: [evaluating expression `min(range(0))`]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eval_text(c.expr, std::make_shared<TableSource>(std::map<std::string, EvalValue>{})), c.outcome) << c.name;
    }
}

}  // namespace
}  // namespace tovelin::compiler::eval_test

namespace tovelin::compiler::eval_test {
namespace {

using namespace testing;

// The sizes are checked one by one, in order: the first must be found to be a natural number
// before the second is looked up.
TEST(Eval, GeneratedArraySizeIsCheckedBeforeTheNextIsEvaluated) {
    auto src = source({{"g", lambda_value([](EvalValue) { return EvalValue::integer(0); })},
                       {"neg", EvalValue::integer(-1)}});
    // `neg` is declared natural but holds -1, so type checking lets it through and the check at
    // evaluation has to reject it. `later` has a type but no value, so reading it would fail with
    // a different message. `g` takes a pair because the array has two axes.
    const TypeTable types = {{"g", t_arrow(t_tuple({t_nat(), t_nat()}), t_int())}, {"neg", t_nat()}, {"later", t_nat()}};
    EvalResult r = lower_and_eval_expr(src, *typed(gen_array(var("g"), {var("neg"), var("later")}), types));
    EXPECT_EQ(outcome_text(r), "error: Internal error: Must be natural, but got Constant(Integer(-1)).");
    // A lookup leaves a key in `computed` even when it fails, so a missing key means `later` was
    // not asked for. `count` tests this without inserting the key, as `[]` would.
    EXPECT_EQ(src->computed.count("later"), 0u);
}

}  // namespace
}  // namespace tovelin::compiler::eval_test
