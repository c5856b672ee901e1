#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "zarnic/join/detail/row_sets.h"
#include "zarnic/relations/tuple_index.h"

namespace tovelin::zarnic::join_detail {
namespace {

RowSetRef child_of(uint32_t row) {
    RowSetRef s = make_row_set();
    s->subset.assign_dense(OffsetRange{RowId(row), RowId(row + 1)});
    return s;
}

TEST(ChildCache, KeepsOneNarrowingPerColumnsAndKeyAcrossGrowth) {
    ChildCache cache;
    const ColumnId c0[] = {ColumnId(0)};
    const ColumnId c1[] = {ColumnId(1)};
    const ColumnId c01[] = {ColumnId(0), ColumnId(1)};
    EXPECT_EQ(cache.find(c0, std::vector<Value>{Value(1)}), nullptr);
    // Enough keys to grow the table several times; the same values under other
    // columns are other entries.
    std::vector<RowSetRef> kept;
    for (uint32_t k = 0; k < 300; ++k) {
        const Value key[] = {Value(k)};
        const Value pair[] = {Value(k), Value(k + 1)};
        kept.push_back(child_of(k));
        EXPECT_EQ(cache.add(c0, key, kept.back()), kept.back());
        EXPECT_EQ(cache.add(c1, key, child_of(1000 + k))->subset.range().start, RowId(1000 + k));
        EXPECT_EQ(cache.add(c01, pair, child_of(5000 + k))->subset.range().start, RowId(5000 + k));
    }
    for (uint32_t k = 0; k < 300; ++k) {
        const Value key[] = {Value(k)};
        const Value pair[] = {Value(k), Value(k + 1)};
        ASSERT_NE(cache.find(c0, key), nullptr);
        EXPECT_EQ(*cache.find(c0, key), kept[k]);
        EXPECT_EQ((*cache.find(c1, key))->subset.range().start, RowId(1000 + k));
        EXPECT_EQ((*cache.find(c01, pair))->subset.range().start, RowId(5000 + k));
        // A second narrowing for a kept key gives way to the kept one.
        EXPECT_EQ(cache.add(c0, key, child_of(9999)), kept[k]);
    }
    const Value missing[] = {Value(300)};
    EXPECT_EQ(cache.find(c0, missing), nullptr);
    cache.clear();
    const Value first[] = {Value(0)};
    EXPECT_EQ(cache.find(c0, first), nullptr);
    // Emptied, the cache drops its hold on the narrowings.
    EXPECT_EQ(kept[0].use_count(), 1);
}

// Readers look up without a lock while one writer adds: a reader finds a key's
// own narrowing or none, never another's, and every key once the writer is done.
TEST(ChildCache, ReadersWhileOneThreadAddsFindOnlyTheKeysOwnNarrowings) {
    ChildCache cache;
    const ColumnId cols[] = {ColumnId(0)};
    constexpr uint32_t kKeys = 4000;
    std::atomic<uint32_t> added{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            for (uint32_t round = 0; added.load(std::memory_order_acquire) < kKeys || round < 2; ++round)
                for (uint32_t k = r; k < kKeys; k += 3) {
                    const Value key[] = {Value(k)};
                    const bool must = k < added.load(std::memory_order_acquire);
                    const RowSetRef* found = cache.find(cols, key);
                    if ((found == nullptr && must) ||
                        (found != nullptr && (*found)->subset.range().start != RowId(k)))
                        wrong = true;
                }
        });
    for (uint32_t k = 0; k < kKeys; ++k) {
        const Value key[] = {Value(k)};
        cache.add(cols, key, child_of(k));
        added.store(k + 1, std::memory_order_release);
    }
    for (std::thread& t : readers) t.join();
    EXPECT_FALSE(wrong.load());
}

TEST(LocalIndexes, FindsEachColumnListsIndexUntilCleared) {
    LocalIndexes local;
    const ColumnId c0[] = {ColumnId(0)};
    const ColumnId c1[] = {ColumnId(1)};
    const ColumnId c01[] = {ColumnId(0), ColumnId(1)};
    EXPECT_EQ(local.find(c0), nullptr);
    auto one = std::make_shared<TupleIndex>(1);
    auto other = std::make_shared<TupleIndex>(1);
    auto two = std::make_shared<TupleIndex>(2);
    EXPECT_EQ(&local.add(c0, one), one.get());
    EXPECT_EQ(&local.add(c01, two), two.get());
    EXPECT_EQ(&local.add(c1, other), other.get());
    EXPECT_EQ(local.find(c0), one.get());
    EXPECT_EQ(local.find(c1), other.get());
    EXPECT_EQ(local.find(c01), two.get());
    const ColumnId c10[] = {ColumnId(1), ColumnId(0)};
    EXPECT_EQ(local.find(c10), nullptr);
    local.clear();
    EXPECT_EQ(local.find(c0), nullptr);
    EXPECT_EQ(one.use_count(), 1);
    EXPECT_EQ(two.use_count(), 1);
    EXPECT_EQ(other.use_count(), 1);
    // Used again after a clear (as a retired set is), the first place and the
    // others hold the new indexes only.
    EXPECT_EQ(&local.add(c1, two), two.get());
    EXPECT_EQ(&local.add(c0, other), other.get());
    EXPECT_EQ(local.find(c1), two.get());
    EXPECT_EQ(local.find(c0), other.get());
    EXPECT_EQ(local.find(c01), nullptr);
    local.clear();
    EXPECT_EQ(local.find(c1), nullptr);
    EXPECT_EQ(two.use_count(), 1);
    EXPECT_EQ(other.use_count(), 1);
}

}  // namespace
}  // namespace tovelin::zarnic::join_detail
