// A scheduled run whose search is stopped part-way (a cancellation, or an
// exception out of it), then run on with the same scheduler, reaches the
// database of a run never stopped: the stopped search kept none of its matches,
// and its rules find them again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stopped_runs.h"
#include "zarnic/core/egraph.h"
#include "zarnic/experimental/experimental_egraph.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic::experimental::stopped_search_test {
namespace {

//! A closure over 150 edges between 60 nodes under a back-off scheduler
//! that bans the closing rule now and then.
std::string scheduled_closure() {
    std::string p =
        "(relation edge (i64 i64))\n"
        "(relation path (i64 i64))\n"
        "(ruleset tc)\n"
        "(rule ((edge x y)) ((path x y)) :ruleset tc)\n"
        "(rule ((path x y) (edge y z) (= w (trip z))) ((path x w)) :ruleset tc)\n"
        "(let-scheduler bo (back-off :match-limit 200 :ban-length 1))\n";
    return p + zarnic::testing::random_edges();
}

TEST(StoppedSearch, RunOnWithTheSchedulerReachesTheUnstoppedDatabase) {
    namespace t = zarnic::testing;
    const ScopedParallelCutoffs pooled(cutoffs_at(0));
    for (t::StopBy by : {t::StopBy::Cancellation, t::StopBy::Exception}) {
        for (size_t threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" +
                         (by == t::StopBy::Exception ? ", stopped by an exception" : ""));
            const auto make = [threads] {
                core::EGraph egraph = new_experimental_egraph(threads);
                t::add_trip_primitive(egraph);
                return egraph;
            };
            const t::StopSweep sweep = t::sweep_stop_points(
                make, scheduled_closure(), "(run-schedule (saturate (run-with bo tc)))", threads == 1 ? 40 : 10, by);
            ASSERT_EQ(sweep.error, "");
            ASSERT_GT(sweep.calls, 0u);
            EXPECT_NE(sweep.stopped_at_first, sweep.whole);
            EXPECT_EQ(sweep.differing, std::vector<uint64_t>{}) << sweep.first_difference << "against\n"
                                                                << sweep.whole;
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::stopped_search_test
