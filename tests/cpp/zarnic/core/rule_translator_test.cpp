// Rules compiled for the backend, run directly on the backend.
#include "zarnic/core/rule_translator.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::rule_translator_test {
namespace {

class CompiledRules : public ::testing::Test {
protected:
    EGraph eg = EGraph::create();

    void run(const std::string& text) {
        auto r = eg.parse_and_run_program(std::nullopt, text);
        ASSERT_TRUE(r.ok()) << r.error().display();
    }
    std::string error(const std::string& text) {
        auto r = eg.parse_and_run_program(std::nullopt, text);
        return r ? std::string("ok") : r.error().display();
    }
    // Runs the rule set's rules until no table changes size.
    void saturate(const std::string& ruleset) {
        // Planning the rule set makes the backend rules that wait for their first run.
        auto planned = eg.compile_rules(std::array{std::string_view(ruleset)});
        ASSERT_TRUE(planned.ok()) << planned.error().display();
        std::vector<bridge::RuleId> ids;
        for (const auto& [name, rule] : eg.rulesets().at(ruleset).rules) ids.push_back(rule.id);
        for (size_t before = total(), i = 0; i < 100; ++i) {
            auto report = eg.backend().run_rules(ids);
            ASSERT_TRUE(report.ok()) << report.error().chain();
            size_t after = total();
            if (after == before) return;
            before = after;
        }
        FAIL() << "no fixpoint";
    }
    size_t total() {
        size_t n = 0;
        for (const auto& [name, f] : eg.functions()) n += eg.backend().table_size(f.backend_id);
        return n;
    }
    size_t size(const std::string& f) { return eg.backend().table_size(eg.functions().at(f).backend_id); }
    size_t backend_rules() {
        size_t n = 0;
        for (size_t i = 0; i < 1000; ++i) n += eg.backend().rule(bridge::RuleId::from_index(i)) != nullptr;
        return n;
    }
    bridge::RuleId first_rule(const std::string& ruleset) { return eg.rulesets().at(ruleset).rules.begin()->second.id; }
};

TEST_F(CompiledRules, JoinsPrimitivesAndWrites) {
    run("(relation edge (i64 i64))\n(relation path (i64 i64))\n(function dist (i64) i64 :merge (min old new))\n"
        "(ruleset paths)\n"
        "(rule ((edge a b)) ((path a b)) :ruleset paths)\n"
        "(rule ((path a b) (edge b c)) ((path a c)) :ruleset paths)\n"
        "(rule ((path a b) (< a 2)) ((set (dist b) (+ a 10))) :ruleset paths)\n"
        "(edge 1 2)\n(edge 2 3)\n(edge 3 4)\n");
    saturate("paths");
    EXPECT_EQ(size("path"), 6u);
    EXPECT_EQ(size("dist"), 3u);
    run("(check (path 1 4) (= (dist 4) 11))");
    EXPECT_NE(error("(check (path 4 1))"), "ok");
}

TEST_F(CompiledRules, UnionsMergeClasses) {
    run("(datatype Math (Num i64) (Add Math Math))\n(ruleset comm)\n"
        "(rule ((= e (Add a b))) ((union e (Add b a))) :ruleset comm)\n"
        "(Add (Num 1) (Num 2))\n");
    EXPECT_NE(error("(check (= (Add (Num 1) (Num 2)) (Add (Num 2) (Num 1))))"), "ok");
    saturate("comm");
    EXPECT_EQ(size("Add"), 2u);
    run("(check (= (Add (Num 1) (Num 2)) (Add (Num 2) (Num 1))))");
}

TEST_F(CompiledRules, SubsumedRowsAreInvisibleUnlessAsked) {
    run("(datatype Math (Num i64))\n(relation seen (i64))\n(relation all (i64))\n(ruleset r)\n"
        "(rule ((Num x)) ((seen x)) :ruleset r)\n"
        "(rule ((Num x)) ((all x)) :ruleset r :internal-include-subsumed)\n"
        "(Num 1)\n(Num 2)\n(subsume (Num 2))\n");
    saturate("r");
    EXPECT_EQ(size("seen"), 1u);
    EXPECT_EQ(size("all"), 2u);
}

TEST_F(CompiledRules, ALookupThatMayFailDropsTheMatchesWithoutARow) {
    const std::string program =
        "(function f (i64) i64 :merge old)\n(relation r (i64))\n(relation out (i64 i64))\n"
        "(r 1)\n(r 2)\n(r 3)\n(set (f 1) 10)\n(set (f 3) 30)\n";
    run(program + "(rule ((r x)) ((let y (f x)) (out x y)) :unsafe-seminaive :internal-lookups-may-fail)\n(run 1)");
    EXPECT_EQ(size("out"), 2u);
    run("(check (out 1 10) (out 3 30))");
    // Without the option the missing row stops the run.
    EGraph plain = EGraph::create();
    auto r = plain.parse_and_run_program(
        std::nullopt, program + "(rule ((r x)) ((let y (f x)) (out x y)) :unsafe-seminaive)\n(run 1)");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find("lookup of function f failed"), std::string::npos) << r.error().display();
}

TEST_F(CompiledRules, ARuleMayReadTheRowsItWroteAsOld) {
    // Only the engine's own rules take the option.
    EXPECT_NE(error("(function g (i64) i64 :merge old)\n(rule ((g x)) ((set (g (+ x 1)) x)) :internal-own-writes-old)")
                  .find("reserved for zarnic internals"),
              std::string::npos);
    eg.parser().ensure_no_reserved_symbols = false;
    // The rows the rule set in its last run are not new to it; rows others
    // set since are.
    const std::string step = "(rule ((= y (f x)) (< x 5)) ((set (f (+ x 1)) (+ y 1))) :internal-own-writes-old)\n";
    run("(function f (i64) i64 :merge old)\n(set (f 0) 0)\n" + step + "(run 10)");
    EXPECT_EQ(size("f"), 2u);
    run("(set (f 3) 3)\n(run 10)\n(check (= (f 0) 0) (= (f 1) 1) (= (f 3) 3) (= (f 4) 4))");
    EXPECT_EQ(size("f"), 4u);
    // A run that unites is followed by a rebuild, which stamps the rows it
    // rewrites as that run's: they are new to the rule again.
    EGraph unions = EGraph::create();
    unions.parser().ensure_no_reserved_symbols = false;
    auto ran = unions.parse_and_run_program(
        std::nullopt,
        "(datatype E (N i64))\n(function f (i64) i64 :merge old)\n(set (f 0) 0)\n"
        "(rule ((= y (f x)) (< x 3)) ((set (f (+ x 1)) (+ y 1)) (union (N x) (N (+ x 1)))) :internal-own-writes-old)\n"
        "(run 10)\n(check (= (f 3) 3) (= (N 0) (N 3)))");
    ASSERT_TRUE(ran.ok()) << ran.error().display();
    // The rows another rule of the same run set are new to it: they bear
    // the stamp of its own, which are then read again too.
    EGraph beside = EGraph::create();
    beside.parser().ensure_no_reserved_symbols = false;
    ran = beside.parse_and_run_program(
        std::nullopt,
        "(function f (i64) i64 :merge old)\n(relation go (i64))\n(set (f 0) 0)\n(go 10)\n"
        "(rule ((= y (f x)) (< x 20)) ((set (f (+ x 1)) (+ y 1))) :internal-own-writes-old)\n"
        "(rule ((go x)) ((set (f x) 0)))\n(run 3)\n(check (= (f 1) 1) (= (f 10) 0) (= (f 11) 1))");
    ASSERT_TRUE(ran.ok()) << ran.error().display();
    // Without the option every new row is read.
    EGraph plain = EGraph::create();
    ran = plain.parse_and_run_program(std::nullopt,
                                      "(function f (i64) i64 :merge old)\n(set (f 0) 0)\n"
                                      "(rule ((= y (f x)) (< x 5)) ((set (f (+ x 1)) (+ y 1))))\n(run 10)\n"
                                      "(check (= (f 5) 5))");
    ASSERT_TRUE(ran.ok()) << ran.error().display();
}

TEST_F(CompiledRules, ARuleMayMatchTheNewRowsOfItsLastAtomAlone) {
    // Only the engine's own rules take the option.
    EXPECT_NE(error("(relation r (i64))\n(relation s (i64))\n(rule ((r x) (s x)) ((r x)) :internal-last-atom-new)")
                  .find("reserved for zarnic internals"),
              std::string::npos);
    eg.parser().ensure_no_reserved_symbols = false;
    const std::string program =
        "(relation edge (i64 i64))\n(relation path (i64 i64))\n(path 1 2)\n(edge 2 3)\n(edge 3 4)\n";
    const std::string rule = "(rule ((edge b c) (path a b)) ((path a c))";
    // The first run reads every row; later runs start from new paths, which
    // meet the edges older than the last run.
    run(program + rule + " :internal-last-atom-new)\n(run 5)");
    run("(check (path 1 3) (path 1 4))");
    EXPECT_EQ(size("path"), 3u);
    run("(edge 6 7)\n(run 1)\n(path 5 6)\n(run 5)\n(check (path 5 7))");
    EXPECT_EQ(size("path"), 5u);
    // A new edge is not read as new, beside old paths or new ones.
    run("(edge 4 5)\n(path 7 8)\n(edge 8 9)\n(run 5)");
    EXPECT_EQ(size("path"), 6u);
    EXPECT_NE(error("(check (path 1 5))"), "ok");
    EXPECT_NE(error("(check (path 7 9))"), "ok");
    // Without the option both edges extend the paths.
    EGraph plain = EGraph::create();
    auto ran = plain.parse_and_run_program(
        std::nullopt, program + rule + ")\n(run 5)\n(edge 4 5)\n(path 7 8)\n(edge 8 9)\n(run 5)\n"
                                       "(check (path 1 5) (path 7 9))");
    ASSERT_TRUE(ran.ok()) << ran.error().display();
}

TEST_F(CompiledRules, BackendRulesAreMadeWhenTheirRuleSetFirstRuns) {
    run("(relation edge (i64 i64))\n(relation path (i64 i64))\n(ruleset paths)\n(ruleset unused)\n"
        "(rule ((edge a b)) ((path a b)) :ruleset paths)\n"
        "(rule ((edge a b)) ((path b a)) :ruleset unused)\n(edge 1 2)\n");
    EXPECT_EQ(first_rule("paths"), kRuleNotTranslated);
    run("(run paths 1)");
    ASSERT_NE(first_rule("paths"), kRuleNotTranslated);
    EXPECT_NE(eg.backend().rule(first_rule("paths")), nullptr);
    EXPECT_EQ(first_rule("unused"), kRuleNotTranslated);
    run("(check (path 1 2))");
    EXPECT_EQ(size("path"), 1u);
}

TEST_F(CompiledRules, RulesWhoseTranslationCanFailAreTranslatedAtOnce) {
    // The backend rule of each is made with the rule: an error of its
    // translation is the rule command's.
    struct Case {
        const char* rule;
        bool waits;
    };
    const Case cases[] = {
        {"(rule ((Num x)) ((seen x)) :ruleset r)", true},
        {"(rule ((Num x)) ((seen x)) :ruleset r :naive)", false},
        {"(rule ((Num x)) ((seen x)) :ruleset r :internal-include-subsumed)", false},
        {"(rule ((Num x)) ((subsume (Num x))) :ruleset r)", false},
        {"(rule ((Num x)) ((delete (Num x))) :ruleset r)", true},
    };
    for (const Case& c : cases) {
        eg = EGraph::create();
        run("(datatype Math (Num i64))\n(relation seen (i64))\n(ruleset r)\n");
        run(c.rule);
        EXPECT_EQ(first_rule("r") == kRuleNotTranslated, c.waits) << c.rule;
    }
    run("(function best (i64) i64 :merge (max old new))\n");
    EXPECT_NE(error("(rule ((best x)) ((subsume (best x))) :ruleset r)"), "ok");
    EXPECT_TRUE(eg.rulesets().at("r").rules.size() == 1u);
}

TEST_F(CompiledRules, AWaitingRuleInternsItsLiteralsWhenDeclared) {
    // The values of literals are handed out in the order rules are declared,
    // whether a rule's backend rule is made then or later.
    run("(relation tag (String))\n(ruleset r)\n(rule ((tag \"late\")) ((tag \"later\")) :ruleset r)\n");
    ASSERT_EQ(first_rule("r"), kRuleNotTranslated);
    // A string first met now comes after the rule's two.
    const BaseValues& values = eg.backend().base_values();
    const Value fresh = values.intern<std::string>("fresh");
    EXPECT_LT(values.intern<std::string>("late").rep, fresh.rep);
    EXPECT_LT(values.intern<std::string>("later").rep, fresh.rep);
    run("(tag \"late\")\n(run r 1)\n(check (tag \"later\"))");
}

TEST_F(CompiledRules, ARefusedRuleLeavesNoBackendRule) {
    run("(relation seen (i64))\n(ruleset r)\n(rule ((seen x)) ((seen (+ x 1))) :ruleset r :naive :name \"up\")\n");
    const size_t before = backend_rules();
    for (const char* refused : {"(rule ((seen x)) ((seen (+ x 2))) :ruleset missing :naive)",
                                "(rule ((seen x)) ((seen (+ x 1))) :ruleset r :naive :name \"up\")"}) {
        EXPECT_NE(error(refused), "ok") << refused;
        EXPECT_EQ(backend_rules(), before) << refused;
    }
}

TEST_F(CompiledRules, InequalitiesInTheQueryKeepTheMatchesWhoseValuesDiffer) {
    // `!=` in a query, alone, with its unit result named and written, with
    // one named result given by two comparisons, and over terms (equal terms
    // are one id). A rule with two unit results that must agree keeps what
    // each comparison keeps.
    run("(datatype T (L i64) (P T T))\n(relation pr (i64 i64))\n(relation tp (T T))\n"
        "(function seen (i64 i64) Unit :merge old)\n(relation ne (i64 i64))\n(relation twice (i64 i64))\n"
        "(relation tne (T T))\n"
        "(pr 1 1) (pr 1 2) (pr 2 1) (pr 3 3) (pr 4 5)\n"
        "(tp (L 1) (L 1)) (tp (L 1) (L 2)) (tp (P (L 1) (L 2)) (P (L 1) (L 2))) (tp (P (L 1) (L 2)) (L 3))\n"
        "(rule ((pr a b) (!= a b)) ((ne a b)))\n"
        "(rule ((pr a b) (= u (!= a b))) ((set (seen a b) u)))\n"
        "(rule ((pr a b) (= u (!= a b)) (= u (!= b a))) ((twice a b)))\n"
        "(rule ((tp x y) (!= x y)) ((tne x y)))\n"
        "(run 2)\n");
    for (const char* f : {"ne", "seen", "twice"}) EXPECT_EQ(size(f), 3u) << f;
    EXPECT_EQ(size("tne"), 2u);
    run("(check (ne 1 2) (ne 2 1) (ne 4 5) (seen 1 2) (seen 4 5) (twice 2 1) (tne (L 1) (L 2)))");
    for (const char* fact : {"(ne 1 1)", "(ne 3 3)", "(seen 3 3)", "(twice 1 1)", "(tne (L 1) (L 1))",
                             "(tne (P (L 1) (L 2)) (P (L 1) (L 2)))"})
        EXPECT_NE(error(std::string("(check ") + fact + ")"), "ok") << fact;
}

TEST_F(CompiledRules, AGuardThatSomePairDiffersKeepsTheMatchesWhereOneDoes) {
    // A guard of an `or` of `bool-!=` comparisons, over variables, literals
    // and terms, with one comparison; and the same guards where a value on
    // the way is read elsewhere: by an action, by another atom, or fixed by a
    // literal. Each keeps the rows where some pair differs (and what the
    // other reader asks).
    run("(datatype T (L i64))\n(relation q (i64 i64 i64 i64))\n(relation tq (T T))\n"
        "(relation any (i64 i64 i64 i64))\n(relation lit (i64 i64 i64 i64))\n(relation one (i64 i64 i64 i64))\n"
        "(relation tany (T T))\n(function kept (i64 i64 i64 i64) bool :merge old)\n"
        "(relation first_same (i64 i64 i64 i64))\n(relation fixed (i64 i64 i64 i64))\n"
        "(q 1 1 2 2) (q 1 2 2 2) (q 3 3 4 5) (q 7 7 8 8) (q 1 9 1 9)\n"
        "(tq (L 1) (L 1)) (tq (L 1) (L 2))\n"
        "(rule ((q a b c d) (guard (or (bool-!= a b) (bool-!= c d)))) ((any a b c d)))\n"
        "(rule ((q a b c d) (guard (or (bool-!= a 1) (bool-!= d 2)))) ((lit a b c d)))\n"
        "(rule ((q a b c d) (guard (or (bool-!= a b)))) ((one a b c d)))\n"
        "(rule ((tq x y) (guard (or (bool-!= x y)))) ((tany x y)))\n"
        "(rule ((q a b c d) (= o (or (bool-!= a b) (bool-!= c d))) (guard o)) ((set (kept a b c d) o)))\n"
        "(rule ((q a b c d) (= x (bool-!= a b)) (guard (or x (bool-!= c d))) (= x (bool-!= b a)) (guard (not x)))"
        " ((first_same a b c d)))\n"
        "(rule ((q a b c d) (= false (bool-!= a b)) (guard (or false (bool-!= c d)))) ((fixed a b c d)))\n"
        "(run 1)\n");
    EXPECT_EQ(size("any"), 3u);
    EXPECT_EQ(size("lit"), 3u);
    EXPECT_EQ(size("one"), 2u);
    EXPECT_EQ(size("tany"), 1u);
    EXPECT_EQ(size("kept"), 3u);
    EXPECT_EQ(size("first_same"), 1u);
    EXPECT_EQ(size("fixed"), 1u);
    run("(check (any 1 2 2 2) (any 3 3 4 5) (any 1 9 1 9) (lit 3 3 4 5) (lit 7 7 8 8) (lit 1 9 1 9) (one 1 2 2 2)"
        " (one 1 9 1 9) (tany (L 1) (L 2)) (= (kept 3 3 4 5) true) (first_same 3 3 4 5) (fixed 3 3 4 5))");
    for (const char* fact : {"(any 1 1 2 2)", "(any 7 7 8 8)", "(lit 1 1 2 2)", "(lit 1 2 2 2)", "(one 3 3 4 5)",
                             "(tany (L 1) (L 1))", "(kept 1 1 2 2)", "(first_same 1 2 2 2)", "(fixed 1 9 1 9)"})
        EXPECT_NE(error(std::string("(check ") + fact + ")"), "ok") << fact;
}

TEST_F(CompiledRules, AQueryWhosePrimitivesNothingCanFeedIsRefused) {
    // The declared rule's primitives read `a`, which only its table atom
    // binds: without that atom neither primitive can run, and the
    // translation names the variable instead of making a rule whose matches
    // lack it.
    run("(relation r (i64))\n(rule ((r a) (!= a b) (= b (* a 2))) ((r b)) :name \"twice\")\n");
    CoreRule core = *eg.rulesets().at("").rules.at("twice").rule;
    auto table_atom = std::find_if(core.query.begin(), core.query.end(),
                                   [](const CoreAtom& atom) { return atom.head->is_func(); });
    ASSERT_NE(table_atom, core.query.end());
    core.query.erase(table_atom);
    RuleTranslator translator(eg.backend().new_rule("fed by nothing", false), eg, true);
    auto query = translator.query(core.query, false);
    ASSERT_FALSE(query.ok());
    EXPECT_NE(query.error().display().find("Variable a is ungrounded"), std::string::npos)
        << query.error().display();
}

}  // namespace
}  // namespace tovelin::zarnic::core::rule_translator_test
