// Checking mode: expected types pushed into literals and lambdas, subsumption, and its errors.
#include <gtest/gtest.h>

#include "typing/infer.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::typing::check_expr_test {
namespace {

using namespace ::tovelin::trees;

// Environment for the table cases: a natural, a float, a partial dictionary, a total dictionary
// over two labels and a stream of bools. It is returned by value, so a case that builds its own
// copy cannot see variables another case left behind.
TypingEnv check_env() {
    TypingEnv env;
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("x"), t_float());
    env.types.emplace(Symbol("P"), t_partial(t_int(), t_float()));
    env.types.emplace(Symbol("D"), t_total(t_literal({"a", "b"}), t_float()));
    env.types.emplace(Symbol("flags"), t_stream(TType(TType::Bool{})));
    return env;
}

// A range type holds its bound as a typed expression, not as a number, so the literal goes through
// `infer` first. The environment can stay empty because a literal refers to no names.
// `range_type(3)` prints as `3`, which gives the `TotalDict[3; float]` seen in the error table.
TTypeBox range_type(int64_t n) {
    TypingEnv env;
    return unlocated(TType(TType::RangeNat{*infer(env, lit(n))}));
}

// `expected` has two uses: it is the type pushed into the expression, and its printed form is what
// the resulting annotation must read.
struct CheckCase {
    const char* name;
    UExprBox expr;
    TType expected;
};

// An accepted node is annotated with the type it was checked against, not with the narrower one it
// would infer by itself. The literal `1` infers as `binary` on its own, but checked against
// `float` it must report `float`. The same holds inside containers: `[[1], [0.5]]` becomes
// `Array[2, 1; float]` although its items differ in kind.
TEST(Check, AcceptedNodesReportTheExpectedType) {
    const std::vector<CheckCase> cases = {
        {"literal below the expected type", lit(1), t_float()},
        {"declared name below the expected type", var("n"), t_int()},
        {"empty list", list({}), t_tensor({0}, t_float())},
        {"list against an open first dimension", list({lit(1), lit(2)}),
         TType(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{{ast::InferredFromData{}}, unlocated(t_float())}})},
        {"nested list checked item by item", list({list({lit(1)}), list({flit(0.5)})}), t_tensor({2, 1}, t_float())},
        {"empty dict", dict({}), t_partial(t_int(), t_float())},
        {"total dict with every key", dict({{slit("a"), lit(1)}, {slit("b"), flit(0.5)}}),
         t_total(t_literal({"a", "b"}), t_float())},
        {"tuple component-wise", tuple({lit(1), list({})}), t_tuple({t_int(), t_tensor({0}, t_float())})},
        {"lambda against an arrow", lam("i", bvar(0)), t_arrow(t_nat(), t_float())},
        {"annotated lambda accepts a smaller domain", lam("i", bvar(0), u_int()), t_arrow(t_nat(), t_float())},
        {"pair lambda", lam2("a", "b", bvar(0, 1)), t_arrow(t_tuple({t_int(), t_float()}), t_float())},
        {"ascription within the expected type", sig(lit(1), u_int()), t_float()},
        {"not of an expected bool", not_(blit(true)), TType(TType::Bool{})},
        {"items view", dict_op(ast::DictOpKind::Items, var("P")), t_stream(t_tuple({t_int(), t_float()}))},
    };
    // The loop stops at the first rejected case, because the lines after the assertion read the
    // node out of the result.
    for (const auto& c : cases) {
        TypingEnv env = check_env();
        // Checking a lambda may add variables for its binders to this environment. The size is
        // taken before the call so that the last expectation can tell whether they were all
        // removed again.
        const size_t entries = env.types.size();
        auto r = check(env, c.expr, unlocated(c.expected));
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().error().message();
        // Types are compared by their printed form, so the two sides may be different objects with
        // different source spans.
        EXPECT_EQ(type_text(type_annotation(*r)), type_text(c.expected)) << c.name;
        EXPECT_EQ(env.types.size(), entries) << c.name << ": binder variables left in the environment";
    }
}

// Whatever the checker does with the binder while it works on the body, the finished lambda must
// refer to its parameter by position again. `bvar(0)` goes in and a `BVar` must come out, not a
// reference to a named variable.
TEST(Check, LambdaBodyKeepsBoundVariables) {
    TypingEnv env = check_env();
    auto r = check(env, lam("i", bvar(0)), unlocated(t_arrow(t_nat(), t_float())));
    ASSERT_TRUE(r.ok());
    const auto* l = (*r)->inner.get_if<TExpr::Lam>();
    // `get_if` gives null when the node is of another kind, so this must hold before the body and
    // the annotation are read.
    ASSERT_NE(l, nullptr);
    EXPECT_NE(l->body->inner.get_if<TExpr::BVar>(), nullptr);
    // The domain `natural` comes from the expected arrow. It must not be written into the node as
    // if the source had carried an annotation.
    EXPECT_FALSE(l->type_hint.has_value());
    EXPECT_TRUE(std::holds_alternative<ast::LamDict::WriteTo>(l->ext.dictionary->dict));
}

// `frames` lists the error context from the innermost step outwards. For `[1, "a"]` against
// `Array[2; float]` the frame of the item `"a"` comes first and the frame of the whole list
// second.
struct CheckErrorCase {
    const char* name;
    UExprBox expr;
    TTypeBox expected;
    std::string message;
    std::vector<std::string> frames;
};

// Both the message and the full frame list must match, so an additional or missing frame fails a
// case just as a changed wording does. The annotated lambda shows the direction of the domain
// rule: a parameter declared `natural` cannot serve where callers may pass any `int`, whereas the
// accepted table lets an `int` parameter stand in for a `natural` one.
TEST(Check, RejectionsWithMessagesAndFrames) {
    const std::vector<CheckErrorCase> cases = {
        {"literal above the expected type", flit(0.5), unlocated(t_int()),
         "Could not match actual type `float` with expected `int` on an expression `0.5`",
         {"checking if expression `0.5` has type `int`"}},
        {"declared name above the expected type", var("x"), unlocated(t_nat()),
         "Could not match actual type `float` with expected `natural` on an expression `x`",
         {"checking if expression `x` has type `natural`"}},
        {"tuple against a scalar", tuple({lit(1)}), unlocated(t_float()),
         "Could not match actual type `a tuple` with expected `float` on an expression `(1, )`",
         {"checking if expression `(1, )` has type `float`"}},
        {"tuple of the wrong arity", tuple({lit(1), lit(2)}), unlocated(t_tuple({t_int(), t_int(), t_int()})),
         "Could not match actual type `a tuple with 2 components` with expected `Tuple[int, int, int]` on an "
         "expression `(1, 2)`",
         {"checking if expression `(1, 2)` has type `Tuple[int, int, int]`"}},
        {"list against a zero-dimensional tensor", list({lit(1)}), unlocated(t_tensor({}, t_float())),
         "Could not match actual type `a tensor literal` with expected `0-dimensional tensor` on an expression `[1]`",
         {"checking if expression `[1]` has type `Array[; float]`"}},
        {"list item of the wrong type", list({lit(1), slit("a")}), unlocated(t_tensor({2}, t_float())),
         "Could not match actual type `Literal[\"a\"]` with expected `float` on an expression `\"a\"`",
         {"checking if expression `\"a\"` has type `float`", "checking if expression `[1, \"a\"]` has type `Array[2; float]`"}},
        {"empty list against a declared length", list({}), unlocated(t_tensor({5}, t_float())),
         "The tensor literal must have 5 element(s) along its first dimension, but has 0",
         {"checking if expression `[]` has type `Array[5; float]`"}},
        {"total dict missing a key", dict({}), unlocated(t_total(t_literal({"a", "b"}), t_float())),
         "Could not match actual type `dictionary literal with 0 entries` with expected `TotalDict with 2 entries for "
         "all keys`",
         {"checking if expression `{}` has type `TotalDict[Literal[\"a\", \"b\"]; float]`"}},
        {"total dict over a range", dict({}), unlocated(TType(TType::TotalDict{range_type(3), unlocated(t_float())})),
         "Could not match actual type `dictionary literal with 0 entries` with expected `TotalDict with 3 entries for "
         "all keys`",
         {"checking if expression `{}` has type `TotalDict[3; float]`"}},
        {"total dict with integer keys", dict({}), unlocated(t_total(t_int(), t_float())),
         "Could not match actual type `TotalDict with int key type` with expected `TotalDict with RangeNat or Literal "
         "key type`",
         {"checking if expression `{}` has type `TotalDict[int; float]`"}},
        {"lambda against a scalar", lam("i", bvar(0)), unlocated(t_float()),
         "Could not match actual type `a lambda function` with expected `float` on an expression `lambda i: i`",
         {"checking if expression `lambda i: i` has type `float`"}},
        {"annotated lambda with a larger domain", lam("i", bvar(0), u_nat()), unlocated(t_arrow(t_int(), t_float())),
         "Could not match actual type `int` with expected `natural`",
         {"checking if expression `lambda (i: natural): i` has type `int -> float`"}},
        {"view of a non-dictionary", dict_op(ast::DictOpKind::Values, var("x")), unlocated(t_stream(t_float())),
         "Expected a dict type for `x`, but got `float`", {"checking if expression `x.values()` has type `Stream[float]`"}},
        {"view outside the expected type", dict_op(ast::DictOpKind::Values, var("D")), unlocated(t_stream(t_int())),
         "Could not match actual type `Stream[float]` with expected `Stream[int]` on an expression `D.values()`",
         {"checking if expression `D.values()` has type `Stream[int]`"}},
        {"not of a number against a number", not_(var("x")), unlocated(t_float()),
         "`logical operator !` is not supported for type `float`",
         {"checking if type `float` supports unary logical operator `!`", "checking if expression `! x` has type `float`"}},
    };
    // An accepted expression ends the test here, since there would be no error to read the message
    // and frames from.
    for (const auto& c : cases) {
        TypingEnv env = check_env();
        auto r = check(env, c.expr, c.expected);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().error().message(), c.message) << c.name;
        EXPECT_EQ(frame_texts(r.error()), c.frames) << c.name;
    }
}

// Checking against "element of a set" falls through to the type of the set's elements. `flags` is
// a stream of bools, so `true` passes while `1` fails.
TEST(Check, ElementOfExpectedTypeChecksAgainstTheSetElement) {
    TypingEnv env = check_env();
    auto set = infer(env, var("flags"));
    ASSERT_TRUE(set.ok());
    // The type holds the set as a typed expression, which is why `flags` is inferred first, in the
    // same environment that the checks use.
    TTypeBox expected = unlocated(TType(TType::ElementOf{*set}));
    auto ok = check(env, blit(true), expected);
    ASSERT_TRUE(ok.ok());
    // Here the annotation differs from the expected type: the node reports the element type
    // `bool`, not `ElementOf[flags]`.
    EXPECT_EQ(type_text(type_annotation(*ok)), "bool");
    auto bad = check(env, lit(1), expected);
    ASSERT_FALSE(bad.ok());
    // Two frames show the two steps, the inner check against `bool` and the outer one against the
    // type the caller asked for.
    EXPECT_EQ(frame_texts(bad.error()), (std::vector<std::string>{"checking if expression `1` has type `bool`",
                                                                  "checking if expression `1` has type `ElementOf[flags]`"}));
}

// These helpers fix the expected type themselves, so callers pass just an environment and an
// expression. The annotations and messages below show which type each one uses: `int`, `float!`
// and `float`.
TEST(Check, FixedScalarChecks) {
    TypingEnv env = check_env();
    // `k` has the right kind but the dynamic stage. Its rejection as `int!` against `int` shows
    // that an integer known only dynamically does not pass as a static one.
    env.types.emplace(Symbol("k"), t_scalar(ast::Stage::Dynamic, ast::ScalarKind::Integer));
    auto natural_as_int = check_static_integer(env, var("n"));
    ASSERT_TRUE(natural_as_int.ok());
    EXPECT_EQ(type_text(type_annotation(*natural_as_int)), "int");
    auto dynamic = check_static_integer(env, var("k"));
    ASSERT_FALSE(dynamic.ok());
    EXPECT_EQ(dynamic.error().error().message(), "Could not match actual type `int!` with expected `int` on an expression `k`");
    auto unbound = check_in_empty_context(env, var("zz"));
    ASSERT_FALSE(unbound.ok());
    EXPECT_EQ(frame_texts(unbound.error()), std::vector<std::string>{"checking if expression `zz` has type `float!`"});
    auto static_float = check_static_scalar(env, var("x"));
    ASSERT_TRUE(static_float.ok());
    EXPECT_EQ(type_text(type_annotation(*static_float)), "float");
}

// Fresh names start with the binder's hint, or with `x` and the binder's position when there is no
// hint, followed by an underscore. The number after it is left open: the test asks for digits, not
// for a certain value.
TEST(Check, FreshBinderNamesUseTheHintOrThePosition) {
    TypingEnv env;
    std::string hinted(fresh_name(env.types, "i").str());
    // The digit search below also returns `npos` when nothing follows the underscore, so a bare
    // `i_` would pass it. The length check rules that out.
    ASSERT_GT(hinted.size(), 2u);
    EXPECT_EQ(hinted.substr(0, 2), "i_");
    EXPECT_EQ(hinted.find_first_not_of("0123456789", 2), std::string::npos);
    FreshVariables vars(env, {{std::nullopt, t_int()}, {std::nullopt, t_float()}});
    // Positions count from zero, so the second binder without a hint starts with `x1_`.
    EXPECT_EQ(std::string(vars.names()[1].str()).substr(0, 3), "x1_");
    // Constructing the object already declares both variables, and they are distinct, as the
    // environment was empty before. `restore` must be given the same environment and takes both
    // out again.
    EXPECT_EQ(env.types.size(), 2u);
    vars.restore(env);
    EXPECT_TRUE(env.types.empty());
}

}  // namespace
}  // namespace tovelin::typing::check_expr_test
