#include <gtest/gtest.h>

#include "zarnic/join/detail/executor_scratch.h"

namespace tovelin::zarnic::join_detail {
namespace {

// A thread's kept buffers serve plans of many depths in turn: a clear after
// a shallow run must still leave nothing at the deeper positions that an
// earlier run filled, and large deferred rows are let go whichever run used them.
TEST(ExecutorScratch, ClearLeavesEveryPositionEmptyAfterRunsOfOtherDepths) {
    ExecutorScratch s;
    for (size_t pos : {5u, 1u}) {
        s.frames.at(pos).push_binding(Variable(0), Value(7));
        s.frames.at(pos).end_frame();
    }
    DeferredRowBuffer& large = s.deferred_rows.take(4, 1);
    large.room(2 * ExecutorScratch::kKeptValues);
    large.keep_rows(2 * ExecutorScratch::kKeptValues);
    DeferredRowBuffer& small = s.deferred_rows.take(2, 1);
    small.room(8);
    small.keep_rows(8);
    s.clear();
    // A shallow run, then its clear.
    s.frames.at(0).push_binding(Variable(1), Value(3));
    s.frames.at(0).end_frame();
    EXPECT_EQ(s.deferred_rows.take(0, 1).size(), 0u);
    s.clear();
    for (size_t pos : {0u, 1u, 5u}) {
        EXPECT_EQ(s.frames.at(pos).frames(), 0u) << pos;
        EXPECT_TRUE(s.frames.at(pos).records().empty()) << pos;
    }
    EXPECT_EQ(s.deferred_rows.take(4, 1).capacity(), 0u);
    EXPECT_GE(s.deferred_rows.take(2, 1).capacity(), 8u);
    EXPECT_EQ(s.deferred_rows.take(2, 1).size(), 0u);
}

}  // namespace
}  // namespace tovelin::zarnic::join_detail
