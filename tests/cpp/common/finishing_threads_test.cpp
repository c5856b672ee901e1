// Parked threads: joined by the next park and by join_finishing_threads, so
// that whatever a parked thread did is done once either returns.
#include "common/finishing_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>

namespace tovelin {
namespace {

TEST(FinishingThreads, AParkedThreadsWorkIsDoneOnceTheyAreJoined) {
    std::atomic<bool> go{false};
    std::atomic<int> done{0};
    // Each thread waits until it may go, then marks its work done.
    auto worker = [&] {
        return std::thread([&] {
            while (!go.load()) std::this_thread::yield();
            done.fetch_add(1);
        });
    };
    park_finishing_thread(worker());
    // The second thread runs once made, and lets the first go: parking it
    // joins the first, whose work is then done.
    park_finishing_thread(std::thread([&] { go.store(true); }));
    EXPECT_EQ(done.load(), 1);
    go.store(false);
    park_finishing_thread(worker());
    go.store(true);
    join_finishing_threads();
    EXPECT_EQ(done.load(), 2);
    join_finishing_threads();  // none left: nothing to wait for
}

}  // namespace
}  // namespace tovelin
