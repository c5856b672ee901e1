#include <gtest/gtest.h>

#include <vector>

#include "zarnic/relations/index_shards.h"

namespace tovelin::zarnic::index_shards_test {
namespace {

TEST(IndexShards, BuffersGrowBySizeClassAndReuseFreedSlots) {
    BufferArena arena;
    OffsetBuffer a = arena.start_buffer(RowId(10));
    for (uint32_t r = 11; r < 15; ++r) arena.append(a, RowId(r));  // 1 -> 2 -> 4 -> 8 slots
    EXPECT_EQ(a.size_class, 3u);
    std::vector<RowId> got(arena.rows(a).begin(), arena.rows(a).end());
    EXPECT_EQ(got, (std::vector<RowId>{RowId(10), RowId(11), RowId(12), RowId(13), RowId(14)}));
    EXPECT_EQ(arena.free_list(0).size(), 1u);
    EXPECT_EQ(arena.free_list(1).size(), 1u);
    EXPECT_EQ(arena.free_list(2).size(), 1u);
    size_t slots = arena.slot_count();
    OffsetBuffer b = arena.start_buffer(RowId(99));  // takes the freed one-slot buffer
    EXPECT_EQ(arena.slot_count(), slots);
    EXPECT_EQ(arena.rows(b)[0], RowId(99));
    EXPECT_EQ(arena.free_list(0).size(), 0u);
    // Several rows at once move the buffer straight to the class that holds them.
    const std::vector<RowId> more{RowId(20), RowId(21), RowId(22), RowId(23), RowId(24)};
    arena.extend(a, more);
    EXPECT_EQ(a.size_class, 4u);
    EXPECT_EQ(a.len, 10u);
    EXPECT_EQ(arena.last(a), RowId(24));
    EXPECT_EQ(arena.free_list(3).size(), 1u);
    OffsetBuffer c = arena.new_buffer(more);
    EXPECT_EQ(c.size_class, 3u);
    EXPECT_EQ(arena.rows(c)[4], RowId(24));
}

TEST(IndexShards, NewArenasTakePooledSlots) {
    PoolSet& p = *PoolSet::local();
    p.clear();
    std::vector<uint32_t> v;
    v.reserve(1000);
    release_index_vec(std::move(v));
    EXPECT_EQ(p.index_vecs.held_bytes(), 4000u);
    BufferArena arena;
    EXPECT_EQ(arena.capacity(), 1000u);
    EXPECT_EQ(p.index_vecs.held_bytes(), 0u);
}

TEST(IndexShards, PendingListsHaveRoomForEveryBatch) {
    struct Case {
        Subset subset;
        size_t room;
    };
    SortedOffsetVector thousand;
    for (uint32_t i = 0; i < 1024; ++i) thousand.push(RowId(i));
    Case cases[] = {{Subset::dense(0, 0), 1},
                    {Subset::dense(0, 1023), 1},
                    {Subset::sparse(thousand), 2},
                    {Subset::dense(10, 3000), 3}};
    for (const Case& c : cases) {
        std::vector<PendingShard> lists;
        resize_pending_shards(lists, 4, c.subset.as_ref());
        ASSERT_EQ(lists.size(), 4u);
        EXPECT_EQ(lists[3].room(), c.room);
    }
}

TEST(IndexShards, PendingBatchesComeBackInRowOrder) {
    std::vector<PendingShard> lists;
    resize_pending_shards(lists, 2, Subset::dense(0, 5000).as_ref());
    for (uint32_t first : {3072u, 0u, 2048u, 1024u}) {
        RowBuffer rows(2);
        rows.add_row(std::vector<Value>{Value(7), Value(first)});
        lists[1].push(ShardBatch{RowId(first), std::move(rows)});
    }
    std::vector<ShardBatch> got = lists[1].take_in_row_order();
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first_row, RowId(static_cast<uint32_t>(1024 * i)));
        EXPECT_EQ(got[i].rows.get_row(0)[1], Value(static_cast<uint32_t>(1024 * i)));
    }
    EXPECT_TRUE(lists[1].take_in_row_order().empty());
    // Shrinking drops the lists past the new length; the same length changes nothing.
    resize_pending_shards(lists, 1, Subset::dense(0, 0).as_ref());
    EXPECT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].room(), 5u);
    std::vector<RowBuffer> split;
    resize_split_buffers(split, 3, 2);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[2].arity(), 2u);
    resize_split_buffers(split, 3, 2);
    EXPECT_EQ(split.size(), 3u);
}

}  // namespace
}  // namespace tovelin::zarnic::index_shards_test
