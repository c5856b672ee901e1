// Tests of the removal of global variables from resolved programs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/core/remove_globals.h"
#include "zarnic/frontend/print_tree.h"

#include "typing_fixture.h"

namespace tovelin::zarnic::core::remove_globals_test {
namespace {

using testing::TypingEngine;

// One line per command: declarations as "function NAME () SORT [let]",
// actions and facts in the language's syntax, rules as "body => head".
std::string command_line(const ResolvedNCommand& c) {
    std::string out;
    // The forms of a command are tried in turn; one with no branch here prints as "other", which
    // both helpers that call this function then leave out of their text.
    if (auto* f = std::get_if<ResolvedFunctionDecl>(&c.node)) {
        out = "function " + f->name + " (";
        // A space goes before each sort except the first, so no inputs print as "()" and a single
        // i64 prints as "(i64)".
        for (size_t i = 0; i < f->schema.input.size(); ++i) out += (i ? " " : "") + f->schema.input[i];
        // The suffix comes from the declaration's own flag, so it tells the function made for a
        // global from one the program declares: $x prints with it, while g with its merge prints
        // without it.
        out += ") " + f->schema.output + (f->internal_let ? " let" : "");
        if (f->merge) {
            out += " merge ";
            print_expr(out, *f->merge);
        }
    } else if (auto* a = std::get_if<ResolvedCoreAction>(&c.node)) {
        print_action(out, a->action);
    } else if (auto* r = std::get_if<ResolvedNormRule>(&c.node)) {
        print_facts(out, r->rule.body, " ");
        out += " =>";
        for (const ResolvedAction& a : r->rule.head) {
            out += ' ';
            print_action(out, a);
        }
    } else if (auto* k = std::get_if<ResolvedCheck>(&c.node)) {
        out = "check ";
        print_facts(out, k->facts, " ");
    } else if (auto* fl = std::get_if<ResolvedFail>(&c.node)) {
        // A fail holds one command, printed by calling this function again. For (fail (let $y $x))
        // the declaration of $y is expected as a line of its own ahead of the fail, and only the
        // set stays inside.
        out = "fail " + command_line(*fl->command);
    } else if (auto* s = std::get_if<ResolvedRunSchedule>(&c.node)) {
        print_schedule(out, s->schedule);
    } else {
        out = "other";
    }
    return out;
}

// The engine is the caller's and keeps what earlier programs declared, so a second call on it can
// use Num and $g from the first.
std::string removed(TypingEngine& engine, std::string_view program) {
    auto r = engine.run(program);
    // The error's text is returned in place of the output, so a program that does not resolve
    // shows its message in the failed comparison.
    if (!r.ok()) return r.error();
    std::string out;
    for (const ResolvedNCommand& c : remove_globals(std::move(r).value(), engine.parser.symbol_gen)) {
        std::string line = command_line(c);
        // Drops the declarations that a datatype E with Num brings along, which would otherwise
        // repeat in many expectations. The match is on the start of the line, so a test function
        // whose name begins with E or Num would vanish too; globals stay, because their names
        // begin with $.
        if (line.starts_with("function E") || line.starts_with("function Num") || line == "other") continue;
        out += line + "\n";
    }
    return out;
}

// Each let turns into a declaration without inputs followed by a set of its value. A later $x
// prints as the call ($x), also inside a check, an :until condition, a merge expression or a
// rule's body.
TEST(RemoveGlobals, BindingsBecomeNullaryFunctionsAndReferencesCallThem) {
    struct Case {
        const char* program;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"(let $x 1)", "function $x () i64 let\n(set ($x) 1)\n"},
        {"(datatype E (Num i64))\n(let $e (Num 2))\n(let $f $e)",
         "function $e () E let\n(set ($e) (Num 2))\nfunction $f () E let\n(set ($f) ($e))\n"},
        {"(let $x 1)\n(fail (let $y $x))", "function $x () i64 let\n(set ($x) 1)\nfunction $y () i64 let\nfail (set ($y) ($x))\n"},
        {"(let $x 1)\n(datatype E (Num i64))\n(check (Num (+ $x 1)))", "function $x () i64 let\n(set ($x) 1)\ncheck (Num (+ ($x) 1))\n"},
        {"(let $x 1)\n(run-schedule (repeat 2 (seq (run :until (= $x 2)))))",
         "function $x () i64 let\n(set ($x) 1)\n(seq (repeat 2 (seq (seq (run :until (= ($x) 2))))))\n"},
        {"(let $x 1)\n(function g () i64 :merge (+ old $x))",
         "function $x () i64 let\n(set ($x) 1)\nfunction g () i64 merge (+ old ($x))\n"},
        {"(datatype E (Num i64))\n(let $x 1)\n(rule ((Num $x)) ((panic \"p\")))",
         "function $x () i64 let\n(set ($x) 1)\n(Num ($x)) => (panic \"p\")\n"},
    };
    for (const auto& c : cases) {
        // The cases declare $x and E again and again, so each needs an engine that knows nothing
        // of the case before.
        TypingEngine engine;
        EXPECT_EQ(removed(engine, c.program), c.expected) << c.program;
    }
}

TEST(RemoveGlobals, ARuleReadsEachGlobalOfItsActionsOnceIntoTheLastFreshName) {
    TypingEngine engine;
    const char* program =
        "(datatype E (Num i64))\n(let $g 1)\n(rule ((Num x) (Num $g)) ((Num $g) (let y (+ $g x)) (Num y)))";
    // The two uses of $g in the head draw two names, @$g and then @$g1; the last one stands in
    // both places, and one fact at the end of the body binds it. The $g that the body itself
    // mentions stays a plain call.
    EXPECT_EQ(removed(engine, program),
              "function $g () i64 let\n(set ($g) 1)\n"
              "(Num x) (Num ($g)) (= ($g) @$g1) => (Num @$g1) (let y (+ @$g1 x)) (Num y)\n");
    // The generator's count for the name keeps rising from rule to rule.
    EXPECT_EQ(removed(engine, "(rule ((Num x)) ((Num $g)))"), "(Num x) (= ($g) @$g2) => (Num @$g2)\n");
}

TEST(RemoveGlobals, AGlobalIsFoundWhereverTheRuleRefersToIt) {
    // Rules without globals are kept as they are: each place an action or a
    // fact can hold an expression is a reference that must still be found.
    struct Case {
        const char* rule;
        const char* expected;
    };
    // With a single use in the head, the name drawn is @$g without a number. In the last two cases
    // the head uses no global, so no fact is added, even where the body reads $g.
    const std::vector<Case> cases = {
        {"(rule ((Num x)) ((set (f $g) x)))", "(Num x) (= ($g) @$g) => (set (f @$g) x)\n"},
        {"(rule ((Num x)) ((set (f x) $g)))", "(Num x) (= ($g) @$g) => (set (f x) @$g)\n"},
        {"(rule ((Num x)) ((delete (f $g))))", "(Num x) (= ($g) @$g) => (delete (f @$g))\n"},
        {"(rule ((Num x)) ((union (Num x) (Num $g))))", "(Num x) (= ($g) @$g) => (union (Num x) (Num @$g))\n"},
        {"(rule ((Num x)) ((let y (+ x $g))))", "(Num x) (= ($g) @$g) => (let y (+ x @$g))\n"},
        {"(rule ((Num x) (= y (+ x $g))) ((Num y)))", "(Num x) (= y (+ x ($g))) => (Num y)\n"},
        {"(rule ((Num x)) ((Num x)))", "(Num x) => (Num x)\n"},
    };
    for (const auto& c : cases) {
        TypingEngine engine;
        // The function f gives set and delete a table to name. Its line and the two of $g pass the
        // filter in removed(), which is why every expectation starts with the same three lines.
        const std::string program =
            std::string("(datatype E (Num i64))\n(function f (i64) i64 :merge new)\n(let $g 1)\n") + c.rule;
        EXPECT_EQ(removed(engine, program), "function f (i64) i64 merge new\nfunction $g () i64 let\n(set ($g) 1)\n" +
                                                std::string(c.expected))
            << c.rule;
    }
}

// The proof-mode removal; a global's declaration line ends in "constructor"
// when it declares a constructor.
std::string removed_for_proofs(TypingEngine& engine, std::string_view program) {
    auto r = engine.run(program);
    if (!r.ok()) return r.error();
    std::string out;
    // No name generator is passed here: a rule's head calls the global directly, so no variable
    // has to be made for it.
    for (const ResolvedNCommand& c : remove_globals_for_proofs(std::move(r).value())) {
        std::string line = command_line(c);
        if (line.starts_with("function E") || line.starts_with("function Num") || line.starts_with("function Two") ||
            line == "other")
            continue;
        // The kind is appended here and not in command_line, so the expectations of the ordinary
        // removal stay free of it.
        if (auto* f = std::get_if<ResolvedFunctionDecl>(&c.node); f && f->subtype == FunctionSubtype::Constructor)
            line += " constructor";
        out += line + "\n";
    }
    return out;
}

TEST(RemoveGlobals, InProofModeAGlobalIsAConstructorUnitedWithItsValueAndCalledWhereverUsed) {
    struct Case {
        const char* program;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"(datatype E (Num i64))\n(let $e (Num 2))\n(let $f $e)",
         "function $e () E let constructor\n(union ($e) (Num 2))\nfunction $f () E let constructor\n(union ($f) ($e))\n"},
        // A rule's head calls the global itself; the body gains no fact.
        {"(datatype E (Num i64) (Two E E))\n(let $e (Num 2))\n(rule ((Num x) (Two $e y)) ((Two $e (Num x))))",
         "function $e () E let constructor\n(union ($e) (Num 2))\n(Num x) (Two ($e) y) => (Two ($e) (Num x))\n"},
        {"(datatype E (Num i64))\n(let $e (Num 1))\n(fail (let $f $e))",
         "function $e () E let constructor\n(union ($e) (Num 1))\nfunction $f () E let constructor\n"
         "fail (union ($f) ($e))\n"},
        {"(datatype E (Num i64))\n(let $e (Num 1))\n(check (= $e (Num 1)))",
         "function $e () E let constructor\n(union ($e) (Num 1))\ncheck (= ($e) (Num 1))\n"},
    };
    for (const auto& c : cases) {
        TypingEngine engine;
        EXPECT_EQ(removed_for_proofs(engine, c.program), c.expected) << c.program;
    }
    // A global of a sort that is not an eq sort cannot be a constructor.
    TypingEngine engine;
    // The same program resolves without error in the first test, so the exception comes from the
    // removal itself and passes through the helper instead of being returned as text.
    EXPECT_THROW((void)removed_for_proofs(engine, "(let $x 1)"), InternalError);
}

TEST(RemoveGlobals, AReferenceThatIsNotAGlobalIsAnInternalError) {
    // The last field is false, which marks x as no reference to a global; the conversion must
    // refuse it and not make a call to a function x.
    ResolvedVar local{"x", testing::sort("i64"), false};
    EXPECT_THROW((void)resolved_var_to_call(local), InternalError);
}

}  // namespace
}  // namespace tovelin::zarnic::core::remove_globals_test
