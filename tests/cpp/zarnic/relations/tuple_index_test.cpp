#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/tuple_index.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::tuple_index_test {
namespace {

TEST(TupleIndex, RowsPerKeyInInsertionOrderAgainstAMap) {
    // Small values are found by value in an array, large ones by hash; in the
    // last case the first large value arrives after 3000 small ones and moves
    // every key found so far into the hash table.
    struct Case {
        size_t width;
        uint32_t modulus;
        uint32_t high_from_row;  // rows from here on draw values with bit 31 set
    };
    const Case cases[] = {{1, 40, 5000}, {2, 40, 5000}, {3, 40, 5000}, {1, 4000, 5000}, {1, 40, 0}, {1, 4000, 3000}};
    for (const Case& c : cases) {
        const size_t width = c.width;
        std::mt19937 gen{static_cast<uint32_t>(width * 7 + c.modulus + c.high_from_row)};
        TupleIndex idx(width);
        std::map<std::vector<Value>, std::vector<RowId>> model;
        std::vector<std::vector<Value>> first_seen;
        for (uint32_t row = 0; row < 5000; ++row) {
            std::vector<Value> key;
            const uint32_t high = row >= c.high_from_row ? 0x80000000u : 0;
            for (size_t i = 0; i < width; ++i) key.push_back(Value(high | static_cast<uint32_t>(gen() % c.modulus)));
            idx.insert(key, RowId(row));
            if (!model.count(key)) first_seen.push_back(key);
            model[key].push_back(RowId(row));
        }
        EXPECT_EQ(idx.num_keys(), model.size());
        for (const auto& [key, rows] : model) {
            std::span<const RowId> got = idx.lookup(key);
            EXPECT_EQ(std::vector<RowId>(got.begin(), got.end()), rows);
        }
        size_t k = 0;
        idx.for_each_key([&](std::span<const Value> key, std::span<const RowId>) {
            EXPECT_EQ(std::vector<Value>(key.begin(), key.end()), first_seen[k++]);
        });
        EXPECT_TRUE(idx.lookup(std::vector<Value>(width, Value(0x7ffffffeu))).empty());
        idx.clear();
        EXPECT_EQ(idx.num_keys(), 0u);
        EXPECT_TRUE(idx.lookup(first_seen[0]).empty());
    }
}

TEST(TupleIndex, SortedPairLoadMatchesInsertion) {
    std::mt19937 gen{11};
    std::vector<uint64_t> pairs;
    TupleIndex inserted(1);
    for (uint32_t row = 0; row < 3000; ++row) {
        for (int col = 0; col < 2; ++col) {
            uint32_t v = static_cast<uint32_t>(gen() % 300);
            pairs.push_back(uint64_t(v) << 32 | row);
            inserted.insert(std::vector<Value>{Value(v)}, RowId(row));
        }
    }
    TupleIndex loaded(1);
    loaded.insert(std::vector<Value>{Value(7777)}, RowId(1));  // replaced by the load
    loaded.load_sorted_pairs(pairs);
    EXPECT_EQ(loaded.num_keys(), inserted.num_keys());
    EXPECT_TRUE(loaded.lookup(std::vector<Value>{Value(7777)}).empty());
    inserted.for_each_key([&](std::span<const Value> key, std::span<const RowId> rows) {
        std::span<const RowId> got = loaded.lookup(key);
        EXPECT_EQ(std::vector<RowId>(got.begin(), got.end()), std::vector<RowId>(rows.begin(), rows.end()));
    });
    // Loaded runs keep growing with later inserts.
    loaded.insert(std::vector<Value>{Value(5)}, RowId(5000));
    EXPECT_EQ(loaded.lookup(std::vector<Value>{Value(5)}).back(), RowId(5000));
    // A large value after a load of small ones: every key stays reachable.
    loaded.insert(std::vector<Value>{Value(0x80000005u)}, RowId(5001));
    EXPECT_EQ(loaded.lookup(std::vector<Value>{Value(0x80000005u)}).size(), 1u);
    EXPECT_EQ(loaded.lookup(std::vector<Value>{Value(5)}).back(), RowId(5000));
    inserted.for_each_key([&](std::span<const Value> key, std::span<const RowId> rows) {
        EXPECT_EQ(loaded.lookup(key).size(), rows.size() + (key[0] == Value(5)));
    });
}

TEST(TupleIndex, RefreshFollowsTheTableVersion) {
    SortedTable t(1, 2, std::nullopt, {}, nullptr);
    auto add = [&](uint32_t from, uint32_t to) {
        {
            auto b = t.new_buffer();
            for (uint32_t k = from; k < to; ++k) b->stage_insert(std::vector<Value>{Value(k), Value(k % 2)});
        }
        t.merge(nullptr);
    };
    add(0, 7);
    TupleIndexCache cache;
    ColumnId cols[] = {ColumnId(1)};
    std::shared_ptr<TupleIndexEntry> e = cache.get_or_create(cols);
    EXPECT_EQ(cache.get_or_create(cols), e);
    ColumnId other[] = {ColumnId(1), ColumnId(0)};
    EXPECT_NE(cache.get_or_create(other), e);
    refresh_tuple_index(*e, TableView(t));
    EXPECT_EQ(e->seen, (TableVersion{0, RowId(7)}));
    EXPECT_EQ(e->index.lookup(std::vector<Value>{Value(1)}).size(), 3u);
    add(7, 10);
    refresh_tuple_index(*e, TableView(t));
    std::span<const RowId> odd = e->index.lookup(std::vector<Value>{Value(1)});
    EXPECT_EQ(std::vector<RowId>(odd.begin(), odd.end()), (std::vector<RowId>{RowId(1), RowId(3), RowId(5), RowId(7), RowId(9)}));
    // Removing most rows compacts the table (new major): the index is rebuilt without them.
    {
        auto b = t.new_buffer();
        for (uint32_t k = 0; k < 10; ++k)
            if (k != 4) b->stage_remove(std::vector<Value>{Value(k)});
    }
    t.merge(nullptr);
    add(100, 120);
    {
        auto b = t.new_buffer();
        for (uint32_t k = 100; k < 120; ++k) b->stage_remove(std::vector<Value>{Value(k)});
    }
    t.merge(nullptr);
    ASSERT_GT(t.generation(), 0u);
    refresh_tuple_index(*e, TableView(t));
    EXPECT_TRUE(e->index.lookup(std::vector<Value>{Value(1)}).empty());
    EXPECT_EQ(e->index.lookup(std::vector<Value>{Value(0)}).size(), 1u);
    TupleIndexCache copy(cache);
    EXPECT_EQ(copy.size(), 0u);
}

// The parallel build gives the index that one-by-one insertion gives: the same
// keys in the same order with the same rows, for a fresh index and for rows
// added to one, stale rows skipped, small and large key values.
TEST(TupleIndex, ParallelBuildMatchesInsertion) {
    ThreadPool pool(3);
    for (uint32_t high : {0u, 0x80000000u}) {
        SortedTable t(1, 3, std::nullopt, {}, nullptr);
        std::mt19937 gen{high + 5};
        auto add = [&](uint32_t from, uint32_t to) {
            {
                auto b = t.new_buffer();
                for (uint32_t k = from; k < to; ++k)
                    b->stage_insert(std::vector<Value>{Value(k), Value(high | gen() % 97), Value(gen() % 3)});
            }
            t.merge(nullptr);
        };
        add(0, 3000);
        {
            auto b = t.new_buffer();
            for (uint32_t k = 0; k < 3000; k += 7) b->stage_remove(std::vector<Value>{Value(k)});
        }
        t.merge(nullptr);
        for (std::vector<ColumnId> cols : {std::vector<ColumnId>{ColumnId(1)}, {ColumnId(2), ColumnId(1)}}) {
            TupleIndex serial(cols.size()), parallel(cols.size());
            auto fill = [&](TupleIndex& idx, Subset rows, bool in_parallel) {
                if (in_parallel) {
                    index_rows_parallel(idx, cols, TableView(t), rows.as_ref(), pool);
                    return;
                }
                TableView(t).scan_project(rows.as_ref(), cols, 0, SIZE_MAX, {},
                                          [&](RowId r, std::span<const Value> key) { idx.insert(key, r); });
            };
            const size_t before = t.all().size();
            fill(serial, t.all(), false);
            fill(parallel, t.all(), true);
            add(5000, 6500);
            fill(serial, t.updates_since(before), false);
            fill(parallel, t.updates_since(before), true);
            std::vector<std::pair<std::vector<Value>, std::vector<RowId>>> a, b;
            serial.for_each_key([&](std::span<const Value> k, std::span<const RowId> r) {
                a.emplace_back(std::vector<Value>(k.begin(), k.end()), std::vector<RowId>(r.begin(), r.end()));
            });
            parallel.for_each_key([&](std::span<const Value> k, std::span<const RowId> r) {
                b.emplace_back(std::vector<Value>(k.begin(), k.end()), std::vector<RowId>(r.begin(), r.end()));
            });
            EXPECT_EQ(a, b);
            EXPECT_GT(a.size(), 50u);
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::tuple_index_test
