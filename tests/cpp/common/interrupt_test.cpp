#include "common/interrupt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/stack_room.h"

namespace tovelin::interrupt_test {
namespace {

int g_checks = 0;
bool g_stop = false;

bool counting_check() {
    ++g_checks;
    return g_stop;
}

class InterruptTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_checks = 0;
        g_stop = false;
        set_interrupt_check(&counting_check);
    }
    void TearDown() override { set_interrupt_check(nullptr); }
};

// Polls until Interrupted or `limit` polls; returns the number of polls made.
uint64_t poll_up_to(uint64_t limit) {
    uint64_t n = 0;
    try {
        while (n < limit) {
            ++n;
            poll_interrupt();
        }
    } catch (const Interrupted&) {
    }
    return n;
}

TEST_F(InterruptTest, TheCheckRunsOncePerPeriodAndStopsWhenItSaysSo) {
    const uint64_t period = interrupt_detail::kPollPeriod;
    EXPECT_EQ(poll_up_to(3 * period), 3 * period);
    EXPECT_EQ(g_checks, 3);
    g_stop = true;
    EXPECT_LE(poll_up_to(3 * period), period);
    EXPECT_EQ(g_checks, 4);
}

// A loop that counts a block of elements at once runs the check where one
// call per element would first have run it, and once however long the block.
TEST_F(InterruptTest, CountedPollsRunTheCheckWhenTheirCountPassesAPeriod) {
    const uint64_t period = interrupt_detail::kPollPeriod;
    struct Case {
        uint64_t block;
        uint64_t blocks;
        int checks;
    };
    for (const Case& c : {Case{period - 1, 1, 0}, Case{period, 1, 1}, Case{1, period, 1}, Case{period / 4, 8, 2},
                          Case{period * 1000, 1, 1}, Case{period * 1000, 3, 3}, Case{0, 5 * period, 0}}) {
        set_interrupt_check(&counting_check);  // a fresh period
        g_checks = 0;
        for (uint64_t b = 0; b < c.blocks; ++b) poll_interrupt(c.block);
        EXPECT_EQ(g_checks, c.checks) << c.block << " x " << c.blocks;
    }
    set_interrupt_check(&counting_check);
    g_stop = true;
    EXPECT_NO_THROW(poll_interrupt(period - 1));
    EXPECT_THROW(poll_interrupt(uint64_t{1} << 40), Interrupted);
}

// A tight loop that takes its elements a run at a time from BlockPolls (rows
// of any length) sees the check run before the same elements as one that asks
// per element.
TEST_F(InterruptTest, BlockPollsRunTheCheckBeforeTheSameElementsWhateverTheRuns) {
    const uint64_t elements = 3 * interrupt_detail::kPollPeriod + 123;
    std::vector<uint64_t> per_element;
    set_interrupt_check(&counting_check);  // a fresh period
    BlockPolls polls;
    for (uint64_t i = 0; i < elements; ++i) {
        if (polls.ran()) per_element.push_back(i);
    }
    ASSERT_EQ(per_element.size(), 3u);
    for (const size_t row : {size_t{1}, size_t{7}, size_t{1024}, size_t{5000}, size_t{1} << 20}) {
        set_interrupt_check(&counting_check);
        BlockPolls runs;
        std::vector<uint64_t> seen;
        for (uint64_t i = 0; i < elements;) {
            const size_t wanted = std::min<uint64_t>(row - i % row, elements - i);
            bool ran = false;
            const size_t n = runs.run(wanted, ran);
            ASSERT_GE(n, 1u);
            ASSERT_LE(n, wanted);
            if (ran) seen.push_back(i);
            i += n;
        }
        EXPECT_EQ(seen, per_element) << "rows of " << row;
    }
}

TEST_F(InterruptTest, ThreadsThatOptedOutNeverRunTheCheck) {
    g_stop = true;
    uint64_t polls = 0;
    std::thread worker([&] {
        never_check_interrupts_on_this_thread();
        polls = poll_up_to(4 * interrupt_detail::kPollPeriod);
    });
    worker.join();
    EXPECT_EQ(polls, 4 * interrupt_detail::kPollPeriod);
    EXPECT_EQ(g_checks, 0);
}

// A worker that watches a cancellation stops at its first poll once it is
// requested (a coarse poll at once, a counted one at its period's end), and
// never runs the check, which belongs to the thread that installed it.
TEST_F(InterruptTest, AWatchedCancellationStopsTheWorkerAtItsNextPoll) {
    g_stop = true;
    Cancellation cancel;
    uint64_t before = 0, after = 0;
    bool coarse_before = true, coarse_after = false;
    std::thread worker([&] {
        never_check_interrupts_on_this_thread();
        watch_cancellation_on_this_thread(&cancel);
        before = poll_up_to(2 * interrupt_detail::kPollPeriod);
        try {
            poll_cancellation();
        } catch (const Interrupted&) {
            coarse_before = false;
        }
        cancel.request();
        try {
            poll_cancellation();
        } catch (const Interrupted&) {
            coarse_after = true;
        }
        after = poll_up_to(2 * interrupt_detail::kPollPeriod);
    });
    worker.join();
    EXPECT_EQ(before, 2 * interrupt_detail::kPollPeriod);
    EXPECT_TRUE(coarse_before);
    EXPECT_TRUE(coarse_after);
    EXPECT_LE(after, interrupt_detail::kPollPeriod);
    EXPECT_EQ(g_checks, 0);
    // The thread that watches nothing is not stopped by it.
    EXPECT_EQ(watched_cancellation(), nullptr);
    EXPECT_NO_THROW(poll_cancellation());
}

// check_interrupt_now runs the check whatever the count, where the thread may.
TEST_F(InterruptTest, CheckingNowRunsTheCheckAtOnce) {
    EXPECT_NO_THROW(check_interrupt_now());
    EXPECT_EQ(g_checks, 1);
    g_stop = true;
    EXPECT_THROW(check_interrupt_now(), Interrupted);
    EXPECT_EQ(g_checks, 2);
    std::thread opted_out([] {
        never_check_interrupts_on_this_thread();
        EXPECT_NO_THROW(check_interrupt_now());
    });
    opted_out.join();
    EXPECT_EQ(g_checks, 2);
}

// A stack segment's polls run the check on the thread that waits for it (the
// one that may run it), at the period's end as there; a check that asks to
// stop stops the segment, and the caller sees Interrupted.
TEST_F(InterruptTest, StackSegmentsRunTheirChecksOnTheWaitingThread) {
    static std::thread::id s_checked_on;
    set_interrupt_check([] {
        s_checked_on = std::this_thread::get_id();
        return counting_check();
    });
    const uint64_t period = interrupt_detail::kPollPeriod;
    // A walk of three periods runs three checks there.
    g_checks = 0;
    g_stop = false;
    s_checked_on = {};
    uint64_t polls = 0;
    detail::run_on_new_stack([](void* p) { *static_cast<uint64_t*>(p) = poll_up_to(3 * interrupt_detail::kPollPeriod); },
                             &polls);
    EXPECT_EQ(polls, 3 * period);
    EXPECT_EQ(g_checks, 3);
    EXPECT_EQ(s_checked_on, std::this_thread::get_id());
    // A check that asks to stop throws out of the segment's own polls at the
    // first period's end (poll_up_to would catch it).
    g_checks = 0;
    g_stop = true;
    s_checked_on = {};
    polls = 0;
    auto throwing = [](void* p) {
        for (uint64_t& n = *static_cast<uint64_t*>(p); n < 3 * interrupt_detail::kPollPeriod; ++n) poll_interrupt();
    };
    EXPECT_THROW(detail::run_on_new_stack(throwing, &polls), Interrupted);
    EXPECT_EQ(polls, period - 1);
    EXPECT_EQ(g_checks, 1);
    EXPECT_EQ(s_checked_on, std::this_thread::get_id());
    // A thread that never runs the check runs none for its segments either.
    g_checks = 0;
    std::thread opted_out([] {
        never_check_interrupts_on_this_thread();
        uint64_t polls = 0;
        detail::run_on_new_stack([](void* p) { *static_cast<uint64_t*>(p) = poll_up_to(2 * interrupt_detail::kPollPeriod); },
                                 &polls);
        EXPECT_EQ(polls, 2 * interrupt_detail::kPollPeriod);
    });
    opted_out.join();
    EXPECT_EQ(g_checks, 0);
}

// A stack segment goes on with its caller's work: it watches what the caller watches.
TEST(InterruptCancellation, StackSegmentsWatchTheirCallersCancellation) {
    Cancellation cancel;
    const Cancellation* seen = nullptr;
    bool stopped = false;
    std::thread worker([&] {
        watch_cancellation_on_this_thread(&cancel);
        cancel.request();
        struct Call {
            const Cancellation** seen;
            bool* stopped;
        } call{&seen, &stopped};
        detail::run_on_new_stack(
            [](void* p) {
                auto* c = static_cast<Call*>(p);
                *c->seen = watched_cancellation();
                try {
                    poll_cancellation();
                } catch (const Interrupted&) {
                    *c->stopped = true;
                }
            },
            &call);
    });
    worker.join();
    EXPECT_EQ(seen, &cancel);
    EXPECT_TRUE(stopped);
}

// A flag linked while the thread watches a cancellation is set by its
// request, made before or during the link (an enclosing link's flag as well);
// a thread that watches nothing links nothing.
TEST(InterruptCancellation, ALinkedFlagIsSetByTheRequest) {
    Cancellation cancel;
    std::atomic<bool> outer{false}, inner{false}, later{false}, early{false}, unwatched{false};
    std::thread worker([&] {
        {
            const CancellationLink none(unwatched);
        }
        watch_cancellation_on_this_thread(&cancel);
        {
            const CancellationLink o(outer);
            {
                const CancellationLink i(inner);
                cancel.request();
            }
            const CancellationLink l(later);
        }
        const CancellationLink e(early);
        watch_cancellation_on_this_thread(nullptr);
    });
    worker.join();
    EXPECT_FALSE(unwatched.load());
    EXPECT_TRUE(inner.load());
    EXPECT_TRUE(outer.load());
    // Linked once the request was made: set at once.
    EXPECT_TRUE(later.load());
    EXPECT_TRUE(early.load());

    // A request from another thread while the flag is linked reaches it.
    Cancellation from_afar;
    std::atomic<bool> flag{false};
    std::atomic<bool> linked{false};
    std::thread waiting([&] {
        watch_cancellation_on_this_thread(&from_afar);
        const CancellationLink link(flag);
        linked.store(true);
        while (!flag.load()) std::this_thread::yield();
        watch_cancellation_on_this_thread(nullptr);
    });
    while (!linked.load()) std::this_thread::yield();
    from_afar.request();
    waiting.join();
    EXPECT_TRUE(flag.load());
}

TEST(InterruptWithoutCheck, PollingWithoutAnInstalledCheckNeverStops) {
    set_interrupt_check(nullptr);
    EXPECT_EQ(poll_up_to(2 * interrupt_detail::kPollPeriod), 2 * interrupt_detail::kPollPeriod);
}

}  // namespace
}  // namespace tovelin::interrupt_test
