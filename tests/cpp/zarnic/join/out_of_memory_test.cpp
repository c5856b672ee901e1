// Joins when memory runs out (support/failing_allocations.h: the n-th
// allocation of this thread fails, or it and every later one): a decomposition
// left for the first run is made whole by the next run, and a run that cannot
// finish ends in the error, its executors torn down without a second failure.
// And what a join holds: the peak of the bytes its allocations hold (counted
// by the same header), a pooled join's against the serial one's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "../database/database_builders.h"
#include "join_test_rules.h"
#include "support/failing_allocations.h"
#include "zarnic/database/shared_default_rows.h"
#include "zarnic/join/detail/row_sets.h"
#include "zarnic/planning/action_instr.h"
#include "zarnic/join/rule_set_run.h"
#include "zarnic/planning/cached_plan.h"
#include "zarnic/planning/query_builder.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic {
namespace {

using testing::V;

using ::tovelin::testing::FailingAllocation;
using ::tovelin::testing::PeakBytesHeld;

TEST(DeferredSplitOutOfMemory, AFailedDecompositionIsMadeWholeByTheNextRun) {
    // out(x, z) :- a(x, y), a(y, x), b(y, v), a(z, w), b(w, u): two parts,
    // planned over empty tables, so their decomposition waits for a run. A
    // failure at any allocation of making it (the decomposition, or the join
    // text of the plan made) leaves it to be made again, as planning makes it.
    // Each plan over a database of its own, so that the decomposition is
    // made, not taken from the database's record of those made before.
    auto plan = [](bool defer) {
        auto db = std::make_shared<Database>();
        TableId a = db->add_table(testing::sorted(2, 2), "a");
        TableId b = db->add_table(testing::sorted(2, 2), "b");
        TableId out = db->add_table(testing::sorted(2, 2), "out");
        RuleSetBuilder rsb(*db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
                 w = qb.new_var_named("w"), v = qb.new_var_named("v"), u = qb.new_var_named("u");
        EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(x), V(y)}).ok());
        EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(y), V(x)}).ok());
        EXPECT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(y), V(v)}).ok());
        EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(z), V(w)}).ok());
        EXPECT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(w), V(u)}).ok());
        EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
        std::shared_ptr<DeferredSplit> deferred;
        RuleId id = defer ? std::move(qb).build("parts", &deferred) : std::move(qb).build("parts");
        RuleSet set = std::move(rsb).build();
        return std::make_pair(export_cached_plan(set, id, deferred), db);
    };
    const auto [planned, planned_db] = plan(false);
    ASSERT_EQ(planned.plan.kind, Plan::Kind::Materialized);
    bool failed = true;
    for (long n = 0; failed; ++n) {
        const auto [waiting, db] = plan(true);
        ASSERT_TRUE(waiting.split);
        failed = false;
        {
            FailingAllocation failing(n);
            try {
                (void)plan_of_rule(waiting);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        // Made again with room to spare, but not without end: a decomposition
        // gone astray fails here rather than take the machine's memory.
        const Plan* made = nullptr;
        {
            FailingAllocation bounded(1'000'000);
            EXPECT_NO_THROW(made = &plan_of_rule(waiting)) << "allocation " << n;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->kind, Plan::Kind::Materialized) << "allocation " << n;
        EXPECT_TRUE(same_join(*made, planned.plan)) << "allocation " << n;
    }
}

TEST(JoinOutOfMemory, ARunThatRunsOutOfMemoryEndsInTheError) {
    // tri(a, b, c) :- edge(a, b), edge(b, c), edge(a, c) over 60 nodes, with
    // memory short from the n-th allocation of the run on: the run either
    // finishes or throws bad_alloc, and its executors give their sets back
    // to the thread's shelf on the way out (once without room to keep them).
    // Each attempt on a thread of its own, whose shelf starts empty; after
    // it, a run on that thread with memory back finds every triangle.
    auto run = [](std::optional<long> failing_from) {
        Database db;
        TableId edge = db.add_table(testing::sorted(2, 2), "edge");
        TableId tri = db.add_table(testing::sorted(3, 3), "tri");
        std::vector<std::vector<uint32_t>> rows;
        for (uint32_t x = 0; x < 60; ++x)
            for (uint32_t k = 1; k <= 6; ++k) rows.push_back({x, (x * 7 + k * k * 3) % 60});
        testing::fill(db, edge, rows);
        RuleSetBuilder rsb(db);
        testing::add_triangle_rule(rsb, edge, tri);
        RuleSet set = std::move(rsb).build();
        std::optional<FailingAllocation> failing;
        if (failing_from) failing.emplace(*failing_from, true);
        (void)run_rule_set(db, set);
        failing.reset();
        return testing::rows_of(db, tri);
    };
    const auto all = run(std::nullopt);
    ASSERT_FALSE(all.empty());
    bool failed = true;
    for (long n = 0; failed && n < 100'000; ++n) {
        std::thread attempt([&] {
            try {
                EXPECT_EQ(run(n), all) << "allocation " << n;
                failed = false;
            } catch (const std::bad_alloc&) {
            }
            EXPECT_EQ(run(std::nullopt), all) << "after allocation " << n;
        });
        attempt.join();
    }
    EXPECT_FALSE(failed);
}

//! Counts the matches of a join and of the tasks it forks.
struct CountingSink final : ForkableSink {
    std::shared_ptr<std::atomic<uint64_t>> matches = std::make_shared<std::atomic<uint64_t>>(0);
    void on_match(std::span<const Value>, std::span<const uint8_t>) override {
        matches->fetch_add(1, std::memory_order_relaxed);
    }
    std::shared_ptr<ForkableSink> fork() override {
        auto sink = std::make_shared<CountingSink>();
        sink->matches = matches;
        return sink;
    }
    void finish() override {}
};

TEST(JoinMemory, APooledJoinHoldsItsSubResultsOnceAsASerialOneDoes) {
    // out(x, w) :- a(x, y), a(y, x), b(z, w): two unconnected parts, so the
    // plan fills sub-results first, the one of b's 100 000 rows by tasks of
    // the pool. Each task's rows wait in pieces of their own until all are
    // done; the store is laid out from them, so the rows are not held twice
    // (pieces and store) on the way. At most a little more than the serial
    // join's peak of held bytes, the pool's workers' own buffers included.
    Database db;
    TableId a = db.add_table(testing::sorted(2, 2), "a");
    TableId b = db.add_table(testing::sorted(2, 2), "b");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    std::vector<std::vector<uint32_t>> a_rows, b_rows;
    for (uint32_t x = 0; x < 4; ++x) a_rows.push_back({x, x});
    for (uint32_t z = 0; z < 2000; ++z)
        for (uint32_t k = 0; k < 50; ++k) b_rows.push_back({z, 100000 + (z * 7 + k * 13) % 5000});
    testing::fill(db, a, a_rows);
    testing::fill(db, b, b_rows);
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
             w = qb.new_var_named("w");
    ASSERT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(x), V(y)}).ok());
    ASSERT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(y), V(x)}).ok());
    ASSERT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(z), V(w)}).ok());
    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(w)}).ok());
    std::move(qb).build("parts");
    RuleSet set = std::move(rsb).build();
    const Plan& plan = set.rules[0].plan;
    ASSERT_EQ(plan.kind, Plan::Kind::Materialized);
    // Each run on a thread of its own, whose kept buffers start empty.
    long serial_peak = 0;
    uint64_t serial_matches = 0;
    std::thread([&] {
        CountingSink sink;
        PeakBytesHeld peak;
        run_query_stages(db, plan, sink);
        serial_peak = peak.peak();
        serial_matches = *sink.matches;
    }).join();
    EXPECT_EQ(serial_matches, 4u * 100000);
    for (size_t threads : {2, 4, 8}) {
        long pooled_peak = 0;
        uint64_t pooled_matches = 0;
        std::thread([&] {
            ThreadPool pool(threads);
            InstalledPool installed(pool);
            CountingSink sink;
            PeakBytesHeld peak;
            {
                Scope scope(pool);
                run_query_stages_forking(db, plan, sink, scope, 2);
                scope.wait_and_raise();
            }
            pooled_peak = peak.peak();
            pooled_matches = *sink.matches;
        }).join();
        EXPECT_EQ(pooled_matches, serial_matches) << threads << " threads";
        EXPECT_LE(pooled_peak, serial_peak + serial_peak / 4) << threads << " threads";
    }
}

TEST(ReleaseOutOfMemory, WhatIsHandedBackWhereItsCacheCannotBeMadeIsFreed) {
    // A thread that has not made its caches yet (a row set's block cache, the
    // pool of action instructions) is handed back what another thread made,
    // while every allocation fails: the row set's deleter (noexcept) and the
    // vector's destructor, which cannot make the cache, free their storage.
    join_detail::RowSetRef set = join_detail::make_row_set();
    InstrVec instrs;
    instrs.resize(InstrVecKind::kKeepAbove + 1);
    bool threw = false;
    std::thread([&] {
        FailingAllocation failing(0, /*keep_failing=*/true);
        try {
            set.reset();
            { InstrVec dropped = std::move(instrs); }
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    }).join();
    EXPECT_FALSE(threw);
}

TEST(SpareNumbersOutOfMemory, WhatABatchLeavesIsKeptWhileMemoryRunsOut) {
    // Batches of a parallel run make their places, then leave numbers while
    // every allocation fails: each range is kept (joined to one it meets, or
    // on its own), and the run's later batches take all of them.
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> left;
        std::vector<std::pair<uint64_t, uint64_t>> kept;  // as taken: the last kept first
    };
    const std::vector<Case> cases = {
        {"apart", {{10, 20}, {30, 40}, {50, 60}}, {{50, 60}, {30, 40}, {10, 20}}},
        {"meeting", {{10, 20}, {20, 25}, {5, 10}}, {{5, 25}}},
        {"nothing left", {{10, 10}, {30, 40}}, {{30, 40}}},
    };
    const CounterId counter = CounterId::from_index(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedDefaultRows rows(/*concurrent=*/true);
        for (size_t i = 0; i < c.left.size(); ++i) rows.make_spare_place();
        {
            FailingAllocation failing(0, /*keep_failing=*/true);
            for (auto [begin, end] : c.left) rows.keep_spare(counter, begin, end);
        }
        std::vector<std::pair<uint64_t, uint64_t>> taken;
        uint64_t begin = 0, end = 0;
        while (rows.take_spare(counter, begin, end, /*placed=*/false)) {
            taken.emplace_back(begin, end);
            rows.drop_spare_place();
        }
        EXPECT_EQ(taken, c.kept);
    }
}

}  // namespace
}  // namespace tovelin::zarnic
