/*
 * Checks three structures that threads share: a growing vector, a one-time announcement and a set
 * of marked tables. Readers of the vector hold a guard, and growth waits for it. The threaded
 * tests join their threads before checking final counts, so those counts do not depend on
 * scheduling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zarnic/relations/concurrent_vec.h"
#include "zarnic/relations/dirty_table_set.h"
#include "zarnic/relations/notification.h"

namespace tovelin::zarnic::concurrency_test {
namespace {

TEST(ConcurrentVec, PushGrowsByPowersOfTwo) {
    ConcurrentVec<int> v;
    std::vector<size_t> slots;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(v.push(i * 10), size_t(i));
        slots.push_back(v.slot_count());
    }
    // The third push needs three slots and rounds up to 4, the fourth fits, and the fifth doubles
    // to 8.
    EXPECT_EQ(slots, (std::vector<size_t>{1, 2, 4, 4, 8}));
    ConcurrentVec<int> w;
    w.set(0, 7);
    EXPECT_EQ(w.slot_count(), 1u);
    // The copy is taken before 99 is pushed, so it keeps its five elements.
    ConcurrentVec<int> copy(v);
    v.push(99);
    EXPECT_EQ(copy.len(), 5u);
    EXPECT_EQ(copy.read()[4], 40);
}

TEST(ConcurrentVec, ReadersSeeAStableViewWhileOthersAppend) {
    ConcurrentVec<int> v;
    for (int i = 0; i < 100; ++i) v.push(i);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 100; i < 20000; ++i) v.push(i);
        stop = true;
    });
    do {
        // The guard is released at the end of each round, which lets a waiting growth proceed.
        // Held across the whole loop, it would block the writer, and stop would never be set.
        auto g = v.read();
        for (size_t i = 0; i < g.size(); i += 97) ASSERT_EQ(g[i], int(i));
    } while (!stop);
    writer.join();
    EXPECT_EQ(v.len(), 20000u);
    auto g = v.read();
    for (size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g[i], int(i));
}

// Waits that start before the announcement, and waits after it (which return
// at once, any number of times); a second announcement changes nothing.
TEST(Notification, OneNotifyReleasesEveryWaiterForGood) {
    struct Case {
        const char* name;
        int waiters_before;  // threads that wait before the announcement
        int notifies;
    };
    const Case cases[] = {
        {"no waiter", 0, 1},
        {"one waiter", 1, 1},
        {"four waiters", 4, 1},
        {"four waiters, notified twice", 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = std::make_shared<Notification>();
        EXPECT_FALSE(n->notified());
        std::atomic<int> returned{0};
        std::vector<std::thread> waiters;
        // A thread may reach wait before or after notify runs, and must return in both cases, or
        // the join below would hang.
        for (int i = 0; i < c.waiters_before; ++i) waiters.emplace_back([&] {
            n->wait();
            ++returned;
        });
        for (int i = 0; i < c.notifies; ++i) n->notify();
        for (auto& t : waiters) t.join();
        EXPECT_EQ(returned.load(), c.waiters_before);
        EXPECT_TRUE(n->notified());
        for (int i = 0; i < 3; ++i) n->wait();
    }
}

// A resize waits until the readers of the buffer it replaces have gone: the
// values a reader holds stay where it read them while writers grow the buffer.
TEST(ConcurrentVec, AResizeWaitsForTheReadersOfTheOldBuffer) {
    ConcurrentVec<int> v;
    // One element fills the single slot, so the writer's very first push has to grow the buffer.
    v.push(1);
    std::atomic<bool> grown{false};
    // Declared outside the block so that it can be joined after the guard is gone. A join inside
    // the block would deadlock, as the writer waits for the guard.
    std::thread writer;
    {
        auto g = v.read();
        const int* first = &g[0];
        writer = std::thread([&] {
            for (int i = 2; i <= 1000; ++i) v.push(i);
            grown = true;
        });
        // The writer's first growth waits for this guard, so nothing moves under it.
        for (int i = 0; i < 1000 && !grown; ++i) std::this_thread::yield();
        EXPECT_FALSE(grown.load());
        EXPECT_EQ(first, &g[0]);
        EXPECT_EQ(*first, 1);
    }
    writer.join();
    EXPECT_EQ(v.len(), 1000u);
    auto g = v.read();
    for (size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g[i], int(i + 1));
}

TEST(DirtyTableSet, MarksOnceAndDrainsInOrder) {
    auto set = DirtyTableSet::create();
    EXPECT_TRUE(set->drain().empty());
    set->mark(TableId(3));
    // The second mark of a table adds nothing, and the drain gives tables in the order of their
    // first marks, not by number.
    set->mark(TableId(3));
    set->mark(TableId(500));
    set->mark(TableId(1));
    auto drained = set->drain();
    EXPECT_EQ(std::vector<TableId>(drained.begin(), drained.end()),
              (std::vector<TableId>{TableId(3), TableId(500), TableId(1)}));
    // A drained table can be marked again. The copy has its own pending marks, so draining the
    // original leaves the copy's entry in place.
    set->mark(TableId(3));
    DirtyTableSet copy(*set);
    EXPECT_EQ(set->drain().size(), 1u);
    EXPECT_EQ(copy.drain().size(), 1u);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] {
        // All four threads mark the same 200 tables, so 800 marks must leave 200 entries.
        for (uint32_t i = 0; i < 200; ++i) set->mark(TableId(i));
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(set->drain().size(), 200u);
}

}  // namespace
}  // namespace tovelin::zarnic::concurrency_test
