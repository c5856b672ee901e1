#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zarnic/relations/concurrent_vec.h"
#include "zarnic/relations/dirty_table_set.h"

namespace tovelin::zarnic::concurrency_test {
namespace {

TEST(ConcurrentVec, PushGrowsByPowersOfTwo) {
    ConcurrentVec<int> v;
    std::vector<size_t> slots;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(v.push(i * 10), size_t(i));
        slots.push_back(v.slot_count());
    }
    EXPECT_EQ(slots, (std::vector<size_t>{1, 2, 4, 4, 8}));
    ConcurrentVec<int> w;
    w.set(0, 7);
    EXPECT_EQ(w.slot_count(), 1u);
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
        auto g = v.read();
        for (size_t i = 0; i < g.size(); i += 97) ASSERT_EQ(g[i], int(i));
    } while (!stop);
    writer.join();
    EXPECT_EQ(v.len(), 20000u);
    auto g = v.read();
    for (size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g[i], int(i));
}

TEST(DirtyTableSet, MarksOnceAndDrainsInOrder) {
    auto set = DirtyTableSet::create();
    EXPECT_TRUE(set->drain().empty());
    set->mark(TableId(3));
    set->mark(TableId(3));
    set->mark(TableId(500));
    set->mark(TableId(1));
    auto drained = set->drain();
    EXPECT_EQ(std::vector<TableId>(drained.begin(), drained.end()),
              (std::vector<TableId>{TableId(3), TableId(500), TableId(1)}));
    set->mark(TableId(3));
    DirtyTableSet copy(*set);
    EXPECT_EQ(set->drain().size(), 1u);
    EXPECT_EQ(copy.drain().size(), 1u);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] {
        for (uint32_t i = 0; i < 200; ++i) set->mark(TableId(i));
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(set->drain().size(), 200u);
}

}  // namespace
}  // namespace tovelin::zarnic::concurrency_test
