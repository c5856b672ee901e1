/*
 * Checks BatchQueue as a first-in, first-out queue whose batches may be move-only. The tests pop
 * some batches before they refill, copy or move a queue, so that already taken batches must not
 * reappear. The helpers push and drain serve the tests on unique_ptr batches.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "zarnic/relations/batch_queue.h"

namespace tovelin::zarnic::batch_queue_test {
namespace {

// Takes every batch left, oldest first.
std::vector<int> drain(BatchQueue<std::unique_ptr<int>>& q) {
    std::vector<int> out;
    while (!q.empty()) {
        // The number is read out before the pop, since the front batch is gone afterwards.
        out.push_back(*q.front());
        q.pop_front();
    }
    return out;
}

void push(BatchQueue<std::unique_ptr<int>>& q, std::initializer_list<int> values) {
    for (int v : values) q.push_back(std::make_unique<int>(v));
}

TEST(BatchQueue, BatchesComeOutInTheOrderTheyWentInAcrossRefills) {
    BatchQueue<std::unique_ptr<int>> q;
    EXPECT_TRUE(q.empty());
    push(q, {1, 2, 3});
    EXPECT_EQ(*q.front(), 1);
    q.pop_front();
    // Batches pushed while older ones wait come after them.
    push(q, {4});
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(drain(q), (std::vector<int>{2, 3, 4}));
    // A drained queue takes batches again from the start.
    push(q, {5, 6});
    EXPECT_EQ(drain(q), (std::vector<int>{5, 6}));
    push(q, {7});
    q.clear();
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.begin(), q.end());
}

TEST(BatchQueue, CopiesHoldTheBatchesNotTakenYet) {
    // Copying needs copyable batches, so this test holds vectors instead of unique_ptr.
    BatchQueue<std::vector<int>> q;
    for (int v : {1, 2, 3}) q.push_back(std::vector<int>{v});
    q.pop_front();
    BatchQueue<std::vector<int>> copy(q);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.front(), std::vector<int>{2});
    BatchQueue<std::vector<int>> assigned;
    // The target already holds a batch, which the assignment must replace: the size afterwards is
    // 2, not 3.
    assigned.push_back(std::vector<int>{9});
    assigned = q;
    ASSERT_EQ(assigned.size(), 2u);
    EXPECT_EQ(assigned.front(), std::vector<int>{2});
    // The original goes on by itself.
    q.pop_front();
    EXPECT_EQ(q.front(), std::vector<int>{3});
    EXPECT_EQ(copy.front(), std::vector<int>{2});
}

TEST(BatchQueue, AMovedFromQueueIsEmptyAndTakesBatchesAgain) {
    BatchQueue<std::unique_ptr<int>> q;
    push(q, {1, 2});
    // With 1 taken before the move, only 2 travels on to moved and then to assigned, while q
    // starts afresh with 3.
    q.pop_front();
    BatchQueue<std::unique_ptr<int>> moved(std::move(q));
    EXPECT_TRUE(q.empty());  // NOLINT(bugprone-use-after-move): moved-from queues are empty by contract
    EXPECT_EQ(q.size(), 0u);
    push(q, {3});
    EXPECT_EQ(drain(q), std::vector<int>{3});
    BatchQueue<std::unique_ptr<int>> assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(drain(assigned), std::vector<int>{2});
}

}  // namespace
}  // namespace tovelin::zarnic::batch_queue_test
