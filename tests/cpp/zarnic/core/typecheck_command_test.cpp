// Tests of command type checking: the errors users see, with their exact
// texts, and what declarations enter into the type information.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging.h"

#include "typing_fixture.h"

namespace tovelin::zarnic::core::typecheck_command_test {
namespace {

using testing::TypingEngine;

// Every program declares E on line 1; the failing command is on line 2.
constexpr const char* prelude = "(datatype E (Num i64) (Add E E)) (function f (i64) i64 :no-merge) (relation R (i64))\n";

// Each message starts with the position of the offending part, not of the whole command, and
// columns are inclusive at both ends. In `(rule ((Num x)) ((Num y)))` the unbound `y` is column
// 23, hence `2:23-23`. The texts are compared whole, so a change of wording or of span breaks a
// case.
TEST(CommandErrors, ExactTexts) {
    struct Case {
        const char* program;
        const char* expected;
    };
    // Several cases rest on what the engine sets up: `twin` has two identical signatures, `peek`
    // exists only in Read and Full, and `set-union` is merely a reserved presort name. A `check`
    // is resolved in Read context and a rule's query in Pure, because the engine is seminaive by
    // default. The `fail` case shows that a type error inside `fail` is still reported and does
    // not count as the expected failure.
    const std::vector<Case> cases = {
        {"(rule ((Num x)) ((Num y)))", "In 2:23-23: y\nUnbound symbol y"},
        {"(rule ((Num x)) ((let x 1)))", "In 2:18-26: (let x 1)\nVariable x was already defined"},
        {"(rule ((Num x y)) ())", "In 2:8-16: (Num x y)\nArity mismatch, expected 1 args: (Num x y)"},
        {"(check (Num \"a\"))", "In 2:13-15: \"a\"\n Expect expression \"a\" to have type i64, but get type String"},
        {"(check (= x x))", "In 2:11-11: x\nFailed to infer a type for: x"},
        {"(check (g 1))", "In 2:8-12: (g 1)\nUnbound function g"},
        {"(rule ((Num x)) ((set (Num x) (Num x))))",
         "In 2:18-38: (set (Num x) (Num x))\nCannot set constructor Num. Use `union` instead or declare Num as a "
         "function."},
        {"(rule ((Num x)) ((Num (f x))))",
         "In 2:23-27: (f x)\nValue lookup of non-constructor function f in rule is disallowed."},
        {"(rule ((Num x)) ((union x 2)))", "In 2:18-28: (union x 2)\nCannot union values of sort i64"},
        {"(rule ((R x)) ((union (R x) (R x))))",
         "In 2:16-34: (union (R x) (R x))\nCannot union values of sort @RSort because it is marked as non-unionable "
         "(e.g. from a relation)"},
        {"(rule ((Num x)) ((set (to-string x) \"a\")))", "In 2:18-40: (set (to-string x) \"a\")\nUnbound function to-string"},
        {"(rule ((Num x)) ((delete (to-string x))))", "In 2:18-39: (delete (to-string x))\nUnbound function to-string"},
        {"(check (= 1 (twin 2)))",
         "In 2:13-20: (twin 2)\nAmbiguous primitive resolution for `twin` in Read context: multiple registered "
         "primitives match the same signature."},
        {"(rule ((Num x) (= y (peek x))) ())", "In 2:21-28: (peek x)\nNo resolution for `peek` in Pure context."},
        {"(sort E)", "In 2:1-8: (sort E)\nSort E already declared."},
        {"(sort f)", "In 2:1-8: (sort f)\nFunction already bound f"},
        {"(function E () i64 :no-merge)", "In 2:1-29: (function E () i64 :no-merge)\nSort E already declared."},
        {"(function + (i64) i64 :no-merge)",
         "In 2:1-32: (function + (i64) i64 :no-merge)\nPrimitive + already declared."},
        {"(constructor set-union () E)", "In 2:1-28: (constructor set-union () E)\nPrimitive set-union already declared."},
        {"(function g (Foo) i64 :no-merge)", "In 2:1-32: (function g (Foo) i64 :no-merge)\nUndefined sort Foo"},
        {"(function f (i64) i64 :no-merge)",
         "In 2:1-32: (function f (i64) i64 :no-merge)\nFunction already bound f"},
        {"(constructor C () i64)", "In 2:1-22: (constructor C () i64)\nThe output type of constructor function C must be sort"},
        {"(function g () i64 :merge (+ old z))", "In 2:34-34: z\nUnbound symbol z"},
        {"(sort V (Vector i64))", "In 2:1-21: (sort V (Vector i64))\nPresort Vector not found."},
        {"(extract (Num 1) \"a\")",
         "In 2:18-20: \"a\"\n Expect expression \"a\" to have type i64, but get type String"},
        {"(prove-exists f)", "In 2:1-16: (prove-exists f)\nprove-exists requires constructor function, but f is not a constructor"},
        {"(prove-exists h)", "In 2:1-16: (prove-exists h)\nUnbound function h"},
        {"(fail (check (g 1)))", "In 2:14-18: (g 1)\nUnbound function g"},
        {"(run-schedule (repeat 2 (run :until (= x x))))", "In 2:40-40: x\nFailed to infer a type for: x"},
    };
    for (const auto& c : cases) {
        // A fresh engine for each case: declarations that succeed stay in the type information, so
        // running the prelude twice on one engine would fail with `Sort E already declared.`
        TypingEngine engine;
        EXPECT_EQ(engine.error_of(std::string(prelude) + c.program), c.expected) << c.program;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::typecheck_command_test

namespace tovelin::zarnic::core::typecheck_command_test {
namespace {

using testing::TypingEngine;

// Captures log records for as long as it lives. The sink holds the address of this object, so it
// must not be moved or copied while installed.
struct CapturedLog {
    std::vector<std::string> records;
    // Static, because the sink is installed as a plain function pointer; `user` carries the object
    // back in. The target is put in front, which gives the `zarnic: ` prefix expected below.
    static void sink(LogLevel, std::string_view target, std::string_view message, void* user) {
        static_cast<CapturedLog*>(user)->records.push_back(std::string(target) + ": " + std::string(message));
    }
    CapturedLog() { set_log_sink(&sink, this, LogLevel::Warn); }
    // Runs before `records` is destroyed, so no later message can be written into a dead vector.
    ~CapturedLog() { set_log_sink(nullptr, nullptr, LogLevel::Off); }
};

TEST(GlobalNames, WithoutStrictModeTheFirstViolationWarnsOnceAndTheGlobalIsRecorded) {
    CapturedLog log;
    TypingEngine engine;
    // Three names break the rule: the globals `x` and `y` lack the `$`, and the rule variable `$v`
    // has one. Only the first is logged, and the program still type-checks to the end.
    EXPECT_EQ(engine.error_of("(let x 1)\n(let y \"s\")\n(datatype E (Num i64))\n(rule ((Num $v)) ())"), "ok");
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0],
              "zarnic: In 1:1-9: (let x 1)\nGlobal `x` should start with `$`. Enable `--strict-mode` to turn this "
              "warning into an error. Suppressing additional warnings of this type.");
    // The warning does not stop the declaration: both globals are recorded under the names as
    // written, without an added `$`.
    ASSERT_NE(engine.info.global_sort("x"), nullptr);
    EXPECT_EQ((*engine.info.global_sort("x"))->name(), "i64");
    EXPECT_EQ((*engine.info.global_sort("y"))->name(), "String");
}

// Strict mode turns the same naming rule into an error in both directions: a global needs the `$`,
// and a name local to a rule must not have it.
TEST(GlobalNames, StrictModeRefusesAndRecordsNothing) {
    struct Case {
        const char* program;
        const char* expected;
    };
    // The spans differ by where the name is introduced: a query variable is reported at the
    // variable itself, `2:13-14`, but a `let` in the actions at the whole action, `2:18-27`.
    const std::vector<Case> cases = {
        {"(let x 1)", "In 1:1-9: (let x 1)\nGlobal `x` must start with `$`."},
        {"(datatype E (Num i64))\n(rule ((Num $v)) ((let $w 1)))",
         "In 2:13-14: $v\nNon-global variable `$v` must not start with `$`."},
        {"(datatype E (Num i64))\n(rule ((Num v)) ((let $w v)))",
         "In 2:18-27: (let $w v)\nNon-global variable `$w` must not start with `$`."},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        TypingEngine engine;
        // Must be set before the program runs, because `run` reads the flag when it builds its
        // checker.
        engine.strict = true;
        EXPECT_EQ(engine.error_of(c.program), c.expected) << c.program;
        // This matters for the first program, whose refused `let` must leave no global behind; the
        // other two never bind `x`.
        EXPECT_EQ(engine.info.global_sort("x"), nullptr);
        // A violation is either logged or returned as an error, not both.
        EXPECT_TRUE(log.records.empty());
    }
}

// `$n` in the rule is accepted under strict mode because an earlier `let` made it a global. The
// same spelling without that `let` would be refused as a rule variable.
TEST(GlobalNames, AGlobalIsUsableInLaterRulesAndResolvesAsAGlobalReference) {
    TypingEngine engine;
    engine.strict = true;
    auto r = engine.run("(let $n 1)\n(datatype E (Num i64))\n(rule ((Num $n)) ((Num (+ $n 1))))");
    ASSERT_TRUE(r.ok()) << r.error();
    // `run` returns the resolved commands in program order, so the last one is the rule.
    const auto& rule = std::get<ResolvedNormRule>(r.value().back().node).rule;
    const auto& atom = std::get<ResolvedFact::Holds>(rule.body[0].node).expr;
    const ResolvedVar& n = atom.args()[0].var_name();
    // The flag, not the spelling of the name, is what tells a global from a rule variable after
    // resolution.
    EXPECT_TRUE(n.is_global_ref);
    EXPECT_EQ(n.sort->name(), "i64");
}

// Commands take effect one by one. There is no rollback of `S` and `g` when the third command
// fails, but the failing command must finish its checks before it records anything.
TEST(Declarations, ARejectedCommandRecordsNothingButEarlierCommandsStay) {
    TypingEngine engine;
    EXPECT_EQ(engine.error_of("(sort S)\n(function g (S) i64 :no-merge)\n(constructor C () i64)"),
              "In 3:1-22: (constructor C () i64)\nThe output type of constructor function C must be sort");
    EXPECT_NE(engine.info.sort("S"), nullptr);
    EXPECT_NE(engine.info.func_type("g"), nullptr);
    EXPECT_EQ(engine.info.func_type("C"), nullptr);
}

// A relation gets a sort of its own, named `@RSort` for `R`, which is marked as non-unionable. The
// plain sort `Q` is an equality sort without that mark.
TEST(Declarations, RelationsMakeNonUnionableSortsAndSortOptionsAreRecorded) {
    TypingEngine engine;
    EXPECT_EQ(engine.error_of("(relation R (i64))\n(sort Q)"), "ok");
    EXPECT_TRUE(engine.info.is_non_unionable("@RSort"));
    EXPECT_FALSE(engine.info.is_non_unionable("Q"));
    EXPECT_TRUE((*engine.info.sort("Q"))->is_eq_sort());
}

}  // namespace
}  // namespace tovelin::zarnic::core::typecheck_command_test
