// The worker pool: installation, workers started by the first job, scopes with
// nested tasks, helping and blocking waits, the extra worker of deep waits,
// failures and stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/stack_room.h"
#include "stops_and_rows.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::thread_pool_test {
namespace {

using testing::expect_stop;

TEST(ThreadPool, InstalledForTheCallerAndItsWorkers) {
    EXPECT_EQ(installed_pool(), nullptr);
    EXPECT_EQ(current_num_threads(), 1u);
    ThreadPool pool(3);
    {
        InstalledPool installed(pool);
        EXPECT_EQ(installed_pool(), &pool.shared());
        EXPECT_EQ(current_num_threads(), 3u);
        std::atomic<bool> seen{false};
        Scope scope(pool);
        scope.spawn([&] { seen = installed_pool() == &pool.shared() && current_num_threads() == 3; });
        scope.wait_and_raise();
        EXPECT_TRUE(seen);
        // No pool inside a pooled call: serial inside, the outer pool back
        // afterwards, also when the inner call fails.
        with_pool(nullptr, [] { EXPECT_EQ(current_num_threads(), 1u); });
        EXPECT_THROW(with_pool(nullptr, [] { throw std::runtime_error("inner"); }), std::runtime_error);
        EXPECT_EQ(installed_pool(), &pool.shared());
    }
    EXPECT_EQ(installed_pool(), nullptr);
    EXPECT_EQ(current_num_threads(), 1u);
}

TEST(ThreadPool, WorkersStartWithTheFirstJob) {
    ThreadPool pool(3);
    EXPECT_EQ(pool.shared().workers_started(), 0u);
    // Installing the pool and a scope without tasks start nothing.
    with_pool(&pool, [&] {
        EXPECT_EQ(current_num_threads(), 3u);
        Scope scope(pool);
        scope.wait_and_raise();
    });
    EXPECT_EQ(pool.shared().workers_started(), 0u);
    const std::thread::id owner = std::this_thread::get_id();
    std::atomic<int> on_owner{0}, ran{0};
    Scope scope(pool);
    for (int i = 0; i < 8; ++i)
        scope.spawn([&] {
            if (std::this_thread::get_id() == owner) ++on_owner;
            ++ran;
        });
    scope.wait_and_raise();
    EXPECT_EQ(pool.shared().workers_started(), 3u);
    EXPECT_EQ(ran.load(), 8);
    EXPECT_EQ(on_owner.load(), 0);
}

TEST(ThreadPool, FirstJobsSentFromManyThreadsAtOnceStartTheWorkersOnce) {
    // Fresh pools, whose first jobs come from four threads released together,
    // each through a scope of its own; each task spawns one more while the
    // workers may still be starting.
    constexpr int kSenders = 4, kTasks = 50;
    for (int round = 0; round < 20; ++round) {
        ThreadPool pool(3);
        std::atomic<bool> go{false};
        std::atomic<int> ran[kSenders] = {};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                while (!go.load()) std::this_thread::yield();
                Scope scope(pool);
                for (int i = 0; i < kTasks; ++i)
                    scope.spawn([&, s] {
                        ++ran[s];
                        scope.spawn([&, s] { ++ran[s]; });
                    });
                scope.wait_and_raise();
            });
        go = true;
        for (std::thread& t : senders) t.join();
        for (int s = 0; s < kSenders; ++s) EXPECT_EQ(ran[s].load(), 2 * kTasks) << "round " << round << ", sender " << s;
        EXPECT_EQ(pool.shared().workers_started(), 3u);
        EXPECT_EQ(pool.shared().jobs_sent(), uint64_t(2 * kSenders * kTasks));
    }
}
TEST(ThreadPool, APoolLeftWhileItsWorkersStartRunsItsJobsAndJoinsThemAll) {
    // The first worker starts the others: a pool may be left (or asked how
    // many run) while they are still starting.
    for (size_t threads : {2, 8, 32}) {
        for (int round = 0; round < 20; ++round) {
            std::atomic<int> ran{0};
            {
                ThreadPool pool(threads);
                pool.shared().post([&] { ++ran; });
            }
            EXPECT_EQ(ran.load(), 1) << threads << " threads, round " << round;
        }
        ThreadPool pool(threads);
        std::mutex lock;
        std::set<std::thread::id> ids;
        std::atomic<int> ran{0};
        Scope scope(pool);
        for (size_t i = 0; i < 4 * threads; ++i)
            scope.spawn([&] {
                std::lock_guard g(lock);
                ids.insert(std::this_thread::get_id());
                ++ran;
            });
        scope.wait_and_raise();
        EXPECT_EQ(pool.shared().workers_started(), threads);
        EXPECT_EQ(ran.load(), int(4 * threads));
        EXPECT_LE(ids.size(), threads);
        EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
    }
}

//! Exits with 0 when, with no room left for a thread's stack, a pool's first
//! jobs (and the tasks they spawn) run on the sending thread, each once, and
//! the first failure still reaches the owner.
[[noreturn]] void check_jobs_without_workers() {
    ThreadPool pool(2);
    size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    rlimit tight{};
    getrlimit(RLIMIT_AS, &tight);
    // A megabyte more than is mapped: no worker's stack fits.
    tight.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (size_t(1) << 20);
    if (pages == 0 || setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(0);  // nothing to check here
    const std::thread::id owner = std::this_thread::get_id();
    int ran = 0, elsewhere = 0;
    bool failed = false;
    {
        Scope scope(pool);
        for (int i = 0; i < 4; ++i)
            scope.spawn([&] {
                elsewhere += std::this_thread::get_id() != owner;
                ++ran;
                scope.spawn([&] { ++ran; });
            });
        scope.spawn([] { throw std::runtime_error("task failed"); });
        try {
            scope.wait_and_raise();
        } catch (const std::runtime_error&) {
            failed = true;
        }
    }
    const bool ok = ran == 8 && elsewhere == 0 && failed && pool.shared().workers_started() == 0 &&
                    pool.shared().jobs_sent() == 9;
    std::_Exit(ok ? 0 : 1);
}

// The address-space limit would bind every later test, so the check runs in a
// process of its own.
TEST(ThreadPool, WithoutThreadsJobsRunOnTheSendingThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_jobs_without_workers(), ::testing::ExitedWithCode(0), "");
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
                inner.wait_and_raise();
                outer.spawn([&] { ++done; });
            });
        }
        outer.wait_and_raise();
        EXPECT_EQ(done.load(), 8 * 8 + 8) << workers << " workers";
    }
}

TEST(ThreadPool, TheFirstFailureIsKeptUntilEveryTaskFinished) {
    // One worker runs the jobs in the order they were spawned, so which failure
    // comes first does not depend on how the threads are scheduled.
    ThreadPool pool(1);
    std::atomic<int> finished{0};
    Scope scope(pool);
    scope.spawn([] { throw std::runtime_error("task failed"); });
    for (int i = 0; i < 16; ++i)
        scope.spawn([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++finished;
        });
    scope.spawn([] { throw std::runtime_error("second failure"); });
    try {
        scope.wait_and_raise();
        ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task failed");
    }
    EXPECT_EQ(finished.load(), 16);
    EXPECT_EQ(scope.take_panic(), nullptr);  // one payload per scope
}

TEST(ThreadPool, AScopeWithoutTasksReturnsAtOnce) {
    ThreadPool pool(1);
    Scope scope(pool);
    scope.wait_and_raise();
    EXPECT_EQ(scope.take_panic(), nullptr);
}

// Jobs running are not waiting: only those still queued count, one for each
// worker asked for.
TEST(ThreadPool, AJobWaitsForEachWorkerOnlyOnceAsManyAreQueuedAsWorkers) {
    ThreadPool pool(2);
    EXPECT_FALSE(pool.shared().job_waiting_for_each());
    std::atomic<int> running{0}, ran{0};
    std::atomic<bool> release{false};
    auto blocker = [&] {
        ++running;
        while (!release.load()) std::this_thread::yield();
        ++ran;
    };
    pool.shared().post(blocker);
    pool.shared().post(blocker);
    while (running.load() < 2) std::this_thread::yield();
    EXPECT_FALSE(pool.shared().job_waiting_for_each());
    pool.shared().post([&] { ++ran; });
    EXPECT_FALSE(pool.shared().job_waiting_for_each());
    pool.shared().post([&] { ++ran; });
    EXPECT_TRUE(pool.shared().job_waiting_for_each());
    release = true;
    while (ran.load() < 4) std::this_thread::yield();
    EXPECT_FALSE(pool.shared().job_waiting_for_each());
}

TEST(ThreadPool, AnOwnerThatIsNoWorkerBlocksInsteadOfRunningJobs) {
    ThreadPool pool(1);
    const std::thread::id owner = std::this_thread::get_id();
    std::atomic<int> on_owner{0}, ran{0};
    Scope scope(pool);
    for (int i = 0; i < 64; ++i)
        scope.spawn([&] {
            if (std::this_thread::get_id() == owner) ++on_owner;
            ++ran;
        });
    scope.wait_and_raise();
    EXPECT_EQ(ran.load(), 64);
    EXPECT_EQ(on_owner.load(), 0);
}

TEST(ThreadPool, DeepHelpingWaitsStartAnExtraWorker) {
    // On a one-worker pool every nested scope's task runs on the worker while it
    // helps; the 65th nested wait does not help but starts an extra thread, which
    // runs the rest of the chain.
    ThreadPool pool(1);
    std::mutex lock;
    std::set<std::thread::id> threads;
    size_t deepest = 0;
    std::function<void(int)> nest = [&](int level) {
        {
            std::lock_guard g(lock);
            threads.insert(std::this_thread::get_id());
            deepest = std::max(deepest, helping_wait_depth());
        }
        if (level == 0) return;
        Scope scope(pool);
        scope.spawn([&, level] { nest(level - 1); });
        scope.wait_and_raise();
    };
    Scope outer(pool);
    outer.spawn([&] { nest(70); });
    outer.wait_and_raise();
    EXPECT_EQ(deepest, 64u);
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPool, AWalkOfKnownDepthTakesASegmentOnlyWhenItWillNotFit) {
    // A walk that fits in the room left runs here; one that does not runs on
    // a segment with the same pool installed, whose room then holds walks
    // far larger than the thread's own stack.
    ThreadPool pool(2);
    InstalledPool installed(pool);
    const size_t room = tovelin::detail::own_stack_room();
    ASSERT_GT(room, 0u);
    struct Case {
        size_t bytes;
        bool on_a_segment;
    };
    for (const Case& c : {Case{0, false}, Case{room / 2, false}, Case{room + 1, true}, Case{size_t(1) << 40, true}}) {
        std::thread::id ran_on;
        bool in_pool = false, big_walk_on_the_segment = false;
        with_pool_stack_room_for(c.bytes, [&] {
            ran_on = std::this_thread::get_id();
            in_pool = installed_pool() == &pool.shared();
            if (!c.on_a_segment) return;
            with_pool_stack_room_for(64u << 20, [&] { big_walk_on_the_segment = std::this_thread::get_id() == ran_on; });
        });
        EXPECT_EQ(ran_on != std::this_thread::get_id(), c.on_a_segment) << c.bytes;
        EXPECT_TRUE(in_pool) << c.bytes;
        EXPECT_EQ(big_walk_on_the_segment, c.on_a_segment) << c.bytes;
    }
}

TEST(ThreadPool, StopsWithTheirTexts) {
    expect_stop([] { ThreadPool pool(0); }, "thread pool must have at least one worker");
    expect_stop([] { with_current_pool([](ThreadPoolShared&) {}); }, "no zarnic thread pool is currently installed");
    // 2^32 − 1 launched tasks is the most the counter holds.
    EXPECT_EQ(Scope::launched_one_more(uint64_t(0xfffffffe) << 32), uint64_t(0xffffffff) << 32);
    expect_stop([] { (void)Scope::launched_one_more(uint64_t(0xffffffff) << 32); },
                "thread pool scope launched more than u32::MAX tasks");
    // Finishing more tasks than were launched completes the scope a second time.
    ThreadPool pool(1);
    Scope scope(pool);
    scope.register_task();
    EXPECT_FALSE(scope.task_done());
    EXPECT_TRUE(scope.task_done());
    scope.register_task();
    expect_stop([&] { (void)scope.task_done(); }, "scope completion should only be signaled once");
}

}  // namespace
}  // namespace tovelin::zarnic::thread_pool_test
