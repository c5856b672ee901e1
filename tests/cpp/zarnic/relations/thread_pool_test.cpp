// The worker pool: installation, scopes with nested tasks, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::thread_pool_test {
namespace {

TEST(ThreadPool, InstalledForTheCallerAndItsWorkers) {
    EXPECT_EQ(current_thread_pool(), nullptr);
    EXPECT_EQ(current_num_threads(), 1u);
    ThreadPool pool(3);
    {
        InstalledPool installed(pool);
        EXPECT_EQ(current_thread_pool(), &pool);
        EXPECT_EQ(current_num_threads(), 3u);
        std::atomic<bool> seen{false};
        Scope scope(pool);
        scope.spawn([&] { seen = current_thread_pool() == &pool && current_num_threads() == 3; });
        scope.wait();
        EXPECT_TRUE(seen);
    }
    EXPECT_EQ(current_thread_pool(), nullptr);
    EXPECT_EQ(current_num_threads(), 1u);
}

TEST(ThreadPool, ScopesWaitForNestedTasksAndNestedScopes) {
    // One worker: a task that waits for a nested scope must run that scope's
    // tasks itself, and the outer wait covers tasks spawned by tasks.
    for (size_t workers : {1, 4}) {
        ThreadPool pool(workers);
        std::atomic<int> done{0};
        Scope outer(pool);
        for (int i = 0; i < 8; ++i) {
            outer.spawn([&] {
                Scope inner(pool);
                for (int j = 0; j < 8; ++j) inner.spawn([&] { ++done; });
                inner.wait();
                outer.spawn([&] { ++done; });
            });
        }
        outer.wait();
        EXPECT_EQ(done.load(), 8 * 8 + 8) << workers << " workers";
    }
}

TEST(ThreadPool, TheFirstFailureIsRaisedAfterEveryTaskFinished) {
    ThreadPool pool(2);
    std::atomic<int> finished{0};
    Scope scope(pool);
    scope.spawn([] { throw std::runtime_error("task failed"); });
    for (int i = 0; i < 16; ++i)
        scope.spawn([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++finished;
        });
    try {
        scope.wait();
        ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
    EXPECT_EQ(finished.load(), 16);
    scope.wait();  // raised once only
}

}  // namespace
}  // namespace tovelin::zarnic::thread_pool_test
