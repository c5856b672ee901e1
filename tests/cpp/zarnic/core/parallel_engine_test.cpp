// An e-graph on a worker pool ends with the database of the serial e-graph
// after rules, unions, rebuilds and containers, with the cut-offs lowered so
// that every step that can go parallel does. The first test compares the
// databases without the e-class ids: every table has the same number of rows,
// the tables of numbers the same rows, and the same equalities hold; the ids
// themselves, and so what is printed, are compared by the tests after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "zarnic/core/egraph.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic::core::parallel_engine_test {
namespace {

//! The columns of each function that hold numbers rather than e-classes.
std::vector<size_t> number_columns(const std::string& function) {
    if (function == "edge" || function == "path") return {0, 1};
    if (function == "Num") return {0};
    return {};
}

//! The printed output, then every function with its row count and its rows
//! (their number columns), sorted.
std::string run_and_dump(size_t threads, const std::string& program) {
    EGraph eg = EGraph::create(threads);
    std::string out;
    auto done = eg.parse_and_run_program(std::nullopt, program);
    EXPECT_TRUE(done) << done.error().display();
    if (done)
        for (const auto& o : *done) out += o.text();
    for (const auto& [name, f] : eg.functions()) {
        std::vector<std::string> rows;
        eg.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
            std::string r;
            for (size_t c : number_columns(name)) r += std::to_string(row.values[c].rep) + " ";
            rows.push_back(r + (row.subsumed ? "s" : ""));
        });
        std::sort(rows.begin(), rows.end());
        out += name + ": " + std::to_string(rows.size()) + " rows";
        for (const std::string& r : rows) out += " [" + r + "]";
        out += "\n";
    }
    return out;
}

//! Transitive closure over a random graph, and terms whose unions merge
//! e-classes held in containers.
std::string program() {
    std::mt19937 rng(17);
    std::string p = "(relation edge (i64 i64))\n(relation path (i64 i64))\n";
    for (int i = 0; i < 600; ++i) p += "(edge " + std::to_string(rng() % 200) + " " + std::to_string(rng() % 200) + ")\n";
    p += "(rule ((edge x y)) ((path x y)))\n(rule ((path x y) (edge y z)) ((path x z)))\n";
    p += "(datatype E (Num i64) (Add E E))\n(sort EVec (Vec E))\n(function parts (E) EVec :merge old)\n";
    p += "(rewrite (Add a b) (Add b a))\n(rewrite (Add a (Add b c)) (Add (Add a b) c))\n";
    p += "(rule ((= e (Add a b))) ((set (parts e) (vec-of a b))))\n";
    p += "(rule ((= e (Add (Num a) (Num b))) (= (% (+ a b) 7) 0)) ((union e (Num (+ a b)))))\n";
    std::string t = "(Num 0)";
    for (int i = 1; i < 9; ++i) t = "(Add " + t + " (Num " + std::to_string(i) + "))";
    p += "(let t " + t + ")\n(run 6)\n(print-size)\n";
    // 0 + 1 + ... + 6 = 21 = 3 · 7 and 21 + 7 = 28: both sums became numbers.
    p += "(check (= (Num 21) (Add (Add (Add (Add (Add (Add (Num 0) (Num 1)) (Num 2)) (Num 3)) (Num 4)) (Num 5)) (Num 6))))\n";
    p += "(check (= (Num 28) (Add (Num 21) (Num 7))))\n";
    return p;
}

TEST(ParallelEngine, PoolsOfTwoFourAndEightGiveTheSerialDatabase) {
    ParallelCutoffs lowered = cutoffs_at(16);
    lowered.action_batch_size = 64;
    const ScopedParallelCutoffs scope(lowered);
    const std::string text = program();
    const std::string serial = run_and_dump(1, text);
    EXPECT_NE(serial.find("path: "), std::string::npos);
    for (size_t threads : {2, 4, 8}) EXPECT_EQ(run_and_dump(threads, text), serial) << threads << " threads";
}

//! The printed output of `program` on an e-graph of `threads` threads.
std::string printed(size_t threads, const std::string& program) {
    EGraph eg = EGraph::create(threads);
    auto done = eg.parse_and_run_program(std::nullopt, program);
    EXPECT_TRUE(done) << done.error().display();
    std::string out;
    if (done)
        for (const auto& o : *done) out += o.text();
    return out;
}

// The tasks of a pooled run publish their matches' writes as they finish; the
// table keeps them in the order of the serial run, so print-function lists
// the same rows in the same order (and a limit picks the same rows) on every
// pool. Triangles of a random graph, and the transitive closure of one, whose
// rounds derive the same path in several tasks at once (the task that comes
// first in the serial order must place it, not the one that claims it first),
// with the cut-offs lowered so that the rules run as forked tasks and the
// merges settle on the pool.
TEST(ParallelEngine, PrintFunctionListsRowsInTheSerialOrderOnEveryPool) {
    ParallelCutoffs lowered = cutoffs_at(16);
    lowered.action_batch_size = 16;
    const ScopedParallelCutoffs scope(lowered);
    struct Case {
        const char* name;
        const char* relations;
        int nodes, edges;
        const char* rules;
        const char* printed;
    };
    const Case cases[] = {
        {"triangles", "(relation edge (i64 i64))\n(relation tri (i64 i64 i64))\n", 300, 3000,
         "(rule ((edge a b) (edge b c) (edge a c)) ((tri a b c)))\n(run 1)\n", "tri"},
        {"closure", "(relation edge (i64 i64))\n(relation path (i64 i64))\n", 120, 240,
         "(rule ((edge x y)) ((path x y)))\n(rule ((path x y) (edge y z)) ((path x z)))\n(run 1000)\n", "path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(23);
        std::string p = c.relations;
        for (int i = 0; i < c.edges; ++i)
            p += "(edge " + std::to_string(rng() % c.nodes) + " " + std::to_string(rng() % c.nodes) + ")\n";
        p += c.rules;
        p += std::string("(print-function ") + c.printed + ")\n(print-function " + c.printed + " 40)\n";
        const std::string serial = printed(1, p);
        ASSERT_GT(std::count(serial.begin(), serial.end(), '\n'), 200);
        for (size_t threads : {2, 4, 8}) EXPECT_EQ(printed(threads, p), serial) << threads << " threads";
    }
}

// The order of a join's stages for one match must follow from that match's
// bindings alone: a forked task starts from a copy of the join's state, and
// when a match ran in the order the matches before it had left, the tasks'
// matches came in another order than the serial run's. The closure of this
// graph meets such matches (a join value of few candidates after one of many)
// with its rules run as tasks and every other cut-off as by default.
TEST(ParallelEngine, AClosureListsItsRowsInTheSerialOrderWhenItsRulesRunAsTasks) {
    ParallelCutoffs tasks;
    tasks.db_level_op_cutoff = 0;
    const ScopedParallelCutoffs scope(tasks);
    std::mt19937 rng(3);
    std::string p = "(relation edge (i64 i64))\n(relation path (i64 i64))\n";
    for (int i = 0; i < 600; ++i) p += "(edge " + std::to_string(rng() % 200) + " " + std::to_string(rng() % 200) + ")\n";
    p += "(rule ((edge x y)) ((path x y)))\n(rule ((path x y) (edge y z)) ((path x z)))\n(run 1000)\n(print-function path)\n";
    const std::string serial = printed(1, p);
    ASSERT_GT(std::count(serial.begin(), serial.end(), '\n'), 30000);
    for (size_t threads : {2, 4, 8}) {
        const std::string pooled = printed(threads, p);
        // The first line that differs, rather than two texts of 30 000 lines.
        const auto [at, _] = std::mismatch(serial.begin(), serial.end(), pooled.begin(), pooled.end());
        const size_t line = size_t(std::count(serial.begin(), at, '\n')) + 1;
        EXPECT_TRUE(pooled == serial) << threads << " threads: line " << line << " differs";
    }
}

// A pooled run hands out the fresh e-class ids of new terms in the order of
// the serial run, whatever order its tasks run in: the smallest id wins a
// union, so another naming makes other terms canonical, and extract and
// print-function print them. Every pool prints what the serial e-graph
// prints, run after run, with the cut-offs as by default and at 0 (with small
// action batches, so that the rules' joins and batches are tasks). The
// numbers 0 to 19 999 come from a file, as a user's program reads them.
TEST(ParallelEngine, OutputAfterUnionsOfNewTermsIsTheSerialOutputOnEveryPoolAndRun) {
    // Named by the process: test runs of other build trees may share the directory.
    const std::string numbers =
        ::testing::TempDir() + "parallel_engine_numbers_" + std::to_string(::getpid()) + ".tsv";
    {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
        std::FILE* f = std::fopen(numbers.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
        std::fclose(f);
    }
    const std::string input = "(relation mk (i64))\n(input mk \"" + numbers + "\")\n";
    struct Program {
        const char* name;
        std::string text;
    };
    const Program programs[] = {
        {"every number joins its remainder by 7",
         "(datatype E (Num i64))\n" + input +
             "(relation h (E))\n(rule ((mk i)) ((h (Num i))))\n(run 1)\n(ruleset u)\n"
             "(rule ((mk i)) ((union (Num i) (Num (% i 7)))) :ruleset u)\n(run-schedule (run u))\n"
             "(extract (Num 3))\n(print-function h 3)\n"},
        {"sums, their mirror images, vectors of their parts and unions",
         "(datatype E (Num i64) (Add E E))\n(sort EVec (Vec E))\n(function parts (E) EVec :merge old)\n" + input +
             "(relation h (E))\n(rule ((mk i)) ((h (Add (Num i) (Num (% i 97))))))\n(run 1)\n"
             "(rewrite (Add a b) (Add b a))\n(rule ((= e (Add a b))) ((set (parts e) (vec-of a b))))\n"
             "(rule ((mk i) (= (% i 5) 0)) ((union (Num i) (Num (% i 11)))))\n(run 2)\n"
             "(extract (Num 3))\n(extract (Add (Num 10) (Num 10)))\n(extract (Add (Num 5) (Num 5)) 3)\n"
             "(print-function h 6)\n(print-function parts 6)\n(print-size)\n"},
        // The second run meets the terms of every third number stored: those
        // matches change nothing, and the others' new terms take the ids that
        // the serial run gives them.
        {"new terms beside stored ones",
         "(datatype E (Num i64))\n" + input +
             "(ruleset a)\n(rule ((mk i) (= (% i 3) 0)) ((Num i)) :ruleset a)\n(run-schedule (run a))\n"
             "(ruleset b)\n(rule ((mk i)) ((Num i)) :ruleset b)\n(run-schedule (run b))\n"
             "(ruleset u)\n(rule ((mk i) (= (% i 4) 1)) ((union (Num i) (Num (% i 9)))) :ruleset u)\n"
             "(run-schedule (run u))\n(extract (Num 13))\n(extract (Num 25))\n(print-size Num)\n"
             "(print-function Num 12)\n"},
    };
    ParallelCutoffs zero = cutoffs_at(0);
    zero.action_batch_size = 64;
    const std::pair<const char*, ParallelCutoffs> settings[] = {{"default cut-offs", ParallelCutoffs{}},
                                                                {"cut-offs at 0", zero}};
    for (const auto& [setting, cutoffs] : settings) {
        const ScopedParallelCutoffs scope(cutoffs);
        for (const Program& program : programs) {
            SCOPED_TRACE(std::string(setting) + ": " + program.name);
            const std::string serial = printed(1, program.text);
            ASSERT_NE(serial.find("(Num"), std::string::npos) << serial;
            for (size_t threads : {2, 4, 8})
                for (int run = 0; run < 3; ++run)
                    EXPECT_EQ(printed(threads, program.text), serial) << threads << " threads, run " << run;
        }
    }
    std::remove(numbers.c_str());
}

// Random programs of many rules whose matches in one step write equal and
// unequal values to a few keys of functions with merges that count the
// writes or keep their order: actions that read no variable (which run once
// per batch of matches, as one row), actions that read the match, and both
// in one action. Every pool, batch size and cut-off prints what one thread
// prints.
TEST(ParallelEngine, MergesMeetTheSerialWritesWhateverTheBatches) {
    const char* const merges[] = {"(+ old new)", "(- new old)", "(max old new)", "(min old new)", "new", "old",
                                  "(+ (* 2 (% old 1000)) new)"};
    const size_t n_merges = std::size(merges);
    // A value written: a constant, or one of the match's (small numbers, so
    // that writes to one key repeat).
    auto value = [](std::mt19937& rng) {
        switch (rng() % 4) {
            case 0: return std::to_string(rng() % 3);
            case 1: return std::string("(% x 3)");
            case 2: return std::string("(% (+ x y) 2)");
            default: return std::string("y");
        }
    };
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        std::string p = "(relation a (i64))\n(relation b (i64))\n";
        for (size_t f = 0; f < n_merges; ++f)
            p += "(function f" + std::to_string(f) + " (i64) i64 :merge " + merges[f] + ")\n";
        for (int r = 0; r < 14; ++r) {
            const std::string body = rng() % 3 == 0 ? "((a x) (b y) (< x y))" : "((a x) (b y))";
            std::string head;
            for (unsigned w = 0, n = 1 + rng() % 3; w < n; ++w) {
                const std::string f = "f" + std::to_string(rng() % n_merges);
                const std::string key = std::to_string(rng() % 3);
                head += "(set (" + f + " " + key + ") " + (rng() % 2 == 0 ? std::to_string(rng() % 5) : value(rng)) +
                        ")";
            }
            p += "(rule " + body + " (" + head + ") :name \"r" + std::to_string(r) + "\")\n";
        }
        const unsigned as = 8 + rng() % 20, bs = 20 + rng() % 30;
        for (unsigned i = 0; i < as; ++i) p += "(a " + std::to_string(i) + ")\n";
        for (unsigned i = 0; i < bs; ++i) p += "(b " + std::to_string(rng() % 40) + ")\n";
        p += "(run 1)\n";
        for (unsigned i = 0; i < 8; ++i) p += "(a " + std::to_string(100 + rng() % 50) + ")\n";
        p += "(run 2)\n";
        for (size_t f = 0; f < n_merges; ++f) p += "(print-function f" + std::to_string(f) + " 10)\n";
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + p);
        const std::string serial = printed(1, p);
        ASSERT_NE(serial.find("->"), std::string::npos) << serial;
        for (size_t batch : {1, 3, 16, 8192}) {
            ParallelCutoffs lowered = cutoffs_at(0);
            lowered.action_batch_size = batch;
            const ScopedParallelCutoffs scope(lowered);
            for (size_t threads : {2, 4, 8})
                EXPECT_EQ(printed(threads, p), serial) << threads << " threads, batches of " << batch;
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::parallel_engine_test
