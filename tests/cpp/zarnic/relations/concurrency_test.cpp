#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zarnic/relations/concurrent_row_buffer.h"
#include "zarnic/relations/concurrent_vec.h"
#include "zarnic/relations/dirty_table_set.h"
#include "zarnic/relations/notification.h"

namespace tovelin::zarnic::concurrency_test {
namespace {

TEST(Notification, ReleasesEveryWaiterOnce) {
    Notification n;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) waiters.emplace_back([&] {
        n.wait();
        ++released;
    });
    n.notify();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 4);
    n.notify();
    n.wait();
    EXPECT_TRUE(n.notified());
}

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

TEST(ConcurrentRowBuffer, MovesStorageAndTakesBatchesFromManyThreads) {
    RowBuffer source(3);
    source.add_row(std::vector<Value>{Value(1), Value(2), Value(3)});
    source.add_row(std::vector<Value>{Value(4), Value(5), Value(6)});
    ConcurrentRowBuffer buf = ConcurrentRowBuffer::take_rows(source);
    EXPECT_EQ(buf.value_count(), 6u);
    EXPECT_EQ(source.values().size(), 0u);
    EXPECT_EQ(source.size(), 2u);
    EXPECT_EQ(buf.read_row(1), (std::vector<Value>{Value(4), Value(5), Value(6)}));

    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) threads.emplace_back([&, t] {
        for (uint32_t i = 0; i < 500; ++i) {
            std::vector<Value> row{Value(t), Value(i), Value(t * 1000 + i)};
            size_t p = buf.append(row);
            EXPECT_EQ(p % 3, 0u);
        }
    });
    for (auto& t : threads) t.join();
    RowBuffer back = std::move(buf).into_row_buffer();
    ASSERT_EQ(back.size(), 2002u);
    std::vector<int> seen(4000, 0);
    for (size_t r = 2; r < back.size(); ++r) {
        auto row = back.get_row(r);
        EXPECT_EQ(row[2].rep, row[0].rep * 1000 + row[1].rep);  // every batch landed whole
        ++seen[row[2].rep];
    }
    for (uint32_t t = 0; t < 4; ++t)
        for (uint32_t i = 0; i < 500; ++i) EXPECT_EQ(seen[t * 1000 + i], 1);
    EXPECT_THROW(ConcurrentRowBuffer::take_rows(back).append(std::vector<Value>{Value(1)}), InternalError);
}

}  // namespace
}  // namespace tovelin::zarnic::concurrency_test
