// A run whose step is stopped part-way (the thread's cancellation, met at the
// stop flag of the step's joins, or an exception out of the step), then run
// on, reaches the database of a run never stopped: the stopped step applied
// none of its matches, and the next run makes it again whole.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/stopped_runs.h"
#include "zarnic/core/egraph.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic::core::stopped_step_test {
namespace {

//! A closure over 150 edges between 60 nodes, each new path through trip.
std::string closure_program() {
    std::string p =
        "(relation edge (i64 i64))\n"
        "(relation path (i64 i64))\n"
        "(rule ((edge x y)) ((path x y)))\n"
        "(rule ((path x y) (edge y z) (= w (trip z))) ((path x w)))\n";
    return p + zarnic::testing::random_edges();
}

//! Sums and products folded to numbers (unions, then rebuilds) under a
//! commuting sum: the rows a lost union would keep apart differ in number.
std::string folding_program() {
    std::string p =
        "(datatype Math (Num i64) (Add Math Math) (Mul Math Math))\n"
        "(rewrite (Add a b) (Add b a))\n"
        "(rule ((= e (Add (Num n) (Num m))) (= k (trip (+ n m)))) ((union e (Num k))))\n"
        "(rule ((= e (Mul (Num n) (Num m))) (= k (trip (* n m)))) ((union e (Num k))))\n";
    for (int i = 0; i < 12; ++i) {
        const std::string a = std::to_string(i), b = std::to_string(i + 1), c = std::to_string(2 * i);
        p += "(let t" + a + " (Mul (Num " + a + ") (Add (Num " + b + ") (Add (Num " + c + ") (Mul (Num 1) (Num " + a +
             "))))))\n";
    }
    return p;
}

//! Counts under an adding merge: every match of the counting rule adds one,
//! so a match applied twice (or never) shows in the counts. The rows it
//! counts grow run by run, several rules adding to them.
std::string adding_program() {
    std::string p =
        "(relation r (i64 i64))\n"
        "(function cnt (i64) i64 :merge (+ old new))\n"
        "(rule ((r x y) (= k (trip y))) ((set (cnt x) 1)))\n"
        "(rule ((r x y) (< y 24)) ((r x (+ y 3))))\n"
        "(rule ((r x y) (= k (trip (+ y 1))) (< k 24)) ((r x k)))\n";
    for (int x = 0; x < 8; ++x) p += "(r " + std::to_string(x) + " " + std::to_string(x % 3) + ")\n";
    return p;
}

struct Case {
    const char* name;
    std::string (*program)();
};

TEST(StoppedStep, RunOnAfterAStopReachesTheUnstoppedDatabase) {
    namespace t = zarnic::testing;
    // Every step goes to the pool where one is installed.
    const ScopedParallelCutoffs pooled(cutoffs_at(0));
    const Case cases[] = {{"closure", closure_program}, {"folding", folding_program}, {"adding", adding_program}};
    for (t::StopBy by : {t::StopBy::Cancellation, t::StopBy::Exception}) {
        for (const Case& c : cases) {
            for (size_t threads : {1, 2, 4, 8}) {
                for (bool proofs : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads" +
                                 (proofs ? ", proofs" : "") +
                                 (by == t::StopBy::Exception ? ", stopped by an exception" : ""));
                    const auto make = [&] {
                        EGraph egraph = EGraph::create(threads);
                        t::add_trip_primitive(egraph);
                        if (proofs) egraph.enable_term_encoding(true);
                        return egraph;
                    };
                    const t::StopSweep sweep =
                        t::sweep_stop_points(make, c.program(), "(run 100)", threads == 1 ? 24 : 8, by);
                    ASSERT_EQ(sweep.error, "");
                    ASSERT_GT(sweep.calls, 0u);
                    // The first call's stop cut the run short.
                    EXPECT_NE(sweep.stopped_at_first, sweep.whole);
                    EXPECT_EQ(sweep.differing, std::vector<uint64_t>{}) << sweep.first_difference << "against\n"
                                                                        << sweep.whole;
                }
            }
        }
    }
}

TEST(StoppedStep, AStoppedRunLeavesTheOwnWritesOfItsRulesAsItFoundThem) {
    // The second rule counts the rows it set as old in its next run, unless
    // that run rebuilt: each of its runs unites, so each reads the row the
    // last one set. A run stopped in the first rule's join, before the second
    // rule matched, unites nothing; the second rule, stamped again with the
    // run that rebuilt, must still read that run's row as new.
    const std::string decls =
        "(datatype E (N i64))\n(function f (i64) i64 :merge old)\n(set (f 0) 0)\n"
        "(relation h (i64))\n(h 0)\n"
        "(rule ((h x) (< x 20) (= k (trip x))) ((h (+ k 1))))\n"
        "(rule ((= y (f x)) (< x 6)) ((set (f (+ x 1)) (+ y 1)) (union (N x) (N (+ x 1)))) "
        ":internal-own-writes-old)\n";
    for (size_t threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const auto make = [threads] {
            EGraph egraph = EGraph::create(threads);
            egraph.parser().ensure_no_reserved_symbols = false;
            zarnic::testing::add_trip_primitive(egraph);
            return egraph;
        };
        const zarnic::testing::StopSweep sweep = zarnic::testing::sweep_stop_points(make, decls, "(run 100)", 40);
        ASSERT_EQ(sweep.error, "");
        ASSERT_GT(sweep.calls, 1u);
        EXPECT_EQ(sweep.differing, std::vector<uint64_t>{}) << sweep.first_difference << "against\n" << sweep.whole;
    }
}

TEST(StoppedStep, ARuleWhoseJoinEndedBeforeTheStopIsNotMatchedTwice) {
    // The first rule's join ends before the second one's trips the stop, on
    // the calling thread or on the pool: an adding merge would count its
    // matches twice were they applied by the stopped run and again by the next.
    const ScopedParallelCutoffs pooled(cutoffs_at(0));
    const std::string decls =
        "(relation r (i64 i64))\n(relation s (i64))\n(relation t (i64))\n"
        "(function cnt (i64) i64 :merge (+ old new))\n"
        "(rule ((r x y)) ((set (cnt x) 1)))\n"
        "(rule ((s x) (= k (trip x))) ((t k)))\n"
        "(r 1 1)\n(r 1 2)\n(r 1 3)\n(r 2 1)\n(s 1)\n(s 2)\n(s 3)\n";
    for (const auto& [threads, k] : {std::pair<size_t, uint64_t>{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 3}, {4, 2}}) {
        SCOPED_TRACE("stopped at call " + std::to_string(k) + " on " + std::to_string(threads) + " threads");
        EGraph egraph = EGraph::create(threads);
        zarnic::testing::add_trip_primitive(egraph);
        ASSERT_EQ(zarnic::testing::program_output(egraph, decls), "");
        try {
            const zarnic::testing::StopAtCall stop(k);
            (void)zarnic::testing::program_output(egraph, "(run 10)");
        } catch (const Interrupted&) {
        }
        EXPECT_EQ(zarnic::testing::program_output(egraph, "(run 10)\n(check (= (cnt 1) 3) (= (cnt 2) 1) (t 3))"), "");
    }
}

TEST(StoppedStep, ADeletionStoppedByTheCancellationIsReportedAndNotApplied) {
    // A deletion runs as a one-off rule: a run of it stopped by the
    // cancellation merged nothing, so the command must not pass for done.
    // Run again, uncancelled, it deletes the row.
    EGraph egraph = EGraph::create(1);
    zarnic::testing::add_trip_primitive(egraph);
    ASSERT_EQ(zarnic::testing::program_output(egraph, "(relation r (i64 i64))\n(r 7 1)\n(r 8 1)\n"), "");
    {
        const zarnic::testing::StopAtCall stop(1);
        EXPECT_THROW((void)zarnic::testing::program_output(egraph, "(delete (r (trip 7) 1))"), Interrupted);
    }
    EXPECT_EQ(zarnic::testing::table_sizes(egraph), "r 2\n");
    EXPECT_EQ(zarnic::testing::program_output(egraph, "(delete (r (trip 7) 1))\n(print-function r 3)"),
              "(\n   (r 8 1) -> (r 8 1)\n)\n");
}

}  // namespace
}  // namespace tovelin::zarnic::core::stopped_step_test
