// Lambda values and their application.
#include "compiler/eval/apply.h"

#include "compiler/eval/eval.h"
#include "compiler/values/value_payloads.h"
#include "eval_env.h"

namespace tovelin::compiler::apply_test {
namespace {

using namespace testing;

// Stands for a variable whose value is unknown during evaluation; level 0 prints as `_0` in the
// outcomes below.
EvalValue neutral_var(uint64_t level) { return EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{level}}}; }

// The payload is returned by value, so it outlives the temporary result passed in. The result must
// hold a Lam: the expectation only records a failure and does not stop the read that follows.
LamPayload lambda_of(const EvalResult& r) {
    EXPECT_TRUE(r.ok()) << outcome_text(r);
    return r.value().get_if<EvalValue::Lam>()->lambda;
}

// Each case is a closed expression evaluated to one text, so values and errors share the same
// table. Only n has a value in the source, which makes any read of k the failing step.
TEST(Apply, ApplicationsAndTheirFailures) {
    auto src = source({{"n", EvalValue::integer(4)}});
    // In bvar(i, j), i counts binders outwards from the innermost and j picks a variable within
    // that binder's frame. In the enclosing binder case bvar(1) is a = 5 and bvar(0) is b = 6,
    // giving (5, 6). The tuple pattern puts a and b in one frame, so bvar(0, 1) reads 2 and
    // bvar(0, 0) reads 1, which swaps the pair.
    const std::vector<ExprCase> cases = {
        {"identity", app(lam("x", bvar(0), u_int()), lit(2)), "Constant(Integer(2))"},
        {"tuple pattern binds both variables of one frame",
         app(lam(ptuple({pvar(0, "a"), pvar(1, "b")}), tuple({bvar(0, 1), bvar(0, 0)}), u_tuple({u_int(), u_int()})),
             tuple({lit(1), lit(2)})),
         "Tuple(Tuple([Constant(Integer(2)), Constant(Integer(1))]))"},
        {"enclosing binder", app(app(lam("a", lam("b", tuple({bvar(1), bvar(0)}), u_int()), u_int()), lit(5)), lit(6)),
         "Tuple(Tuple([Constant(Integer(5)), Constant(Integer(6))]))"},
        {"free variable in the body", app(lam("x", tuple({var("n"), bvar(0)}), u_int()), lit(1)),
         "Tuple(Tuple([Constant(Integer(4)), Constant(Integer(1))]))"},
        {"failing body fails the application", app(lam("x", tuple({bvar(0), var("k")}), u_int()), lit(1)),
         "error: Internal error: k has no value."},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome_text(eval_expr(c.expr, src)), c.outcome) << c.name;
}

TEST(Apply, BodyFailureCarriesBodyFramesThenEnclosingOnes) {
    auto src = source();
    // The failing application sits second in an outer tuple, so the error has to pass through a
    // lambda body and then through the code around the call.
    EvalResult r = eval_expr(tuple({lit(0), app(lam("x", tuple({bvar(0), var("k")}), u_int()), lit(1))}), src);
    ASSERT_FALSE(r.ok());
    // Frames run from the innermost outwards: k, the body, the application, then the outer tuple.
    // The body prints its bound variable as the argument's value, `(1, k)`, while the frames
    // outside the call still show `x`.
    EXPECT_EQ(frame_texts(r.error()), (std::vector<std::string>{
                                          "evaluating expression `k`",
                                          "evaluating expression `(1, k)`",
                                          "evaluating expression `(lambda x: (x, k))(1)`",
                                          "evaluating expression `(0, (lambda x: (x, k))(1))`",
                                      }));
}

TEST(Apply, LambdaIsACallableValue) {
    auto src = source();
    // The body would fail, but nothing is evaluated until the value is called.
    LamPayload failing = lambda_of(eval_expr(lam("x", tuple({bvar(0), var("k")}), u_int()), src));
    EXPECT_EQ(failing.name.str(), "x");
    // call_lambda returns a plain value, so the failing body arrives as an Error value;
    // apply_lambda reports the same message as a failed result.
    EvalValue called = call_lambda(failing, EvalValue::integer(1));
    ASSERT_TRUE(called.get_if<EvalValue::Error>());
    EXPECT_EQ(carried_error(*called.get_if<EvalValue::Error>()).error().message(), "Internal error: k has no value.");
    EXPECT_EQ(outcome_text(apply_lambda(failing, EvalValue::integer(1))), "error: Internal error: k has no value.");

    // A closure keeps the frame of the enclosing binder after the evaluation returned.
    LamPayload outer = lambda_of(eval_expr(lam("a", lam("b", tuple({bvar(1), bvar(0)}), u_int()), u_int()), src));
    // Binding a = 5 yields the inner lambda, which must carry that frame with it: the later call
    // with 6 still reads 5 through bvar(1).
    EvalValue inner = call_lambda(outer, EvalValue::integer(5));
    ASSERT_TRUE(inner.get_if<EvalValue::Lam>());
    EXPECT_EQ(value_debug(call_lambda(inner.get_if<EvalValue::Lam>()->lambda, EvalValue::integer(6))),
              "Tuple(Tuple([Constant(Integer(5)), Constant(Integer(6))]))");

    // An argument the binder cannot take apart is an Error value, not a failure.
    LamPayload pair = lambda_of(
        eval_expr(lam(ptuple({pvar(0, "a"), pvar(1, "b")}), bvar(0, 0), u_tuple({u_int(), u_int()})), src));
    // The binder is a pattern of two variables and the argument is the integer 3, so the call
    // fails while binding, before the body runs.
    EvalValue bad = call_lambda(pair, EvalValue::integer(3));
    ASSERT_TRUE(bad.get_if<EvalValue::Error>());
    EXPECT_EQ(carried_error(*bad.get_if<EvalValue::Error>()).error().message(),
              "Could not convert value from integer to Tuple");
}

TEST(Apply, CalleeThatIsNotALambda) {
    auto src = source();
    // The body of f is evaluated directly with a chosen frame, so the callee can be a value that
    // the declared arrow type would not admit.
    const UExprBox f = lam("f", app(bvar(0), var("k")), u_arrow(u_int(), u_int()));
    // With a neutral callee the application stays unevaluated, but its argument is still
    // evaluated: k becomes 2 inside the neutral term.
    EXPECT_EQ(outcome_text(eval_body(f, frame({neutral_var(0)}), source({{"k", EvalValue::integer(2)}}))),
              "Neutral(_0(Constant(Integer(2))))");
    // The argument (whose evaluation would fail) is not evaluated.
    EvalResult r = eval_body(f, frame({EvalValue::integer(1)}), src);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().message(),
              "Internal error: cannot call `Constant(Integer(1))` as a function because the expression did not "
              "evaluate to a function value.");
    EXPECT_EQ(r.error().error().code().text(), "E-CE0006");
    // k has no entry among the computed names, so the callee was rejected before the argument was
    // looked up.
    EXPECT_EQ(src->computed.count("k"), 0u);
}

TEST(Apply, NameHints) {
    const uint32_t a = Symbol("a").id();
    const uint32_t b = Symbol("b").id();
    // Id 0 marks a variable without a name. Names are joined with underscores, and a nameless one
    // becomes x plus its position, so {0, a, 0} gives x0_a_x2. When no variable has a name the
    // hint is empty instead of x0_x1.
    const std::vector<std::pair<ir::NameHints, std::string>> cases = {
        {{b}, "b"},
        {{0}, ""},
        {{a, 0}, "a_x1"},
        {{0, 0}, ""},
        {{0, a, 0}, "x0_a_x2"},
    };
    for (const auto& [names, hint] : cases) EXPECT_EQ(lambda_name_hint(names).str(), hint);
}

TEST(Apply, DeeplyNestedApplicationsUseNoThreadStack) {
    // Each application's body applies the next lambda; evaluated on a thread
    // whose stack could not hold one call per level.
    constexpr int kDepth = 2000;
    UExprBox e = bvar(0);
    // Each round wraps the term in a lambda and applies it to bvar(0), which refers to the x of
    // the next lambda added outside it.
    for (int i = 0; i < kDepth; ++i) e = app(lam("x", std::move(e), u_int()), bvar(0));
    // The last application supplies 7 and binds the one variable still free, so 7 is handed down
    // through 2001 calls to the innermost body.
    e = app(lam("x", std::move(e), u_int()), lit(7));
    // Type checking happens here on the ordinary stack; only lowering and evaluation run on the
    // small one.
    TExprBox checked = typed(e);
    std::string outcome;
    run_on_small_stack([&] { outcome = outcome_text(lower_and_eval_expr(source(), *checked)); });
    EXPECT_EQ(outcome, "Constant(Integer(7))");
}

//! A filter whose predicate holds the next filter, `depth` levels deep: each
//! level's predicate runs inside the reading of the enclosing level's stream.
UExprBox nested_filters(int depth) {
    UExprBox e = blit(true);
    for (int i = 0; i < depth; ++i) {
        // range_to(lit(1)) yields the single element 0. If the inner predicate is true the sum is
        // 0, and 0 >= 0 is true again, so every depth evaluates to true.
        e = cmp(ast::ComparisonOp::Geq, fold(ast::OverloadedFoldOp::Sum, filter(lam("x", std::move(e), u_nat()), range_to(lit(1)))),
                lit(0));
    }
    return e;
}

TEST(Apply, LambdaCallsNestedBeyondTheLimitStopWithAnError) {
    // Fifty levels stay under the limit, so ordinary nesting must still produce a value.
    EXPECT_EQ(outcome_text(eval_expr(nested_filters(50), source())), "Bool(true)");
    // f calls itself through an evaluation of f(1): every call nests one
    // evaluation deeper, until the limit stops it.
    TExprBox call = typed(app(var("f"), lit(1)), {{"f", t_arrow(t_int(), t_int())}});
    int calls = 0;
    // The source owns f, so a strong pointer captured in f would form a cycle and neither would be
    // released. The pointer is set before the first evaluation, and src stays alive throughout, so
    // lock() succeeds.
    std::weak_ptr<TableSource> weak;
    auto src = std::make_shared<TableSource>(std::map<std::string, EvalValue>{
        {"f", lambda_value([&calls, &call, &weak](EvalValue) {
             ++calls;
             // The inner failure is turned into an Error value and handed back through each level,
             // so the limit's message reaches the outermost result.
             return result_into_value(lower_and_eval_expr(weak.lock(), *call));
         })}});
    weak = src;
    EvalResult deep = lower_and_eval_expr(src, *call);
    // The 1000th call still runs; the next one is refused before f is entered, so the counter
    // stops at exactly 1000.
    EXPECT_EQ(calls, 1000);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().error().message(), "Internal error: lambda calls nested more than 1000 levels deep.");
}

TEST(Apply, LongChainsOfFramesAreReleasedWithoutRecursion) {
    std::string outcome;
    run_on_small_stack([&] {
        EvalEnv env;
        // Each frame takes ownership of the one before it, giving a chain of 200000 frames that
        // hangs on env alone.
        for (int i = 0; i < 200000; ++i) env = frame({EvalValue::integer(i)}, std::move(env));
        outcome = value_debug(env->values[0]);
        // Dropping the last owner here releases the whole chain on the small stack, where one
        // nested destructor call per frame would overflow.
        env.reset();
    });
    EXPECT_EQ(outcome, "Constant(Integer(199999))");
}

}  // namespace
}  // namespace tovelin::compiler::apply_test
