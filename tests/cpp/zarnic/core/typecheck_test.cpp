// Tests of type checking below the command level: overload choice, contexts,
// expected sorts and the texts of solver errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/core/typecheck.h"

#include "typing_fixture.h"

namespace tovelin::zarnic::core::typecheck_test {
namespace {

using testing::TypingEngine;

// "(head:out args...)" and "name:sort" ("$" marks a global reference).
std::string typed_text(const ResolvedExpr& e) {
    // Gives a compact form in which the chosen overloads can be compared, such as `(+:i64 n:i64
    // 1)`. A global reference ends in `!`. It recurses into the arguments, so it is meant for
    // shallow expressions only.
    switch (e.kind()) {
        case ResolvedExpr::Kind::Var:
            return e.var_name().name + ":" + std::string(e.var_name().sort->name()) + (e.var_name().is_global_ref ? "!" : "");
        // A literal prints without its sort, since its text already tells `1` from `"1"`.
        case ResolvedExpr::Kind::Lit: return literal_text(e.literal());
        case ResolvedExpr::Kind::Call: {
            std::string out = "(" + std::string(e.head().name()) + ":" + std::string(e.head().output()->name());
            for (const ResolvedExpr& a : e.args()) {
                out += ' ';
                out += typed_text(a);
            }
            return out + ")";
        }
    }
    // Each case above returns; this covers the path after the switch.
    return "";
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own engine
// and no declarations left by another.
class Typecheck : public ::testing::Test {
protected:
    TypingEngine engine;
    Expr expr(std::string_view text) { return std::move(engine.parser.parse_expr_text(std::nullopt, text)).value(); }
    // Uses the Full context, in which the engine offers all its primitives, `peek` included. Tests
    // about other contexts call `typecheck_expr` directly.
    Result<ResolvedExpr, TypeError> check(std::string_view text, const VarBindings& bindings = {}) {
        return typecheck_expr(engine.info, engine.parser.symbol_gen, expr(text), bindings, PrimitiveContext::Full);
    }
};

TEST_F(Typecheck, OverloadsAreChosenByTheSortsOfTheArguments) {
    struct Case {
        const char* expr;
        const char* typed;
    };
    // `+` has a variadic String overload and a binary i64 one. `(+ 1 2)` fits only the second, and
    // three strings fit only the first. In the last case the inner result sort, i64, is what
    // `to-string` needs.
    const std::vector<Case> cases = {
        {"(+ 1 2)", "(+:i64 1 2)"},
        {"(+ \"a\" \"b\" \"c\")", "(+:String \"a\" \"b\" \"c\")"},
        {"(to-string (+ 1 2))", "(to-string:String (+:i64 1 2))"},
    };
    for (const auto& c : cases) {
        auto r = check(c.expr);
        ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error().message();
        EXPECT_EQ(typed_text(r.value()), c.typed);
    }
    // With two strings the argument count fits both overloads, so only the sorts decide. Index 0
    // is the String overload because the engine registers it first.
    auto strings = check("(+ \"a\" \"b\")");
    ASSERT_TRUE(strings.ok());
    EXPECT_EQ(strings.value().head().primitive().prim_with_id.primitive, engine.info.primitives("+")[0].primitive);
}

// A call resolves as before wherever it comes again, until a declaration
// changes what its name offers: an overload added later makes it ambiguous,
// and the call of another context or other sorts is resolved on its own.
TEST_F(Typecheck, ACallIsResolvedAfreshOnceItsNameGainsAnOverload) {
    SortRef i64 = *engine.info.sort("i64"), str = *engine.info.sort("String");
    auto as_string = [&](std::string_view text) {
        return typecheck_expr_against(engine.info, engine.parser.symbol_gen, expr(text), {}, str,
                                      PrimitiveContext::Full);
    };
    auto first = as_string("(to-string 1)");
    ASSERT_TRUE(first.ok()) << first.error().message();
    // A different argument expression, but again an i64, so the call must resolve to the same
    // primitive as before.
    auto again = check("(to-string (+ 2 3))");
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again.value().head().primitive().prim_with_id.primitive, engine.info.primitives("to-string")[0].primitive);

    // Has the same signature as the existing `to-string` and is allowed in all four contexts, so
    // both now accept every such call. A result remembered from the earlier identical call would
    // hide the ambiguity.
    engine.add(std::make_shared<testing::FixedPrimitive>("to-string", std::vector{i64, str}));
    auto ambiguous = as_string("(to-string 1)");
    ASSERT_FALSE(ambiguous.ok());
    EXPECT_EQ(ambiguous.error().message(),
              "In 1:1-13: (to-string 1)\nAmbiguous primitive resolution for `to-string` in Full context: multiple "
              "registered primitives match the same signature.");

    // Only the Read and Full contexts offer `peek`: after a call in Full, the
    // same call in Pure is still refused.
    EXPECT_TRUE(check("(peek 1)").ok());
    auto pure = typecheck_expr(engine.info, engine.parser.symbol_gen, expr("(peek 1)"), {}, PrimitiveContext::Pure);
    ASSERT_FALSE(pure.ok());
    EXPECT_EQ(pure.error().message(), "In 1:1-8: (peek 1)\nNo resolution for `peek` in Pure context.");
}

// Every overload contributes its own error, in registration order. The String overload fails on
// `1` at column 4, and the i64 overload fails on `"a"` at columns 6 to 8.
TEST_F(Typecheck, WhenNoOverloadFitsEveryAlternativeIsReported) {
    auto r = check("(+ 1 \"a\")");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "All alternative definitions considered failed\n"
              "  In 1:4-4: 1\n Expect expression 1 to have type String, but get type i64\n"
              "  In 1:6-8: \"a\"\n Expect expression \"a\" to have type i64, but get type String\n");
}

TEST_F(Typecheck, ExpectedSortsAreComparedLastOrImposedThroughBindings) {
    SortRef str = *engine.info.sort("String"), i64 = *engine.info.sort("i64");
    // The literal has the sort i64 by itself. The expected sort does not convert it; the mismatch
    // is reported at the literal.
    auto literal = typecheck_expr_against(engine.info, engine.parser.symbol_gen, expr("1"), {}, str,
                                          PrimitiveContext::Full);
    ASSERT_FALSE(literal.ok());
    EXPECT_EQ(literal.error().message(), "In 1:1-1: 1\n Expect expression 1 to have type String, but get type i64");

    // A binding fixes the sort of a free variable before solving, so `x` is i64 and the expected
    // String cannot change that.
    const VarBindings x_is_int = {{"x", RuleSpan(), i64}};
    auto bound = typecheck_expr_against(engine.info, engine.parser.symbol_gen, expr("x"), x_is_int, str,
                                        PrimitiveContext::Full);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().message(), "In 1:1-1: x\n Expect expression x to have type String, but get type i64");

    // Here the binding, the literal and the expected sort all agree on i64, which leaves one
    // overload of `+`.
    auto fits = typecheck_expr_against(engine.info, engine.parser.symbol_gen, expr("(+ x 1)"), x_is_int, i64,
                                       PrimitiveContext::Full);
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(typed_text(fits.value()), "(+:i64 x:i64 1)");
}

// A seminaive rule resolves its query in Pure context, where `peek` has no id. With seminaive off,
// both the query and the action may use it.
TEST_F(Typecheck, PrimitivesOfOtherContextsAreInvisibleToSeminaiveRules) {
    const char* program = "(datatype E (Num i64))\n(rule ((Num x) (= y (peek x))) ((Num (peek y))))";
    EXPECT_EQ(engine.error_of(program), "In 2:21-28: (peek x)\nNo resolution for `peek` in Pure context.");
    // A second engine is needed because the first run already declared `E`, and repeating the
    // program there would fail on its first line.
    TypingEngine naive;
    // As with `strict`, the flag is read when `run` builds its checker, so it has to be set first.
    naive.seminaive = false;
    EXPECT_EQ(naive.error_of(program), "ok");
}

// The refusal concerns reading the stored value of a function such as `f` in an action. The
// constructor `Num` around it is allowed in the same place.
TEST_F(Typecheck, SeminaiveRulesMayNotLookUpFunctionsButOtherRulesMay) {
    const char* program = "(function f (i64) i64 :no-merge)\n(datatype E (Num i64))\n(rule ((Num x)) ((Num (f x))))";
    EXPECT_EQ(engine.error_of(program),
              "In 3:23-27: (f x)\nValue lookup of non-constructor function f in rule is disallowed.");
    TypingEngine naive;
    naive.seminaive = false;
    EXPECT_EQ(naive.error_of(program), "ok");
}

// No variable is annotated. `Add` gives `a` and `b` the sort E, the equality passes the call's
// result sort E to `e`, and `Num` makes `n` an i64. The actions start from these sorts, so `m`
// becomes i64 and `(Num m)` fits.
TEST_F(Typecheck, RuleVariablesTakeTheirSortsFromTheQuery) {
    auto r = engine.run("(datatype E (Num i64) (Add E E))\n(rule ((= e (Add a b)) (Num n)) ((let m (+ n 1)) (union e (Num m))))");
    ASSERT_TRUE(r.ok()) << r.error();
    const ResolvedRule& rule = std::get<ResolvedNormRule>(r.value().back().node).rule;
    const auto& eq = std::get<ResolvedFact::Eq>(rule.body[0].node);
    EXPECT_EQ(typed_text(eq.left), "e:E");
    EXPECT_EQ(typed_text(eq.right), "(Add:E a:E b:E)");
    const auto& let = std::get<ResolvedAction::Let>(rule.head[0].node);
    EXPECT_EQ(let.name.sort->name(), "i64");
    EXPECT_EQ(typed_text(let.value), "(+:i64 n:i64 1)");
}

// Equalities come between the calls' atoms in the query: each call still
// finds the sort of its own result, in the query and in the actions.
TEST_F(Typecheck, EachCallTakesTheSortOfItsOwnResultAmongEqualities) {
    // The query mixes both overloads of `+` with plain facts and equalities, so a call paired with
    // the wrong result would show a wrong sort. For example, `y` must get i64 from `(+ x 2)`
    // although the call before it gives a String.
    auto r = engine.run(
        "(datatype E (Num i64) (Str String))\n"
        "(rule ((= a 1) (Num x) (= s (+ \"p\" \"q\")) (= y (+ x 2)) (Str t) (= t (+ s \"r\")))"
        " ((let u (+ y a)) (let w (+ t \"!\")) (union (Num (+ u 1)) (Str (+ w s)))))");
    ASSERT_TRUE(r.ok()) << r.error();
    const ResolvedRule& rule = std::get<ResolvedNormRule>(r.value().back().node).rule;
    // The facts are joined into one text, so a failure shows the whole query with its sorts and
    // also reveals a changed order.
    std::string body;
    for (const ResolvedFact& f : rule.body) {
        if (!body.empty()) body += "; ";
        if (const auto* eq = std::get_if<ResolvedFact::Eq>(&f.node)) {
            body += typed_text(eq->left) + " = " + typed_text(eq->right);
        } else {
            body += typed_text(std::get<ResolvedFact::Holds>(f.node).expr);
        }
    }
    EXPECT_EQ(body,
              "a:i64 = 1; (Num:E x:i64); s:String = (+:String \"p\" \"q\"); y:i64 = (+:i64 x:i64 2); "
              "(Str:E t:String); t:String = (+:String s:String \"r\")");
    // An assertion rather than an expectation, because the lines below index up to `head[2]`.
    ASSERT_EQ(rule.head.size(), 3u);
    // `u` depends on `y` and `a`, whose sorts were found in the query; the union below in turn
    // uses `u` and `w` from the actions before it.
    EXPECT_EQ(typed_text(std::get<ResolvedAction::Let>(rule.head[0].node).value), "(+:i64 y:i64 a:i64)");
    EXPECT_EQ(typed_text(std::get<ResolvedAction::Let>(rule.head[1].node).value), "(+:String t:String \"!\")");
    const auto& u = std::get<ResolvedAction::Union>(rule.head[2].node);
    EXPECT_EQ(typed_text(u.left), "(Num:E (+:i64 u:i64 1))");
    EXPECT_EQ(typed_text(u.right), "(Str:E (+:String w:String s:String))");
}

// `old` and `new` both take the output sort of the function, and that picks the overload: i64 for
// `g`, String for `h`. The names differ, so the two declarations can share one engine.
TEST_F(Typecheck, MergeExpressionsSeeOldAndNew) {
    EXPECT_EQ(engine.error_of("(function g () i64 :merge (+ old new))"), "ok");
    auto decl = engine.run("(function h () String :merge (+ new old))");
    ASSERT_TRUE(decl.ok());
    const auto& d = std::get<ResolvedFunctionDecl>(decl.value()[0].node);
    // `merge` is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(d.merge.has_value());
    EXPECT_EQ(typed_text(*d.merge), "(+:String new:String old:String)");
}

TEST_F(Typecheck, ADeeplyNestedExpressionTypechecksWithoutRecursion) {
    // The nested calls below need `f` in the type information. It maps i64 to i64, so its result
    // can be its own argument at every level.
    ASSERT_TRUE(engine.run("(function f (i64) i64 :no-merge)").ok());
    // Deep enough that a checker using one stack frame per level would risk exhausting the stack.
    const int depth = 100000;
    Expr e = Expr::lit(RuleSpan(), Literal::integer(1));
    // Builds from the inside out: each round moves the tree so far into the argument list of a new
    // call, so no round copies it.
    for (int i = 0; i < depth; ++i) {
        std::vector<Expr> args;
        args.push_back(std::move(e));
        e = Expr::call(RuleSpan(), "f", std::move(args));
    }
    auto r = typecheck_expr(engine.info, engine.parser.symbol_gen, e, {}, PrimitiveContext::Full);
    ASSERT_TRUE(r.ok());
    // Only the outermost call is looked at, because `typed_text` would recurse through all 100000
    // levels. Both trees are also destroyed at the end of the test, so their clean-up has to cope
    // with the same depth.
    EXPECT_EQ(r.value().head().name(), "f");
    EXPECT_EQ(output_sort(r.value())->name(), "i64");
}

// With no facts there is nothing to solve; the result is success with an empty list, not an error.
TEST_F(Typecheck, AnEmptyFactListAndAnEmptyQueryTypecheck) {
    auto facts = typecheck_facts(engine.info, engine.parser.symbol_gen, {});
    ASSERT_TRUE(facts.ok());
    EXPECT_TRUE(facts.value().empty());
}

}  // namespace
}  // namespace tovelin::zarnic::core::typecheck_test
