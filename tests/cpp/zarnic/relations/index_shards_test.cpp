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
    std::vector<uint32_t> got(arena.offsets(a).begin(), arena.offsets(a).end());
    EXPECT_EQ(got, (std::vector<uint32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(arena.free_list(0).size(), 1u);
    EXPECT_EQ(arena.free_list(1).size(), 1u);
    EXPECT_EQ(arena.free_list(2).size(), 1u);
    size_t slots = arena.slot_count();
    OffsetBuffer b = arena.start_buffer(RowId(99));  // takes the freed one-slot buffer
    EXPECT_EQ(arena.slot_count(), slots);
    EXPECT_EQ(arena.offsets(b)[0], 99u);
    EXPECT_EQ(arena.free_list(0).size(), 0u);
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
        EXPECT_GE(lists[3].pending.capacity(), c.room);
        EXPECT_LT(lists[3].pending.capacity(), c.room + 1);
    }
}

TEST(IndexShards, ResizingShardVectors) {
    std::vector<KeyIndexShard> keys;
    resize_key_shards(keys, 4, 2);
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].keys.arity(), 2u);
    resize_key_shards(keys, 2, 2);
    EXPECT_EQ(keys.size(), 2u);
    resize_key_shards(keys, 2, 2);
    EXPECT_EQ(keys.size(), 2u);
    std::vector<ValueIndexShard> values;
    resize_value_shards(values, 8);
    EXPECT_EQ(values.size(), 8u);
    std::vector<RowBuffer> split;
    resize_split_buffers(split, 3);
    EXPECT_EQ(split[2].arity(), 2u);
}

}  // namespace
}  // namespace tovelin::zarnic::index_shards_test
