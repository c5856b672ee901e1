#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/tuple_index.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::tuple_index_test {
namespace {

//! Every key of an index of any width with its rows, in the index's key order.
std::vector<std::pair<std::vector<Value>, std::vector<RowId>>> wide_contents(const TupleIndex& idx) {
    std::vector<std::pair<std::vector<Value>, std::vector<RowId>>> out;
    idx.for_each_key([&](std::span<const Value> k, std::span<const RowId> r) {
        out.emplace_back(std::vector<Value>(k.begin(), k.end()), std::vector<RowId>(r.begin(), r.end()));
    });
    return out;
}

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

// Pairs in any order, some repeated, values using every byte: the keys come
// in ascending order, each with its rows ascending and without repeats.
TEST(TupleIndex, SortedPairLoadSortsPairsGivenInAnyOrder) {
    std::mt19937 gen{5};
    std::vector<uint64_t> pairs;
    std::map<uint32_t, std::set<uint32_t>> expected;
    for (int i = 0; i < 5000; ++i) {
        const uint32_t v = static_cast<uint32_t>(gen() % 400) * 10000019u + (i % 3 == 0 ? 0xFF000000u : 0u);
        const uint32_t row = static_cast<uint32_t>(gen() % 70000);
        for (int copies = i % 7 == 0 ? 2 : 1; copies > 0; --copies) pairs.push_back(uint64_t(v) << 32 | row);
        expected[v].insert(row);
    }
    std::shuffle(pairs.begin(), pairs.end(), gen);
    TupleIndex loaded(1);
    loaded.load_sorted_pairs(pairs);
    EXPECT_EQ(loaded.num_keys(), expected.size());
    auto want = expected.begin();
    loaded.for_each_key([&](std::span<const Value> key, std::span<const RowId> rows) {
        ASSERT_NE(want, expected.end());
        EXPECT_EQ(key[0], Value(want->first));
        std::vector<RowId> want_rows;
        for (uint32_t r : want->second) want_rows.push_back(RowId(r));
        EXPECT_EQ(std::vector<RowId>(rows.begin(), rows.end()), want_rows);
        ++want;
    });
    EXPECT_EQ(want, expected.end());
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
// The keys of the parallel build get their room in the order of their first
// rows on the building thread and their rows on the pool: into an empty index
// and into one whose keys' rows move to larger room, with values found by
// value and by hash, on pools of one to eight workers. Many rows over few keys
// are indexed in chunks of consecutive rows (new keys among known ones too,
// rows of a sparse subset, rows a constraint keeps); many rows of nearly a key
// each go to the shards by hash after all.
TEST(TupleIndex, ParallelBuildMatchesInsertion) {
    struct Case {
        const char* name;
        uint32_t first, added;       // rows of the first build and of the second
        uint32_t values, new_values;  // the values of column 1 in each (0: any)
        bool sparse = false;         // every third row only
        bool constrained = false;    // rows with 1 in column 2 only
    };
    const Case cases[] = {
        {"few rows", 3000, 1500, 97, 97},
        {"many rows over few keys", 40000, 40000, 97, 97},
        {"new keys among known ones", 40000, 40000, 97, 300},
        {"a sparse subset", 60000, 60000, 97, 97, true},
        {"rows a constraint keeps", 60000, 60000, 97, 97, false, true},
        {"nearly a key per row", 40000, 40000, 0, 0},
    };
    for (const Case& c : cases) {
        for (size_t workers : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(workers));
            ThreadPool pool(workers);
            for (uint32_t high : {0u, 0x80000000u}) {
                SortedTable t(1, 3, std::nullopt, {}, nullptr);
                std::mt19937 gen{high + 5};
                auto add = [&](uint32_t from, uint32_t to, uint32_t values) {
                    {
                        auto b = t.new_buffer();
                        for (uint32_t k = from; k < to; ++k) {
                            const uint32_t v = values == 0 ? gen() & 0x7fffffff : gen() % values;
                            b->stage_insert(std::vector<Value>{Value(k), Value(high | v), Value(gen() % 3)});
                        }
                    }
                    t.merge(nullptr);
                };
                add(0, c.first, c.values);
                {
                    auto b = t.new_buffer();
                    for (uint32_t k = 0; k < c.first; k += 7) b->stage_remove(std::vector<Value>{Value(k)});
                }
                t.merge(nullptr);
                auto subset_of = [&](Subset rows) {
                    if (!c.sparse) return rows;
                    std::vector<RowId> ids;
                    rows.as_ref().iter_bounded(0, SIZE_MAX, [&](RowId r) {
                        if (r.index() % 3 == 0) ids.push_back(r);
                    });
                    SortedOffsetVector v;
                    v.extend_nonoverlapping(ids);
                    return Subset::sparse(std::move(v));
                };
                std::vector<ColumnConstraint> cs;
                if (c.constrained) cs.push_back(ColumnConstraint::eq_const(ColumnId(2), Value(1)));
                for (std::vector<ColumnId> cols : {std::vector<ColumnId>{ColumnId(1)}, {ColumnId(2), ColumnId(1)}}) {
                    TupleIndex serial(cols.size()), parallel(cols.size());
                    auto fill = [&](TupleIndex& idx, Subset rows, bool in_parallel) {
                        if (in_parallel) {
                            index_rows_parallel(idx, cols, TableView(t), rows.as_ref(), pool, cs);
                            return;
                        }
                        TableView(t).scan_project(rows.as_ref(), cols, 0, SIZE_MAX, cs,
                                                  [&](RowId r, std::span<const Value> key) { idx.insert(key, r); });
                    };
                    const size_t before = t.all().size();
                    fill(serial, subset_of(t.all()), false);
                    fill(parallel, subset_of(t.all()), true);
                    add(static_cast<uint32_t>(before) + 1000, static_cast<uint32_t>(before) + 1000 + c.added,
                        c.new_values);
                    fill(serial, subset_of(t.updates_since(before)), false);
                    fill(parallel, subset_of(t.updates_since(before)), true);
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
    }
}

// The key table of an index by hash takes its slots from the thread's pool
// and gives them back when the index goes, so that the temporary indexes of a
// build reuse the slots of those before them; an index whose keys are found
// by value takes none. A recycled table finds exactly what a new one does.
TEST(TupleIndex, KeyTablesComeFromThePoolAndGoBack) {
    PoolSet& p = *PoolSet::local();
    auto fill = [](TupleIndex& idx, uint32_t salt) {
        for (uint32_t r = 0; r < 3000; ++r)
            idx.insert(std::vector<Value>{Value(r % 700 + salt), Value(r % 13)}, RowId(r));
    };
    p.clear();
    TupleIndex fresh(2);
    fill(fresh, 5);
    {
        TupleIndex dropped(2);
        fill(dropped, 100000);
    }
    const uint64_t held = p.index_tables.held_bytes();
    EXPECT_GT(held, 0u);
    EXPECT_EQ(p.index_tables.kept(), 1u);
    TupleIndex recycled(2);
    fill(recycled, 5);
    EXPECT_EQ(p.index_tables.held_bytes(), 0u);
    EXPECT_EQ(wide_contents(recycled), wide_contents(fresh));
    EXPECT_TRUE(recycled.lookup(std::vector<Value>{Value(100000), Value(0)}).empty());
    EXPECT_EQ(recycled.lookup(std::vector<Value>{Value(5), Value(0)}).size(), 1u);

    TupleIndex by_value(1);
    {
        TupleIndex dropped(2);
        fill(dropped, 7);
    }
    for (uint32_t r = 0; r < 3000; ++r) by_value.insert(std::vector<Value>{Value(r % 50)}, RowId(r));
    EXPECT_EQ(p.index_tables.held_bytes(), held);

    // A chunked parallel build drops the indexes of its chunks on this thread.
    SortedTable t(1, 3, std::nullopt, {}, nullptr);
    {
        auto b = t.new_buffer();
        for (uint32_t k = 0; k < 40000; ++k)
            b->stage_insert(std::vector<Value>{Value(k), Value(k % 97), Value(k % 5)});
    }
    t.merge(nullptr);
    p.clear();
    ThreadPool pool(4);
    const std::vector<ColumnId> cols{ColumnId(2), ColumnId(1)};
    TupleIndex parallel(2);
    index_rows_parallel(parallel, cols, TableView(t), t.all().as_ref(), pool);
    EXPECT_GE(p.index_tables.kept(), 2u);
    TupleIndex serial(2);
    TableView(t).scan_project(t.all().as_ref(), cols, 0, SIZE_MAX, {},
                              [&](RowId r, std::span<const Value> key) { serial.insert(key, r); });
    EXPECT_EQ(wide_contents(parallel), wide_contents(serial));
}

// The keys of an index in order, each with its rows.
std::vector<std::pair<Value, std::vector<RowId>>> contents(const TupleIndex& idx) {
    std::vector<std::pair<Value, std::vector<RowId>>> out;
    idx.for_each_key([&](std::span<const Value> k, std::span<const RowId> r) {
        out.emplace_back(k[0], std::vector<RowId>(r.begin(), r.end()));
    });
    return out;
}

// A new one-column index of a column found by value is built in chunks on
// the pool, each chunk grouping its rows by value on its own, and comes out as
// inserting the rows one by one makes it: the keys in the order of their first
// rows with their rows, every key found, and the index going on as that one
// under later inserts. The table's own index (refreshed on a pool) and a
// join's index of some of the rows (the rows a constraint keeps, none of them
// past the first half) take that build; values too wide for a chunk's rows,
// two values so far from each other that the index finds them by hash, and large values
// (found by hash however close together) take the other builds.
TEST(TupleIndex, ValueChunkBuildMatchesInsertion) {
    struct Case {
        const char* name;
        uint32_t rows;
        std::function<uint32_t(uint32_t, std::mt19937&)> value;  // of row number i
    };
    const Case cases[] = {
        {"ascending groups, as a sorted table's first column", 200000, [](uint32_t i, std::mt19937&) { return i / 5; }},
        {"dense, random order", 120000, [](uint32_t, std::mt19937& g) { return uint32_t(g() % 30000); }},
        {"few values", 90000, [](uint32_t, std::mt19937& g) { return uint32_t(g() % 7); }},
        {"two values far from each other", 90000, [](uint32_t i, std::mt19937&) { return i % 2 == 0 ? 3u : 60000u; }},
        {"too wide for a chunk", 90000, [](uint32_t, std::mt19937& g) { return uint32_t(g() % 2000000); }},
        {"large values close together", 90000, [](uint32_t, std::mt19937& g) { return 0x40000000u | uint32_t(g() % 30000); }},
    };
    auto insert_all = [](const SortedTable& t, std::span<const ColumnConstraint> cs) {
        TupleIndex idx(1);
        const ColumnId cols[] = {ColumnId(1)};
        const Subset all = t.all();
        TableView(t).scan_project(all.as_ref(), cols, 0, SIZE_MAX, cs,
                                  [&](RowId r, std::span<const Value> key) { idx.insert(key, r); });
        return idx;
    };
    for (const Case& c : cases) {
        for (size_t workers : {2u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(workers));
            SortedTable t(1, 3, std::nullopt, {}, nullptr);
            std::mt19937 gen{c.rows};
            {
                auto b = t.new_buffer();
                for (uint32_t i = 0; i < c.rows; ++i)
                    b->stage_insert(std::vector<Value>{Value(i), Value(c.value(i, gen)), Value(i < c.rows / 2 ? i % 2 : 0)});
            }
            t.merge(nullptr);
            ThreadPool pool(workers);
            const std::vector<ColumnConstraint> keep = {ColumnConstraint::eq_const(ColumnId(2), Value(1))};
            for (bool constrained : {false, true}) {
                SCOPED_TRACE(constrained ? "a join's index of the rows a constraint keeps" : "the table's index");
                const std::span<const ColumnConstraint> cs = constrained ? std::span<const ColumnConstraint>(keep)
                                                                         : std::span<const ColumnConstraint>();
                TupleIndex inserted = insert_all(t, cs);
                TupleIndexEntry entry(std::vector<ColumnId>{ColumnId(1)});
                const ColumnId cols[] = {ColumnId(1)};
                if (constrained) {
                    const Subset all = t.all();
                    index_rows_parallel(entry.index, cols, TableView(t), all.as_ref(), pool, cs);
                } else {
                    InstalledPool installed(pool);
                    refresh_tuple_index(entry, TableView(t));
                }
                TupleIndex& built = entry.index;
                ASSERT_EQ(contents(built), contents(inserted));
                for (const auto& [key, rows] : contents(inserted)) {
                    const Value k[] = {key};
                    std::span<const RowId> got = built.lookup(k);
                    ASSERT_EQ(std::vector<RowId>(got.begin(), got.end()), rows);
                }
                const Value missing[] = {Value(2000001)};
                EXPECT_TRUE(built.lookup(missing).empty());
                // Later rows under known values, new ones and one past the array.
                for (uint32_t r = 0; r < 500; ++r) {
                    const Value v[] = {r == 250 ? Value(0x7ffffff0u) : Value(c.value(r, gen) + r % 3)};
                    built.insert(v, RowId(c.rows + r));
                    inserted.insert(v, RowId(c.rows + r));
                }
                EXPECT_EQ(contents(built), contents(inserted));
            }
        }
    }
}

// A column loaded at once (also read in place from a table's rows), or its
// rows grouped by value and loaded as groups, gives the index that inserting
// its rows one by one
// gives, also for rows inserted afterwards: values in and out of order, dense
// enough to be found by value, too sparse for that from the start or only once
// all keys are counted, a key per row spread too thin to be found by value,
// and the same value in every row.
TEST(TupleIndex, ColumnLoadMatchesInsertion) {
    struct Case {
        const char* name;
        uint32_t rows;
        uint32_t modulus;  // values drawn below it (0: the row number times `stride`)
        uint32_t high;     // or-ed into every value
        uint32_t stride = 1;
    };
    const Case cases[] = {
        {"ascending", 6000, 0, 0},          {"dense, random order", 6000, 1500, 0},
        {"large values", 6000, 1500, 0x40000000u}, {"few keys, wide range", 6000, 20000, 0},
        {"a key per row, 10 apart", 6000, 0, 0, 10}, {"a key per row, 40 apart", 6000, 0, 0, 40},
        {"one value", 5000, 1, 7},          {"no rows", 0, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 gen{c.rows + c.modulus};
        auto value = [&](uint32_t row) {
            // A modulus above the rows draws 8 values spread over it.
            const uint32_t v = c.modulus == 0 ? row * c.stride
                                              : (c.modulus > 5000 ? gen() % 8 * (c.modulus / 8) : gen() % c.modulus);
            return Value(c.high | v);
        };
        std::vector<Value> values;
        std::vector<RowId> rows;
        for (uint32_t r = 0; r < c.rows; ++r) {
            values.push_back(value(r));
            rows.push_back(RowId(2 * r + 1));
        }
        TupleIndex loaded(1), grouped(1), inserted(1);
        loaded.insert(std::vector<Value>{Value(3)}, RowId(0));  // replaced by the load
        loaded.load_column(values, rows);
        // The same rows grouped by value, in value order.
        std::map<Value, std::vector<RowId>> by_value;
        for (size_t i = 0; i < rows.size(); ++i) by_value[values[i]].push_back(rows[i]);
        std::vector<std::pair<Value, uint32_t>> groups;
        std::vector<RowId> group_rows;
        for (const auto& [v, list] : by_value) {
            groups.emplace_back(v, static_cast<uint32_t>(group_rows.size()));
            group_rows.insert(group_rows.end(), list.begin(), list.end());
        }
        groups.emplace_back(Value(0), static_cast<uint32_t>(group_rows.size()));
        grouped.insert(std::vector<Value>{Value(3)}, RowId(0));  // replaced by the load
        grouped.load_value_groups(groups, group_rows);
        for (size_t i = 0; i < rows.size(); ++i) inserted.insert(std::span<const Value>(&values[i], 1), rows[i]);
        // The values as the middle column of rows of three, the rows from 5 on.
        std::vector<Value> table;
        for (Value v : values) table.insert(table.end(), {Value(1), v, Value(2)});
        TupleIndex in_place(1), consecutive(1);
        in_place.insert(std::vector<Value>{Value(3)}, RowId(0));  // replaced by the load
        in_place.load_column_in_place(table.empty() ? nullptr : table.data() + 1, 3, values.size(), 5);
        for (size_t i = 0; i < values.size(); ++i)
            consecutive.insert(std::span<const Value>(&values[i], 1), RowId(5 + static_cast<uint32_t>(i)));
        EXPECT_EQ(contents(in_place), contents(consecutive));
        EXPECT_EQ(in_place.num_keys(), consecutive.num_keys());
        EXPECT_EQ(contents(loaded), contents(inserted));
        EXPECT_EQ(contents(grouped), contents(inserted));
        EXPECT_EQ(loaded.num_keys(), inserted.num_keys());
        EXPECT_EQ(grouped.num_keys(), inserted.num_keys());
        // Rows inserted afterwards, with new and known values (a large one too).
        for (uint32_t r = 0; r < 300; ++r) {
            Value v[] = {r == 150 ? Value(0x7ffffff0u) : value(r)};
            for (TupleIndex* idx : {&loaded, &grouped, &inserted}) idx->insert(v, RowId(2 * c.rows + r + 1));
        }
        EXPECT_EQ(contents(loaded), contents(inserted));
        EXPECT_EQ(contents(grouped), contents(inserted));
        for (const auto& [key, list] : contents(inserted)) {
            Value k[] = {key};
            for (const TupleIndex* idx : {&loaded, &grouped}) {
                std::span<const RowId> got = idx->lookup(k);
                EXPECT_EQ(std::vector<RowId>(got.begin(), got.end()), list);
            }
        }
        EXPECT_TRUE(loaded.lookup(std::vector<Value>{Value(0x7ffffffeu)}).empty());
        EXPECT_TRUE(grouped.lookup(std::vector<Value>{Value(0x7ffffffeu)}).empty());
    }
}

// Keys of two and three columns loaded at once give the index that inserting
// their rows one by one gives, also for rows inserted afterwards: many rows
// per key, about one row per key, and a row set of one row.
TEST(TupleIndex, RowLoadOfWideKeysMatchesInsertion) {
    struct Case {
        const char* name;
        size_t width;
        uint32_t rows;
        uint32_t modulus;  // each key column drawn below it
    };
    const Case cases[] = {{"pairs, many rows per key", 2, 3000, 12},
                          {"pairs, a row per key", 2, 3000, 1u << 20},
                          {"triples", 3, 2000, 5},
                          {"one row", 3, 1, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 gen{c.rows + c.modulus};
        std::vector<Value> keys;
        std::vector<RowId> rows;
        for (uint32_t r = 0; r < c.rows; ++r) {
            for (size_t i = 0; i < c.width; ++i) keys.push_back(Value(gen() % c.modulus));
            rows.push_back(RowId(3 * r + 2));
        }
        TupleIndex loaded(c.width), inserted(c.width);
        loaded.insert(std::vector<Value>(c.width, Value(1)), RowId(0));  // replaced by the load
        loaded.load_rows(keys, rows);
        for (size_t i = 0; i < rows.size(); ++i)
            inserted.insert(std::span<const Value>(keys).subspan(i * c.width, c.width), rows[i]);
        EXPECT_EQ(wide_contents(loaded), wide_contents(inserted));
        // Rows inserted afterwards land under known and new keys alike.
        for (uint32_t r = 0; r < 200; ++r) {
            std::vector<Value> key;
            for (size_t i = 0; i < c.width; ++i) key.push_back(Value(gen() % (c.modulus + 3)));
            loaded.insert(key, RowId(3 * c.rows + r + 2));
            inserted.insert(key, RowId(3 * c.rows + r + 2));
        }
        const auto expected = wide_contents(inserted);
        EXPECT_EQ(wide_contents(loaded), expected);
        for (const auto& [key, list] : expected) {
            std::span<const RowId> got = loaded.lookup(key);
            EXPECT_EQ(std::vector<RowId>(got.begin(), got.end()), list);
        }
    }
}

// A load of rows over many keys by shards of keys, on pools of one, three and
// eight workers, gives the index that inserting the rows one by one gives: the
// keys in the order of their first rows, each with its rows, each found by
// lookup, and the index going on as that one under later inserts. Keys found
// by value (a shard per range of values), by hash (a shard per part of the key
// table), a column dense enough for the array until its keys are counted, keys
// of two columns, one key holding half the rows, and runs of uneven sizes
// (an empty one among them) with keys whose rows span several runs.
TEST(TupleIndex, ShardedLoadMatchesInsertion) {
    struct Case {
        const char* name;
        size_t width;
        uint32_t rows;
        std::function<uint32_t(uint32_t, std::mt19937&)> value;  // of key column j of row i: value(i * width + j)
    };
    const Case cases[] = {
        {"a key per row or so, by value", 1, 50000, [](uint32_t, std::mt19937& g) { return uint32_t(g() % 60000); }},
        {"large values, by hash", 1, 50000, [](uint32_t, std::mt19937& g) { return 0x40000000u | uint32_t(g() % 60000); }},
        {"too sparse for the array once the keys are counted", 1, 50000,
         [](uint32_t i, std::mt19937& g) { return i % 97 == 0 ? 150000u : uint32_t(g() % 1000); }},
        {"pairs", 2, 40000, [](uint32_t, std::mt19937& g) { return uint32_t(g() % 300); }},
        {"one key holds half the rows", 1, 40000,
         [](uint32_t i, std::mt19937& g) { return i % 2 == 0 ? 7u : uint32_t(g() % 100000); }},
    };
    for (const Case& c : cases) {
        std::mt19937 gen{c.rows + static_cast<uint32_t>(c.width)};
        std::vector<Value> keys;
        std::vector<RowId> rows;
        for (uint32_t r = 0; r < c.rows; ++r) {
            for (size_t j = 0; j < c.width; ++j) keys.push_back(Value(c.value(r * uint32_t(c.width) + uint32_t(j), gen)));
            rows.push_back(RowId(2 * r + 1));
        }
        // Runs of uneven sizes, one of them empty.
        const size_t cuts[] = {0, c.rows / 7, c.rows / 7, c.rows / 2, c.rows / 2 + 3, c.rows};
        std::vector<TupleIndex::KeyRun> runs;
        for (size_t i = 0; i + 1 < std::size(cuts); ++i)
            runs.push_back({std::span<const Value>(keys).subspan(cuts[i] * c.width, (cuts[i + 1] - cuts[i]) * c.width),
                            std::span<const RowId>(rows).subspan(cuts[i], cuts[i + 1] - cuts[i])});
        TupleIndex inserted(c.width);
        for (size_t i = 0; i < rows.size(); ++i)
            inserted.insert(std::span<const Value>(keys).subspan(i * c.width, c.width), rows[i]);
        for (size_t workers : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(workers));
            ThreadPool pool(workers);
            InstalledPool installed(pool);
            TupleIndex loaded(c.width);
            loaded.insert(std::vector<Value>(c.width, Value(5)), RowId(0));  // replaced by the load
            loaded.load_key_runs(runs);
            TupleIndex expected = inserted;
            ASSERT_EQ(wide_contents(loaded), wide_contents(expected));
            for (const auto& [key, list] : wide_contents(expected)) {
                std::span<const RowId> got = loaded.lookup(key);
                ASSERT_EQ(std::vector<RowId>(got.begin(), got.end()), list);
            }
            EXPECT_TRUE(loaded.lookup(std::vector<Value>(c.width, Value(0x7ffffffeu))).empty());
            // Later rows under known keys, new ones and one far above the rest.
            for (uint32_t r = 0; r < 300; ++r) {
                std::vector<Value> key;
                for (size_t j = 0; j < c.width; ++j)
                    key.push_back(r == 150 ? Value(0x7ffffff0u) : Value(c.value(r, gen) + r % 3));
                loaded.insert(key, RowId(2 * c.rows + r));
                expected.insert(key, RowId(2 * c.rows + r));
            }
            EXPECT_EQ(wide_contents(loaded), wide_contents(expected));
        }
    }
}

// A refresh that builds a large one-column index from scratch loads the column
// at once, or with a pool installed in chunks of rows; it must list what
// refreshing a small table row by row lists, stale rows left out.
TEST(TupleIndex, RefreshOfALargeColumnListsTheLiveRows) {
    for (uint32_t n : {20000u, 200000u}) {
        for (size_t workers : {0u, 2u, 4u}) {
            SCOPED_TRACE(std::to_string(n) + " rows on " + std::to_string(workers) + " workers");
            SortedTable t(1, 2, std::nullopt, {}, nullptr);
            {
                auto b = t.new_buffer();
                for (uint32_t k = 0; k < n; ++k) b->stage_insert(std::vector<Value>{Value(k), Value(k * 7919 % 3001)});
            }
            t.merge(nullptr);
            {
                auto b = t.new_buffer();
                for (uint32_t k = 0; k < n; k += 5) b->stage_remove(std::vector<Value>{Value(k)});
            }
            t.merge(nullptr);
            ASSERT_NE(t.stale_rows(), 0u);
            TupleIndexCache cache;
            ColumnId col[] = {ColumnId(1)};
            std::shared_ptr<TupleIndexEntry> e = cache.get_or_create(col);
            if (workers == 0) {
                refresh_tuple_index(*e, TableView(t));
            } else {
                ThreadPool pool(workers);
                InstalledPool installed(pool);
                refresh_tuple_index(*e, TableView(t));
            }
            TupleIndex expected(1);
            TableView(t).scan_project(t.all().as_ref(), col, 0, SIZE_MAX, {},
                                      [&](RowId r, std::span<const Value> key) { expected.insert(key, r); });
            EXPECT_EQ(contents(e->index), contents(expected));
            EXPECT_EQ(e->index.num_keys(), 3001u);
        }
    }
}

// A refresh with a pool installed adds many rows whose keys the index holds
// in chunks on the pool; the index is the one that inserting the rows one by
// one makes: keys found by value and by hash, one and two columns, stale rows
// among the new ones, and new rows that bring a key the index lacks (which
// the refresh leaves to the walk in row order), on pools of one to eight workers.
TEST(TupleIndex, RefreshOfManyRowsOfKnownKeysOnAPoolMatchesInsertion) {
    struct Case {
        const char* name;
        uint32_t high;       // or'd into the values: 0 keeps them small enough to be found by value
        bool new_key;        // the added rows bring one key the first rows lack
    };
    const Case cases[] = {{"by value", 0, false}, {"by hash", 0x80000000u, false}, {"with a new key", 0, true}};
    for (const Case& c : cases) {
        for (size_t workers : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(workers));
            SortedTable t(1, 3, std::nullopt, {}, nullptr);
            std::mt19937 gen{workers + c.high};
            auto add = [&](uint32_t from, uint32_t to, uint32_t values) {
                {
                    auto b = t.new_buffer();
                    for (uint32_t k = from; k < to; ++k)
                        b->stage_insert(std::vector<Value>{Value(k), Value(c.high | gen() % values), Value(gen() % 3)});
                }
                t.merge(nullptr);
            };
            add(0, 2000, 97);
            for (std::vector<ColumnId> cols : {std::vector<ColumnId>{ColumnId(1)}, {ColumnId(2), ColumnId(1)}}) {
                TupleIndexCache cache;
                std::shared_ptr<TupleIndexEntry> e = cache.get_or_create(cols);
                refresh_tuple_index(*e, TableView(t));
                const size_t before = t.all().size();
                add(before, before + 40000, c.new_key ? 98 : 97);
                {
                    auto b = t.new_buffer();
                    for (size_t k = before; k < before + 40000; k += 11) b->stage_remove(std::vector<Value>{Value(k)});
                }
                t.merge(nullptr);
                ThreadPool pool(workers);
                with_pool(&pool, [&] { refresh_tuple_index(*e, TableView(t)); });
                TupleIndex expected(cols.size());
                TableView(t).scan_project(t.all().as_ref(), cols, 0, SIZE_MAX, {},
                                          [&](RowId r, std::span<const Value> key) { expected.insert(key, r); });
                std::vector<std::pair<std::vector<Value>, std::vector<RowId>>> a, b;
                expected.for_each_key([&](std::span<const Value> k, std::span<const RowId> r) {
                    a.emplace_back(std::vector<Value>(k.begin(), k.end()), std::vector<RowId>(r.begin(), r.end()));
                });
                e->index.for_each_key([&](std::span<const Value> k, std::span<const RowId> r) {
                    b.emplace_back(std::vector<Value>(k.begin(), k.end()), std::vector<RowId>(r.begin(), r.end()));
                });
                EXPECT_EQ(a, b);
                EXPECT_EQ(e->seen, t.version());
            }
        }
    }
}

// Rows added over several merges to a table whose one-column index holds keys
// already, new keys among them and some rows removed, are indexed from the
// first new position on, in chunks that each start where their share of the
// new rows does: refreshed without a pool and with pools of two and four
// workers installed (past the index construction cut-off), and added by a
// parallel build on each pool, the index lists what an index of all the live
// rows inserted one by one lists, keys in order with their rows.
TEST(TupleIndex, RowsAddedToAnIndexThatHoldsKeysMatchABuildFromScratch) {
    const ColumnId col[] = {ColumnId(1)};
    for (size_t workers : {0u, 2u, 4u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        SortedTable t(1, 2, std::nullopt, {}, nullptr);
        std::mt19937 gen{static_cast<uint32_t>(workers) + 11};
        auto add = [&](uint32_t from, uint32_t to, uint32_t values) {
            {
                auto b = t.new_buffer();
                for (uint32_t k = from; k < to; ++k) b->stage_insert(std::vector<Value>{Value(k), Value(gen() % values)});
            }
            t.merge(nullptr);
        };
        auto remove_every = [&](uint32_t from, uint32_t to, uint32_t step) {
            {
                auto b = t.new_buffer();
                for (uint32_t k = from; k < to; k += step) b->stage_remove(std::vector<Value>{Value(k)});
            }
            t.merge(nullptr);
        };
        auto insert_rows = [&](TupleIndex& idx, SubsetRef rows) {
            TableView(t).scan_project(rows, col, 0, SIZE_MAX, {},
                                      [&](RowId r, std::span<const Value> key) { idx.insert(key, r); });
        };
        add(0, 30000, 97);
        remove_every(0, 30000, 9);
        TupleIndexCache cache;
        std::shared_ptr<TupleIndexEntry> e = cache.get_or_create(col);
        refresh_tuple_index(*e, TableView(t));
        TupleIndex added(1);
        insert_rows(added, t.all().as_ref());
        const size_t before = t.all().size();
        add(30500, 100500, 151);
        add(101000, 171000, 151);
        remove_every(30503, 171000, 7);
        ASSERT_EQ(t.generation(), 0u);  // not compacted: the refresh takes the new positions only
        ASSERT_NE(t.stale_rows(), 0u);
        if (workers == 0) {
            refresh_tuple_index(*e, TableView(t));
        } else {
            ThreadPool pool(workers);
            ParallelCutoffs low = parallel_cutoffs();
            low.index_construction_cutoff = 1000;
            ScopedParallelCutoffs scoped(low);
            {
                InstalledPool installed(pool);
                refresh_tuple_index(*e, TableView(t));
            }
            index_rows_parallel(added, col, TableView(t), t.updates_since(before).as_ref(), pool);
        }
        TupleIndex expected(1);
        insert_rows(expected, t.all().as_ref());
        ASSERT_EQ(expected.num_keys(), 151u);
        EXPECT_EQ(contents(e->index), contents(expected));
        EXPECT_EQ(e->seen, t.version());
        if (workers != 0) {
            EXPECT_EQ(contents(added), contents(expected));
        }
    }
}

// A new one-column index of the rows a table added last, built in chunks on a
// pool (the chunks read the column in place, the table having no removed
// rows), is the index that inserting those rows one by one makes: columns at
// each place of the row, values dense enough to be found by value, few
// values, and values too sparse for that (the build then takes the rows
// another way).
TEST(TupleIndex, ChunkedBuildOfALaterRangeOfRowsMatchesInsertion) {
    struct Case {
        const char* name;
        std::function<uint32_t(uint32_t, std::mt19937&)> value;  // of row number i
    };
    const Case cases[] = {
        {"dense, random order", [](uint32_t, std::mt19937& g) { return uint32_t(g() % 20000); }},
        {"ascending groups", [](uint32_t i, std::mt19937&) { return i / 3; }},
        {"few values", [](uint32_t, std::mt19937& g) { return uint32_t(g() % 5); }},
        {"too sparse to be found by value", [](uint32_t, std::mt19937& g) { return uint32_t(g() % 5000000); }},
    };
    for (const Case& c : cases) {
        for (uint32_t column : {0u, 1u, 2u}) {
            for (size_t workers : {2u, 4u}) {
                SCOPED_TRACE(std::string(c.name) + ", column " + std::to_string(column) + " on " +
                             std::to_string(workers));
                SortedTable t(1, 3, std::nullopt, {}, nullptr);
                std::mt19937 gen{column * 7 + static_cast<uint32_t>(workers)};
                auto add = [&](uint32_t from, uint32_t to) {
                    {
                        auto b = t.new_buffer();
                        for (uint32_t i = from; i < to; ++i) {
                            const uint32_t v = c.value(i, gen);
                            // The key column stays unique; the others carry the values.
                            b->stage_insert(std::vector<Value>{Value(i), Value(v), Value(v ^ 1)});
                        }
                    }
                    t.merge(nullptr);
                };
                add(0, 7000);
                const size_t before = t.all().size();
                add(7000, 107000);
                ASSERT_EQ(t.stale_rows(), 0u);
                const Subset later = t.updates_since(before);
                ASSERT_TRUE(later.as_ref().is_dense());
                ASSERT_EQ(later.as_ref().range().start.index(), before);
                const ColumnId col[] = {ColumnId(column)};
                TupleIndex expected(1);
                TableView(t).scan_project(later.as_ref(), col, 0, SIZE_MAX, {},
                                          [&](RowId r, std::span<const Value> key) { expected.insert(key, r); });
                ThreadPool pool(workers);
                TupleIndex built(1);
                index_rows_parallel(built, col, TableView(t), later.as_ref(), pool);
                ASSERT_EQ(built.num_keys(), expected.num_keys());
                EXPECT_EQ(contents(built), contents(expected));
                const Value first[] = {t.data().row_ptr(before)[column]};
                std::span<const RowId> got = built.lookup(first);
                ASSERT_FALSE(got.empty());
                EXPECT_EQ(got.front(), RowId(static_cast<uint32_t>(before)));
            }
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::tuple_index_test
