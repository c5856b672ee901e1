// Reading and writing tables by function name, and direct evaluation of
// resolved expressions, through ExecContext and the e-graph's entry points.
#include "zarnic/core/exec_context.h"

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core::exec_context_test {
namespace {

// Gives `f` two rows and `N` and `Leaf` one each, while `f3`, `k` and `empty` have none. The sizes
// and rows expected below depend on these numbers. `f3` serves the test of wrong arity, and `k`,
// with a Node as second input, the test of evaluation order.
constexpr std::string_view kProgram = R"(
(datatype Node (N i64) (Leaf))
(function f (i64) i64 :no-merge)
(function f3 (i64 i64 i64) i64 :no-merge)
(function k (i64 Node) i64 :no-merge)
(function empty (i64) i64 :no-merge)
(set (f 1) 10)
(set (f 2) 20)
(N 7)
(Leaf)
)";

//! The error of `r`, or success.
template <typename T>
Result<void, EngineError> drop(Result<T, EngineError> r) {
    // The value is thrown away and only the outcome kept, so operations with different result
    // types fit the one signature of the case table.
    if (!r.ok()) return Err(std::move(r).error());
    return {};
}

// GoogleTest makes a new fixture for every test, so rows added or deleted in one test are not seen
// by the next.
class ExecContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto run = eg.parse_and_run_program(std::nullopt, kProgram);
        // A fatal failure in SetUp keeps the test body from running on a half-filled e-graph.
        ASSERT_TRUE(run.ok()) << run.error().display();
    }
    // The tests compare the results of separate calls with `==`, which relies on equal integers
    // being interned to equal values.
    Value i64(int64_t v) { return eg.backend().base_values().intern<int64_t>(v); }
    // `name` must be a declared function, since the result of the lookup is dereferenced directly.
    size_t size(const std::string& name) { return eg.backend().table_size(eg.functions().find(name)->second.backend_id); }
    //! Runs `op` on a view of the e-graph's tables in `context`.
    template <typename F>
    auto with_view(PrimitiveContext context, F op) {
        // The state and the context live only for this call, so `op` must return a value that
        // refers to neither. Unlike `eg.update`, nothing here asks for staged writes to be merged.
        ExecutionState state = eg.backend().db().new_state();
        ExecContext ctx(state, &eg.backend().registry()->functions, context);
        return op(ctx);
    }
    ResolvedExpr lit(int64_t v) { return ResolvedExpr::lit(RuleSpan::panic(), Literal::integer(v)); }
    ResolvedExpr var(const std::string& name) {
        // Every variable made here has sort i64, so it can only stand where an integer is
        // expected.
        return ResolvedExpr::var(RuleSpan::panic(), ResolvedVar{name, *eg.type_info().sort("i64"), false});
    }
    ResolvedExpr call(const std::string& function, std::vector<ResolvedExpr> args) {
        // The signature comes from the e-graph's declarations, so `function` must already be
        // declared.
        return ResolvedExpr::call(RuleSpan::panic(), ResolvedCall::func(*eg.type_info().func_type(function)), std::move(args));
    }
    ResolvedExpr plus(ResolvedExpr a, ResolvedExpr b) {
        // The overload is picked by position, not by resolution, so this depends on the order in
        // which the `+` primitives are registered. If that order changes, the i64 signature below
        // would be paired with another overload.
        const PrimitiveWithId& p = eg.type_info().primitives("+")[1];  // i64
        SortRef i = *eg.type_info().sort("i64");
        std::vector<ResolvedExpr> args;
        // The arguments are moved in one at a time because a braced list would copy them. This
        // matters to the deep test, which wraps a growing expression 200000 times.
        args.push_back(std::move(a));
        args.push_back(std::move(b));
        return ResolvedExpr::call(RuleSpan::panic(), ResolvedCall::primitive(SpecializedPrimitive{p, {i, i}, i}),
                                  std::move(args));
    }

    EGraph eg = EGraph::create();
};

TEST_F(ExecContextTest, MisusedTablesAreInterfaceErrors) {
    // Each case pairs an operation with both texts of its error, the message for users and the
    // diagnostic form.
    struct Case {
        const char* what;
        std::function<Result<void, EngineError>(ExecContext&)> op;
        const char* message;
        const char* debug;
    };
    std::vector<Value> scratch;
    // These must outlive the cases: `{&one, 1}` is a span over the single value `one`, not a copy
    // of it.
    const Value one = i64(1), two = i64(2);
    const std::vector<Value> pair = {one, two};
    auto keep_going = [](std::span<const Value>) { return true; };
    const std::vector<Case> cases = {
        {"function lookup of a constructor",
         [&](ExecContext& c) { return drop(c.lookup_function("N", {&one, 1})); },
         "table `N` is a constructor; this method is only valid for function tables",
         "WrongSubtype { name: \"N\", expected: \"function\", actual: \"constructor\" }"},
        {"two inputs for three",
         [&](ExecContext& c) { return drop(c.lookup_function("f3", pair)); },
         "table `f3`: expected 3 input columns, got 2", "WrongArity { table: \"f3\", expected: 3, got: 2 }"},
        {"constructor insert into a function",
         [&](ExecContext& c) { return drop(c.lookup_or_insert_constructor("f", {&one, 1})); },
         "table `f` is a function; this method is only valid for constructor tables",
         "WrongSubtype { name: \"f\", expected: \"constructor\", actual: \"function\" }"},
        {"constructor insert with too many inputs",
         [&](ExecContext& c) { return drop(c.lookup_or_insert_constructor("Leaf", {&one, 1})); },
         "table `Leaf`: expected 0 input columns, got 1", "WrongArity { table: \"Leaf\", expected: 0, got: 1 }"},
        {"rows of a missing table",
         [&](ExecContext& c) { return c.for_each_function_row("g", scratch, keep_going); },
         "no table named `g` is registered", "MissingTable { name: \"g\" }"},
        {"function rows of a constructor",
         [&](ExecContext& c) { return c.for_each_function_row("N", scratch, keep_going); },
         "table `N` is a constructor; this method is only valid for function tables",
         "WrongSubtype { name: \"N\", expected: \"function\", actual: \"constructor\" }"},
    };
    // Taken before the loop, so that one comparison afterwards covers all the failed updates.
    const uint64_t ts = eg.backend().current_timestamp().rep;
    for (const Case& c : cases) {
        Result<void, EngineError> r = eg.update([&](ExecContext& ctx) { return c.op(ctx); });
        ASSERT_FALSE(r.ok()) << c.what;
        // The error must be the Api alternative in particular. Its diagnostic form is read from
        // that record, without the wrapper of the engine error.
        const ApiError* api = r.error().get_if<engine_errors::Api>();
        ASSERT_NE(api, nullptr) << c.what;
        EXPECT_EQ(r.error().display(), c.message) << c.what;
        EXPECT_EQ(api->debug(), c.debug) << c.what;
    }
    // Nothing was staged, so nothing was merged.
    EXPECT_EQ(eg.backend().current_timestamp().rep, ts);
    // The one row is `(N 7)` from the setup program.
    EXPECT_EQ(size("N"), 1u);
}

TEST_F(ExecContextTest, ViewsWithoutDeclarationsCannotReadSignatures) {
    // The tables are there, but the context gets no declarations. A lookup has to know the subtype
    // and the input count of `f` before it can read a row, so it fails with an error instead of
    // reporting that no row was found.
    ExecutionState state = eg.backend().db().new_state();
    ExecContext ctx(state, nullptr, PrimitiveContext::Full);
    const Value one = i64(1);
    auto r = ctx.lookup_function("f", {&one, 1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(),
              "declarations are not available in this execution, so the signature of `f` cannot be read");
}

TEST_F(ExecContextTest, FunctionLookupsReadWithoutInserting) {
    const Value one = i64(1), three = i64(3);
    auto found = eg.read_tables([&](ExecContext& c) { return c.lookup_function("f", {&one, 1}); });
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value(), std::optional<Value>(i64(10)));
    // An update that only reads merges nothing.
    const uint64_t ts = eg.backend().current_timestamp().rep;
    // `f` has no row for 3. That is a success without a value, not an error, and the size check
    // below shows that no row was added for the key.
    auto missing = eg.update([&](ExecContext& c) { return c.lookup_function("f", {&three, 1}); });
    EXPECT_EQ(eg.backend().current_timestamp().rep, ts);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value(), std::nullopt);
    EXPECT_EQ(size("f"), 2u);
}

TEST_F(ExecContextTest, UpdateMergesNewConstructorRowsAndReadTablesDoesNot) {
    // 7 is already an input of `N`, while 8 and 9 are not: 9 goes through `read_tables` and 8
    // through `update`, to tell the two entry points apart.
    const Value seven = i64(7), eight = i64(8), nine = i64(9);
    // An existing application gives its e-class.
    auto existing = eg.update([&](ExecContext& c) { return c.lookup_or_insert_constructor("N", {&seven, 1}); });
    ASSERT_TRUE(existing.ok());
    std::vector<std::vector<Value>> rows;
    ASSERT_TRUE(eg.read_tables([&](ExecContext& c) { return c.collect_constructor_rows("N", rows); }).ok());
    ASSERT_EQ(rows.size(), 1u);
    // A constructor row holds its inputs and then its e-class, so the last column must be the
    // class that the lookup returned.
    EXPECT_EQ(rows[0], (std::vector<Value>{seven, existing.value()}));

    // Staged through read_tables: not merged.
    ASSERT_TRUE(eg.read_tables([&](ExecContext& c) { return c.lookup_or_insert_constructor("N", {&nine, 1}); }).ok());
    // The call for 9 succeeded, yet the table still holds only `(N 7)`.
    EXPECT_EQ(size("N"), 1u);

    auto created = eg.update([&](ExecContext& c) { return c.lookup_or_insert_constructor("N", {&eight, 1}); });
    ASSERT_TRUE(created.ok());
    EXPECT_NE(created.value(), existing.value());
    // Since the update merged the row for 8, the same request now finds it and gives the same
    // e-class, even through `read_tables`.
    auto again = eg.read_tables([&](ExecContext& c) { return c.lookup_or_insert_constructor("N", {&eight, 1}); });
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), created.value());
    // Checks the new row from the language side as well, not only through the context.
    auto checked = eg.parse_and_run_program(std::nullopt, "(check (N 8))");
    EXPECT_TRUE(checked.ok()) << checked.error().display();
}

TEST_F(ExecContextTest, RowVisitsHandOverValueColumnsAndCanStop) {
    std::vector<Value> scratch;
    std::vector<std::vector<Value>> seen;
    auto all = eg.read_tables([&](ExecContext& c) {
        return c.for_each_function_row("f", scratch, [&](std::span<const Value> row) {
            // The row is copied because a span owns nothing and is only handed over for the visit.
            seen.emplace_back(row.begin(), row.end());
            return true;
        });
    });
    ASSERT_TRUE(all.ok());
    // The test does not rely on the order of visits. Sorting goes by the representation of the
    // key, so the expected list also needs the value for 1 to have a smaller `rep` than the value
    // for 2.
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a[0].rep < b[0].rep; });
    EXPECT_EQ(seen, (std::vector<std::vector<Value>>{{i64(1), i64(10)}, {i64(2), i64(20)}}));

    size_t calls = 0;
    auto first = eg.read_tables([&](ExecContext& c) {
        // Returning false ends the visit: `f` has two rows, but the callback runs once.
        return c.for_each_function_row("f", scratch, [&](std::span<const Value>) {
            ++calls;
            return false;
        });
    });
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(calls, 1u);

    calls = 0;
    auto none = eg.read_tables([&](ExecContext& c) {
        // The comma expression counts the call and then returns true, so any row that existed
        // would be counted.
        return c.for_each_function_row("empty", scratch, [&](std::span<const Value>) { return ++calls, true; });
    });
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(calls, 0u);

    // A nullary constructor's row is its e-class alone.
    std::vector<std::vector<Value>> leaves;
    ASSERT_TRUE(eg.read_tables([&](ExecContext& c) { return c.collect_constructor_rows("Leaf", leaves); }).ok());
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].size(), 1u);
}

TEST_F(ExecContextTest, SubsumedRowsAreVisitedLikeOthers) {
    // `(N 7)` is deleted first, so the one row left is the subsumed `(N 5)`.
    auto run = eg.parse_and_run_program(std::nullopt, "(delete (N 7))\n(N 5)\n(subsume (N 5))");
    ASSERT_TRUE(run.ok()) << run.error().display();
    std::vector<std::vector<Value>> rows;
    ASSERT_TRUE(eg.read_tables([&](ExecContext& c) { return c.collect_constructor_rows("N", rows); }).ok());
    ASSERT_EQ(rows.size(), 1u);
    // The visitor gets the input and the e-class only, with no extra column to mark the row as
    // subsumed.
    EXPECT_EQ(rows[0].size(), 2u);
    EXPECT_EQ(rows[0][0], i64(5));
}

TEST_F(ExecContextTest, DirectEvaluation) {
    // `x` is bound twice and the first binding counts: `x + 2` gives 5, where the second would
    // give 102.
    const Bindings x = {{"x", i64(3)}, {"x", i64(100)}};
    struct Case {
        const char* what;
        PrimitiveContext context;
        ResolvedExpr expr;
        std::optional<int64_t> expected;
    };
    std::vector<Case> cases;
    // An expression that cannot be evaluated gives no value rather than an error, whether the
    // cause is an unbound name, a context without reads or a missing row. The read in Full adds
    // the row `(f 2)`, which is 20, to `x`, which is 3, and gives 23.
    cases.push_back({"primitive over the first binding of a name", PrimitiveContext::Pure, plus(var("x"), lit(2)), 5});
    cases.push_back({"unbound variable", PrimitiveContext::Full, plus(var("y"), lit(2)), std::nullopt});
    cases.push_back({"function read in Read", PrimitiveContext::Read, call("f", {lit(1)}), 10});
    cases.push_back({"function read in Full", PrimitiveContext::Full, plus(call("f", {lit(2)}), var("x")), 23});
    cases.push_back({"function not read in Write", PrimitiveContext::Write, call("f", {lit(1)}), std::nullopt});
    cases.push_back({"function not read in Pure", PrimitiveContext::Pure, call("f", {lit(1)}), std::nullopt});
    cases.push_back({"function without a row", PrimitiveContext::Full, call("f", {lit(5)}), std::nullopt});
    for (const Case& c : cases) {
        std::optional<Value> got = with_view(c.context, [&](ExecContext& ctx) { return ctx.eval_resolved(c.expr, x); });
        std::optional<Value> want = c.expected ? std::optional<Value>(i64(*c.expected)) : std::nullopt;
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST_F(ExecContextTest, ConstructorsAreMadeOnlyWhereWritesAreAllowed) {
    const Bindings none;
    // `(N 7)` already has a row, so evaluating it would add nothing. Pure and Read still give no
    // value, which shows that the context decides and not the contents of the table.
    const ResolvedExpr existing = call("N", {lit(7)});
    for (PrimitiveContext ctx : {PrimitiveContext::Pure, PrimitiveContext::Read}) {
        EXPECT_EQ(with_view(ctx, [&](ExecContext& c) { return c.eval_resolved(existing, none); }), std::nullopt)
            << context_name(ctx);
    }
    for (PrimitiveContext ctx : {PrimitiveContext::Write, PrimitiveContext::Full}) {
        EXPECT_NE(with_view(ctx, [&](ExecContext& c) { return c.eval_resolved(existing, none); }), std::nullopt)
            << context_name(ctx);
    }
    // Arguments are evaluated left to right and the first one without a value
    // ends the call: the constructor call after it stages nothing.
    const ResolvedExpr lookup = call("k", {var("y"), call("N", {lit(40)})});
    // `k` has no rows, so the lookup ends without a value whatever `y` is. The two runs differ
    // only in whether the state has staged a change by then.
    auto staged = [&](const Bindings& b) {
        return with_view(PrimitiveContext::Full, [&](ExecContext& c) {
            EXPECT_EQ(c.eval_resolved(lookup, b), std::nullopt);
            return c.state().changed();
        });
    };
    // `y` is unbound, so evaluation stops at the first argument and `(N 40)` is never reached.
    EXPECT_FALSE(staged(none));
    // With `y` bound, evaluation goes on to `(N 40)` and stages it before the lookup in `k` fails.
    EXPECT_TRUE(staged(Bindings{{"y", i64(1)}}));
    // Without declarations no table is reached.
    ExecutionState state = eg.backend().db().new_state();
    ExecContext bare(state, nullptr, PrimitiveContext::Full);
    EXPECT_EQ(bare.eval_resolved(call("f", {lit(1)}), none), std::nullopt);
    // A primitive needs no declared table, so 1 + 2 still gives 3 in the same bare context.
    EXPECT_EQ(bare.eval_resolved(plus(lit(1), lit(2)), none), std::optional<Value>(i64(3)));
}

TEST_F(ExecContextTest, ParametersFollowFixedBindings) {
    const ResolvedExpr body = plus(var("a"), var("b"));
    const std::vector<std::string> params = {"a", "b"};
    // One argument more than there are parameters: 99 has no name to bind to and must not affect
    // the result.
    const std::vector<Value> args = {i64(1), i64(2), i64(99)};
    // Evaluates `a + b` with the given fixed bindings ahead of the parameters. With none the
    // arguments give 1 + 2 = 3; with `b` fixed to 40 the result is 1 + 40 = 41, as the argument 2
    // is hidden.
    auto apply = [&](const Bindings& fixed) {
        return with_view(PrimitiveContext::Pure,
                         [&](ExecContext& c) { return c.apply_with_parameters(body, fixed, params, args); });
    };
    EXPECT_EQ(apply({}), std::optional<Value>(i64(3)));
    // A fixed binding shadows the parameter of the same name.
    EXPECT_EQ(apply({{"b", i64(40)}}), std::optional<Value>(i64(41)));
    // Fewer arguments than parameters leave the rest unbound.
    EXPECT_EQ(with_view(PrimitiveContext::Pure,
                        [&](ExecContext& c) {
                            // Only the first argument is passed, so `a` is 1, `b` has no binding
                            // and the sum has no value.
                            return c.apply_with_parameters(body, {}, params, std::span<const Value>(args).first(1));
                        }),
              std::nullopt);
}

TEST_F(ExecContextTest, DeepExpressionsEvaluateWithoutRecursion) {
    ResolvedExpr e = lit(0);
    // Each step makes the expression so far the left operand of a new sum, so the nesting is
    // 200000 deep and, starting from 0, the result equals the number of steps.
    for (int i = 0; i < 200000; ++i) e = plus(std::move(e), lit(1));
    const Bindings none;
    EXPECT_EQ(with_view(PrimitiveContext::Pure, [&](ExecContext& c) { return c.eval_resolved(e, none); }),
              std::optional<Value>(i64(200000)));
}

}  // namespace
}  // namespace tovelin::zarnic::core::exec_context_test
