#include "compiler/eval/part_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/interrupt.h"

namespace tovelin::compiler::part_threads_test {
namespace {

std::thread::id g_caller;
std::atomic<int> g_checks_on_caller{0};
std::atomic<int> g_checks_elsewhere{0};

bool thread_noting_check() {
    if (std::this_thread::get_id() == g_caller) {
        ++g_checks_on_caller;
    } else {
        ++g_checks_elsewhere;
    }
    return false;
}

// Every part polls as a row's loops do, several check periods' worth, and
// waits (up to a bound) until the calling thread and another one run parts
// (on a loaded machine the helpers could otherwise take every part before the
// calling thread takes one): the installed check, which may need what only
// the calling thread holds, runs on the calling thread and never on the
// threads started for the parts.
TEST(PartThreads, OnlyTheCallingThreadRunsTheInterruptCheck) {
    g_caller = std::this_thread::get_id();
    g_checks_on_caller = 0;
    g_checks_elsewhere = 0;
    set_interrupt_check(&thread_noting_check);
    std::mutex lock;
    std::set<std::thread::id> ran;
    constexpr uint64_t kPolls = 4 * interrupt_detail::kPollPeriod;
    run_parts(
        16, 4,
        [&](size_t) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            {
                std::lock_guard<std::mutex> g(lock);
                ran.insert(std::this_thread::get_id());
            }
            while (std::chrono::steady_clock::now() < until) {
                std::lock_guard<std::mutex> g(lock);
                if (ran.size() > 1 && ran.count(g_caller) != 0) break;
            }
            for (uint64_t i = 0; i < kPolls; ++i) poll_interrupt();
        },
        [&](size_t) { return kPolls; });
    set_interrupt_check(nullptr);
    EXPECT_GT(ran.size(), 1u);
    EXPECT_GT(g_checks_on_caller.load(), 0);
    EXPECT_EQ(g_checks_elsewhere.load(), 0);
}

// A failure on the calling thread stops the helpers at their next look at
// the flag and comes out once they are joined.
TEST(PartThreads, CallersFailureStopsTheHelpersAndIsRethrown) {
    std::atomic<bool> stop{false};
    std::atomic<int> helpers_done{0};
    EXPECT_THROW(run_on_threads(3, stop,
                                [&](size_t t) {
                                    if (t == 0) throw std::runtime_error("failed");
                                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                    while (!stop.load() && std::chrono::steady_clock::now() < until) {
                                        std::this_thread::yield();
                                    }
                                    if (stop.load()) ++helpers_done;
                                }),
                 std::runtime_error);
    EXPECT_TRUE(stop.load());
    EXPECT_EQ(helpers_done.load(), 2);
}

}  // namespace
}  // namespace tovelin::compiler::part_threads_test
