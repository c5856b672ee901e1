#include <gtest/gtest.h>

#include <thread>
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

// A key shard's table comes from the index-table pool when the shard is made
// and goes back to the pool of the thread that drops or overwrites it; a copy
// is a fresh table of the same slots.
TEST(IndexShards, KeyShardTablesComeFromThePoolAndGoBackWhereverTheyDie) {
    PoolSet& p = *PoolSet::local();
    p.clear();
    size_t slots = 0;
    {
        KeyIndexShard a(2);
        EXPECT_EQ(a.table.capacity(), 0u);  // the pool held none
        for (uint32_t i = 0; i < 100; ++i) a.table.insert(uint64_t(i) << 40, i);
        slots = a.table.capacity();
    }
    EXPECT_EQ(p.index_tables.held_bytes(), slots * sizeof(RowHashTable::Entry));
    KeyIndexShard b(2);  // the table dropped above, empty
    EXPECT_EQ(b.table.capacity(), slots);
    EXPECT_EQ(b.table.size(), 0u);
    EXPECT_EQ(p.index_tables.kept(), 0u);
    b.table.insert(1, 1);
    KeyIndexShard copy = b;
    EXPECT_EQ(copy.table.capacity(), slots);
    EXPECT_EQ(copy.table.size(), 1u);
    EXPECT_EQ(p.index_tables.kept(), 0u);
    copy = KeyIndexShard(2);  // overwritten: its slots go back first
    EXPECT_EQ(p.index_tables.kept(), 1u);
    EXPECT_EQ(copy.table.capacity(), 0u);
    std::thread([moved = std::move(b)] { (void)moved.table.size(); }).join();  // dropped on another thread: that one keeps it
    EXPECT_EQ(p.index_tables.kept(), 1u);
    p.clear();
}

// Resizing a vector of shards makes the new ones from the thread's pools
// (index tables for key shards, maps for value shards, arena slots for both)
// and gives the parts of the removed ones back; the same length changes nothing.
TEST(IndexShards, ResizingShardsTakesAndGivesBackPooledParts) {
    PoolSet& p = *PoolSet::local();
    auto pooled_map = [] {
        IndexMap m;
        m.keys.reserve(100);
        m.buffers.reserve(100);
        m.table.reserve(100);
        return m;
    };
    auto pooled_table = [] {
        RowHashTable t;
        t.reserve(100);
        return t;
    };
    struct Case {
        const char* what;
        size_t from, to;
        size_t stored;  //!< maps or tables stored in the pool before the resize
        size_t kept;    //!< kept afterwards
    };
    const Case cases[] = {
        {"grown from none, the pool holding two", 0, 4, 2, 0},
        {"grown from none, the pool holding more", 0, 2, 3, 1},
        {"shrunk from 4 to 2", 4, 2, 0, 2},
        {"the same length", 3, 3, 0, 0},
        {"shrunk to none", 2, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Value shards.
        p.clear();
        ValueIndexShards values;
        resize_value_shards(values, c.from, PoolSet::local());
        for (ValueIndexShard& s : values) s.map = pooled_map();  // every shard with storage of its own
        for (size_t i = 0; i < c.stored; ++i) release_index_map(pooled_map());
        resize_value_shards(values, c.to, PoolSet::local());
        EXPECT_EQ(values.size(), c.to);
        EXPECT_EQ(p.index_maps.kept(), c.kept);
        size_t with_storage = 0;
        for (const ValueIndexShard& s : values) {
            EXPECT_TRUE(s.map.keys.empty());
            with_storage += s.map.capacity() != 0;
        }
        EXPECT_EQ(with_storage, std::min(c.from, c.to) + std::min(c.stored, c.to - std::min(c.from, c.to)));
        // Key shards.
        p.clear();
        KeyIndexShards keys;
        resize_key_shards(keys, c.from, 3);
        for (KeyIndexShard& s : keys) s.table = pooled_table();
        for (size_t i = 0; i < c.stored; ++i) release_index_table(pooled_table());
        resize_key_shards(keys, c.to, 3);
        EXPECT_EQ(keys.size(), c.to);
        EXPECT_EQ(p.index_tables.kept(), c.kept);
        for (const KeyIndexShard& s : keys) {
            EXPECT_EQ(s.keys.arity(), 3u);
            EXPECT_TRUE(s.keys.empty());
            EXPECT_TRUE(s.runs.empty());
        }
    }
    // A new shard's arena takes the slots the index-vector pool kept last.
    p.clear();
    std::vector<uint32_t> v;
    v.reserve(1000);
    release_index_vec(std::move(v));
    ValueIndexShards one;
    resize_value_shards(one, 1, PoolSet::local());
    EXPECT_EQ(one[0].buffers.capacity(), 1000u);
    EXPECT_EQ(p.index_vecs.held_bytes(), 0u);
    p.clear();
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
