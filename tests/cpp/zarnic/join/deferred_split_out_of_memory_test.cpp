// A decomposition left for the first run when memory runs out while it is
// made: the n-th allocation of this thread fails (support/failing_allocations.h),
// and the next run that asks for the plan makes the one planning would have made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "../database/database_builders.h"
#include "support/failing_allocations.h"
#include "zarnic/planning/cached_plan.h"
#include "zarnic/planning/query_builder.h"

namespace tovelin::zarnic {
namespace {

using testing::V;

using ::tovelin::testing::FailingAllocation;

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

}  // namespace
}  // namespace tovelin::zarnic
