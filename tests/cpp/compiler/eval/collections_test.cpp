// Map, filter, flat_map, the set operations on streams, the one-operand
// collection nodes, and streams rebuilt from engine terms.
#include "compiler/eval/collections.h"

#include "common/internal_error.h"
#include "compiler/values/value_payloads.h"
#include "engine_rules/conversion/from_term.h"
#include "engine_rules/conversion/to_term.h"
#include "eval_env.h"
#include "support/random_model_exprs.h"

namespace tovelin::compiler::collections_test {
namespace {

using namespace testing;
using L = ast::BinaryLogicalOp;

//! Values of the free variables the cases use; `calls` counts calls of f and p.
std::shared_ptr<TableSource> source(const std::shared_ptr<int>& calls) {
    // f adds one and fails on 5, the last element of t, or on anything that is not a constant. The
    // failure is returned as an Error value, so it can become a single element of a result without
    // ending the whole map. The counter is shared with the test, which uses it to see when
    // elements are read.
    auto inc = [calls](EvalValue v) {
        ++*calls;
        const auto* c = v.get_if<EvalValue::Constant>();
        // The null test must come first, since the second half reads the constant.
        if (c == nullptr || c->value.as_integer() == 5) return error_value(compiler_error(ce::Impossible{"no five"}));
        return EvalValue::integer(c->value.as_integer() + 1);
    };
    // p reads its argument as a constant without testing for one, so the cases give it only known
    // numbers.
    auto above_two = [calls](EvalValue v) {
        ++*calls;
        return EvalValue(EvalValue::Bool{v.get_if<EvalValue::Constant>()->value.as_integer() > 2});
    };
    // g never looks inside its argument, so it can also be applied to a neutral variable. The
    // neutral flat_map case relies on this: its function prints as a lambda returning [x, x]. Its
    // calls are not counted.
    auto twice = [](EvalValue v) { return tensor_value({2}, {v, v}); };
    // Some entries hold a different kind of value than types() declares for them: ts is a tensor
    // declared as a stream, and three is an integer declared as a function. Such terms pass the
    // type checker and fail only when they are evaluated.
    return std::make_shared<TableSource>(std::map<std::string, EvalValue>{
        {"f", lambda_value(inc)},
        {"p", lambda_value(above_two)},
        {"g", lambda_value(twice)},
        {"t", tensor_value({2, 3}, {EvalValue::integer(0), EvalValue::integer(1), EvalValue::integer(2),
                                    EvalValue::integer(3), EvalValue::integer(4), EvalValue::integer(5)})},
        {"v", int_vector({7, 8})},
        {"r", int_vector({2, 1, 2, 3, 1})},
        {"ts", int_vector({1})},
        {"e", tensor_value({0, 3}, {})},
        {"j", int_rows({{1}, {2, 3}})},
        {"d", dict_value({{{int64_t{1}}, EvalValue::integer(10)}, {{int64_t{3}}, EvalValue::integer(30)}})},
        {"s", str_value("text")},
        {"three", EvalValue::integer(3)},
        {"n", EvalValue::integer(4)},
        {"bad", error_value(compiler_error(ce::Impossible{"bad data"}))},
    });
}

// Declares the types the checker sees for the names in source(). n is left out, so a test that
// uses it has to add it to a copy.
const TypeTable& types() {
    // Built once and shared by the tests as a constant, so one test cannot change the types
    // another one sees.
    static const TypeTable table = {
        {"f", t_arrow(t_int(), t_int())},
        {"p", t_arrow(t_int(), t_bool())},
        {"g", t_arrow(t_int(), t_tensor({2}, t_int()))},
        {"t", t_tensor({2, 3}, t_int())},
        {"v", t_tensor({2}, t_int())},
        {"r", t_tensor({5}, t_int())},
        {"ts", t_stream(t_int())},
        {"e", t_tensor({0, 3}, t_int())},
        {"j", t_jagged_dims({open_dim(), open_dim()}, t_int())},
        {"d", t_total(t_nat(), t_int())},
        {"s", t_string()},
        {"three", t_arrow(t_int(), t_int())},
        {"bad", t_tensor({2, 3}, t_int())},
    };
    return table;
}

// elements holds the printed elements in reading order. A result that cannot be read as a stream
// is expected as a single text beginning with "not a stream:", as for the map over a jagged array.
struct Case {
    const char* name;
    UExprBox expr;
    std::vector<std::string> elements;
};


// Reads each result to its end, so both the elements and their order are fixed, including repeats.
TEST(StreamOps, ElementsOfTheResults) {
    // range3(1, 4, 1) is 1, 2, 3 and range_to(3) is 0, 1, 2. Their union is the left stream
    // followed by the right one with repeats kept, hence 0, 1, 2, 1, 2, 3; xor keeps 0 and 3, and
    // diff keeps 0. unique is what drops repeats: 2, 1, 2, 3, 1 becomes 2, 1, 3. The jagged rows
    // {1} and {2, 3} have the index pairs (0, 0), (1, 0) and (1, 1), with no (0, 1).
    const std::vector<Case> cases = {
        {"map over a tensor, the failing element an Error element", map(var("f"), var("t")),
         {"1", "2", "3", "4", "5", "Error(Error {message: Internal error: no five., call_stack: []})"}},
        {"map over a dictionary maps its values", dict_op(ast::DictOpKind::Items, map(var("f"), var("d"))),
         {"Tuple(Tuple([Constant(Integer(1)), Constant(Integer(11))]))", "Tuple(Tuple([Constant(Integer(3)), Constant(Integer(31))]))"}},
        {"map over a stream", map(var("f"), range_to(lit(3))), {"1", "2", "3"}},
        {"map over a jagged array keeps its rows", map(var("f"), var("j")),
         {"not a stream: JaggedArray(JaggedArray { data: [[Constant(Integer(2))], [Constant(Integer(3)), Constant(Integer(4))]], dim: 2 })"}},
        {"filter", filter(var("p"), range_to(lit(5))), {"3", "4"}},
        {"flat_map", flat_map(var("g"), range_to(lit(2))), {"0", "0", "1", "1"}},
        {"or is the union", logic(L::Or, range_to(lit(3)), range3(lit(1), lit(4), lit(1))), {"0", "1", "2", "1", "2", "3"}},
        {"and is the intersection", logic(L::And, range_to(lit(4)), range3(lit(2), lit(6), lit(1))), {"2", "3"}},
        {"xor is the symmetric difference", logic(L::Xor, range_to(lit(3)), range3(lit(1), lit(4), lit(1))), {"0", "3"}},
        {"diff", logic(L::Diff, range_to(lit(3)), range3(lit(1), lit(4), lit(1))), {"0"}},
        {"indices of a matrix", indices(var("t")), {"Tuple(Tuple([Constant(Integer(0)), Constant(Integer(0))]))",
                                                    "Tuple(Tuple([Constant(Integer(0)), Constant(Integer(1))]))",
                                                    "Tuple(Tuple([Constant(Integer(0)), Constant(Integer(2))]))",
                                                    "Tuple(Tuple([Constant(Integer(1)), Constant(Integer(0))]))",
                                                    "Tuple(Tuple([Constant(Integer(1)), Constant(Integer(1))]))",
                                                    "Tuple(Tuple([Constant(Integer(1)), Constant(Integer(2))]))"}},
        {"indices of a vector", indices(var("v")), {"0", "1"}},
        {"indices of an empty axis", indices(var("e")), {}},
        {"indices of a jagged array", indices(var("j")), {"Tuple(Tuple([Constant(Integer(0)), Constant(Integer(0))]))",
                                                          "Tuple(Tuple([Constant(Integer(1)), Constant(Integer(0))]))",
                                                          "Tuple(Tuple([Constant(Integer(1)), Constant(Integer(1))]))"}},
        {"ndenumerate pairs one-element index tuples", ndenumerate(var("v")),
         {"Tuple(Tuple([Tuple(Tuple([Constant(Integer(0))])), Constant(Integer(7))]))",
          "Tuple(Tuple([Tuple(Tuple([Constant(Integer(1))])), Constant(Integer(8))]))"}},
        {"enumerate", enumerate(var("v")), {"Tuple(Tuple([Constant(Integer(0)), Constant(Integer(7))]))",
                                            "Tuple(Tuple([Constant(Integer(1)), Constant(Integer(8))]))"}},
        {"unique keeps first occurrences", unique(var("r")), {"2", "1", "3"}},
        {"rows of a matrix are tensors", rows(var("t")), {"Tensor(DelayedArray(shape=[3], [Constant(Integer(0)), Constant(Integer(1)), Constant(Integer(2))], shape=[3], strides=[1], layout=C, dynamic ndim=1))",
                                                          "Tensor(DelayedArray(shape=[3], [Constant(Integer(3)), Constant(Integer(4)), Constant(Integer(5))], shape=[3], strides=[1], layout=C, dynamic ndim=1))"}},
    };
    for (const auto& c : cases) {
        // A fresh counter and source for each case, so no case can see values computed by an
        // earlier one.
        auto calls = std::make_shared<int>(0);
        EXPECT_EQ(elements_of(c.expr, source(calls), types()), c.elements) << c.name;
    }
}

// One counter runs through the whole test, so its expected value at each step tells how many
// elements have been read up to then.
TEST(StreamOps, NothingIsReadWhenTheNodeIsEvaluated) {
    auto calls = std::make_shared<int>(0);
    auto src = source(calls);
    EvalResult mapped = lower_and_eval_expr(src, *typed(map(var("f"), var("t")), types()));
    ASSERT_TRUE(mapped.ok());
    // Evaluating the map has only built a tensor that knows how to compute its elements; f has not
    // been called yet.
    EXPECT_EQ(*calls, 0);
    // This is a reference into mapped, which has to stay alive while array is used.
    const ValueTensor& array = mapped.value().get_if<EvalValue::Tensor>()->array;
    EXPECT_EQ(array.shape(), (model::Shape{2, 3}));
    // In shape {2, 3} position (1, 1) is element 1 * 3 + 1 = 4, whose value is 4, and f makes it
    // 5.
    EXPECT_EQ(value_debug(array.produce(model::IndexBuf{1, 1})), "Constant(Integer(5))");
    // Reading one element costs one call of f; its neighbours are not computed along with it.
    EXPECT_EQ(*calls, 1);

    EvalResult empty = lower_and_eval_expr(src, *typed(map(var("f"), var("e")), types()));
    ASSERT_TRUE(empty.ok());
    // The shape {0, 3} survives the map even though there is no element from which it could be
    // inferred.
    EXPECT_EQ(empty.value().get_if<EvalValue::Tensor>()->array.shape(), (model::Shape{0, 3}));
    EXPECT_EQ(element_texts(empty.value()), std::vector<std::string>{});

    EvalResult filtered = lower_and_eval_expr(src, *typed(filter(var("p"), range_to(lit(5))), types()));
    ASSERT_TRUE(filtered.ok());
    // Still the single call from the read above: neither the map over the empty tensor nor
    // building the filter called f or p.
    EXPECT_EQ(*calls, 1);
}

TEST(StreamOps, IndicesOfAHugeExtentAreComputedAsRead) {
    // Any read of an element throws, so the indices have to come from the shape alone.
    auto never = model::make_producer<EvalValue>([](model::Index) -> EvalValue {
        throw InternalError("an element was read");
    });
    const uint64_t huge = 1'000'000'000'000;
    // Two axes of 2^40 give 2^80 positions, more than a 64-bit count can hold, so the stream must
    // not depend on the product of the extents.
    const uint64_t beyond = uint64_t{1} << 40;
    struct HugeCase {
        const char* name;
        model::Shape shape;
        TType type;
        std::vector<std::string> first;
    };
    // The types leave each dimension open, so the extents are known only from the tensor's value.
    // The last axis moves fastest: (0, 0), (0, 1), (0, 2).
    const std::vector<HugeCase> cases = {
        {"10^12 positions", {huge}, t_tensor_dims({open_dim()}, t_int()), {"0", "1", "2"}},
        {"more positions than 64 bits count", {beyond, beyond}, t_tensor_dims({open_dim(), open_dim()}, t_int()),
         {"Tuple(Tuple([Constant(Integer(0)), Constant(Integer(0))]))", "Tuple(Tuple([Constant(Integer(0)), Constant(Integer(1))]))",
          "Tuple(Tuple([Constant(Integer(0)), Constant(Integer(2))]))"}},
    };
    for (const auto& c : cases) {
        auto src = std::make_shared<TableSource>(std::map<std::string, EvalValue>{{"h", EvalValue::Tensor{ValueTensor(c.shape, never)}}});
        EvalResult r = lower_and_eval_expr(src, *typed(indices(var("h")), {{"h", c.type}}));
        ASSERT_TRUE(r.ok()) << c.name;
        // The plan is turned into an iterator by hand so that the test can stop after a few
        // elements; reading these streams to the end is not feasible.
        auto it = build_value_stream(*r.value().get_if<EvalValue::Stream>()->plan);
        ASSERT_TRUE(it.ok()) << c.name;
        std::vector<std::string> first;
        // Each element is wrapped in a one-element tensor because element_texts takes a
        // collection. next() is dereferenced unchecked, which holds here because both shapes have
        // far more than three positions.
        for (int k = 0; k < 3; ++k) first.push_back(element_texts(EvalValue::Tensor{ValueTensor::from_vec({*(*it)->next()})})[0]);
        EXPECT_EQ(first, c.first) << c.name;
    }
}

// Covers operands that are not known yet or are errors. A node with a neutral operand stays a
// neutral term, but an error or a value of the wrong kind in the other operand still fails the
// evaluation.
TEST(StreamOps, NeutralAndFailingOperands) {
    const UTypeBox fn = u_arrow(u_int(), u_int());
    // The type given to a bound operand, a 2 by 3 integer tensor. The values bound to it are
    // neutral or an error, so its extents never show in an outcome.
    const UTypeBox set = u_tensor({lit(2), lit(3)}, u_int());
    // The lambda's body is evaluated with bound in place of its variable. This puts neutral,
    // mistyped and failing values exactly where an operand is expected, without going through an
    // application.
    struct BodyCase {
        const char* name;
        UExprBox lambda;
        EvalValue bound;
        std::string outcome;
    };
    // Known operands are evaluated before they are stored in the neutral term: v prints as a
    // tensor of 7 and 8, and range_to(2) as a stream over a tensor of 0 and 1. The map over bad
    // fails although its function is neutral, and three fails as a function although its argument
    // is neutral. The same goes for ts, a tensor standing where a stream is needed beside a
    // neutral one.
    const std::vector<BodyCase> cases = {
        {"neutral function, known tensor stored as a tensor", lam("h", map(bvar(0), var("v")), fn), quoted_var(),
         "Neutral(map(_0, Tensor(DelayedArray(shape=[2], [Constant(Integer(7)), Constant(Integer(8))], shape=[2], strides=[1], layout=C, dynamic ndim=1))))"},
        {"neutral function over an error fails with it", lam("h", map(bvar(0), var("bad")), fn), quoted_var(),
         "error: Internal error: bad data."},
        {"a number as the function", lam("h", map(bvar(0), var("v")), fn), EvalValue::integer(3),
         "error: Could not convert value from integer to Lam"},
        {"a number as the function beside a neutral argument", lam("w", map(var("three"), bvar(0)), set), quoted_var(),
         "error: Could not convert value from integer to Lam"},
        {"both neutral", lam("w", logic(L::Xor, to_stream(bvar(0)), to_stream(bvar(0))), set), quoted_var(),
         "Neutral(stream(_0) ^ stream(_0))"},
        {"neutral predicate beside a number", lam("h", filter(bvar(0), var("n")), u_arrow(u_nat(), ut(UType::Bool{}))),
         quoted_var(), "Neutral(Constant(Integer(4)).filter(_0))"},
        {"known function over a neutral operand", lam("w", flat_map(var("g"), bvar(0)), set), quoted_var(),
         "Neutral(_0.flat_map(Lam(λx. Tensor(DelayedArray(shape=[2], [Neutral(x), Neutral(x)], shape=[2], strides=[1], layout=C, dynamic ndim=1)))))"},
        {"neutral left stream, known right", lam("w", logic(L::Or, to_stream(bvar(0)), range_to(lit(2))), set), quoted_var(),
         "Neutral(stream(_0) || Stream(FromTensor(DelayedArray(shape=[2], [Constant(Integer(0)), Constant(Integer(1))], shape=[2], strides=[1], layout=C, dynamic ndim=1))))"},
        {"tensor beside a neutral stream", lam("w", logic(L::And, var("ts"), to_stream(bvar(0))), set), quoted_var(),
         "error: Could not convert value from tensor to Stream"},
        {"indices of a neutral array", lam("w", indices(bvar(0)), set), quoted_var(), "Neutral(_0.indices())"},
        {"rows of a neutral array", lam("w", rows(bvar(0)), set), quoted_var(), "Neutral(_0.rows())"},
        {"unique of a neutral stream", lam("w", unique(bvar(0)), set), quoted_var(), "Neutral(unique(_0))"},
        {"rows of an error", lam("w", rows(bvar(0)), set), error_value(compiler_error(ce::Impossible{"gone"})),
         "error: Internal error: gone."},
    };
    for (const auto& c : cases) {
        // The counter is needed only to build the source; its value is not checked here.
        auto calls = std::make_shared<int>(0);
        auto src = source(calls);
        // The shared table is constant and has no n, so the type is added to a copy.
        TypeTable with_n = types();
        with_n["n"] = t_nat();
        EXPECT_EQ(body_text(c.lambda, c.bound, src, with_n), c.outcome) << c.name;
    }
}

//! The number a value holds, as a constant or as a constant function.
std::optional<double> number_of(const EvalValue& v) {
    // An integer and a float constant both become a double, so 2 and 2.0 compare as equal.
    if (const auto* c = v.get_if<EvalValue::Constant>()) return c->value.to_double();
    // A result may also be a function term that is itself a constant; its number is taken the same
    // way.
    const auto* f = v.get_if<EvalValue::Function>();
    const auto* c = f ? f->term.get_if<FunctionTerm::Constant>() : nullptr;
    if (c) return c->value.to_double();
    // No number for any other value; the round-trip test treats this as a failure and prints both
    // outcomes.
    return std::nullopt;
}

// The way back from engine terms rebuilds streams from comprehension conditions
// (maps of lambdas over chains of flat maps and filters): random sums over
// maps, filters and flat maps keep their values through the round trip.
TEST(StreamsFromTerms, RoundTripKeepsTheValue) {
    // The names p and q are naturals here, unrelated to the predicate p of the tables above.
    const TypeTable naturals = {{"p", t_nat()}, {"q", t_nat()}};
    // The qualified name is needed because this file's own source(calls) hides the helper of the
    // same name.
    auto src = testing::source({{"p", EvalValue::integer(3)}, {"q", EvalValue::integer(2)}});
    ::tovelin::test::RandomModelExprs gen(5);
    // Counts only the compared expressions that contain a sum, since those are the ones that can
    // involve streams.
    int compared = 0;
    for (int k = 0; k < 150; ++k) {
        UExprBox e = gen.expr(4);
        TExprBox t = typed(e, naturals);
        // The names given to bound variables come from a generator seeded with the round number,
        // so a failing round can be reproduced.
        auto term = engine::expression_to_tv_expr<ast::TypedPhase, engine::PlainExt>(
            t->inner, engine::NamingEnv::with_generator(Xoshiro256({1, 2, 3, static_cast<uint64_t>(k)})));
        auto back = engine::tv_expr_to_expression(*term);
        ASSERT_TRUE(back.ok()) << back.error().debug();
        // Keeps both texts for the messages, so a mismatch shows the original next to what came
        // back.
        const std::string what = ast::to_string(e) + "\n came back as " + ast::to_string(*back);
        EvalResult want = lower_and_eval_expr(src, *t);
        // The rebuilt expression goes through the type checker again before it is evaluated, so
        // the way back must give a well-typed term as well as the right value.
        EvalResult got = lower_and_eval_expr(src, *typed(*back, naturals));
        ASSERT_TRUE(want.ok()) << what << ": " << outcome_text(want);
        ASSERT_TRUE(got.ok()) << what << ": " << outcome_text(got);
        // Integral float literals come back as integers: compare the numbers.
        const std::optional<double> a = number_of(want.value()), b = number_of(got.value());
        ASSERT_TRUE(a && b) << what << ": " << outcome_text(want) << " / " << outcome_text(got);
        // The comparison is exact, with no tolerance: the round trip may change the form of an
        // expression but not its number.
        EXPECT_EQ(*a, *b) << what;
        if (ast::to_string(e).find("sum(") != std::string::npos) ++compared;
    }
    // Guards against a generator that rarely makes sums: without more than 50 of them in the 150
    // rounds, the test could pass while hardly touching streams.
    EXPECT_GT(compared, 50);
}

}  // namespace
}  // namespace tovelin::compiler::collections_test
