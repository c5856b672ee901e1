/*
 * Defines primitives from source text in an e-graph and checks what they compute, in which
 * contexts they may be called and which definitions are refused. Tests start from engine, which
 * holds a small datatype and a weight table, then add primitives with define and exercise them
 * with run. Both helpers work on the same e-graph, so declarations, rows and primitives build up
 * through a test and the order of the steps matters. An empty string from either helper means
 * success without output.
 */
#include "zarnic/experimental/user_primitive.h"

#include <gtest/gtest.h>

#include "support/program_output.h"
#include "zarnic/core/egraph.h"
#include "zarnic/database/execution_state.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::experimental::user_primitive_test {
namespace {

using core::PrimitiveContext;

// Only (Num 1) gets a weight, which lets a test ask for a term whose row is missing.
constexpr std::string_view kDecls =
    "(datatype Math (Num i64) (Add Math Math))\n"
    "(function weight (Math) i64 :no-merge)\n"
    "(set (weight (Num 1)) 10)\n";

//! Defines a primitive from the texts of its four arguments (or of as many as
//! given); the display text of the error, or "" on success.
std::string define(core::EGraph& egraph, std::vector<std::string_view> texts) {
    // Each text is parsed separately, so the positions in errors count from the start of that one
    // argument: nosuch in (i64 nosuch) is at 1:6-11.
    std::vector<Expr> args;
    for (std::string_view t : texts) {
        auto e = egraph.parser().parse_expr_text(std::nullopt, t);
        if (!e) return e.error().to_string();
        args.push_back(std::move(e).value());
    }
    auto done = define_primitive(egraph, args);
    return done ? "" : done.error().display();
}

std::string run(core::EGraph& egraph, std::string_view program) {
    return zarnic::testing::program_output(egraph, program);
}

// Every call builds a fresh e-graph. A failure in the declarations is reported here, but the
// e-graph is still returned.
core::EGraph engine() {
    core::EGraph egraph = new_experimental_egraph();
    EXPECT_EQ(run(egraph, kDecls), "");
    return egraph;
}

// The second index is exclusive, so 9 and 11 give _9 and _10. An end at or before the start gives
// no names.
TEST(UserPrimitive, ParameterNamesCountFromTheFirstIndex) {
    EXPECT_EQ(primitive_param_names(0, 0), std::vector<std::string>{});
    EXPECT_EQ(primitive_param_names(0, 3), (std::vector<std::string>{"_0", "_1", "_2"}));
    EXPECT_EQ(primitive_param_names(9, 11), (std::vector<std::string>{"_9", "_10"}));
    EXPECT_EQ(primitive_param_names(3, 1), std::vector<std::string>{});
}

TEST(UserPrimitive, PureBodiesAreCallableEverywhere) {
    core::EGraph egraph = engine();
    // The three definitions use the three ways to write inputs: an empty list, a bare sort and a
    // flat list.
    EXPECT_EQ(define(egraph, {"answer", "()", "i64", "42"}), "");
    EXPECT_EQ(define(egraph, {"inc", "i64", "i64", "(+ _0 1)"}), "");
    // Each argument lands on its own decimal digit, so 1, 2, 3 give 123 and a swapped parameter
    // would show. The rule below passes inc of 1 three times, hence 222.
    EXPECT_EQ(define(egraph, {"mix", "(i64 i64 i64)", "i64", "(+ (* _0 100) (+ (* _1 10) _2))"}), "");
    EXPECT_EQ(run(egraph, "(check (= (answer) 42) (= (inc 2) 3) (= (mix 1 2 3) 123))"), "");
    // In a seminaive rule's query (Pure) and its actions (Write).
    EXPECT_EQ(run(egraph, "(relation out (i64))\n"
                          "(rule ((= x (inc 1))) ((out (mix x x x))))\n"
                          "(run 1)\n"
                          "(check (out 222))"),
              "");
}

TEST(UserPrimitive, TheBodysEffectDecidesTheContexts) {
    core::EGraph egraph = engine();
    EXPECT_EQ(define(egraph, {"make", "i64", "Math", "(Num _0)"}), "");          // Write, Full
    EXPECT_EQ(define(egraph, {"weigh", "Math", "i64", "(weight _0)"}), "");      // Read, Full
    // Num may create a row and weight reads one. What {Write, Full} and {Read, Full} have in
    // common is Full alone.
    EXPECT_EQ(define(egraph, {"both", "i64", "i64", "(weight (Num _0))"}), "");  // Full
    // Creating rows from a rule's actions (Write) works.
    EXPECT_EQ(run(egraph, "(relation seed (i64))\n(seed 7)\n"
                          "(rule ((seed n)) ((make n)))\n(run 1)\n(check (Num 7))"),
              "");
    // Reading from a one-off query (Read) works; a missing row gives no value.
    EXPECT_EQ(run(egraph, "(check (= (weigh (Num 1)) 10))"), "");
    // The rule above has already created (Num 7), so it is the weight row that is missing, not the
    // term.
    EXPECT_NE(run(egraph, "(check (= (weigh (Num 7)) 10))"), "");
    // Neither fits a seminaive rule's query (Pure).
    EXPECT_NE(run(egraph, "(relation r (i64))\n(rule ((= w (weigh (Num 1)))) ((r w)))"), "");
    EXPECT_NE(run(egraph, "(rule ((= w (both 1))) ((r w)))"), "");
}

// The argument list has no fixed length, so that a case can also pass too few or too many.
struct ErrorCase {
    std::vector<std::string_view> args;
    std::string_view error;
};

// A second `weigh`, of integers and callable anywhere, beside the user
// primitive of Math that reads the weight table.
std::optional<Value> negate(ExecutionState& state, std::span<const Value> args) {
    // The argument is unwrapped as an int64_t without a check, which relies on the i64 signature
    // given at registration.
    return state.base_values().intern<int64_t>(-state.base_values().unwrap<int64_t>(args[0]));
}
const core::PrimitiveSpec kNegate{"weigh", 1, negate};

// Declares the function sorts first, since later definitions name them as output sorts. MToI fits
// the weigh of Math, IToI fits the one of integers, and SToS fits neither.
core::EGraph engine_with_two_weighs() {
    core::EGraph egraph = engine();
    EXPECT_EQ(run(egraph, "(sort MToI (UnstableFn (Math) i64))\n(sort IToI (UnstableFn (i64) i64))\n"
                          "(sort SToS (UnstableFn (String) String))"),
              "");
    EXPECT_EQ(define(egraph, {"weigh", "Math", "i64", "(weight _0)"}), "");
    const core::SortRef i64 = egraph.get_sort_by_type(typeid(int64_t));
    egraph.add_primitive(std::make_unique<core::SpecPrimitive>(kNegate, std::vector<core::SortRef>{i64, i64}));
    return egraph;
}

// Looks at the first primitive of that name only, so it suits names with a single definition and
// not the overloaded weigh. The result follows the order of all_primitive_contexts, which the
// expected vectors must match.
std::vector<PrimitiveContext> contexts_of(const core::EGraph& egraph, std::string_view name) {
    std::vector<PrimitiveContext> out;
    for (PrimitiveContext ctx : core::all_primitive_contexts)
        if (egraph.type_info().primitives(name)[0].id_for(ctx)) out.push_back(ctx);
    return out;
}

TEST(UserPrimitive, FunctionValuesTakeThePrimitiveOfTheirSignature) {
    using enum PrimitiveContext;
    core::EGraph egraph = engine_with_two_weighs();
    // This body and the next have the same text, so only the declared output sort decides which
    // weigh each one takes.
    EXPECT_EQ(define(egraph, {"weigh-fn", "()", "MToI", "(unstable-fn \"weigh\")"}), "");
    EXPECT_EQ(define(egraph, {"negate-fn", "()", "IToI", "(unstable-fn \"weigh\")"}), "");
    // Building the function value reads nothing itself, yet the primitive is held to the contexts
    // of the function it names: the weight reader allows Read and Full, the negation all four.
    EXPECT_EQ(contexts_of(egraph, "weigh-fn"), (std::vector{Read, Full}));
    EXPECT_EQ(contexts_of(egraph, "negate-fn"), (std::vector{Pure, Write, Read, Full}));
    EXPECT_EQ(run(egraph, "(check (= (unstable-app (weigh-fn) (Num 1)) 10) (= (unstable-app (negate-fn) 4) -4))"), "");
    // Only the pure one stands in a seminaive rule's query.
    EXPECT_EQ(run(egraph, "(relation seed (i64))\n(relation out (i64))\n(seed 3)\n"
                          "(rule ((seed n) (= f (negate-fn))) ((out (unstable-app f n))))\n(run 1)\n(check (out -3))"),
              "");
    // The rule is refused when it is added, without a run, and the error points at the call in the
    // query.
    EXPECT_EQ(run(egraph, "(rule ((seed n) (= f (weigh-fn))) ((out n)))"),
              "In 1:22-31: (weigh-fn)\nNo resolution for `weigh-fn` in Pure context.");
}

TEST(UserPrimitive, FunctionValuesThatResolveToNothingAreRefused) {
    const ErrorCase cases[] = {
        {{"bad", "()", "IToI", "(unstable-fn \"nosuch\")"},
         "In 1:14-21: \"nosuch\"\nNo resolution for `nosuch` in Full context."},
        {{"bad", "String", "IToI", "(unstable-fn _0)"},
         "In 1:14-15: _0\nunstable-fn requires a literal string function name"},
    };
    for (const auto& c : cases) {
        core::EGraph egraph = engine_with_two_weighs();
        EXPECT_EQ(define(egraph, c.args), c.error) << c.args[3];
        // A refused definition must not leave its name behind. Each case has its own e-graph, so
        // an earlier one cannot affect this.
        EXPECT_FALSE(egraph.type_info().is_primitive("bad")) << c.args[3];
    }
    // Neither `weigh` takes and gives strings: the type checker refuses the body.
    core::EGraph egraph = engine_with_two_weighs();
    const std::string error = define(egraph, {"bad", "()", "SToS", "(unstable-fn \"weigh\")"});
    // Only the opening line is compared; the rest of the message is left open and printed if the
    // test fails.
    EXPECT_TRUE(error.starts_with("All alternative definitions considered failed\n")) << error;
    EXPECT_FALSE(egraph.type_info().is_primitive("bad"));
}

TEST(UserPrimitive, DefinitionErrors) {
    // An error points at the argument at fault, while a wrong number of arguments is reported at
    // the first one. The name may not clash with a sort, a function or a primitive. In the last
    // case the single i64 input provides just _0, so _1 is unbound.
    const ErrorCase cases[] = {
        {{"f", "()", "i64"}, "In 1:1-1: f\n#primitive expects 4 arguments, got 3"},
        {{"f", "()", "i64", "1", "2"}, "In 1:1-1: f\n#primitive expects 4 arguments, got 5"},
        {{"3", "()", "i64", "1"}, "In 1:1-1: 3\nprimitive name must be an atom"},
        {{"Math", "()", "i64", "1"}, "In 1:1-4: Math\nSort Math already declared."},
        {{"Num", "()", "i64", "1"}, "In 1:1-3: Num\nFunction already bound Num"},
        {{"+", "()", "i64", "1"}, "In 1:1-1: +\nPrimitive + already declared."},
        {{"f", "(i64 (i64))", "i64", "1"}, "In 1:6-10: (i64)\ninput sort list must only contain sort atoms"},
        {{"f", "3", "i64", "1"}, "In 1:1-1: 3\ninput sort list must be (), a sort atom, or a flat list of sort atoms"},
        {{"f", "(i64 nosuch)", "i64", "1"}, "In 1:6-11: nosuch\nUndefined sort nosuch"},
        {{"f", "i64", "(i64)", "1"}, "In 1:1-5: (i64)\noutput sort must be an atom"},
        {{"f", "i64", "nosuch", "1"}, "In 1:1-6: nosuch\nUndefined sort nosuch"},
        {{"f", "i64", "i64", "(+ _0 _1)"}, "In 1:7-8: _1\nUnbound symbol _1"},
    };
    for (const auto& c : cases) {
        core::EGraph egraph = engine();
        EXPECT_EQ(define(egraph, c.args), c.error) << c.args[0];
    }
    // One e-graph serves both definitions here, because the second is refused only when the first
    // has taken the name.
    core::EGraph egraph = engine();
    EXPECT_EQ(define(egraph, {"twice", "()", "i64", "1"}), "");
    EXPECT_EQ(define(egraph, {"twice", "()", "i64", "1"}), "In 1:1-5: twice\nPrimitive twice already declared.");
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::user_primitive_test
