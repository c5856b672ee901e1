// Failing inference and checking: expression -> error code, message and frame texts.
#include <gtest/gtest.h>

#include <functional>

#include "typing/infer.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::typing::type_error_cases_test {
namespace {

using namespace ::tovelin::trees;

// The names zz and Size are absent, which is what makes their rows fail as unbound. A is a 2 by 3
// array, so its axes are 0 and 1 and len_at(2) is one too far. Adding or retyping a name here can
// change the expected text of several rows.
TypingEnv error_env() {
    TypingEnv env;
    env.types.emplace(Symbol("n"), t_nat());
    env.types.emplace(Symbol("x"), t_float());
    env.types.emplace(Symbol("f"), t_arrow(t_float(), t_float()));
    env.types.emplace(Symbol("A"), t_tensor({2, 3}, t_float()));
    return env;
}

// One failing expression with its full error report. Literals have narrow types in these texts: 1
// is binary, 2 is natural and a string has its own literal type, so changing a literal in a row
// can change the expected message and frames too.
struct ErrorCase {
    const char* name;
    // Takes the environment by reference and returns the result unopened, so a row can pick its
    // entry point: inference, a check against an expected type, or the check in an empty context.
    std::function<TypingResult<TExprBox>(TypingEnv&)> run;
    std::string code;
    // Compared as a whole, including the blank line and the "Possible fix" part where there is
    // one.
    std::string message;
    // The innermost frame comes first: the step that found the error leads, and the expression
    // handed in comes last.
    std::vector<std::string> frames;
};

// For rows where no type is expected from outside. If the error names an expected type, it comes
// from the expression itself, such as an annotation, or from the operation applied.
TypingResult<TExprBox> infer_of(TypingEnv& env, const UExprBox& e) { return infer(env, e); }

TEST(TypeErrorCases, CodesMessagesAndFrames) {
    // Shared by the unbound variable and the unknown category label. Both give E-TE0005 with the
    // same wording, so a missing label set is reported as if it were a variable.
    const std::string unbound_fix = "\n\nPossible fix: define it in the problem before using it.";
    // Begins with the full stop because the rows that use it end their own text at the closing
    // quote of the argument type.
    const std::string function_fix =
        ".\n\nPossible fix: pass a function (e.g. a lambda), or remove the extra argument(s).";
    // Rows run through infer_of name the outermost expression in two frames, the others in one.
    // For [] as Array[1.5; float] the frames run outwards: the bound 1.5 is checked against
    // natural, the bound and then the array type are lifted, and the ascription is inferred. An
    // applied function is inferred under its argument types, so an argument mismatch names the two
    // types but not the argument expression. The call [zz](2) is rejected as a non-function before
    // zz is looked up, hence E-TE0012 and not E-TE0005.
    const std::vector<ErrorCase> cases = {
        {"dangling bound variable", [](TypingEnv& env) { return infer_of(env, bvar(0)); }, "E-TE0000",
         "Internal error: dangling bound variable `bvar(0)` remains in the expression during type checking.",
         {"inferring the type of expression `__dangling_0`", "inferring the type of expression `__dangling_0`"}},
        {"unbound variable", [](TypingEnv& env) { return infer_of(env, var("zz")); }, "E-TE0005",
         "Unbound variable `zz`." + unbound_fix,
         {"inferring the type of expression `zz`", "inferring the type of expression `zz`"}},
        {"unknown category label", [](TypingEnv& env) { return infer_of(env, labels("Size")); }, "E-TE0005",
         "Unbound variable `Size`." + unbound_fix,
         {"inferring the type of expression `Size`", "inferring the type of expression `Size`"}},
        {"list applied: elements never typed",
         [](TypingEnv& env) { return infer_of(env, app(list({var("zz")}), lit(2))); }, "E-TE0012",
         "Expected a function, but got a list expression applied to argument(s) of type `natural`" + function_fix,
         {"inferring the type of expression `[zz]` under application with argument types `natural`",
          "inferring the type of expression `[zz](2)`", "inferring the type of expression `[zz](2)`"}},
        {"literal applied: lifting rejects it", [](TypingEnv& env) { return infer_of(env, app(lit(1), lit(2))); },
         "E-TE0012",
         "Expected a function, but got an expression of type `binary` applied to argument(s) of type `natural`" +
             function_fix,
         {"inferring the result type of `binary` applied to argument types `natural`",
          "inferring the type of expression `1` under application with argument types `natural`",
          "inferring the type of expression `1(2)`", "inferring the type of expression `1(2)`"}},
        {"empty list", [](TypingEnv& env) { return infer_of(env, list({})); }, "E-TE0007",
         "Could not infer the element type of an empty list.\n\nPossible fix: annotate the expected type or use a "
         "non-empty list.",
         {"inferring the type of expression `[]`", "inferring the type of expression `[]`"}},
        {"empty dict", [](TypingEnv& env) { return infer_of(env, dict({})); }, "E-TE0008",
         "Could not infer the key/value types of an empty dict.\n\nPossible fix: annotate the expected type or use a "
         "non-empty dict.",
         {"inferring the type of expression `{}`", "inferring the type of expression `{}`"}},
        {"list of a number and a string", [](TypingEnv& env) { return infer_of(env, list({lit(1), slit("a")})); },
         "E-TE0009",
         "Elements of the list `1, \"a\"` have incompatible types `binary, Literal[\"a\"]`; all elements must "
         "share a common type",
         {"inferring the type of expression `[1, \"a\"]`", "inferring the type of expression `[1, \"a\"]`"}},
        {"unannotated lambda alone", [](TypingEnv& env) { return infer_of(env, lam("i", bvar(0))); }, "E-TE0006",
         "Could not infer the type of `lambda i: i`.\n\nPossible fix: use it in a context that determines its type "
         "(for example, apply the function to a concrete set or domain).",
         {"inferring the type of expression `lambda i: i`", "inferring the type of expression `lambda i: i`"}},
        {"argument larger than the lambda's annotation",
         [](TypingEnv& env) { return infer_of(env, app(lam("i", bvar(0), u_int()), flit(0.5))); }, "E-TE0004",
         "Could not match actual type `float` with expected `int`",
         {"inferring the type of expression `lambda (i: int): i` under application with argument types `float`",
          "inferring the type of expression `(lambda (i: int): i)(0.5)`",
          "inferring the type of expression `(lambda (i: int): i)(0.5)`"}},
        {"argument outside a declared function's domain",
         [](TypingEnv& env) { return infer_of(env, app(var("f"), slit("a"))); }, "E-TE0004",
         "Could not match actual type `Literal[\"a\"]` with expected `float`",
         {"inferring the result type of `float -> float` applied to argument types `Literal[\"a\"]`",
          "inferring the type of expression `f` under application with argument types `Literal[\"a\"]`",
          "inferring the type of expression `f(\"a\")`", "inferring the type of expression `f(\"a\")`"}},
        {"function ascription without argument",
         [](TypingEnv& env) { return infer_of(env, sig(var("f"), u_arrow(u_float(), u_float()))); }, "E-TE0023",
         "Internal error: could not infer the function supertype of `float -> float` because no information about "
         "the argument type is available.",
         {"inferring the result type of `float -> float` applied to argument types ``",
          "inferring the type of expression `f as (float -> float)`",
          "inferring the type of expression `f as (float -> float)`"}},
        {"annotation with a float bound",
         [](TypingEnv& env) { return infer_of(env, sig(list({}), u_tensor({flit(1.5)}, u_float()))); }, "E-TE0004",
         "Could not match actual type `float` with expected `natural` on an expression `1.5`",
         {"checking if expression `1.5` has type `natural`", "lifting type `1.5` to a typing context",
          "lifting type `Array[1.5; float]` to a typing context",
          "inferring the type of expression `[] as Array[1.5; float]`",
          "inferring the type of expression `[] as Array[1.5; float]`"}},
        {"element of a set that is no stream",
         [](TypingEnv& env) { return infer_of(env, sig(lit(1), u_element_of(var("A")))); }, "E-TE0004",
         "Could not match actual type `Array[2, 3; float]` with expected `Stream[Never]` on an expression `A`",
         {"lifting type `ElementOf[A]` to a typing context", "inferring the type of expression `1 as ElementOf[A]`",
          "inferring the type of expression `1 as ElementOf[A]`"}},
        {"string as objective", [](TypingEnv& env) { return check_in_empty_context(env, slit("a")); }, "E-TE0004",
         "Could not match actual type `Literal[\"a\"]` with expected `float!` on an expression `\"a\"`",
         {"checking if expression `\"a\"` has type `float!`"}},
        {"ascription wider than the expected type",
         [](TypingEnv& env) { return check(env, sig(flit(1.5), u_float()), unlocated(t_int())); }, "E-TE0004",
         "Could not match actual type `float` with expected `int` on an expression `1.5 as float`",
         {"checking if expression `1.5 as float` has type `int`"}},
        {"list shorter than its declared length",
         [](TypingEnv& env) {
             // The length 5 comes from the expected type alone, so this row has to go through
             // check: by itself, a list of three numbers has nothing to disagree with. The error
             // compares the counts, 5 against 3, and blames no single element, so its one frame
             // names the whole list.
             return check(env, list({lit(1), lit(2), lit(3)}), unlocated(t_tensor({5}, t_float())));
         },
         "E-TE0019", "The tensor literal must have 5 element(s) along its first dimension, but has 3",
         {"checking if expression `[1, 2, 3]` has type `Array[5; float]`"}},
        {"range of a float", [](TypingEnv& env) { return infer_of(env, range_to(flit(2.5))); }, "E-TE0004",
         "Could not match actual type `stream containing float` with expected `stream of naturals or integers` on an "
         "expression `2.5`",
         {"inferring the type of expression `range(2.5)`", "inferring the type of expression `range(2.5)`"}},
        {"keys of an array", [](TypingEnv& env) { return infer_of(env, dict_op(ast::DictOpKind::Keys, var("A"))); },
         "E-TE0013", "Expected a dict type for `A`, but got `Array[2, 3; float]`",
         {"inferring the type of expression `A.keys()`", "inferring the type of expression `A.keys()`"}},
        {"shape of a scalar", [](TypingEnv& env) { return infer_of(env, shape(var("n"))); }, "E-TE0014",
         "`tensor dimension` is not supported for type `natural`",
         {"checking if type `natural` supports `shape`", "inferring the type of expression `n.shape()`",
          "inferring the type of expression `n.shape()`"}},
        {"len_at beyond the rank", [](TypingEnv& env) { return infer_of(env, len_at(var("A"), 2)); }, "E-TE0001",
         "`len_at(2)` is out of range: the array with shape 2, 3 has no axis 2",
         {"checking if type `Array[2, 3; float]` supports `len_at(2)`", "inferring the type of expression `A.len_at(2)`",
          "inferring the type of expression `A.len_at(2)`"}},
        {"not of a number", [](TypingEnv& env) { return infer_of(env, not_(var("x"))); }, "E-TE0014",
         "`logical operator !` is not supported for type `float`",
         {"checking if type `float` supports unary logical operator `!`", "inferring the type of expression `! x`",
          "inferring the type of expression `! x`"}},
        {"and of a bool and a number", [](TypingEnv& env) { return infer_of(env, and_(blit(true), var("x"))); },
         "E-TE0015", "`logical operator &&` is not supported between types `bool` and `float`",
         {"checking if types `bool` and `float` can be combined with logical operator `&&`",
          "inferring the type of expression `true && x`", "inferring the type of expression `true && x`"}},
        {"pair pattern on a scalar",
         [](TypingEnv& env) { return infer_of(env, app(lam2("a", "b", bvar(0, 0)), var("x"))); }, "E-TE0014",
         "`2-ary pattern-match` is not supported for type `float`",
         {"checking if pattern `(a, b)` matches type `float`",
          "inferring the type of expression `lambda (a, b): a` under application with argument types `float`",
          "inferring the type of expression `(lambda (a, b): a)(x)`",
          "inferring the type of expression `(lambda (a, b): a)(x)`"}},
    };
    for (const auto& c : cases) {
        // Built anew for each row because run receives it as a mutable reference. Anything one row
        // adds to it cannot reach the next, so the rows do not depend on their order.
        TypingEnv env = error_env();
        auto r = c.run(env);
        // ASSERT is used because an ok result has no error to read below. It ends the whole test,
        // so the rows after an unexpected success are not run.
        ASSERT_FALSE(r.ok()) << c.name;
        const TypeError& e = r.error();
        // These are EXPECT checks, so a row with the wrong code still reports its message and
        // frames, and the later rows still run.
        EXPECT_EQ(e.error().code().text(), c.code) << c.name;
        // The message embeds printed types and expressions, so a change in how they print, such as
        // the quoting of strings or the mark in `float!`, fails here even if the same error is
        // found.
        EXPECT_EQ(e.error().message(), c.message) << c.name;
        // Order and number both count, the repeated outermost frame included, so adding, dropping
        // or rewording a frame anywhere on the path to the error fails the row.
        EXPECT_EQ(frame_texts(e), c.frames) << c.name;
    }
}

}  // namespace
}  // namespace tovelin::typing::type_error_cases_test
