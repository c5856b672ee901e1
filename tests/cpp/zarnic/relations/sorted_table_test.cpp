#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <optional>
#include <utility>
#include <vector>

#include "stops_and_rows.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/uniform_column.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::sorted_table_test {
namespace {

using testing::expect_stop;
using testing::vals;
using Vals = std::vector<Value>;

// Merge function of the tests: the smaller value column wins (column 2).
std::shared_ptr<const MergeFn> min_merge() {
    return make_merge_fn([](ExecutionState*, std::span<const Value> cur, std::span<const Value> inc, Vals& out) {
        if (inc[2] >= cur[2]) return false;
        out.assign(inc.begin(), inc.end());
        return true;
    });
}

// The same on the value column after `n_keys` key columns.
std::shared_ptr<const MergeFn> min_merge_at(size_t n_keys) {
    return make_merge_fn([n_keys](ExecutionState*, std::span<const Value> cur, std::span<const Value> inc, Vals& out) {
        if (inc[n_keys] >= cur[n_keys]) return false;
        out.assign(inc.begin(), inc.end());
        return true;
    });
}

std::shared_ptr<const MergeFn> keep_current() {
    return make_merge_fn([](ExecutionState*, std::span<const Value>, std::span<const Value>, Vals&) { return false; });
}

void stage(const Table& t, std::initializer_list<Vals> inserts, std::initializer_list<Vals> removals = {}) {
    auto b = t.new_buffer();
    for (const Vals& r : inserts) b->stage_insert(r);
    for (const Vals& k : removals) b->stage_remove(k);
}

std::map<Vals, Vals> live_rows(const SortedTable& t) {
    std::map<Vals, Vals> out;
    t.scan_generic(t.all().as_ref(), [&](RowId, std::span<const Value> row) {
        out[Vals(row.begin(), row.begin() + long(t.n_keys()))] = Vals(row.begin(), row.end());
    });
    return out;
}

TEST(SortedTable, StagedWritesAndMerge) {
    SortedTable t(1, 3, std::nullopt, {}, min_merge());
    EXPECT_EQ(t.merge(nullptr), (TableChange{false, false}));

    stage(t, {vals({1, 10, 0})});
    EXPECT_EQ(t.len(), 0u);  // invisible until merged
    EXPECT_EQ(t.merge(nullptr), (TableChange{true, false}));
    EXPECT_EQ(t.get_row_column(vals({1}), ColumnId(1)), Value(10));

    // Removal and insert of one key in one run: the insert wins.
    stage(t, {vals({1, 20, 0})}, {vals({1})});
    EXPECT_EQ(t.merge(nullptr), (TableChange{true, true}));
    EXPECT_EQ(t.get_row_column(vals({1}), ColumnId(1)), Value(20));

    // Two inserts of a new key: the second combines through the merge function.
    stage(t, {vals({2, 5, 9}), vals({2, 6, 9})});
    EXPECT_EQ(t.merge(nullptr), (TableChange{true, false}));
    EXPECT_EQ(t.get_row(vals({2}))->vals, vals({2, 5, 9}));
    stage(t, {vals({2, 7, 3})});
    EXPECT_TRUE(t.merge(nullptr).added);
    EXPECT_EQ(t.get_row(vals({2}))->vals, vals({2, 7, 3}));

    // Removing a key without a live row, and a staged stale row, change nothing.
    stage(t, {vals({STALE.rep, 1, 1})}, {vals({99})});
    EXPECT_EQ(t.merge(nullptr), (TableChange{false, false}));
    EXPECT_EQ(t.len(), 2u);

    // Lookups by key length.
    EXPECT_EQ(t.get_row_column(vals({2, 0}), ColumnId(1)), std::nullopt);
    EXPECT_THROW(t.get_row_column({}, ColumnId(0)), InternalError);
}

// A numbered merge adds the staged rows of the keys the table lacks, in staged
// order, each with the next number in its column, and drops the others: a key
// stored, or added earlier in the merge, keeps its row, though the merge
// function would take the staged one (its number column is lower). The merge
// after it merges as before. "few" goes row by row, "many" through the loop
// that runs ahead of a large table's inserts.
TEST(SortedTable, NumberedMergeAddsTheMissingKeysNumberedInStagedOrder) {
    struct Case {
        const char* name;
        uint32_t stored, staged;
    };
    for (const Case& c : {Case{"few", 3, 12}, Case{"many", 5000, 700}}) {
        SCOPED_TRACE(c.name);
        SortedTable t(2, 4, std::nullopt, {}, min_merge_at(2));
        std::map<Vals, Vals> expected;
        {
            auto b = t.new_buffer();
            for (uint32_t i = 0; i < c.stored; ++i) {
                const Vals row = vals({i, i % 7, 100000 + i, 1});
                b->stage_insert(row);
                expected[vals({i, i % 7})] = row;
            }
        }
        t.merge(nullptr);
        // Keys stored, new ones, and new ones met twice; the number column holds 0.
        std::vector<Vals> staged;
        for (uint32_t i = 0; i < c.staged; ++i) {
            const uint32_t k = (i * 37) % (c.stored + c.staged / 2);
            staged.push_back(vals({k, k % 7, 0, 2}));
        }
        {
            auto b = t.new_buffer();
            for (const Vals& r : staged) b->stage_insert(r);
        }
        uint64_t next = 500;
        std::vector<Vals> added;
        for (const Vals& r : staged) {
            const Vals key(r.begin(), r.begin() + 2);
            if (expected.count(key) != 0) continue;
            Vals row = r;
            row[2] = Value(static_cast<uint32_t>(next++));
            expected[key] = row;
            added.push_back(row);
        }
        ASSERT_GT(added.size(), 1u);
        ASSERT_LE(added.size(), staged.size() / 2);
        t.number_next_inserts(ColumnId(2), 500);
        EXPECT_TRUE(t.merge(nullptr).added);
        EXPECT_EQ(t.take_numbers_taken(), added.size());
        EXPECT_EQ(t.take_numbers_taken(), 0u);
        EXPECT_EQ(live_rows(t), expected);
        std::vector<Vals> tail;
        t.scan_generic(t.all().as_ref(), [&](RowId id, std::span<const Value> row) {
            if (id.index() >= c.stored) tail.emplace_back(row.begin(), row.end());
        });
        EXPECT_EQ(tail, added);
        // A plain merge again: the lower number replaces the stored row.
        stage(t, {vals({0, 0, 7, 3})});
        t.merge(nullptr);
        EXPECT_EQ(t.get_row(vals({0, 0}))->vals, vals({0, 0, 7, 3}));
        EXPECT_EQ(t.take_numbers_taken(), 0u);
    }
}

// A numbered merge asked of a table into which nothing is staged (a run whose
// rules matched nothing) does not run: taking its count ends the ask, and the
// next merge, of rows staged later by another writer, takes them as they are.
TEST(SortedTable, NumberedMergeAskedWithNothingStagedEndsWithItsCount) {
    SortedTable t(2, 4, std::nullopt, {}, min_merge_at(2));
    stage(t, {vals({1, 1, 10, 1})});
    t.merge(nullptr);
    t.number_next_inserts(ColumnId(2), 500);
    EXPECT_EQ(t.take_numbers_taken(), 0u);
    stage(t, {vals({2, 2, 20, 1}), vals({1, 1, 5, 2})});
    t.merge(nullptr);
    EXPECT_EQ(t.take_numbers_taken(), 0u);
    const std::map<Vals, Vals> expected = {{vals({1, 1}), vals({1, 1, 5, 2})}, {vals({2, 2}), vals({2, 2, 20, 1})}};
    EXPECT_EQ(live_rows(t), expected);
}

// A table sorted by the column a numbered merge numbers has its sort offsets
// made of the numbers the rows take.
TEST(SortedTable, NumberedMergeKeepsTheOrderOfTheColumnItNumbers) {
    SortedTable t(1, 2, ColumnId(1), {}, keep_current());
    stage(t, {vals({0, 3})});
    t.merge(nullptr);
    stage(t, {vals({1, 0}), vals({0, 0}), vals({2, 0})});
    t.number_next_inserts(ColumnId(1), 10);
    EXPECT_NO_THROW(t.merge(nullptr));
    EXPECT_EQ(t.take_numbers_taken(), 2u);
    const std::map<Vals, Vals> expected = {
        {vals({0}), vals({0, 3})}, {vals({1}), vals({1, 10})}, {vals({2}), vals({2, 11})}};
    EXPECT_EQ(live_rows(t), expected);
    std::optional<Subset> s = t.fast_subset(ColumnConstraint::ge_const(ColumnId(1), Value(11)));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->range(), (OffsetRange{RowId::from_index(2), RowId::from_index(3)}));
}

// A table's key-index shards lie in a vector from the thread's pool, which
// the table gives back when it goes (also the one it had before it was cut
// into shards); a copy's shards hold their own tables.
TEST(SortedTable, KeyShardsComeFromThePoolAndGoBack) {
    PoolSet& p = *PoolSet::local();
    p.clear();
    uint64_t held = 0;
    {
        SortedTable t(1, 3, std::nullopt, {}, min_merge());
        t.shard_key_index(3);
        ASSERT_EQ(p.shard_vecs.kept(), 1u);
        stage(t, {vals({1, 10, 0}), vals({2, 20, 0}), vals({3, 30, 0})});
        t.merge(nullptr);
        SortedTable copy(t);
        stage(copy, {vals({4, 40, 0})});
        copy.merge(nullptr);
        EXPECT_EQ(t.len(), 3u);
        EXPECT_EQ(copy.get_row_column(vals({2}), ColumnId(1)), Value(20));
        EXPECT_EQ(copy.get_row_column(vals({4}), ColumnId(1)), Value(40));
        EXPECT_EQ(t.get_row_column(vals({4}), ColumnId(1)), std::nullopt);
    }
    EXPECT_EQ(p.shard_vecs.kept(), 2u);
    held = p.shard_vecs.held_bytes();
    EXPECT_GE(held, 2 * 8 * sizeof(RowHashTable));
    SortedTable again(1, 3, std::nullopt, {}, min_merge());
    EXPECT_EQ(p.shard_vecs.kept(), 1u);
    EXPECT_LT(p.shard_vecs.held_bytes(), held);
    stage(again, {vals({1, 5, 0})});
    again.merge(nullptr);
    EXPECT_EQ(again.get_row_column(vals({1}), ColumnId(1)), Value(5));
    EXPECT_EQ(again.get_row_column(vals({2}), ColumnId(1)), std::nullopt);
}

struct TakeCase {
    size_t arity, rows;
    long given;  // the index in `storage` of the storage taken; its size for storage of its own
};

// Takes storage for each case in turn, empty and writable, and checks which
// kept storage it is; all are held to the end, none given back meanwhile.
void expect_takes(PendingWrites& p, const std::vector<const Value*>& storage, std::initializer_list<TakeCase> cases) {
    std::vector<RowBuffer> held;
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "arity " << c.arity << ", rows " << c.rows);
        RowBuffer r = p.take_rows(c.arity, c.rows);
        EXPECT_TRUE(r.empty());
        r.add_row(Vals(c.arity, Value(7)));
        EXPECT_EQ(r.get_row(0)[c.arity - 1], Value(7));
        EXPECT_EQ(std::find(storage.begin(), storage.end(), r.row_ptr(0)) - storage.begin(), c.given);
        held.push_back(std::move(r));
    }
}

// The row storage a merge has done with serves the next batches of the same
// width, emptied, each storage once: the least that holds the rows asked
// for, else the largest; a width that was not kept gets storage of its own.
TEST(SortedTable, MergedRowStorageServesTheNextBatches) {
    PendingWrites p(0);
    std::vector<RowBuffer> merged;
    std::vector<const Value*> storage;  // by size: small, medium, large
    for (uint32_t rows : {10u, 1000u, 100000u}) {
        RowBuffer r = p.take_rows(3, rows);
        for (uint32_t i = 0; i < rows; ++i) r.add_row(vals({i, i, i}));
        storage.push_back(r.row_ptr(0));
        merged.push_back(std::move(r));
    }
    std::swap(merged[0], merged[2]);  // kept in no order of size
    p.keep_rows(std::move(merged));

    // (arity, rows wanted, storage given: 3 for storage of its own)
    expect_takes(p, storage, {{2, 5, 3}, {3, 500, 1}, {3, SIZE_MAX, 2}, {3, 5, 0}, {3, 5, 3}});
}

// Kept storage taken for a known count is passed over by every later take,
// which then gives the next that holds its rows, else the largest of its
// width that is left, and once none of its width is left, storage of its own.
TEST(SortedTable, TakenRowStorageIsPassedOver) {
    PendingWrites p(0);
    std::vector<RowBuffer> merged;
    // 0: 10 rows, 1: 1000, 2: 2000, 3: 100000, all of width 3; 4: 1000 of width 2.
    std::vector<const Value*> storage;
    const std::pair<size_t, uint32_t> made[] = {{3, 10}, {3, 1000}, {3, 2000}, {3, 100000}, {2, 1000}};
    for (const auto& [arity, rows] : made) {
        RowBuffer r = p.take_rows(arity, rows);
        for (uint32_t i = 0; i < rows; ++i) r.add_row(Vals(arity, Value(i)));
        storage.push_back(r.row_ptr(0));
        merged.push_back(std::move(r));
    }
    std::reverse(merged.begin(), merged.end());
    p.keep_rows(std::move(merged));

    // (arity, rows wanted, storage given: 5 for storage of its own)
    expect_takes(p, storage,
                 {{3, 500, 1}, {3, 500, 2}, {2, SIZE_MAX, 4}, {3, 500, 3}, {2, 5, 5}, {3, SIZE_MAX, 0}, {3, 5, 5}});
}

// The index storage of the batches a merge has done with serves the next
// batches, emptied, each storage once, the last kept first; then none does
// (so does the storage of their keys grouped by shard). The lists of a parallel merge's shards serve the
// same shards of the next one, once each; a shard kept with none, or past
// those kept, gets none.
TEST(SortedTable, MergedIndexStorageServesTheNextBatchesAndShards) {
    PendingWrites p(0);
    std::vector<UnwrittenVector<uint32_t>> index;
    std::vector<const uint32_t*> storage;
    for (size_t n : {size_t(100), size_t(5000)}) {
        index.emplace_back(n, 7u);
        storage.push_back(index.back().data());
    }
    p.keep_index(std::move(index));
    std::vector<UnwrittenVector<uint32_t>> held;
    for (size_t given : {size_t(1), size_t(0), size_t(2)}) {
        SCOPED_TRACE(::testing::Message() << "take " << held.size());
        UnwrittenVector<uint32_t> v = p.take_index();
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(std::find(storage.begin(), storage.end(), v.data()) - storage.begin(), long(given));
        held.push_back(std::move(v));
    }
    std::vector<UnwrittenVector<Value>> grouped_keys(1);
    grouped_keys[0].assign(64, Value(5));
    const Value* grouped = grouped_keys[0].data();
    p.keep_keys(std::move(grouped_keys));
    UnwrittenVector<Value> k = p.take_keys();
    EXPECT_TRUE(k.empty());
    EXPECT_EQ(k.data(), grouped);
    EXPECT_EQ(p.take_keys().capacity(), 0u);

    std::vector<PendingWrites::ShardStorage> shards(2);
    std::fill_n(shards[1].keys.extend(50), 50, RowHashTable::Entry(1, 2));
    std::fill_n(shards[1].places.extend(50), 50, 3u);
    const RowHashTable::Entry* keys = shards[1].keys.data();
    const uint32_t* places = shards[1].places.data();
    p.keep_shard_storage(std::move(shards));
    PendingWrites::ShardStorage kept = p.take_shard_storage(1);
    EXPECT_TRUE(kept.keys.empty());
    EXPECT_TRUE(kept.places.empty());
    EXPECT_EQ(kept.keys.data(), keys);
    EXPECT_EQ(kept.places.data(), places);
    for (size_t s : {size_t(1), size_t(0), size_t(5)}) {
        SCOPED_TRACE(::testing::Message() << "shard " << s);
        const PendingWrites::ShardStorage none = p.take_shard_storage(s);
        EXPECT_EQ(none.keys.capacity(), 0u);
        EXPECT_EQ(none.places.capacity(), 0u);
    }
}

TEST(SortedTable, RowsOfTheWrongWidthAreRejected) {
    SortedTable t(2, 3, std::nullopt, {}, keep_current());
    auto b = t.new_buffer();
    EXPECT_THROW(b->stage_insert(vals({1, 2})), InternalError);
    EXPECT_THROW(b->stage_insert(vals({1, 2, 3, 4})), InternalError);
    EXPECT_THROW(b->stage_remove(vals({1})), InternalError);
    EXPECT_THROW(b->stage_removes(vals({1, 2}), 1, 2), InternalError);
    b->stage_insert(vals({1, 2, 3}));
    b.reset();
    EXPECT_EQ(t.merge(nullptr), (TableChange{true, false}));
    EXPECT_EQ(t.len(), 1u);
}

TEST(RowBuffers, InlineTaggedRowsKeepValuesAndTagsPastTheInlineRoom) {
    // 25 rows of width 3 (75 values) pass the 64 values held inline.
    InlineTaggedRowBuffer b(2);
    for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(b.add_row(RowId(100 + i), vals({i, 2 * i})), RowId(i));
    ASSERT_EQ(b.size(), 25u);
    EXPECT_EQ(b.width(), 3u);
    for (uint32_t i = 0; i < 25; ++i) {
        EXPECT_EQ(std::vector<Value>(b.row(i).begin(), b.row(i).end()), vals({i, 2 * i}));
        EXPECT_EQ(b.tag(i), RowId(100 + i));
    }
    EXPECT_THROW(b.add_row(RowId(0), vals({1})), InternalError);
    EXPECT_EQ(b.size(), 25u);
}

TEST(SortedTable, EmptyKeyTableHoldsOneRow) {
    SortedTable t(0, 1, std::nullopt, {}, keep_current());
    stage(t, {vals({4})});
    t.merge(nullptr);
    EXPECT_EQ(t.get_row_column({}, ColumnId(0)), Value(4));
    stage(t, {}, {vals({}), vals({}), vals({})});
    EXPECT_EQ(t.merge(nullptr), (TableChange{false, true}));
    EXPECT_TRUE(t.is_empty());
}

TEST(SortedTable, BuffersPublishOnDropOnly) {
    SortedTable t(1, 2, std::nullopt, {}, keep_current());
    auto first = t.new_buffer();
    first->stage_insert(vals({1, 1}));
    auto second = first->fresh_handle();
    second.reset();
    first.reset();
    EXPECT_TRUE(t.merge(nullptr).added);
    EXPECT_EQ(t.len(), 1u);

    auto orphan = std::make_unique<SortedTable>(1, 2, std::nullopt, std::vector<ColumnId>{}, keep_current());
    auto late = orphan->new_buffer();
    late->stage_insert(vals({1, 1}));
    orphan.reset();
    EXPECT_NO_THROW(late.reset());
}

// What a database reads to decide where a merge runs: the rows published to
// the table and not merged yet, inserts and removals, gone with a clear.
TEST(SortedTable, StagedRowsCountThePublishedRowsUntilMergedOrCleared) {
    SortedTable t(1, 2, std::nullopt, {}, keep_current());
    EXPECT_EQ(t.staged_rows(), 0u);
    {
        auto b = t.new_buffer();
        b->stage_insert(vals({1, 1}));
        b->stage_insert(vals({2, 1}));
        b->stage_remove(vals({3}));
        EXPECT_EQ(t.staged_rows(), 0u);  // published when the buffer goes
    }
    stage(t, {vals({4, 1})});
    EXPECT_EQ(t.staged_rows(), 4u);
    EXPECT_TRUE(t.merge(nullptr).added);
    EXPECT_EQ(t.staged_rows(), 0u);
    stage(t, {vals({5, 1}), vals({6, 1})}, {vals({1})});
    EXPECT_EQ(t.staged_rows(), 3u);
    t.clear();
    EXPECT_EQ(t.staged_rows(), 0u);
    EXPECT_EQ(t.merge(nullptr), (TableChange{false, false}));
    EXPECT_EQ(t.len(), 0u);
}

TEST(SortedTable, SortColumnOffsetsAndFastSubsets) {
    SortedTable t(1, 2, ColumnId(1), {}, keep_current());
    // Sort keys 3,3,3,3,7,7,9,9 at rows 0..7.
    uint32_t k = 0;
    for (uint32_t ts : {3u, 3u, 3u, 3u, 7u, 7u, 9u, 9u}) {
        stage(t, {vals({k++, ts})});
        t.merge(nullptr);
    }
    ASSERT_EQ(t.offsets().size(), 3u);
    struct Case {
        ColumnConstraint c;
        size_t lo, hi;
    };
    const Case cases[] = {
        {ColumnConstraint::eq_const(ColumnId(1), Value(7)), 4, 6},
        {ColumnConstraint::eq_const(ColumnId(1), Value(8)), 0, 0},
        {ColumnConstraint::lt_const(ColumnId(1), Value(7)), 0, 4},
        {ColumnConstraint::gt_const(ColumnId(1), Value(7)), 6, 8},
        {ColumnConstraint::gt_const(ColumnId(1), Value(8)), 6, 8},
        {ColumnConstraint::le_const(ColumnId(1), Value(7)), 0, 6},
        {ColumnConstraint::le_const(ColumnId(1), Value(2)), 0, 0},
        {ColumnConstraint::ge_const(ColumnId(1), Value(9)), 6, 8},
        {ColumnConstraint::ge_const(ColumnId(1), Value(10)), 8, 8},
    };
    for (const Case& c : cases) {
        std::optional<Subset> s = t.fast_subset(c.c);
        ASSERT_TRUE(s.has_value()) << c.c.debug();
        EXPECT_EQ(s->range(), (OffsetRange{RowId::from_index(c.lo), RowId::from_index(c.hi)})) << c.c.debug();
    }
    EXPECT_EQ(t.fast_subset(ColumnConstraint::eq_const(ColumnId(0), Value(1))), std::nullopt);
    EXPECT_EQ(t.fast_subset(ColumnConstraint::eq(ColumnId(1), ColumnId(1))), std::nullopt);

    // A mixed list splits in order: the answered constraints narrow the subset
    // one after the other, the others are given by their positions.
    const ColumnConstraint mixed[] = {
        ColumnConstraint::eq_const(ColumnId(0), Value(5)), ColumnConstraint::ge_const(ColumnId(1), Value(7)),
        ColumnConstraint::eq(ColumnId(1), ColumnId(1)), ColumnConstraint::lt_const(ColumnId(1), Value(9))};
    std::vector<ColumnConstraint> fast;
    Subset subset;
    size_t slow[4] = {};
    ASSERT_EQ(t.split_fast_slow(mixed, fast, subset, slow), 2u);
    EXPECT_EQ(slow[0], 0u);
    EXPECT_EQ(slow[1], 2u);
    EXPECT_EQ(fast, (std::vector<ColumnConstraint>{mixed[1], mixed[3]}));
    EXPECT_GE(fast.capacity(), 4u);
    EXPECT_EQ(subset.to_vector(), (std::vector<RowId>{RowId(4), RowId(5)}));
    size_t no_room[3] = {};
    expect_stop([&] { t.split_fast_slow(mixed, fast, subset, no_room); },
                "internal error: no room for the positions of the slow constraints");

    stage(t, {vals({100, 9})});
    EXPECT_NO_THROW(t.merge(nullptr));
    EXPECT_EQ(t.offsets().size(), 3u);
    stage(t, {vals({101, 5})});
    expect_stop([&] { t.merge(nullptr); }, "inserting row that violates sort order Value(5) vs. Value(9)");
}

TEST(SortedTable, MergedRowBelowSortOrderStops) {
    SortedTable t(1, 3, ColumnId(2), {}, min_merge());
    stage(t, {vals({1, 5, 7})});
    t.merge(nullptr);
    stage(t, {vals({1, 4, 6})});
    expect_stop([&] { t.merge(nullptr); }, "inserting row that violates sort order (Value(6) vs. Value(7))");
}

// Merge functions of the parallel insert tests run without a state of their own.
class NoTaskStates final : public TaskStates {
public:
    void with_state(const std::function<void(ExecutionState*)>& f) const override { f(nullptr); }
};

// The table cut-off at 64 while it lives, and a count of staged rows above
// it, so that a merge with a pool of four installed settles them by shard on
// the pool.
struct LowTableCutoff {
    static ParallelCutoffs lowered() {
        ParallelCutoffs c;
        c.table_op_cutoff = 64;
        return c;
    }
    ScopedParallelCutoffs scope{lowered()};
    size_t cutoff = 64;
    size_t rows = 64 + 200;
};

//! A merge case: the table's sort column and merge function.
struct MergeCase {
    const char* name;
    std::optional<ColumnId> sort_by;
    std::shared_ptr<const MergeFn> merge_fn;
};

//! `t` holds `expected`'s rows row for row: the same rows in the same order,
//! offsets and stale count, and its key index finds every live row.
void expect_same_rows(const SortedTable& t, const SortedTable& expected) {
    EXPECT_TRUE(std::ranges::equal(t.data().values(), expected.data().values()));
    EXPECT_TRUE(std::ranges::equal(t.offsets(), expected.offsets()));
    EXPECT_EQ(t.stale_rows(), expected.stale_rows());
    const std::map<Vals, Vals> live = live_rows(expected);
    EXPECT_EQ(live_rows(t), live);
    for (const auto& [key, row] : live) EXPECT_EQ(t.get_row(key)->vals, row);
}

//! Merges `par` on `pool` and `one` on the calling thread: both report the
//! same change and end with the same rows (expect_same_rows).
void expect_pooled_merge_as_serial(SortedTable& par, SortedTable& one, ThreadPool& pool, const TaskStates& tasks) {
    TableChange p;
    {
        InstalledPool installed(pool);
        p = par.merge_with(nullptr, &tasks);
    }
    EXPECT_EQ(p, one.merge_with(nullptr, &tasks));
    expect_same_rows(par, one);
}

// Three tables get the same rows: one merged on a pool of `workers` (four
// by default, which cuts it into eight shards on its first merge: 2^`shard_bits`),
// one cut into as many shards and merged serially, and one of a single shard;
// all must end with the same rows in the same order (the staged order,
// whatever the shards), the same offsets and stale count, and report the
// same change. Each batch is staged through two buffers, published in turn,
// or through one buffer per entry of `buffer_rows` (the rows each takes, in turn).
void expect_parallel_merge_as_serial(std::optional<ColumnId> sort_by, std::shared_ptr<const MergeFn> merge_fn,
                                     const std::vector<Vals>& first, const std::vector<Vals>& second,
                                     const std::vector<size_t>& buffer_rows = {}, size_t workers = 4,
                                     uint32_t shard_bits = 3) {
    ThreadPool pool(workers);
    std::optional<SortedTable> par, ser;
    par.emplace(2, 3, sort_by, std::vector<ColumnId>{}, merge_fn);
    ser.emplace(2, 3, sort_by, std::vector<ColumnId>{}, merge_fn);
    ser->shard_key_index(shard_bits);
    SortedTable one(2, 3, sort_by, std::vector<ColumnId>{}, merge_fn);
    NoTaskStates tasks;
    for (const std::vector<Vals>* rows : {&first, &second}) {
        for (SortedTable* t : {&*par, &*ser, &one}) {
            std::vector<size_t> cuts = {0};
            for (size_t n : buffer_rows) cuts.push_back(std::min(rows->size(), cuts.back() + n));
            if (buffer_rows.empty()) cuts.push_back(rows->size() / 2);
            cuts.push_back(rows->size());
            for (size_t k = 0; k + 1 < cuts.size(); ++k) {
                auto b = t->new_buffer();
                for (size_t i = cuts[k]; i < cuts[k + 1]; ++i) b->stage_insert((*rows)[i]);
            }
        }
        TableChange p;
        {
            InstalledPool installed(pool);
            p = par->merge_with(nullptr, &tasks);
        }
        EXPECT_EQ(p, ser->merge_with(nullptr, &tasks));
        EXPECT_EQ(p, one.merge_with(nullptr, &tasks));
        expect_same_rows(*par, *ser);
        expect_same_rows(*par, one);
        EXPECT_EQ(par->key_shards(), size_t(1) << shard_bits);
    }
}

// A batch's rows grouped by shard: each shard lists exactly the rows staged
// for it, in staged order, whether it has none, some or all of them, shared
// copies flagged, with each row's key beside it, for keys of one, two and
// three of the rows' columns.
TEST(SortedTable, InsertBatchGroupsItsRowsByShardInStagedOrder) {
    struct Case {
        const char* name;
        size_t n_shards;
        std::vector<uint32_t> shards;
        std::vector<uint32_t> shared;  // the rows staged as shared copies
    };
    const std::vector<Case> cases = {
        {"no rows", 4, {}, {}},
        {"one shard", 1, {0, 0, 0}, {}},
        {"all rows in the last shard", 4, {3, 3}, {}},
        {"shards interleaved, one left empty", 4, {2, 0, 2, 3, 0, 0, 2, 3}, {}},
        {"shards interleaved, shared copies among them", 4, {2, 0, 2, 3, 0, 0, 2, 3}, {1, 2, 7}},
    };
    constexpr uint32_t kShared = InsertBatch::kSharedRow;
    for (const size_t n_keys : {1, 2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", keys of " + std::to_string(n_keys) + " columns");
            // Row i is (i, 100 + i, 200 + i).
            InsertBatch b(3);
            for (uint32_t s : c.shards) {
                const uint32_t i = uint32_t(b.rows.size());
                b.rows.add_row(vals({i, 100 + i, 200 + i}));
                b.shards.push_back(s);
            }
            b.shared = c.shared;
            b.group_by_shard(c.n_shards, n_keys);
            size_t listed = 0;
            for (size_t s = 0; s < c.n_shards; ++s) {
                std::vector<uint32_t> expected;
                for (uint32_t i = 0; i < c.shards.size(); ++i)
                    if (c.shards[i] == s)
                        expected.push_back(std::ranges::count(c.shared, i) != 0 ? i | kShared : i);
                const std::span<const uint32_t> got = b.rows_of_shard(s);
                EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), expected) << "shard " << s;
                const Value* keys = b.keys_of_shard(s, n_keys);
                for (size_t j = 0; j < got.size(); ++j) {
                    const uint32_t i = got[j] & ~kShared;
                    for (size_t k = 0; k < n_keys; ++k)
                        EXPECT_EQ(keys[j * n_keys + k], Value(uint32_t(100 * k) + i)) << "shard " << s;
                }
                listed += got.size();
            }
            EXPECT_EQ(listed, c.shards.size());
        }
    }
}

TEST(SortedTable, ParallelInsertLeavesTheRowsOfTheSerialMerge) {
    const LowTableCutoff low;
    const size_t n = low.rows;
    std::mt19937 rng(5);
    // Rows (key, key, value); a sorted table's value column is the merge's timestamp.
    auto batch = [&](uint32_t keys, bool sorted, uint32_t ts) {
        std::vector<Vals> rows;
        auto next = [&](uint32_t bound) { return static_cast<uint32_t>(rng() % bound); };
        for (size_t i = 0; i < n; ++i) rows.push_back(vals({next(keys), next(3), sorted ? ts : next(50)}));
        return rows;
    };
    const MergeCase cases[] = {
        {"no merge function", std::nullopt, nullptr},
        {"keep the current row", std::nullopt, keep_current()},
        {"smaller value wins", std::nullopt, min_merge()},
        {"sorted, keep the current row", ColumnId(2), keep_current()},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys repeat inside each batch and across the two merges.
        const bool sorted = c.sort_by.has_value();
        expect_parallel_merge_as_serial(c.sort_by, c.merge_fn, batch(uint32_t(n / 4), sorted, 1),
                                        batch(uint32_t(n / 3), sorted, 2));
    }
}

// A merge of many batches of unequal sizes (one row to thousands) whose keys
// repeat within the merge, from one batch to another far after it: every
// probe that meets a key staged earlier in the merge reads that key's staged
// row from its batch. The rows, offsets and key index are the serial merge's.
TEST(SortedTable, ParallelInsertOfKeysRepeatedAcrossManyBatchesLeavesTheRowsOfTheSerialMerge) {
    const LowTableCutoff low;
    std::mt19937 rng(17);
    std::vector<size_t> sizes;
    size_t total = 0;
    for (size_t k = 0; total < 40000; ++k) {
        const size_t n = k % 7 == 0 ? 1 : k % 5 == 0 ? 3000 + rng() % 2000 : 1 + rng() % 700;
        sizes.push_back(n);
        total += n;
    }
    auto batch = [&](uint32_t keys, bool sorted, uint32_t ts) {
        std::vector<Vals> rows;
        for (size_t i = 0; i < total; ++i)
            rows.push_back(vals({uint32_t(rng() % keys), uint32_t(rng() % 2), sorted ? ts : uint32_t(rng() % 50)}));
        return rows;
    };
    const MergeCase cases[] = {
        {"no merge function", std::nullopt, nullptr},
        {"sorted, no merge function", ColumnId(2), nullptr},
        {"smaller value wins", std::nullopt, min_merge()},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool sorted = c.sort_by.has_value();
        // About four rows per key in the first merge; the second meets those keys again and new ones.
        expect_parallel_merge_as_serial(c.sort_by, c.merge_fn, batch(5000, sorted, 1), batch(15000, sorted, 2),
                                        sizes);
    }
}

// Each task of a merge on the pool settles a run of shards, batch by batch
// in turn: on two workers two tasks of two shards each, on three workers
// tasks of three, three and two. Keys repeat within a batch, from one batch
// to the next and across both merges; the rows, offsets and key index are
// the serial merge's.
TEST(SortedTable, ParallelInsertOfShardsSettledTogetherLeavesTheRowsOfTheSerialMerge) {
    const LowTableCutoff low;
    std::mt19937 rng(29);
    std::vector<size_t> sizes;
    size_t total = 0;
    for (size_t k = 0; total < 12000; ++k) {
        const size_t n = k % 4 == 0 ? 1 + rng() % 3 : 200 + rng() % 900;
        sizes.push_back(n);
        total += n;
    }
    auto batch = [&](uint32_t keys, bool sorted, uint32_t ts) {
        std::vector<Vals> rows;
        for (size_t i = 0; i < total; ++i)
            rows.push_back(vals({uint32_t(rng() % keys), uint32_t(rng() % 3), sorted ? ts : uint32_t(rng() % 40)}));
        return rows;
    };
    struct Pool {
        size_t workers;
        uint32_t shard_bits;
    };
    for (const Pool& p : {Pool{2, 2}, Pool{3, 3}}) {
        SCOPED_TRACE(p.workers);
        for (const MergeCase& c : {MergeCase{"no merge function", std::nullopt, nullptr},
                                   MergeCase{"sorted, no merge function", ColumnId(2), nullptr},
                                   MergeCase{"smaller value wins", std::nullopt, min_merge()}}) {
            SCOPED_TRACE(c.name);
            const bool sorted = c.sort_by.has_value();
            expect_parallel_merge_as_serial(c.sort_by, c.merge_fn, batch(2000, sorted, 1), batch(5000, sorted, 2),
                                            sizes, p.workers, p.shard_bits);
        }
    }
}

// Batches of one or two rows give each shard a row in few of them, so a
// shard's key-index look-ahead meets batches shorter than its reach, most
// of them holding none of its rows; in a merge of 100 rows a shard has fewer
// rows in all than that reach. Keys repeat from one batch to a far later one
// and across both merges; the rows, offsets and key index are the serial
// merge's.
TEST(SortedTable, ParallelInsertOfManyTinyBatchesLeavesTheRowsOfTheSerialMerge) {
    const LowTableCutoff low;
    struct Shape {
        size_t rows;
        uint32_t keys;
    };
    for (const Shape& shape : {Shape{6000, 1500}, Shape{100, 40}}) {
        SCOPED_TRACE(::testing::Message() << shape.rows << " rows");
        std::mt19937 rng(41 + shape.keys);
        std::vector<size_t> sizes;
        for (size_t total = 0; total < shape.rows; total += sizes.back()) sizes.push_back(1 + rng() % 2);
        auto batch = [&](uint32_t keys, bool sorted, uint32_t ts) {
            std::vector<Vals> rows;
            for (size_t i = 0; i < shape.rows; ++i)
                rows.push_back(vals({uint32_t(rng() % keys), uint32_t(rng() % 2), sorted ? ts : uint32_t(rng() % 30)}));
            return rows;
        };
        for (const MergeCase& c : {MergeCase{"no merge function", std::nullopt, nullptr},
                                   MergeCase{"sorted, no merge function", ColumnId(2), nullptr},
                                   MergeCase{"smaller value wins", std::nullopt, min_merge()}}) {
            SCOPED_TRACE(c.name);
            const bool sorted = c.sort_by.has_value();
            expect_parallel_merge_as_serial(c.sort_by, c.merge_fn, batch(shape.keys, sorted, 1),
                                            batch(2 * shape.keys, sorted, 2), sizes);
        }
    }
}

// A merge on the pool whose staged rows all have new keys appends them as
// they lie, their key-index entries naming their RowIds from the start; one
// where some staged row gives no row of its own, or a merged one, points the
// entries at the appended rows afterwards, by one walk over the slots or a
// probe per key. Either leaves the rows and key index of the serial merge,
// whatever the merge function: new keys after new keys; keys that repeat
// within the merge; keys the table holds, a few new ones among them.
TEST(SortedTable, ParallelInsertOfNewKeysAppendsTheStagedRowsAsTheSerialMerge) {
    const LowTableCutoff low;
    const auto n = static_cast<uint32_t>(low.rows);
    // Rows (key, key % 3, value) of keys first, first + 1, ...: each key
    // `times` times in a row, the value falling with each.
    auto keys = [](uint32_t first, uint32_t count, uint32_t times, uint32_t value) {
        std::vector<Vals> rows;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t k = first + i / times;
            rows.push_back(vals({k, k % 3, value + 50 - i % times}));
        }
        return rows;
    };
    std::vector<Vals> known_and_new = keys(0, n, 1, 0);
    for (uint32_t k = 0; k < 8; ++k) known_and_new.push_back(vals({10 * n + k, 1, 9}));
    struct Case {
        const char* name;
        std::vector<Vals> second;
    };
    const Case cases[] = {
        {"new keys after new keys", keys(n, n, 1, 0)},
        {"keys repeated within the merge", keys(n, 2 * n, 2, 0)},
        {"known keys and a few new", known_and_new},
    };
    const MergeCase merges[] = {
        {"no merge function", std::nullopt, nullptr},
        {"keep the current row", std::nullopt, keep_current()},
        {"smaller value wins", std::nullopt, min_merge()},
    };
    for (const Case& c : cases) {
        for (const MergeCase& m : merges) {
            SCOPED_TRACE(std::string(c.name) + ", " + m.name);
            expect_parallel_merge_as_serial(m.sort_by, m.merge_fn, keys(0, n, 1, 10), c.second);
        }
    }
}

// Buffers published out of their order (as a pooled run's tasks finish) merge
// as if published in it: a buffer without an order first, then by order, a
// prefix before its extensions. Their rows share keys, so the first row of a
// key in that order is the one kept; each also has a key of its own, so the
// order of the rows shows the order of the batches. The same on one shard, on
// the shards of a pool merged serially, and merged on the pool.
//! Stages buffers 0..`buffers` (by `stage_rows(table, i, true)`, in that
//! order, publish orders of their own) into a table of one shard and into a
//! table of eight shards, merged serially and then on a pool of four: each
//! must hold `expected`'s rows in its order.
void expect_published_merges_as(size_t keys, size_t columns, const std::shared_ptr<const MergeFn>& merge,
                                size_t buffers,
                                const std::function<void(const SortedTable&, size_t, bool)>& stage_rows,
                                const SortedTable& expected) {
    ThreadPool pool(4);
    NoTaskStates tasks;
    for (bool pooled_merge : {false, true}) {
        SCOPED_TRACE(pooled_merge ? "merged on the pool" : "merged serially");
        std::optional<SortedTable> sharded;
        sharded.emplace(keys, columns, std::nullopt, std::vector<ColumnId>{}, merge);
        sharded->shard_key_index(3);
        SortedTable one(keys, columns, std::nullopt, {}, merge);
        for (size_t i = 0; i < buffers; ++i) {
            stage_rows(*sharded, i, true);
            stage_rows(one, i, true);
        }
        one.merge(nullptr);
        if (pooled_merge) {
            InstalledPool installed(pool);
            sharded->merge_with(nullptr, &tasks);
        } else {
            sharded->merge_with(nullptr, &tasks);
        }
        expect_same_rows(one, expected);
        expect_same_rows(*sharded, expected);
    }
}

TEST(SortedTable, BatchesMergeInTheirPublishOrder) {
    const LowTableCutoff low;
    // In publish order: each buffer's order and its own key.
    struct Published {
        std::vector<uint32_t> order;
        uint32_t own_key;
    };
    const Published published[] = {{{2}, 500}, {{0, 1}, 501}, {{}, 502}, {{0}, 503}, {{0, 0, 7}, 504}};
    // The same buffers in their order, published without one.
    const size_t in_order[] = {2, 3, 4, 1, 0};
    auto stage_rows = [&](const SortedTable& t, size_t i, bool with_order) {
        auto b = t.new_buffer();
        if (with_order) b->set_publish_order(published[i].order);
        for (uint32_t k = 0; k < 40; ++k) b->stage_insert(vals({k, 0, uint32_t(i)}));
        b->stage_insert(vals({published[i].own_key, 0, uint32_t(i)}));
    };
    SortedTable expected(2, 3, std::nullopt, {}, keep_current());
    for (size_t i : in_order) stage_rows(expected, i, false);
    expected.merge(nullptr);
    ASSERT_EQ(expected.get_row(vals({0, 0}))->vals, vals({0, 0, 2}));

    expect_published_merges_as(2, 3, keep_current(), std::size(published), stage_rows, expected);
}

// Copies of one shared row staged by several buffers (each state of a pooled
// run that wants the row) merge as the first of them in the publish order
// alone; the others, also a repeat within that buffer, are dropped, while a
// plain row equal to them is not. Under a merge that adds the values, every
// copy that reached it would show: (5) must end at 1 + 10 + 1 = 12. The rows
// (stale ones too) and their order are those of the plain rows staged where
// the first copy stands, on one shard, on the shards of a pool merged
// serially, and merged on the pool. Each buffer stages keys of its own too,
// enough for the merge to go to the pool.
TEST(SortedTable, SharedCopiesMergeAsTheFirstInThePublishOrder) {
    const LowTableCutoff low;
    auto sum = [] {
        return make_merge_fn([](ExecutionState*, std::span<const Value> cur, std::span<const Value> inc, Vals& out) {
            out = {cur[0], Value(cur[1].rep + inc[1].rep)};
            return true;
        });
    };
    struct Staged {
        Vals row;
        bool shared;
    };
    struct Published {
        std::vector<uint32_t> order;
        std::vector<Staged> rows;
    };
    const Published published[] = {
        {{2}, {{vals({5, 1}), true}}},
        {{1}, {{vals({5, 10}), false}}},
        {{0}, {{vals({5, 1}), true}, {vals({6, 3}), true}, {vals({5, 1}), true}}},
        {{3}, {{vals({5, 1}), false}, {vals({6, 3}), true}}},
    };
    auto stage_rows = [&](const SortedTable& t, size_t i, bool as_published) {
        auto b = t.new_buffer();
        if (as_published) b->set_publish_order(published[i].order);
        for (uint32_t k = 0; k < 12; ++k) b->stage_insert(vals({100 * uint32_t(i + 1) + k, 0}));
        for (const Staged& r : published[i].rows)
            if (as_published && r.shared) {
                EXPECT_TRUE(b->stage_shared_insert(r.row));
            } else if (as_published || !r.shared) {
                b->stage_insert(r.row);
            }
        if (!as_published && i == 2) {
            // Where the first copies stand, as plain rows.
            for (const Vals& r : {vals({5, 1}), vals({6, 3})}) b->stage_insert(r);
        }
    };
    SortedTable expected(1, 2, std::nullopt, {}, sum());
    for (size_t i : {2, 1, 0, 3}) stage_rows(expected, i, false);
    expected.merge(nullptr);
    ASSERT_EQ(expected.get_row(vals({5}))->vals, vals({5, 12}));
    ASSERT_EQ(expected.get_row(vals({6}))->vals, vals({6, 3}));

    expect_published_merges_as(1, 2, sum(), std::size(published), stage_rows, expected);
}

// Rows staged together (stage_inserts and stage_shared_inserts, the rows
// whose flag is set) merge as the same rows staged one at a time: every plain
// row, and of the shared copies the first in the publish order. Under the
// adding merge a repeated copy that reached it would show, in (5) and (6).
TEST(SortedTable, RowsStagedTogetherMergeAsRowsStagedOneByOne) {
    const LowTableCutoff low;
    auto sum = [] {
        return make_merge_fn([](ExecutionState*, std::span<const Value> cur, std::span<const Value> inc, Vals& out) {
            out = {cur[0], Value(cur[1].rep + inc[1].rep)};
            return true;
        });
    };
    struct Published {
        std::vector<uint32_t> order;
        std::vector<Vals> shared;
        std::vector<uint8_t> which;
        //! The copies of `shared` that come first in the publish order.
        std::vector<Vals> first_copies;
    };
    // Buffer 1 publishes before buffer 0.
    const Published published[] = {
        {{1}, {vals({5, 1}), vals({6, 2}), vals({9, 9}), vals({5, 1})}, {1, 1, 0, 1}, {vals({5, 1})}},
        {{0}, {vals({6, 2}), vals({7, 4})}, {1, 1}, {vals({6, 2}), vals({7, 4})}},
    };
    auto stage_rows = [&](const SortedTable& t, size_t i, bool as_published) {
        auto b = t.new_buffer();
        Vals plain;
        std::vector<uint8_t> plain_which;
        for (uint32_t k = 0; k < 40; ++k) {
            for (uint32_t v : {100 * uint32_t(i + 1) + k, k % 5}) plain.push_back(Value(v));
            plain_which.push_back(k % 4 != 3);
        }
        if (!as_published) {
            for (size_t k = 0; k < plain_which.size(); ++k)
                if (plain_which[k] != 0) b->stage_insert(std::span<const Value>(plain).subspan(2 * k, 2));
            for (const Vals& r : published[i].first_copies) b->stage_insert(r);
            return;
        }
        b->set_publish_order(published[i].order);
        b->stage_inserts(plain, 2, plain_which);
        Vals copies;
        for (const Vals& r : published[i].shared) copies.insert(copies.end(), r.begin(), r.end());
        EXPECT_TRUE(b->stage_shared_inserts(copies, 2, published[i].which));
    };
    SortedTable expected(1, 2, std::nullopt, {}, sum());
    for (size_t i : {1, 0}) stage_rows(expected, i, false);
    expected.merge(nullptr);
    ASSERT_EQ(expected.get_row(vals({5}))->vals, vals({5, 1}));
    ASSERT_EQ(expected.get_row(vals({6}))->vals, vals({6, 2}));
    ASSERT_FALSE(expected.get_row(vals({9})).has_value());

    expect_published_merges_as(1, 2, sum(), std::size(published), stage_rows, expected);
}

// Rows staged at once (stage_inserts) into a table already cut into shards
// have their shards worked out as they are staged, from keys of any width:
// merged on the pool they leave the rows of a serial merge, each key at its
// row, whether a key repeats within a merge or the table holds it already.
TEST(SortedTable, RowsStagedAtOnceFindTheShardsOfKeysOfAnyWidth) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    for (const size_t n_keys : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
        SCOPED_TRACE(::testing::Message() << n_keys << " key columns");
        const size_t width = n_keys + 1;
        SortedTable par(n_keys, width, std::nullopt, {}, nullptr);
        SortedTable one(n_keys, width, std::nullopt, {}, nullptr);
        std::mt19937 rng(23);
        for (uint32_t round = 0; round < 3; ++round) {
            // Keys of few values; each chosen row between two that are not.
            Vals rows;
            std::vector<uint8_t> which;
            for (size_t i = 0; i < 3 * low.rows; ++i) {
                for (size_t c = 0; c < n_keys; ++c) rows.push_back(Value(static_cast<uint32_t>(rng() % 12)));
                rows.push_back(Value(round));
                which.push_back(i % 3 == 1);
            }
            for (SortedTable* t : {&par, &one}) {
                std::optional<InstalledPool> staging;
                if (t == &par) staging.emplace(pool);
                // Two buffers, the first ending inside a run of rows not chosen.
                const size_t cut = which.size() / 2;
                for (const auto& [from, to] : {std::pair(size_t(0), cut), std::pair(cut, which.size())}) {
                    auto b = t->new_buffer();
                    b->stage_inserts(std::span<const Value>(rows).subspan(from * width, (to - from) * width), width,
                                     std::span<const uint8_t>(which).subspan(from, to - from));
                }
            }
            expect_pooled_merge_as_serial(par, one, pool, tasks);
        }
        EXPECT_GT(par.key_shards(), 1u);
    }
}

// Rows written straight into a buffer's room (insert_room, then
// stage_written) are staged as stage_inserts stages the same rows: their
// shards worked out from keys of any width, the sort keys of a sorted table
// met, between and after rows staged the other way. Merged on the pool they
// leave the rows of the serial merge of rows staged through stage_inserts.
TEST(SortedTable, RowsWrittenIntoABuffersRoomStageAsTheSameRowsStagedAtOnce) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    for (const bool sorted : {false, true}) {
        for (const size_t n_keys : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
            SCOPED_TRACE(::testing::Message() << n_keys << " key columns" << (sorted ? ", sorted" : ""));
            const size_t width = n_keys + 1;
            std::optional<ColumnId> sort_by;
            if (sorted) sort_by = ColumnId::from_index(n_keys);
            SortedTable par(n_keys, width, sort_by, {}, nullptr);
            SortedTable one(n_keys, width, sort_by, {}, nullptr);
            std::mt19937 rng(31);
            for (uint32_t round = 0; round < 3; ++round) {
                Vals rows;
                for (size_t i = 0; i < 3 * low.rows; ++i) {
                    for (size_t c = 0; c < n_keys; ++c) rows.push_back(Value(static_cast<uint32_t>(rng() % 40)));
                    rows.push_back(Value(round));
                }
                const size_t n = rows.size() / width;
                const std::span<const Value> all(rows);
                {
                    InstalledPool staging(pool);
                    // A third written in place, a third staged at once, the
                    // rest in place again, in one buffer.
                    auto b = par.new_buffer();
                    const size_t a = n / 3, c = 2 * n / 3;
                    Value* room = b->insert_room(a, width);
                    ASSERT_NE(room, nullptr);
                    std::copy_n(rows.data(), a * width, room);
                    b->stage_written(a);
                    const std::vector<uint8_t> every(c - a, 1);
                    b->stage_inserts(all.subspan(a * width, (c - a) * width), width, every);
                    room = b->insert_room(n - c, width);
                    ASSERT_NE(room, nullptr);
                    std::copy_n(rows.data() + c * width, (n - c) * width, room);
                    b->stage_written(n - c);
                    EXPECT_EQ(b->insert_room(0, width), nullptr);
                    // A row of another width is refused before anything is staged.
                    EXPECT_THROW(b->insert_room(1, width + 1), InternalError);
                }
                {
                    auto b = one.new_buffer();
                    const std::vector<uint8_t> every(n, 1);
                    b->stage_inserts(all, width, every);
                }
                expect_pooled_merge_as_serial(par, one, pool, tasks);
            }
            EXPECT_GT(par.key_shards(), 1u);
        }
    }
}

// A merge on the pool without a merge function points the entries of its new
// keys at their rows last: where the shard's key index grew during the merge
// by a probe per key, else straight at the slot each entry was filled in.
// Rounds that grow the index and rounds that do not (new keys repeated within
// the round, keys held already, new keys alone): after each every key finds
// its row, and the rows are those of a merge on one thread.
TEST(SortedTable, ParallelInsertWithoutAMergeFunctionPointsEveryNewKeyAtItsRow) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    struct Round {
        uint32_t first_key;  //!< staged row i has key first_key + (i * 7) % spread
        uint32_t spread;
        uint32_t rows;
    };
    const Round rounds[] = {
        {0, 20000, 30000},    // grows every shard's index from empty, keys repeated
        {19800, 400, 800},    // a few new keys among held ones, each twice: no growth
        {40000, 500, 500},    // new keys alone, appended as they lie
        {50000, 300, 900},    // new keys alone, each three times: no growth
        {30000, 9000, 18000}, // more new keys than the indexes have room for, each twice
        {0, 60000, 700},      // held keys only
    };
    SortedTable par(2, 3, std::nullopt, {}, nullptr);
    SortedTable one(2, 3, std::nullopt, {}, nullptr);
    uint32_t n = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(::testing::Message() << "round " << n++);
        for (SortedTable* t : {&par, &one}) {
            std::optional<InstalledPool> staging;
            if (t == &par) staging.emplace(pool);
            auto b = t->new_buffer();
            for (uint32_t i = 0; i < r.rows; ++i) {
                const uint32_t k = r.first_key + (i * 7) % r.spread;
                b->stage_insert(vals({k, k % 13, i}));
            }
        }
        expect_pooled_merge_as_serial(par, one, pool, tasks);
    }
    EXPECT_GT(par.key_shards(), 1u);
}

// Two new keys whose hashes share their tag, so also their shard and their
// home slot, staged in one merge on the pool: the second's probe meets the
// entry the first took a moment before, and tells the keys apart by the keys,
// not by the tag. A key the table holds is staged first, so that the new rows
// are not the staged rows as they lie, and the merge grows the shard's index:
// the new keys' entries are found again by probes to be pointed at their
// rows. Each key ends at its own row, as in the serial merge.
TEST(SortedTable, ParallelInsertWithoutAMergeFunctionTellsApartNewKeysOfOneTag) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    // Keys of two random columns: a few hundred thousand give some of one tag.
    std::mt19937 rng(5);
    auto hash_of = [](const Vals& key) { return hash_values(key); };
    std::map<uint32_t, Vals> key_of_tag;
    Vals first, second;
    for (size_t n = 0; second.empty(); ++n) {
        ASSERT_LT(n, size_t(1) << 22) << "no two keys of one tag";
        Vals key = vals({static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())});
        const auto [at, fresh] = key_of_tag.emplace(RowHashTable::tag_of(hash_of(key)), key);
        if (!fresh && at->second != key) std::tie(first, second) = std::pair(at->second, key);
    }
    auto row = [](const Vals& key, uint32_t v) { return Vals{key[0], key[1], Value(v)}; };
    SortedTable par(2, 3, std::nullopt, {}, nullptr);
    SortedTable one(2, 3, std::nullopt, {}, nullptr);
    for (uint32_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        for (SortedTable* t : {&par, &one}) {
            std::optional<InstalledPool> staging;
            if (t == &par) staging.emplace(pool);
            auto b = t->new_buffer();
            if (round == 1) {
                b->stage_insert(vals({1000, 0, 1}));
                b->stage_insert(row(first, 2));
                b->stage_insert(row(second, 3));
            }
            const uint32_t rows = round == 0 ? 200 : 4000;
            for (uint32_t i = 0; i < rows; ++i) b->stage_insert(vals({1000 + round, i, 4}));
        }
        expect_pooled_merge_as_serial(par, one, pool, tasks);
        ASSERT_EQ(par.key_shards(), 8u);
    }
    EXPECT_EQ(par.get_row(first)->vals, row(first, 2));
    EXPECT_EQ(par.get_row(second)->vals, row(second, 3));
}

// Removals published with the inserts of a merge on the pool erase their
// entries before the new keys take theirs: an erase shifts the entries after
// it back by a slot, which the new keys' entries, filled later, see already.
// The keys removed come back in the same merge or in the next one, beside
// new keys and held ones, and no round grows the indexes.
TEST(SortedTable, ParallelInsertWithoutAMergeFunctionAfterRemovalsInTheSameMerge) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    SortedTable par(1, 2, std::nullopt, {}, nullptr);
    SortedTable one(1, 2, std::nullopt, {}, nullptr);
    struct Round {
        uint32_t removed_from, removed_to;  //!< keys removed, every third of them
        uint32_t first_key, keys;           //!< keys inserted, each twice
    };
    const Round rounds[] = {
        {0, 0, 0, 6000},          // fills the indexes
        {0, 6000, 5700, 600},     // removes a third, brings back some, adds new ones
        {0, 6000, 0, 1500},       // brings back removed keys beside held ones
        {3000, 6300, 3000, 900},  // removes and brings back the same keys in one merge
    };
    uint32_t n = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(::testing::Message() << "round " << n++);
        for (SortedTable* t : {&par, &one}) {
            std::optional<InstalledPool> staging;
            if (t == &par) staging.emplace(pool);
            auto b = t->new_buffer();
            for (uint32_t k = r.removed_from; k < r.removed_to; k += 3) b->stage_remove(vals({k}));
            for (uint32_t i = 0; i < 2 * r.keys; ++i) b->stage_insert(vals({r.first_key + i % r.keys, n * 10 + i / r.keys}));
        }
        expect_pooled_merge_as_serial(par, one, pool, tasks);
    }
    EXPECT_GT(par.key_shards(), 1u);
}

// Rows of more than 4 MiB: a merge on the pool that grows the rows (in pages
// of their own, whose new part the workers touch first as they append the rows).
TEST(SortedTable, ParallelInsertGrowingALargeTableLeavesTheRowsOfTheSerialMerge) {
    const LowTableCutoff low;
    std::mt19937 rng(11);
    auto batch = [&](uint32_t first_key, uint32_t n) {
        std::vector<Vals> rows;
        for (uint32_t i = 0; i < n; ++i) rows.push_back(vals({first_key + i, uint32_t(rng() % 3), uint32_t(rng() % 50)}));
        return rows;
    };
    // 360000 rows of three Values pass 4 MiB; the second batch repeats keys of the first.
    expect_parallel_merge_as_serial(std::nullopt, min_merge(), batch(0, 360000), batch(330000, 60000));
}

std::optional<Value> least(Value a, Value b) { return std::min(a, b); }
std::optional<Value> greatest(Value a, Value b) { return std::max(a, b); }
std::optional<Value> no_value(Value, Value) { return std::nullopt; }

// A merge that tells the rows it keeps (MergeFn::Keeps) is called for the
// others only, and leaves what the same merge without it leaves: the change,
// the rows (stale ones too), their RowIds and sort offsets, on one thread and
// merged by shards on a pool. Rows are (key, value, timestamp, subsume flag);
// the merged row has the merged value and the greater flag, and the stored
// row stays when its value and its flag (not below the incoming one) do.
// Staged rows meet stored keys and keys staged before them in the merge.
TEST(SortedTable, RowsAMergeKeepsAreToldWithoutCallingIt) {
    const LowTableCutoff low;
    using Kind = MergeFn::Keeps::Kind;
    struct Case {
        const char* name;
        Kind kind;
        MergeFn::Keeps::PairFn pair;
        bool first_current, second_current;
        //! The merged value of the current and incoming ones (none: kept).
        std::function<std::optional<Value>(Value, Value)> merged;
    };
    const std::vector<Case> cases = {
        {"keeps the old value", Kind::Current, nullptr, false, false, [](Value o, Value) { return o; }},
        {"takes the new value", Kind::Incoming, nullptr, false, false, [](Value, Value n) { return n; }},
        {"least value", Kind::Pair, least, true, false, [](Value o, Value n) { return std::min(o, n); }},
        {"least value, new first", Kind::Pair, least, false, true, [](Value o, Value n) { return std::min(o, n); }},
        {"greatest value", Kind::Pair, greatest, true, false, [](Value o, Value n) { return std::max(o, n); }},
        {"pair without a value", Kind::Pair, no_value, true, false,
         [](Value, Value) { return std::optional<Value>(); }},
    };
    ThreadPool pool(3);
    NoTaskStates tasks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Calls {
            std::atomic<size_t> all{0}, kept{0};
        };
        auto merge = [&c](Calls& calls, bool told) {
            MergeFn::Keeps keeps;
            if (told) {
                keeps.kind = c.kind;
                keeps.pair = c.pair;
                keeps.first_current = c.first_current;
                keeps.second_current = c.second_current;
                keeps.value_col = 1;
                keeps.flag_col = 3;
            }
            return make_merge_fn(
                [&c, &calls](ExecutionState*, std::span<const Value> cur, std::span<const Value> inc, Vals& out) {
                    ++calls.all;
                    const Value m = c.merged(cur[1], inc[1]).value_or(cur[1]);
                    if (m == cur[1] && cur[3] >= inc[3]) {
                        ++calls.kept;
                        return false;
                    }
                    out.assign(inc.begin(), inc.end());
                    out[1] = m;
                    out[3] = std::max(cur[3], inc[3]);
                    return true;
                },
                keeps);
        };
        Calls plain_calls, told_calls, pooled_calls;
        auto make = [](std::shared_ptr<const MergeFn> fn) {
            return SortedTable(1, 4, ColumnId(2), std::vector<ColumnId>{}, std::move(fn));
        };
        SortedTable plain = make(merge(plain_calls, false));
        SortedTable told = make(merge(told_calls, true));
        SortedTable pooled = make(merge(pooled_calls, true));
        std::mt19937 rng(5);
        for (uint32_t round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            std::vector<Vals> rows;
            for (uint32_t i = 0; i < 500; ++i)
                rows.push_back(vals({uint32_t(rng() % 300), uint32_t(rng() % 4), round, uint32_t(rng() % 2)}));
            for (SortedTable* t : {&plain, &told, &pooled}) {
                auto b = t->new_buffer();
                for (const Vals& r : rows) b->stage_insert(r);
            }
            const TableChange want = plain.merge_with(nullptr, &tasks);
            EXPECT_EQ(told.merge_with(nullptr, &tasks), want);
            {
                InstalledPool installed(pool);
                EXPECT_EQ(pooled.merge_with(nullptr, &tasks), want);
            }
            expect_same_rows(told, plain);
            expect_same_rows(pooled, plain);
        }
        EXPECT_GT(plain_calls.kept, 0u);
        EXPECT_EQ(told_calls.all, pooled_calls.all);
        if (c.pair == no_value) {
            EXPECT_EQ(told_calls.all, plain_calls.all);
        } else {
            // Every row the merge keeps was told; the others reach it.
            EXPECT_EQ(told_calls.kept, 0u);
            EXPECT_EQ(told_calls.all + plain_calls.kept, plain_calls.all);
        }
    }
}

// A numbered merge on a pool goes by shard and leaves what the serial one
// leaves: the rows, their RowIds and numbers (in staged order), the key
// index, the sort offsets and the count of numbers taken. Keys stored, new
// keys met once and twice, and a merge of new keys alone (whose staged rows
// are appended as they lie); a merge function, which such a merge never
// calls, and a table sorted by another column; and a table sorted by the
// numbered column, which the pool leaves to the serial walk.
TEST(SortedTable, NumberedMergeOnAPoolLeavesTheRowsAndNumbersOfTheSerialOne) {
    const LowTableCutoff low;
    struct Case {
        const char* name;
        std::optional<ColumnId> sort_by;
        bool merges;
        uint32_t repeat;  //!< staged row i has key (i * 37) % repeat, or i when 0
    };
    const std::vector<Case> cases = {
        {"stored and repeated keys", std::nullopt, false, 3000},
        {"new keys alone", std::nullopt, false, 0},
        {"with a merge function", std::nullopt, true, 3000},
        {"sorted by another column", ColumnId(3), false, 3000},
        {"sorted by the numbered column", ColumnId(2), false, 3000},
    };
    ThreadPool pool(3);
    NoTaskStates tasks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&] {
            return std::make_unique<SortedTable>(2, 4, c.sort_by, std::vector<ColumnId>{},
                                                 c.merges ? min_merge_at(2) : nullptr);
        };
        std::unique_ptr<SortedTable> par = make(), one = make();
        uint64_t next = 7;
        for (uint32_t round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            for (SortedTable* t : {par.get(), one.get()}) {
                for (uint32_t half = 0; half < 2; ++half) {
                    auto b = t->new_buffer();
                    for (uint32_t i = half * 500; i < half * 500 + 500; ++i) {
                        const uint32_t k = c.repeat == 0 ? round * 1000 + i : (round * 1000 + i * 37) % c.repeat;
                        // The number column holds 0 (or the round, where the table is sorted by it).
                        const uint32_t number = c.sort_by == ColumnId(2) ? round : 0;
                        b->stage_insert(vals({k, k % 5, number, round}));
                    }
                }
                if (c.sort_by != ColumnId(2)) t->number_next_inserts(ColumnId(2), next);
            }
            TableChange p;
            {
                InstalledPool installed(pool);
                p = par->merge_with(nullptr, &tasks);
            }
            EXPECT_EQ(p, one->merge_with(nullptr, &tasks));
            const uint64_t taken = par->take_numbers_taken();
            EXPECT_EQ(taken, one->take_numbers_taken());
            if (c.sort_by != ColumnId(2)) {
                EXPECT_GT(taken, 0u);
            }
            next += taken;
            expect_same_rows(*par, *one);
            EXPECT_GT(par->key_shards(), 1u);
        }
    }
}

// A numbered merge on a pool hands out the numbers up to the last one as the
// serial one does: where its staged rows could take numbers past it, the
// merge goes in staged order on this thread, which stops at the first row
// past it, and succeeds where repeated keys leave room enough.
TEST(SortedTable, NumberedMergeOnAPoolStopsAtTheLastNumberAsTheSerialOne) {
    const LowTableCutoff low;
    struct Case {
        const char* name;
        uint64_t room;      //!< the numbers from the first up to the last
        uint32_t repeated;  //!< staged rows whose key an earlier staged row has
        bool overflows;
    };
    const uint32_t staged = 1000;
    const std::vector<Case> cases = {
        {"as many numbers as staged rows", staged, 0, false},
        {"one number fewer, one key repeated", staged - 1, 1, false},
        {"one number fewer", staged - 1, 0, true},
    };
    ThreadPool pool(3);
    NoTaskStates tasks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SortedTable par(2, 3, std::nullopt, {}, nullptr), one(2, 3, std::nullopt, {}, nullptr);
        const uint64_t first = (uint64_t(1) << 32) - c.room;
        std::optional<uint64_t> par_taken, one_taken;
        for (SortedTable* t : {&par, &one}) {
            auto b = t->new_buffer();
            for (uint32_t i = 0; i < staged; ++i) {
                const uint32_t k = i < c.repeated ? staged - 1 - i : i;
                b->stage_insert(vals({k, k % 7, 0}));
            }
            b.reset();
            t->number_next_inserts(ColumnId(2), first);
            auto merge = [&] { t->merge_with(nullptr, &tasks); };
            if (t == &par) {
                InstalledPool installed(pool);
                if (c.overflows) EXPECT_THROW(merge(), InternalError); else merge();
            } else {
                if (c.overflows) EXPECT_THROW(merge(), InternalError); else merge();
            }
            (t == &par ? par_taken : one_taken) = t->take_numbers_taken();
        }
        EXPECT_EQ(par_taken, one_taken);
        // Every live row is found by its key: a merge that stops adds no row
        // it did not number.
        for (const SortedTable* t : {&par, &one}) {
            const std::map<Vals, Vals> live = live_rows(*t);
            EXPECT_EQ(live.size(), *par_taken);
            for (const auto& [key, row] : live) {
                const auto got = t->get_row(key);
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(got->vals, row);
            }
        }
        expect_same_rows(par, one);
        if (!c.overflows) {
            EXPECT_EQ(*par_taken, staged - c.repeated);
            EXPECT_EQ(par.get_row_column(vals({staged - 1 - c.repeated, (staged - 1 - c.repeated) % 7}), ColumnId(2)),
                      Value(0xFFFFFFFFu));
        }
    }
}

// A merge of fewer rows than the cut-off that fills the key index of a
// table's shards past their load (the index grows and moves every key it
// holds) goes by shard on the pool, and leaves the rows of the serial merge
// and of a table of one shard.
TEST(SortedTable, SmallInsertGrowingTheKeyIndexLeavesTheRowsOfTheSerialMerge) {
    const LowTableCutoff low;
    // Rows (key, key % 3, value); a sorted table's value column is the merge's timestamp.
    auto keys = [](uint32_t first, uint32_t count, std::optional<uint32_t> ts) {
        std::vector<Vals> rows;
        for (uint32_t i = 0; i < count; ++i) rows.push_back(vals({first + i, i % 3, ts ? *ts : i % 50}));
        return rows;
    };
    // Eight shards of about 190 keys each: 3/4 of 256 slots is 192, and the
    // second merge's rows (fewer than the cut-off) carry most shards past it;
    // some of them repeat keys of the first.
    constexpr uint32_t kFirst = 8 * 190, kSecond = 60;
    ASSERT_LT(kSecond, parallel_cutoffs().table_op_cutoff);
    expect_parallel_merge_as_serial(std::nullopt, min_merge(), keys(0, kFirst, std::nullopt),
                                    keys(kFirst - 10, kSecond, std::nullopt));
    expect_parallel_merge_as_serial(ColumnId(2), keep_current(), keys(0, kFirst, 1), keys(kFirst - 10, kSecond, 2));
}

// A buffer readied for publication on the thread that staged its rows (which
// groups them by shard) and given more rows after that publishes them all: a
// merge by shard on the pool meets every row, as when nothing was readied.
TEST(SortedTable, RowsStagedAfterTheirBufferWasReadiedMergeWithTheOthers) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    struct Case {
        const char* name;
        std::vector<uint32_t> ready_before;  //!< the rows before which the buffer is readied
    };
    constexpr uint32_t kRows = 300;
    const std::vector<Case> cases = {
        {"never readied", {}},
        {"readied after the last row", {kRows}},
        {"readied before the first row", {0}},
        {"readied midway, more rows after", {120}},
        {"readied twice, the last row after", {50, kRows - 1}},
    };
    // Keys 100 to 249 twice over, half of them held by the table already:
    // the minimum of each key's values is kept.
    auto row = [](uint32_t i) { return vals({i % 150 + 100, 1, (i * 7) % 11}); };
    for (const Case& c : cases) {
        SortedTable par(2, 3, std::nullopt, std::vector<ColumnId>{}, min_merge());
        SortedTable one(2, 3, std::nullopt, std::vector<ColumnId>{}, min_merge());
        for (SortedTable* t : {&par, &one}) {
            auto b = t->new_buffer();
            for (uint32_t i = 0; i < 200; ++i) b->stage_insert(vals({i, 1, 5}));
        }
        {
            InstalledPool installed(pool);
            par.merge_with(nullptr, &tasks);
        }
        one.merge_with(nullptr, &tasks);
        ASSERT_EQ(par.key_shards(), 8u) << c.name;
        for (SortedTable* t : {&par, &one}) {
            auto b = t->new_buffer();
            size_t next = 0;
            for (uint32_t i = 0; i <= kRows; ++i) {
                for (; next < c.ready_before.size() && c.ready_before[next] == i; ++next) b->prepare_publish();
                if (i < kRows) b->stage_insert(row(i));
            }
        }
        SCOPED_TRACE(c.name);
        expect_pooled_merge_as_serial(par, one, pool, tasks);
        EXPECT_EQ(par.len(), size_t(250));
    }
}

// A table whose rows moved to pages of their own (more than 4 MiB) is compacted,
// which cuts its rows back in place, and then takes new rows over the dropped
// ones: scans and lookups see the rows written last, never the dropped ones.
TEST(SortedTable, RowsAppendedOverCompactedPagesReadAsWritten) {
    SortedTable t(1, 3, std::nullopt, {}, nullptr);
    constexpr uint32_t kRows = 400000;  // three Values each: past 4 MiB
    auto insert = [&](uint32_t first, uint32_t n, uint32_t tag) {
        auto b = t.new_buffer();
        for (uint32_t i = first; i < first + n; ++i) b->stage_insert(vals({i, tag, i % 11}));
        b.reset();
        t.merge(nullptr);
    };
    insert(0, kRows, 1);
    ASSERT_TRUE(t.data().in_pages());
    {
        auto b = t.new_buffer();
        for (uint32_t i = 0; i < kRows; ++i)
            if (i % 4 != 0) b->stage_remove(vals({i}));
        b.reset();
        t.merge(nullptr);
    }
    ASSERT_EQ(t.stale_rows(), 0u) << "the removals should have compacted the table";
    ASSERT_EQ(t.row_count(), size_t(kRows / 4));
    insert(kRows, kRows / 2, 2);
    EXPECT_EQ(t.len(), size_t(kRows / 4 + kRows / 2));
    size_t wrong = 0;
    t.scan_generic(t.all().as_ref(), [&](RowId, std::span<const Value> row) {
        const uint32_t k = row[0].rep;
        wrong += k < kRows ? (k % 4 != 0 || row[1] != Value(1)) : row[1] != Value(2);
        wrong += row[2] != Value(k % 11);
    });
    EXPECT_EQ(wrong, 0u);
    for (uint32_t k : {0u, 4u, kRows - 4, kRows, kRows + kRows / 2 - 1})
        EXPECT_EQ(t.get_row_column(vals({k}), ColumnId(1)), Value(k < kRows ? 1 : 2)) << "key " << k;
    for (uint32_t k : {1u, kRows - 1}) EXPECT_FALSE(t.get_row(vals({k})).has_value()) << "key " << k;
}

// A merge on the pool of a table without a merge function keeps the first
// staged row of each new key, over buffers of one row to thousands (most
// shards have no rows of the small ones, every shard many of the large), of
// plain rows and shared copies (each copy a row of its own value, so the row
// kept shows which came first; a repeated copy equal to one before it too):
// the rows, RowIds and key index of the serial merge.
TEST(SortedTable, ParallelInsertWithoutAMergeFunctionKeepsTheFirstRowOfEachKeyOverBuffersOfAnySize) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    SortedTable par(2, 3, std::nullopt, {}, nullptr);
    SortedTable one(2, 3, std::nullopt, {}, nullptr);
    std::mt19937 rng(31);
    const size_t sizes[] = {1, 2, 700, 1, 3000, 5, 1, 1200};
    for (uint32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::vector<std::vector<std::pair<Vals, bool>>> buffers;
        for (size_t n : sizes) {
            std::vector<std::pair<Vals, bool>> rows;
            for (size_t i = 0; i < n; ++i) {
                Vals row = vals({uint32_t(rng() % 3000), uint32_t(rng() % 2), 10 * round + uint32_t(rng() % 4)});
                const bool shared = rng() % 3 == 0;
                rows.emplace_back(row, shared);
                if (shared && rng() % 4 == 0) rows.emplace_back(row, true);
            }
            buffers.push_back(std::move(rows));
        }
        for (SortedTable* t : {&par, &one}) {
            std::optional<InstalledPool> staging;
            if (t == &par) staging.emplace(pool);
            for (const auto& rows : buffers) {
                auto b = t->new_buffer();
                for (const auto& [row, shared] : rows)
                    if (shared)
                        EXPECT_TRUE(b->stage_shared_insert(row));
                    else
                        b->stage_insert(row);
            }
        }
        expect_pooled_merge_as_serial(par, one, pool, tasks);
        for (uint32_t k = 0; k < 3000; k += 7)
            for (uint32_t c = 0; c < 2; ++c) {
                const std::optional<Row> got = par.get_row(vals({k, c}));
                const std::optional<Row> want = one.get_row(vals({k, c}));
                ASSERT_EQ(got.has_value(), want.has_value());
                if (got) EXPECT_EQ(got->vals, want->vals);
            }
    }
    EXPECT_GT(par.key_shards(), 1u);
}

// A pooled insert without a merge function copies each new key's row to its
// place whatever the width of the rows: narrow ones by loads of their width,
// wider ones Value by Value pairs. Over buffers that start and end anywhere
// among the pieces of the copy, with keys repeated within and across them and
// known to the table, every width leaves the rows and RowIds of the serial
// merge, round after round.
TEST(SortedTable, ParallelInsertWithoutAMergeFunctionCopiesRowsOfEveryWidthToTheirPlaces) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    for (size_t width = 2; width <= 9; ++width) {
        SCOPED_TRACE(::testing::Message() << "width " << width);
        SortedTable par(2, width, std::nullopt, {}, nullptr);
        SortedTable one(2, width, std::nullopt, {}, nullptr);
        std::mt19937 rng(static_cast<uint32_t>(width));
        const size_t sizes[] = {1, 63, 65, 900, 2, 4000, 1, 127};
        for (uint32_t round = 0; round < 3; ++round) {
            std::vector<std::vector<Vals>> buffers;
            for (size_t n : sizes) {
                std::vector<Vals> rows;
                for (size_t i = 0; i < n; ++i) {
                    Vals row;
                    row.push_back(Value(uint32_t(rng() % 5000)));
                    row.push_back(Value(uint32_t(rng() % 2)));
                    // The other columns tell the rows of one key apart.
                    for (size_t c = 2; c < width; ++c) row.push_back(Value(uint32_t(rng() % 1000 + c)));
                    rows.push_back(std::move(row));
                }
                buffers.push_back(std::move(rows));
            }
            for (SortedTable* t : {&par, &one}) {
                std::optional<InstalledPool> staging;
                if (t == &par) staging.emplace(pool);
                for (const std::vector<Vals>& rows : buffers) {
                    auto b = t->new_buffer();
                    for (const Vals& row : rows) b->stage_insert(row);
                }
            }
            expect_pooled_merge_as_serial(par, one, pool, tasks);
        }
        EXPECT_GT(par.key_shards(), 1u);
    }
}

TEST(SortedTable, ParallelInsertOfKnownRowsReportsNoChange) {
    const LowTableCutoff low;
    const size_t n = low.rows;
    std::vector<Vals> rows;
    for (uint32_t i = 0; i < n; ++i) rows.push_back(vals({i, i, 0}));
    ThreadPool pool(4);
    InstalledPool installed(pool);
    SortedTable t(2, 3, std::nullopt, {}, keep_current());
    NoTaskStates tasks;
    for (bool expected : {true, false}) {
        auto b = t.new_buffer();
        for (const Vals& r : rows) b->stage_insert(r);
        b.reset();
        EXPECT_EQ(t.merge_with(nullptr, &tasks), (TableChange{expected, false}));
        EXPECT_EQ(t.len(), n);
        EXPECT_EQ(t.stale_rows(), 0u);
    }
}

TEST(SortedTable, ParallelInsertBelowTheSortOrderStops) {
    const LowTableCutoff low;
    const size_t n = low.rows;
    ThreadPool pool(4);
    InstalledPool installed(pool);
    SortedTable t(1, 2, ColumnId(1), {}, nullptr);
    stage(t, {vals({0, 9})});
    t.merge(nullptr);
    {
        auto b = t.new_buffer();
        for (uint32_t i = 1; i <= n; ++i) b->stage_insert(vals({i, 5}));
    }
    NoTaskStates tasks;
    expect_stop([&] { t.merge_with(nullptr, &tasks); }, "inserted row violates sort order");
}

// Rows of a merge on the pool (above the cut-off, a pool of several workers)
// carry one sort key, at or above the table's last: then the merge pushes the
// offset of the first new row when the key is new. Rows below the last key,
// or of several keys, stop the merge before any row reaches the table, with
// the same stop whatever the workers (and so the shards): a key below the
// last one before keys that differ. The serial merge (one worker, or a merge
// up to the cut-off) takes rows of several rising keys.
TEST(SortedTable, ParallelInsertTakesOneSortKeyAtOrAboveTheLast) {
    const LowTableCutoff low;
    using Offsets = std::vector<std::pair<uint32_t, uint32_t>>;
    constexpr uint32_t kLateRow = UINT32_MAX;  // in Offsets: the late row's RowId
    struct Case {
        const char* name;
        uint32_t last;                  // the table's last sort key (its one row's)
        uint32_t key;                   // the staged rows' key
        std::optional<uint32_t> late;   // the key of the last staged row instead
        const char* pooled_stop;        // null: the rows go in
        const char* serial_stop;
        Offsets offsets;                // after a merge that takes the rows
    };
    const Case cases[] = {
        {"a new key", 4, 5, std::nullopt, nullptr, nullptr, {{4, 0}, {5, 1}}},
        {"the last key", 5, 5, std::nullopt, nullptr, nullptr, {{5, 0}}},
        {"below the last key", 6, 5, std::nullopt, "inserted row violates sort order",
         "inserting row that violates sort order Value(5) vs. Value(6)", {}},
        {"a late row of another key", 4, 5, 6, "concurrently inserting rows with different sort keys", nullptr,
         {{4, 0}, {5, 1}, {6, kLateRow}}},
        {"a late row below the last key", 6, 7, 5, "inserted row violates sort order",
         "inserting row that violates sort order Value(5) vs. Value(7)", {}},
    };
    NoTaskStates tasks;
    for (const Case& c : cases) {
        for (size_t workers : {1, 2, 4, 8}) {
            for (size_t staged : {low.cutoff, low.rows}) {
                SCOPED_TRACE(::testing::Message() << c.name << ", " << workers << " workers, " << staged << " rows");
                ThreadPool pool(workers);
                InstalledPool installed(pool);
                SortedTable t(1, 2, ColumnId(1), {}, nullptr);
                stage(t, {vals({uint32_t(staged), c.last})});
                t.merge_with(nullptr, &tasks);
                {
                    auto b = t.new_buffer();
                    for (uint32_t i = 0; i < staged; ++i)
                        b->stage_insert(vals({i, i + 1 == staged && c.late ? *c.late : c.key}));
                }
                const bool pooled = staged > low.cutoff && workers >= 2;
                const char* stop = pooled ? c.pooled_stop : c.serial_stop;
                if (stop != nullptr) {
                    expect_stop([&] { t.merge_with(nullptr, &tasks); }, stop);
                    if (pooled) {
                        // Stopped before any row reached the table.
                        EXPECT_EQ(t.row_count(), 1u);
                        EXPECT_EQ(t.len(), 1u);
                        EXPECT_TRUE(std::ranges::equal(t.offsets(), std::vector{std::pair(Value(c.last), RowId(0))}));
                    }
                    continue;
                }
                EXPECT_EQ(t.merge_with(nullptr, &tasks), (TableChange{true, false}));
                EXPECT_EQ(t.len(), staged + 1);
                std::vector<std::pair<Value, RowId>> offsets;
                for (auto [k, r] : c.offsets) offsets.emplace_back(Value(k), RowId(r == kLateRow ? uint32_t(staged) : r));
                EXPECT_TRUE(std::ranges::equal(t.offsets(), offsets));
            }
        }
    }
}

// The sort keys a merge on the pool checks are met as the rows are staged
// under the pool, whichever way they are: one by one, chosen rows at once
// (the rows not chosen count for nothing), as shared copies one by one or at
// once, and through a buffer's fresh handle; rows staged on one thread, or
// under the pool by a buffer told it stages alone, have them met by the
// merge. One row of another key than the rest, staged that
// way, stops the merge (below the table's last key or not); without it the
// rows go in under their one key.
TEST(SortedTable, ParallelInsertMeetsTheSortKeysOfEveryWayOfStaging) {
    const LowTableCutoff low;
    const auto n = static_cast<uint32_t>(low.rows);
    enum class Way { OneByOne, Chosen, SharedOneByOne, SharedChosen, FreshHandle };
    const std::pair<Way, const char*> ways[] = {
        {Way::OneByOne, "one by one"},
        {Way::Chosen, "chosen rows at once"},
        {Way::SharedOneByOne, "shared copies one by one"},
        {Way::SharedChosen, "shared copies at once"},
        {Way::FreshHandle, "through a fresh handle"},
    };
    struct Case {
        const char* name;
        std::optional<uint32_t> odd;  // the key of one row, the rest's being 5
        const char* stop;             // null: the rows go in
    };
    const Case cases[] = {
        {"one key", std::nullopt, nullptr},
        {"a row of a greater key", 6, "concurrently inserting rows with different sort keys"},
        {"a row below the last key", 3, "inserted row violates sort order"},
    };
    ThreadPool pool(4);
    NoTaskStates tasks;
    for (const auto& [way, way_name] : ways) {
        for (const char* staged : {"under the pool", "on one thread", "alone under the pool"}) {
            const bool pooled = staged[0] != 'o';
            const bool alone = staged[0] == 'a';
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << way_name << " " << staged << ", " << c.name);
                SortedTable t(1, 2, ColumnId(1), {}, nullptr);
                stage(t, {vals({n, 4})});
                t.merge_with(nullptr, &tasks);
                std::optional<InstalledPool> staging;
                if (pooled) staging.emplace(pool);
                // Rows (i, key); the odd row last.
                std::vector<Value> rows;
                for (uint32_t i = 0; i < n; ++i) {
                    const std::vector<Value> r = vals({i, i + 1 == n && c.odd ? *c.odd : 5});
                    rows.insert(rows.end(), r.begin(), r.end());
                }
                {
                    auto b = t.new_buffer();
                    if (alone) b->stage_alone();
                    std::unique_ptr<MutationBuffer> fresh = way == Way::FreshHandle ? b->fresh_handle() : nullptr;
                    MutationBuffer& to = fresh ? *fresh : *b;
                    if (way == Way::Chosen || way == Way::SharedChosen) {
                        // Each row between two not chosen, of a key no row goes in with.
                        std::vector<Value> spread;
                        std::vector<uint8_t> which;
                        for (uint32_t i = 0; i < n; ++i) {
                            for (uint32_t k : {9u, 0u, 2u}) {
                                const std::vector<Value> r = k == 0 ? std::vector<Value>(rows.begin() + 2 * i,
                                                                                          rows.begin() + 2 * i + 2)
                                                                    : vals({n + 1 + i, k});
                                spread.insert(spread.end(), r.begin(), r.end());
                                which.push_back(k == 0);
                            }
                        }
                        if (way == Way::Chosen)
                            to.stage_inserts(spread, 2, which);
                        else
                            EXPECT_TRUE(to.stage_shared_inserts(spread, 2, which));
                    } else {
                        for (uint32_t i = 0; i < n; ++i) {
                            const std::span<const Value> r(rows.data() + 2 * i, 2);
                            if (way == Way::SharedOneByOne)
                                EXPECT_TRUE(to.stage_shared_insert(r));
                            else
                                to.stage_insert(r);
                        }
                    }
                }
                staging.reset();
                InstalledPool merging(pool);
                if (c.stop != nullptr) {
                    expect_stop([&] { t.merge_with(nullptr, &tasks); }, c.stop);
                    EXPECT_EQ(t.row_count(), 1u);
                    continue;
                }
                EXPECT_EQ(t.merge_with(nullptr, &tasks), (TableChange{true, false}));
                EXPECT_EQ(t.len(), size_t(n) + 1);
                EXPECT_TRUE(std::ranges::equal(t.offsets(), std::vector{std::pair(Value(4), RowId(0)),
                                                                       std::pair(Value(5), RowId(1))}));
            }
        }
    }
}

// Stages `rows` through buffers of uneven sizes (one of them empty), published
// in turn: the pieces of a parallel append start inside batches and cross their ends.
void stage_uneven(const SortedTable& t, const std::vector<Vals>& rows) {
    const size_t n = rows.size();
    const size_t cuts[] = {0, n / 7, n / 7, n / 2 + 3, n};
    for (size_t c = 0; c + 1 < std::size(cuts); ++c) {
        auto b = t.new_buffer();
        for (size_t i = cuts[c]; i < std::min(cuts[c + 1], n); ++i) b->stage_insert(rows[i]);
    }
}

// Tables made and merged with pools of 1, 2, 4 and 8 workers installed get the
// rows of two merges at both sides of the cut-off, and a far larger one; each
// must end row for row as a table of one shard merged serially: the same rows
// in the same order, offsets, stale count, reported change, and every key
// found at its row.
TEST(SortedTable, AppendInPiecesLeavesTheRowsOfTheSerialAppend) {
    const LowTableCutoff low;
    const size_t cutoff = low.cutoff;
    const MergeCase cases[] = {
        {"no merge function", std::nullopt, nullptr},
        {"smaller value wins", std::nullopt, min_merge()},
        // One sort key per merge, as a run of the rules stages them.
        {"sorted, keep the current row", ColumnId(2), keep_current()},
    };
    NoTaskStates tasks;
    for (size_t n : {cutoff, cutoff + 1, 37 * cutoff + 11}) {
        for (const MergeCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << n << " rows");
            std::mt19937 rng{uint32_t(n)};
            std::vector<std::vector<Vals>> merges;
            for (uint32_t m = 0; m < 2; ++m) {
                std::vector<Vals> rows;
                for (size_t i = 0; i < n; ++i) {
                    const uint32_t value = c.sort_by ? m + 1 : uint32_t(rng() % 50);
                    rows.push_back(vals({uint32_t(rng() % (n / 2 + 1)), uint32_t(rng() % 3), value}));
                }
                merges.push_back(std::move(rows));
            }
            SortedTable serial(2, 3, c.sort_by, {}, c.merge_fn);
            std::vector<TableChange> serial_changes;
            for (const std::vector<Vals>& rows : merges) {
                stage_uneven(serial, rows);
                serial_changes.push_back(serial.merge_with(nullptr, &tasks));
            }
            for (size_t workers : {1, 2, 4, 8}) {
                SCOPED_TRACE(::testing::Message() << workers << " workers");
                ThreadPool pool(workers);
                InstalledPool installed(pool);
                SortedTable t(2, 3, c.sort_by, {}, c.merge_fn);
                for (size_t m = 0; m < merges.size(); ++m) {
                    stage_uneven(t, merges[m]);
                    EXPECT_EQ(t.merge_with(nullptr, &tasks), serial_changes[m]);
                }
                expect_same_rows(t, serial);
            }
        }
    }
}

// A row below the sort order late in the staged rows, so in a later piece of
// the append: a new row and a merge function's output stop with the serial
// merge's texts on one worker, and with the pooled merge's on several.
TEST(SortedTable, AppendInPiecesBelowTheSortOrderStops) {
    const LowTableCutoff low;
    const size_t n = low.rows;
    struct Case {
        const char* name;
        uint32_t key;  // the late row's key: new, or one the first merge made
        const char* stop;
    };
    const Case cases[] = {
        {"new row", uint32_t(3 * n), "inserting row that violates sort order Value(5) vs. Value(20)"},
        {"merged row", 3, "inserting row that violates sort order (Value(5) vs. Value(20))"},
    };
    NoTaskStates tasks;
    for (const Case& c : cases) {
        for (size_t at : {n / 2 + 1, n - 10}) {
            for (size_t workers : {1, 2, 4, 8}) {
                SCOPED_TRACE(::testing::Message() << c.name << " at " << at << ", " << workers << " workers");
                ThreadPool pool(workers);
                InstalledPool installed(pool);
                SortedTable t(2, 3, ColumnId(2), {}, min_merge());
                std::vector<Vals> first, second;
                for (uint32_t i = 0; i < n; ++i) {
                    first.push_back(vals({i, 0, 10}));
                    second.push_back(i == at ? vals({c.key, 0, 5}) : vals({uint32_t(n) + i, 0, 20}));
                }
                stage_uneven(t, first);
                t.merge_with(nullptr, &tasks);
                stage_uneven(t, second);
                expect_stop([&] { t.merge_with(nullptr, &tasks); },
                            workers == 1 ? c.stop : "inserted row violates sort order");
            }
        }
    }
}

// Removals staged into tables of 8 shards, above the cut-off: one table merges
// them on a pool of four (removal by shard, and a parallel compaction when a
// sort column is set and enough rows went stale), the other serially; rows,
// RowIds, offsets, stale marks, generation and the reported change must agree.
// A parallel compaction collects its pieces' results in a list from the
// merging thread's pool, which goes back there afterwards: the next
// compaction finds it again. (A parallel merge collects none.)
TEST(SortedTable, ParallelMergeAndCompactionReuseTheirPiecesList) {
    const LowTableCutoff low;
    const uint32_t n = uint32_t(4 * low.rows);
    ThreadPool pool(4);
    InstalledPool installed(pool);
    NoTaskStates tasks;
    SortedTable t(1, 3, ColumnId(2), {}, min_merge());
    clear_thread_pools();
    const VecPool<MergeChunk>& lists = PoolSet::local()->merge_vecs;
    {
        auto b = t.new_buffer();
        for (uint32_t i = 0; i < n; ++i) b->stage_insert(vals({i, i % 7, 1}));
    }
    t.merge_with(nullptr, &tasks);
    ASSERT_EQ(t.len(), n);
    EXPECT_EQ(lists.kept(), 0u);
    uint64_t held = 0;
    // Each round removes every live row and inserts fewer new ones; both
    // compactions have more rows than the cut-off.
    uint32_t first = 0, live = n;
    for (uint32_t inserted : {300u, 100u}) {
        SCOPED_TRACE(::testing::Message() << "compaction leaving " << inserted << " rows");
        {
            auto b = t.new_buffer();
            for (uint32_t i = first; i < first + live; ++i) b->stage_remove(vals({i}));
            for (uint32_t i = 0; i < inserted; ++i) b->stage_insert(vals({first + live + i, i % 7, first + live}));
        }
        first += live;
        live = inserted;
        const uint64_t generation = t.generation();
        t.merge_with(nullptr, &tasks);
        ASSERT_EQ(t.len(), inserted);
        ASSERT_NE(t.generation(), generation);  // compacted
        EXPECT_EQ(lists.kept(), 1u);
        EXPECT_GT(lists.held_bytes(), 0u);
        EXPECT_EQ(lists.held_bytes() % sizeof(MergeChunk), 0u);
        EXPECT_GE(lists.held_bytes(), held);
        held = lists.held_bytes();
    }
    clear_thread_pools();
}

TEST(SortedTable, ParallelRemovalAndCompactionLeaveTheSerialTable) {
    const LowTableCutoff low;
    const size_t n = low.rows;
    struct Case {
        const char* name;
        size_t n_keys;
        std::optional<ColumnId> sort_by;
        uint32_t rows;      //!< keys 0 .. rows - 1 inserted, over three timestamps
        uint32_t first;     //!< keys first .. first + removals - 1 staged for removal
        uint32_t removals;  //!< (those past the rows remove nothing)
        bool reinsert;      //!< also stage new rows for some removed keys in the same merge
    };
    const uint32_t big = uint32_t(4 * n);
    const Case cases[] = {
        {"few removals, no compaction", 1, ColumnId(2), big, 0, uint32_t(n + 10), false},
        {"most rows removed, parallel compaction", 1, ColumnId(2), big, big / 10, big, false},
        {"removed and reinserted keys, compaction", 1, ColumnId(2), big, big / 10, big, true},
        {"no sort column, serial compaction", 1, std::nullopt, big, big / 10, big, false},
        {"empty key, counted removals", 0, std::nullopt, 1, 0, uint32_t(n + 1), false},
    };
    ThreadPool pool(4);
    NoTaskStates tasks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `par` is cut into shards by the merge of the removals, on the pool,
        // which finds them queued for its one shard; `ser` merges them by
        // the shards it has from the start, on the calling thread.
        std::optional<SortedTable> par, ser;
        par.emplace(c.n_keys, 3, c.sort_by, std::vector<ColumnId>{}, min_merge());
        ser.emplace(c.n_keys, 3, c.sort_by, std::vector<ColumnId>{}, min_merge());
        ser->shard_key_index(3);
        for (SortedTable* t : {&*par, &*ser}) {
            for (uint32_t ts = 1; ts <= 3; ++ts) {
                {
                    auto b = t->new_buffer();
                    for (uint32_t i = ts - 1; i < c.rows; i += 3) b->stage_insert(vals({i, i % 7, ts}));
                }
                t->merge_with(nullptr, &tasks);
            }
            auto b = t->new_buffer();
            for (uint32_t i = c.first; i < c.first + c.removals; ++i)
                b->stage_remove(c.n_keys == 0 ? Vals{} : vals({i}));
            if (c.reinsert)
                for (uint32_t i = 0; i < c.rows; i += 9) b->stage_insert(vals({i, 1, 4}));
        }
        TableChange p;
        {
            InstalledPool installed(pool);
            p = par->merge_with(nullptr, &tasks);
        }
        EXPECT_EQ(p, ser->merge_with(nullptr, &tasks));
        EXPECT_TRUE(p.removed);
        EXPECT_EQ(par->key_shards(), 8u);
        EXPECT_TRUE(std::ranges::equal(par->data().values(), ser->data().values()));
        EXPECT_TRUE(std::ranges::equal(par->offsets(), ser->offsets()));
        EXPECT_EQ(par->stale_rows(), ser->stale_rows());
        EXPECT_EQ(par->generation(), ser->generation());
        EXPECT_EQ(par->version(), ser->version());
        for (const auto& [key, row] : live_rows(*ser)) {
            std::optional<Row> found = par->get_row(key);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->id, ser->get_row(key)->id);
            EXPECT_EQ(found->vals, row);
        }
    }
}

// Cutting the key index into shards keeps every row and lookup, and merges
// after it give the rows of a table never cut: an empty index, one of fewer
// slots than shards, a large one cut on the pool (a shard a task, each
// taking the entries that ran into the next shard's slots), one of shards
// cut into more, and a cut into no more shards than the index has.
TEST(SortedTable, CuttingTheKeyIndexKeepsTheRowsAndLookups) {
    struct Case {
        const char* name;
        uint32_t keys;
        std::vector<uint32_t> cuts;
        bool pool;
        size_t shards;
    };
    const Case cases[] = {
        {"empty", 0, {3}, true, 8},
        {"fewer slots than shards", 5, {5}, false, 32},
        {"large, on the pool", 20000, {3}, true, 8},
        {"large, on the calling thread", 20000, {4}, false, 16},
        {"cut again into more", 3000, {2, 4}, true, 16},
        {"cut into fewer: none", 3000, {3, 1}, false, 8},
    };
    ThreadPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys (k, k % 3); the smaller value wins.
        SortedTable t(2, 3, std::nullopt, {}, min_merge());
        SortedTable one(2, 3, std::nullopt, {}, min_merge());
        for (SortedTable* table : {&t, &one}) {
            auto b = table->new_buffer();
            for (uint32_t k = 0; k < c.keys; ++k) b->stage_insert(vals({k, k % 3, 100 + k % 50}));
        }
        t.merge(nullptr);
        one.merge(nullptr);
        for (uint32_t bits : c.cuts) {
            std::optional<InstalledPool> installed;
            if (c.pool) installed.emplace(pool);
            t.shard_key_index(bits);
        }
        EXPECT_EQ(t.key_shards(), c.shards);
        expect_same_rows(t, one);
        EXPECT_FALSE(t.get_row(vals({c.keys + 1, 0})).has_value());
        // Replaced, removed and new keys.
        for (SortedTable* table : {&t, &one}) {
            auto b = table->new_buffer();
            for (uint32_t k = 0; k < c.keys + 40; k += 3) b->stage_insert(vals({k, k % 3, k % 7}));
            for (uint32_t k = 1; k < c.keys; k += 5) b->stage_remove(vals({k, k % 3}));
        }
        EXPECT_EQ(t.merge(nullptr), one.merge(nullptr));
        expect_same_rows(t, one);
    }
}

// Only a merge for the pool cuts a table's one shard: one of fewer rows than
// the cut-off leaves the key index a run on one thread has, also with a pool
// installed (a closure's rounds over a large table), and the first above it
// cuts it into twice the workers' shards. Writes staged for the one shard
// merge there as on a table never cut: removals queued before the cut, and a
// buffer made before it and published after, merged on the pool and on the
// calling thread.
TEST(SortedTable, OnlyAMergeForThePoolCutsTheKeyIndex) {
    const LowTableCutoff low;
    ThreadPool pool(4);
    NoTaskStates tasks;
    SortedTable t(2, 3, std::nullopt, {}, min_merge());
    SortedTable one(2, 3, std::nullopt, {}, min_merge());
    // Keys (k, k % 3) of `count` rows from `first`, values by `salt`; every
    // fourth key of the range staged for removal.
    auto stage_rows = [](MutationBuffer& b, uint32_t first, uint32_t count, uint32_t salt) {
        for (uint32_t k = first; k < first + count; ++k) b.stage_insert(vals({k, k % 3, (k * 7 + salt) % 60}));
        for (uint32_t k = first; k < first + count; k += 4) b.stage_remove(vals({k, k % 3}));
    };
    auto merge_pooled = [&] {
        InstalledPool installed(pool);
        return t.merge_with(nullptr, &tasks);
    };
    {
        auto b = t.new_buffer();
        stage_rows(*b, 0, 40, 1);
    }
    stage_rows(*one.new_buffer(), 0, 40, 1);
    EXPECT_EQ(merge_pooled(), one.merge(nullptr));
    EXPECT_EQ(t.key_shards(), 1u);

    // Made for the one shard, published once the table has eight.
    auto early_large = t.new_buffer();
    auto early_small = t.new_buffer();
    stage_rows(*early_large, 20, 2 * low.rows, 2);
    stage_rows(*early_small, 30, 30, 3);
    {
        auto b = t.new_buffer();
        stage_rows(*b, 10, low.rows, 4);
    }
    stage_rows(*one.new_buffer(), 10, low.rows, 4);
    EXPECT_EQ(merge_pooled(), one.merge(nullptr));
    EXPECT_EQ(t.key_shards(), 8u);
    expect_same_rows(t, one);

    early_large.reset();
    stage_rows(*one.new_buffer(), 20, 2 * low.rows, 2);
    EXPECT_EQ(merge_pooled(), one.merge(nullptr));
    expect_same_rows(t, one);

    early_small.reset();
    stage_rows(*one.new_buffer(), 30, 30, 3);
    EXPECT_EQ(t.merge(nullptr), one.merge(nullptr));
    expect_same_rows(t, one);
    EXPECT_EQ(t.key_shards(), 8u);
}

// On two workers a merge by shards pays off only from four times the table
// cut-off: a merge of fewer rows leaves the table in its one shard, merged on
// the calling thread, where four workers cut it; from four times the cut-off
// two workers cut it too, and cut-offs set for trying the parallel forms on
// small inputs stand as they are on any pool. Every road leaves the rows and
// key index of the merge on one thread.
TEST(SortedTable, TwoWorkersMergeByShardsFromMoreRows) {
    struct Case {
        const char* name;
        size_t workers;
        uint32_t rows;
        bool as_set;  //!< cutoffs_at: the cut-off as it is on any pool
        size_t shards;
    };
    const Case cases[] = {
        {"two workers, above the cut-off", 2, 64 + 100, false, 1},
        {"two workers, at four times the cut-off", 2, 4 * 64, false, 1},
        {"two workers, above four times the cut-off", 2, 4 * 64 + 1, false, 4},
        {"four workers, above the cut-off", 4, 64 + 100, false, 8},
        {"two workers, above a cut-off set as it is", 2, 64 + 100, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParallelCutoffs cutoffs = c.as_set ? cutoffs_at(64) : ParallelCutoffs{};
        cutoffs.table_op_cutoff = 64;
        const ScopedParallelCutoffs scope(cutoffs);
        ThreadPool pool(c.workers);
        NoTaskStates tasks;
        SortedTable t(2, 3, std::nullopt, {}, min_merge());
        SortedTable one(2, 3, std::nullopt, {}, min_merge());
        // Two merges of rows whose keys repeat within and across them.
        for (uint32_t salt : {1u, 2u}) {
            auto stage = [&](SortedTable& table) {
                auto b = table.new_buffer();
                for (uint32_t i = 0; i < c.rows; ++i) {
                    const uint32_t k = (i * 7 + salt * 13) % (c.rows * 3 / 4 + 1);
                    b->stage_insert(vals({k, k % 3, (k * 5 + salt * i) % 40}));
                }
            };
            stage(t);
            stage(one);
            TableChange pooled;
            {
                InstalledPool installed(pool);
                pooled = t.merge_with(nullptr, &tasks);
            }
            EXPECT_EQ(pooled, one.merge(nullptr));
            EXPECT_EQ(t.key_shards(), c.shards);
            expect_same_rows(t, one);
        }
    }
}

TEST(SortedTable, CompactionThresholds) {
    struct Case {
        uint32_t rows, removed;
        bool compacts;
    };
    for (Case c : {Case{40, 20, false}, Case{40, 21, true}, Case{20, 17, true}, Case{20, 16, false}}) {
        SortedTable t(1, 2, std::nullopt, {}, keep_current());
        {
            auto b = t.new_buffer();
            for (uint32_t i = 0; i < c.rows; ++i) b->stage_insert(vals({i, i * 10}));
        }
        t.merge(nullptr);
        {
            auto b = t.new_buffer();
            for (uint32_t i = 0; i < c.removed; ++i) b->stage_remove(vals({i}));
        }
        t.merge(nullptr);
        EXPECT_EQ(t.generation(), c.compacts ? 1u : 0u) << c.rows << "/" << c.removed;
        EXPECT_EQ(t.len(), c.rows - c.removed);
        EXPECT_EQ(t.may_have_stale_rows(), !c.compacts);
        if (c.compacts) {
            EXPECT_EQ(t.version(), (TableVersion{1, RowId(c.rows - c.removed)}));
            std::vector<uint32_t> seen;
            t.scan_generic(t.all().as_ref(), [&](RowId r, std::span<const Value> row) {
                EXPECT_EQ(r.rep, seen.size());
                seen.push_back(row[0].rep);
                EXPECT_EQ(t.get_row(std::span<const Value>(row.data(), 1))->id, r);
            });
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        }
    }
}

// A merge whose removals name every live row in row order (how a rule that
// reads a table and removes each row it read stages them) leaves the table
// that the same removals in reverse order leave, key by key; so do removals
// that only nearly do (a key absent or named twice, a row left out), and the
// key index still finds every key inserted again afterwards.
TEST(SortedTable, RemovingEveryLiveRowInOrderLeavesTheTableOfKeyByKeyRemovals) {
    struct Case {
        const char* name;
        uint32_t rows;
        uint32_t removed_before;  //!< rows removed in an earlier merge (left stale: below the compaction bound)
        uint32_t buffers;         //!< removals staged through this many buffers, in order
        int change;               //!< 0: none; 1: the last key absent; 2: the last key repeats the first; 3: one fewer key
        bool reinsert_one;        //!< a removed key is staged again in the same merge
    };
    const Case cases[] = {
        {"a few rows", 5, 0, 1, 0, false},
        {"many rows, compacted", 300, 0, 1, 0, false},
        {"stale rows in between", 60, 9, 1, 0, false},
        {"two buffers", 60, 4, 2, 0, false},
        {"a key re-inserted in the same merge", 40, 3, 1, 0, true},
        {"last key absent", 40, 3, 1, 1, false},
        {"last key repeated", 40, 3, 1, 2, false},
        {"one row left", 40, 3, 1, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key_of = [](uint32_t i) { return vals({i * 7 % 1000, i % 3}); };
        auto row_of = [](uint32_t i, uint32_t ts) { return vals({i * 7 % 1000, i % 3, 100 + i, ts}); };
        SortedTable in_order(2, 4, ColumnId(3), {}, min_merge());
        SortedTable reversed(2, 4, ColumnId(3), {}, min_merge());
        for (SortedTable* t : {&in_order, &reversed}) {
            {
                auto b = t->new_buffer();
                for (uint32_t i = 0; i < c.rows; ++i) b->stage_insert(row_of(i, i / 4));
            }
            t->merge(nullptr);
            {
                auto b = t->new_buffer();
                for (uint32_t i = 0; i < c.removed_before; ++i) b->stage_remove(key_of(3 * i + 1));
            }
            t->merge(nullptr);
        }
        ASSERT_EQ(in_order.generation(), 0u);
        std::vector<Vals> keys;
        in_order.scan_generic(in_order.all().as_ref(), [&](RowId, std::span<const Value> row) {
            keys.push_back(Vals(row.begin(), row.begin() + 2));
        });
        ASSERT_EQ(keys.size(), c.rows - c.removed_before);
        if (c.change == 1) keys.back() = vals({5000, 0});
        if (c.change == 2) keys.back() = keys.front();
        if (c.change == 3) keys.pop_back();
        const Vals again = row_of(2, 999);
        auto stage_removals = [&](SortedTable& t, bool reverse) {
            std::vector<Vals> order = keys;
            if (reverse) std::reverse(order.begin(), order.end());
            const size_t per_buffer = (order.size() + c.buffers - 1) / c.buffers;
            for (size_t start = 0; start < order.size(); start += per_buffer) {
                auto b = t.new_buffer();
                for (size_t i = start; i < std::min(order.size(), start + per_buffer); ++i) b->stage_remove(order[i]);
                if (c.reinsert_one && start == 0) b->stage_insert(again);
            }
        };
        stage_removals(in_order, false);
        stage_removals(reversed, true);
        EXPECT_TRUE(in_order.merge(nullptr).removed);
        EXPECT_TRUE(reversed.merge(nullptr).removed);
        EXPECT_EQ(live_rows(in_order), live_rows(reversed));
        EXPECT_EQ(in_order.len(), reversed.len());
        EXPECT_EQ(in_order.version(), reversed.version());
        EXPECT_EQ(in_order.stale_rows(), reversed.stale_rows());
        EXPECT_EQ(in_order.row_count(), reversed.row_count());
        EXPECT_TRUE(std::equal(in_order.offsets().begin(), in_order.offsets().end(), reversed.offsets().begin(),
                               reversed.offsets().end()));
        const size_t left = (c.change == 1 || c.change == 2 || c.change == 3 ? 1 : 0) + (c.reinsert_one ? 1 : 0);
        EXPECT_EQ(in_order.len(), left);
        // Every key goes in again, once, and is found.
        for (SortedTable* t : {&in_order, &reversed}) {
            {
                auto b = t->new_buffer();
                for (uint32_t i = 0; i < c.rows; ++i) b->stage_insert(row_of(i, 1000));
            }
            t->merge(nullptr);
            EXPECT_EQ(t->len(), c.rows);
            for (uint32_t i = 0; i < c.rows; ++i) ASSERT_TRUE(t->get_row(key_of(i)).has_value()) << i;
        }
        EXPECT_EQ(live_rows(in_order), live_rows(reversed));
    }
}

TEST(SortedTable, CompactionRebuildsOffsets) {
    SortedTable t(1, 2, ColumnId(1), {}, keep_current());
    uint32_t k = 0;
    for (uint32_t ts : {3u, 3u, 5u, 5u, 5u, 8u}) {
        stage(t, {vals({k++, ts})});
        t.merge(nullptr);
    }
    // Pad with stale rows so that the first and last rows' removal triggers a compaction.
    {
        auto b = t.new_buffer();
        for (uint32_t i = 0; i < 30; ++i) b->stage_insert(vals({1000 + i, 8}));
    }
    t.merge(nullptr);
    {
        auto b = t.new_buffer();
        b->stage_remove(vals({0}));
        b->stage_remove(vals({5}));
        for (uint32_t i = 0; i < 30; ++i) b->stage_remove(vals({1000 + i}));
    }
    t.merge(nullptr);
    ASSERT_EQ(t.generation(), 1u);
    ASSERT_EQ(t.offsets().size(), 2u);
    EXPECT_EQ(t.offsets()[0], std::make_pair(Value(3), RowId(0)));
    EXPECT_EQ(t.offsets()[1], std::make_pair(Value(5), RowId(1)));
}

TEST(SortedTable, ScansThroughTheView) {
    SortedTable t(1, 2, std::nullopt, {}, keep_current());
    {
        auto b = t.new_buffer();
        for (uint32_t i = 0; i < 100; ++i) b->stage_insert(vals({i, i % 3}));
    }
    t.merge(nullptr);
    TableView view(t);
    TaggedRowBuffer out(2);
    EXPECT_EQ(view.scan_bounded(t.all().as_ref(), 0, 32, out), std::optional<size_t>(32));
    EXPECT_EQ(out.size(), 32u);
    EXPECT_EQ(out.tag(31), RowId(31));
    EXPECT_EQ(view.scan_bounded(t.all().as_ref(), 96, 32, out), std::nullopt);
    EXPECT_EQ(out.size(), 36u);
    EXPECT_EQ(view.scan_bounded(t.all().as_ref(), 10, 0, out), std::optional<size_t>(10));

    ColumnId col1[] = {ColumnId(1)};
    ColumnConstraint only_zero[] = {ColumnConstraint::eq_const(ColumnId(1), Value(0))};
    size_t visited = 0;
    EXPECT_EQ(view.scan_project(t.all().as_ref(), col1, 0, 10, only_zero,
                                [&](RowId, std::span<const Value> v) {
                                    EXPECT_EQ(v[0], Value(0));
                                    ++visited;
                                }),
              std::optional<size_t>(10));
    EXPECT_EQ(visited, 4u);  // rows 0, 3, 6, 9
    EXPECT_EQ(view.scan_project(t.all().as_ref(), {}, 0, 10, {}, [&](RowId, std::span<const Value>) { ++visited; }),
              std::nullopt);

    ColumnId twice[] = {ColumnId(1), ColumnId(1)};
    TupleIndex idx = view.group_by_key(t.all().as_ref(), twice);
    EXPECT_EQ(idx.num_keys(), 3u);
    EXPECT_EQ(idx.lookup(vals({2, 2})).size(), 33u);
    EXPECT_EQ(idx.lookup(vals({2, 2}))[32], RowId(98));
    EXPECT_EQ(view.group_by_key(t.all().as_ref(), {}).num_keys(), 0u);

    stage(t, {}, {vals({0}), vals({1})});
    t.merge(nullptr);
    std::vector<std::pair<Value, RowId>> pairs;
    view.collect_column(t.all().as_ref(), ColumnId(0), pairs);
    EXPECT_EQ(pairs.size(), 98u);
    EXPECT_EQ(pairs.front(), std::make_pair(Value(2), RowId(2)));
    EXPECT_EQ(view.scan(Subset::dense(0, 0).as_ref()).size(), 0u);
    EXPECT_EQ(view.scan(t.all().as_ref()).size(), 98u);

    expect_stop([&] { view.scan(Subset::dense(0, 101).as_ref()); }, "101 vs. 100");
}

//! What a column-index entry takes rows [lo, hi) in as, read row by row through
//! a scan: the column's one value when every row of the range is live and holds it.
template <typename T>
std::optional<Value> uniform_by_scan(const T& t, size_t col, size_t lo, size_t hi) {
    std::optional<Value> value;
    size_t next = lo;
    bool broken = false;
    t.scan_generic(Subset::dense(lo, hi).as_ref(), [&](RowId r, std::span<const Value> row) {
        broken |= r.index() != next++ || (value && row[col] != *value);
        value = row[col];
    });
    if (broken || next != hi) return std::nullopt;
    return value;
}

//! uniform_column against uniform_by_scan for every column and range of the
//! first `rows` row slots.
template <typename T>
void expect_uniform_as_scanned(const T& t, size_t columns, size_t rows, const char* what) {
    size_t uniform = 0;
    for (size_t col = 0; col < columns; ++col)
        for (size_t lo = 0; lo < rows; ++lo)
            for (size_t hi = lo + 1; hi <= rows; ++hi) {
                const std::optional<Value> want = uniform_by_scan(t, col, lo, hi);
                ASSERT_EQ(uniform_column(t, col, lo, hi), want) << what << ": column " << col << ", rows " << lo
                                                                 << " to " << hi;
                uniform += want.has_value();
            }
    EXPECT_GT(uniform, 0u) << what;
}

TEST(SortedTable, AUniformColumnIsTheOneValueOfEveryLiveRowOfTheRange) {
    // Column 1 is 7 in all rows but key 9's, column 2 is the key's parity; a
    // second merge makes the rows of keys 4 and 13 stale (their smaller
    // column-2 values come in as new rows at the end).
    SortedTable t(1, 3, std::nullopt, {}, min_merge());
    {
        auto b = t.new_buffer();
        for (uint32_t k = 0; k < 20; ++k) b->stage_insert(vals({k, k == 9 ? 8u : 7u, 10 + k % 2}));
    }
    t.merge(nullptr);
    expect_uniform_as_scanned(t, 3, t.row_count(), "all rows live");
    stage(t, {vals({4, 7, 1}), vals({13, 7, 1})});
    t.merge(nullptr);
    ASSERT_EQ(t.row_count(), 22u);
    ASSERT_EQ(t.stale_rows(), 2u);
    expect_uniform_as_scanned(t, 3, t.row_count(), "two rows stale");
    EXPECT_EQ(uniform_column(t, 1, 0, 4), Value(7));
    EXPECT_EQ(uniform_column(t, 1, 0, 5), std::nullopt);  // the stale row of key 4
    EXPECT_EQ(uniform_column(t, 1, 14, 22), Value(7));

    // A displaced table's computed rows read the same way.
    DisplacedTable d;
    {
        auto b = d.new_buffer();
        b->stage_insert(vals({5, 3, 10}));
        b->stage_insert(vals({7, 3, 10}));
        b->stage_insert(vals({9, 2, 11}));
    }
    d.merge(nullptr);
    ASSERT_EQ(d.len(), 3u);
    expect_uniform_as_scanned(d, 3, d.len(), "displaced");
}

TEST(SortedTable, RefineKeepsLiveMatchingRows) {
    SortedTable t(1, 2, std::nullopt, {}, keep_current());
    {
        auto b = t.new_buffer();
        for (uint32_t i = 0; i < 5; ++i) b->stage_insert(vals({i, i}));
    }
    t.merge(nullptr);
    EXPECT_EQ(t.refine_live(Subset::dense(0, 5)).to_vector().size(), 5u);
    stage(t, {}, {vals({1}), vals({3})});
    t.merge(nullptr);
    std::vector<RowId> want{RowId(0), RowId(2), RowId(4)};
    EXPECT_EQ(t.refine_live(Subset::dense(0, 5)).to_vector(), want);
    EXPECT_EQ(t.refine_borrowed(Subset::dense(0, 5).as_ref(), {}, false).to_vector(), want);
    Subset dense = t.refine_borrowed(Subset::dense(4, 5).as_ref(), {}, false);
    EXPECT_TRUE(dense.is_dense());
    ColumnConstraint ge2[] = {ColumnConstraint::ge_const(ColumnId(1), Value(2))};
    EXPECT_EQ(t.refine(Subset::dense(0, 5), ge2).to_vector(), (std::vector<RowId>{RowId(2), RowId(4)}));
    std::vector<ColumnConstraint> fast_ge2;
    Subset all_rows;
    size_t slow_ge2[1] = {};
    EXPECT_EQ(t.split_fast_slow(ge2, fast_ge2, all_rows, slow_ge2), 1u);
    EXPECT_TRUE(fast_ge2.empty());
    EXPECT_EQ(slow_ge2[0], 0u);
    EXPECT_EQ(all_rows.range(), (OffsetRange{RowId(0), RowId(5)}));
    EXPECT_EQ(ColumnConstraint::ge_const(ColumnId(1), Value(5)).debug(), "GeConst { col: Col(1), val: Value(5) }");
    EXPECT_EQ(ColumnConstraint::eq(ColumnId(0), ColumnId(3)).debug(), "Eq { l_col: Col(0), r_col: Col(3) }");
}

// ---- random operations against a reference model --------------------------

struct Model {
    std::map<Vals, Vals> rows;  // key -> row

    void apply(const std::vector<Vals>& inserts, const std::vector<Vals>& removals, size_t n_keys) {
        for (const Vals& k : removals) rows.erase(k);
        for (const Vals& r : inserts) {
            Vals key(r.begin(), r.begin() + long(n_keys));
            auto it = rows.find(key);
            if (it == rows.end()) {
                rows[key] = r;
            } else if (r[2] < it->second[2]) {
                it->second = r;
            }
        }
    }
};

TEST(SortedTable, RandomOperationsMatchTheReferenceModel) {
    // Tables of 8 shards: the serial merge inserts their staged rows in
    // staged order and must give the same rows. The large
    // cases stage big batches into a key index of thousands of keys, where the
    // merge runs ahead of its inserts.
    struct Case {
        uint32_t seed, key_range, max_batch, rounds;
        bool expect_compaction;
    };
    std::vector<Case> cases;
    for (uint32_t seed = 1; seed <= 6; ++seed) cases.push_back({seed, 5 + seed * 10, 40, 60, true});
    cases.push_back({7, 3000, 3000, 12, false});
    cases.push_back({8, 20000, 30000, 8, false});
    for (const Case& c : cases) {
        const uint32_t seed = c.seed;
        std::mt19937 gen(seed);
        auto rng = [&] { return static_cast<uint32_t>(gen()); };
        const size_t n_keys = 2;
        SortedTable t(n_keys, 4, ColumnId(3), {}, min_merge());
        if (seed % 2 == 0) t.shard_key_index(3);
        Model model;
        uint32_t ts = 0;
        uint32_t key_range = c.key_range;
        for (uint32_t round = 0; round < c.rounds; ++round) {
            ++ts;
            std::vector<Vals> inserts, removals;
            {
                auto b = t.new_buffer();
                size_t n = rng() % c.max_batch;
                for (size_t i = 0; i < n; ++i) {
                    Vals r = vals({rng() % key_range, rng() % 3, rng() % 1000, ts});
                    b->stage_insert(r);
                    inserts.push_back(r);
                }
                size_t m = rng() % 30;
                for (size_t i = 0; i < m; ++i) {
                    Vals k = vals({rng() % key_range, rng() % 3});
                    b->stage_remove(k);
                    removals.push_back(k);
                }
            }
            t.merge(nullptr);
            model.apply(inserts, removals, n_keys);
            ASSERT_EQ(live_rows(t), model.rows) << "seed " << seed << " round " << round;
            ASSERT_EQ(t.len(), model.rows.size());
            for (const auto& [key, row] : model.rows) ASSERT_EQ(t.get_row_column(key, ColumnId(2)), row[2]);
            // Every row of the newest timestamp lies in the fast subset of that timestamp.
            Subset newest = *t.fast_subset(ColumnConstraint::eq_const(ColumnId(3), Value(ts)));
            size_t live_new = 0;
            for (const auto& [key, row] : model.rows) live_new += row[3] == Value(ts);
            EXPECT_EQ(t.refine_live(std::move(newest)).size(), live_new);
        }
        if (c.expect_compaction) {
            EXPECT_GT(t.generation(), 0u) << "seed " << seed << " never compacted";
        }
    }
}

TEST(SortedTable, CopiesAreIndependent) {
    SortedTable t(1, 3, std::nullopt, {}, min_merge());
    stage(t, {vals({1, 1, 5})});
    t.merge(nullptr);
    stage(t, {vals({2, 2, 5})});  // staged, not merged: travels with the copy
    std::unique_ptr<Table> copy = t.clone();
    stage(t, {vals({3, 3, 5})});
    copy->merge(nullptr);
    t.merge(nullptr);
    EXPECT_EQ(copy->len(), 2u);
    EXPECT_EQ(t.len(), 3u);
    stage(*copy, {}, {vals({1})});
    copy->merge(nullptr);
    EXPECT_EQ(copy->len(), 1u);
    EXPECT_TRUE(t.get_row(vals({1})).has_value());
}

TEST(SortedTable, ClearRaisesTheGeneration) {
    SortedTable t(1, 2, std::nullopt, {}, keep_current());
    t.clear();
    EXPECT_EQ(t.generation(), 0u);
    stage(t, {vals({1, 1})});
    t.merge(nullptr);
    stage(t, {vals({2, 2})});
    t.clear();
    EXPECT_EQ(t.generation(), 1u);
    EXPECT_EQ(t.len(), 0u);
    EXPECT_FALSE(t.merge(nullptr).added);  // the staged batch was dropped
}

// A batch lookup gives, row for row, what get_row_column gives, the rows of
// missing keys leave the mask, rows not live are left alone (their hashes
// unwritten), and the live rows' hashes are the keys' hashes: tables of one and of eight shards, keys of one to three
// columns (one of them a constant), small tables (no hints) and large ones,
// batches longer than one hashing chunk, replaced and removed rows; masks with
// a few rows dead, with most dead, with a whole chunk dead, and with bits set
// past the batch's last row, which stay as they are.
TEST(SortedTable, BatchLookupsGiveTheLookupsRowByRow) {
    struct Case {
        const char* name;
        size_t n_keys;
        size_t rows;
        bool sharded;
        int constant_at;  //!< the key column looked up as a constant (its 7), or -1
    };
    const std::vector<Case> cases = {
        {"one key column, small", 1, 40, false, -1},
        {"two key columns, large", 2, 6000, false, -1},
        {"three key columns, large, eight shards", 3, 6000, true, 2},
        {"two key columns, small, eight shards", 2, 40, true, -1},
        {"three key columns, the middle one constant", 3, 40, false, 1},
        {"three key columns, none constant", 3, 40, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t width = c.n_keys + 1;
        SortedTable t(c.n_keys, width, std::nullopt, {}, min_merge_at(c.n_keys));
        if (c.sharded) t.shard_key_index(3);
        // Row r has key (r, 2r, 7) cut to n_keys columns, or (r, 7, 2r) when
        // the middle column is the constant, and value 100 + r.
        auto key_of = [&](uint32_t r) {
            Vals k = c.constant_at == 1 ? vals({r, 7, 2 * r}) : vals({r, 2 * r, 7});
            k.resize(c.n_keys);
            return k;
        };
        {
            auto b = t.new_buffer();
            for (uint32_t r = 0; r < c.rows; ++r) {
                Vals row = key_of(r);
                row.push_back(Value(100 + r));
                b->stage_insert(row);
            }
        }
        t.merge(nullptr);
        {
            // Every third row is replaced by a smaller value, every fifth removed.
            auto b = t.new_buffer();
            for (uint32_t r = 0; r < c.rows; r += 3) {
                Vals row = key_of(r);
                row.push_back(Value(r));
                b->stage_insert(row);
            }
            for (uint32_t r = 0; r < c.rows; r += 5) b->stage_remove(key_of(r));
        }
        t.merge(nullptr);
        ASSERT_GT(t.stale_rows(), 0u);
        // Keys of batch row i: row (7i mod 2 * rows), so that half are missing.
        const size_t n = 700;
        std::vector<Vals> columns(c.n_keys, Vals(n));
        for (size_t i = 0; i < n; ++i) {
            Vals k = key_of(uint32_t((7 * i) % (2 * c.rows)));
            for (size_t j = 0; j < c.n_keys; ++j) columns[j][i] = k[j];
        }
        std::vector<SortedTable::KeyColumn> keys;
        for (size_t j = 0; j < c.n_keys; ++j) keys.push_back({columns[j].data(), Value(0)});
        if (c.constant_at >= 0) keys[size_t(c.constant_at)] = {nullptr, Value(7)};
        struct MaskCase {
            const char* name;
            bool (*is_live)(size_t);
        };
        const MaskCase masks[] = {
            {"every eleventh row dead", [](size_t i) { return i % 11 != 0; }},
            {"one row in 37 live", [](size_t i) { return i % 37 == 5; }},
            {"the second chunk dead", [](size_t i) { return i < 256 || i >= 512; }},
        };
        for (const MaskCase& mc : masks) {
            SCOPED_TRACE(mc.name);
            std::vector<uint64_t> live((n + 63) / 64, 0);
            for (size_t i = 0; i < n; ++i)
                if (mc.is_live(i)) live[i / 64] |= uint64_t(1) << (i % 64);
            // Bits past the last row belong to no row of the batch.
            live.back() |= ~uint64_t(0) << (n % 64);
            const std::vector<uint64_t> before = live;
            Vals out(n, Value(1));
            // The rows that are not live are not looked up, and their hashes not written.
            constexpr uint64_t kUnwritten = 0x5a5a5a5a5a5a5a5aull;
            std::vector<uint64_t> hashes(n, kUnwritten);
            t.lookup_column_batch(keys, n, live, ColumnId(c.n_keys), out.data(), STALE, hashes.data());
            size_t found = 0;
            for (size_t i = 0; i < n; ++i) {
                Vals k(c.n_keys);
                for (size_t j = 0; j < c.n_keys; ++j) k[j] = columns[j][i];
                const bool was_live = (before[i / 64] >> (i % 64)) & 1;
                const bool is_live = (live[i / 64] >> (i % 64)) & 1;
                const std::optional<Value> want = t.get_row_column(k, ColumnId(c.n_keys));
                if (!was_live) {
                    EXPECT_FALSE(is_live) << "row " << i;
                    EXPECT_EQ(out[i], STALE) << "row " << i;
                    EXPECT_EQ(hashes[i], kUnwritten) << "row " << i;
                    continue;
                }
                EXPECT_EQ(hashes[i], t.key_hash(k)) << "row " << i;
                EXPECT_EQ(is_live, want.has_value()) << "row " << i;
                EXPECT_EQ(out[i], want.value_or(STALE)) << "row " << i;
                found += want.has_value();
            }
            EXPECT_GT(found, 0u);
            EXPECT_LT(found, n);
            EXPECT_EQ(live.back() >> (n % 64), ~uint64_t(0) >> (n % 64));
            // Without room for hashes the lookups are the same.
            std::vector<uint64_t> live2 = before;
            Vals out2(n);
            t.lookup_column_batch(keys, n, live2, ColumnId(c.n_keys), out2.data(), STALE, nullptr);
            EXPECT_EQ(live2, live);
            EXPECT_EQ(out2, out);
        }
    }
}

// A table of no key holds one row at most, which the batch lookups give every
// live row: none before it is added (the live rows cleared, the bits past the
// batch kept), its value once it is, and the value that replaced it after a
// merge that left the old row stale.
TEST(SortedTable, BatchLookupsOfATableOfNoKeyGiveItsOneRow) {
    SortedTable t(0, 2, std::nullopt, {}, min_merge_at(0));
    const std::vector<SortedTable::KeyColumn> keys;
    const size_t n = 150;
    std::vector<uint64_t> before((n + 63) / 64, 0);
    for (size_t i = 0; i < n; ++i)
        if (i % 3 != 0) before[i / 64] |= uint64_t(1) << (i % 64);
    before.back() |= ~uint64_t(0) << (n % 64);
    constexpr uint64_t kUnwritten = 0x5a5a5a5a5a5a5a5aull;
    auto check = [&](std::optional<Value> want) {
        std::vector<uint64_t> live = before;
        Vals out(n, Value(1));
        std::vector<uint64_t> hashes(n, kUnwritten);
        t.lookup_column_batch(keys, n, live, ColumnId(0), out.data(), STALE, hashes.data());
        for (size_t i = 0; i < n; ++i) {
            const bool was_live = i % 3 != 0;
            EXPECT_EQ((live[i / 64] >> (i % 64)) & 1, was_live && want ? 1u : 0u) << "row " << i;
            EXPECT_EQ(out[i], was_live ? want.value_or(STALE) : STALE) << "row " << i;
            EXPECT_EQ(hashes[i], was_live ? t.key_hash({}) : kUnwritten) << "row " << i;
        }
        EXPECT_EQ(live.back() >> (n % 64), ~uint64_t(0) >> (n % 64));
        std::vector<uint64_t> live2 = before;
        Vals out2(n);
        t.lookup_column_batch(keys, n, live2, ColumnId(0), out2.data(), STALE, nullptr);
        EXPECT_EQ(live2, live);
        EXPECT_EQ(out2, out);
    };
    check(std::nullopt);
    stage(t, {vals({42, 0})});
    t.merge(nullptr);
    check(Value(42));
    stage(t, {vals({7, 1})});
    t.merge(nullptr);
    ASSERT_GT(t.stale_rows(), 0u);
    EXPECT_EQ(t.get_row_column({}, ColumnId(0)), Value(7));
    check(Value(7));
}

// Staging a batch's chosen rows at once stages what staging them one by one
// does, for the sorted table's buffers and the interface's own loop (the
// union-find table's buffer); a batch of rows of another width stops.
TEST(SortedTable, StagingChosenRowsAtOnceStagesThemInOrder) {
    const Vals rows = vals({1, 10, 0, 2, 20, 0, 1, 11, 0, 3, 30, 0});
    const std::vector<uint8_t> which = {1, 0, 1, 1};
    SortedTable one_by_one(1, 3, std::nullopt, {}, min_merge());
    SortedTable at_once(1, 3, std::nullopt, {}, min_merge());
    {
        auto b = one_by_one.new_buffer();
        for (size_t i = 0; i < which.size(); ++i)
            if (which[i]) b->stage_insert(std::span<const Value>(rows).subspan(3 * i, 3));
    }
    {
        auto b = at_once.new_buffer();
        b->stage_inserts(rows, 3, which);
        expect_stop([&] { b->stage_inserts(std::span<const Value>(rows).first(8), 2, which); },
                    "attempt to insert a row with the wrong arity");
    }
    one_by_one.merge(nullptr);
    at_once.merge(nullptr);
    EXPECT_EQ(live_rows(at_once), live_rows(one_by_one));
    EXPECT_EQ(at_once.get_row(vals({1}))->vals, vals({1, 10, 0}));
    EXPECT_FALSE(at_once.get_row(vals({2})).has_value());

    DisplacedTable uf;
    {
        auto b = uf.new_buffer();
        b->stage_inserts(vals({5, 3, 10, 6, 4, 11}), 3, std::vector<uint8_t>{1, 0});
    }
    uf.merge(nullptr);
    EXPECT_EQ(uf.get_row_column(vals({5}), ColumnId(1)), Value(3));
    EXPECT_EQ(uf.get_row_column(vals({6}), ColumnId(1)), Value(6));
}

// Keys staged for removal at once (stage_removes) merge as the same keys
// staged one by one, in order with removals staged singly around them: keys
// of no, one and two columns, a table of one shard and one cut into shards,
// keys the table lacks or that repeat, and the keys of every live row in row
// order (a scheduler's decision table, which its merge empties at once).
TEST(SortedTable, KeysRemovedAtOnceMergeAsKeysRemovedOneByOne) {
    struct Case {
        const char* name;
        size_t n_keys;
        uint32_t shard_bits;  //!< 0: one shard
        bool every_row;       //!< the keys are those of the live rows, in row order
    };
    const Case cases[] = {
        {"one key column, one shard", 1, 0, false},
        {"one key column, every row in order", 1, 0, true},
        {"two key columns, one shard", 2, 0, false},
        {"two key columns, eight shards", 2, 3, false},
        {"one key column, eight shards, every row", 1, 3, true},
        {"no key column, counted removals", 0, 0, false},
    };
    constexpr uint32_t kRows = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t width = c.n_keys + 1;
        auto key_of = [&](uint32_t i) {
            Vals k;
            for (size_t col = 0; col < c.n_keys; ++col) k.push_back(Value(col == 0 ? i : i % 7));
            return k;
        };
        // Keys to remove: every row's in order, or a mix of held, lacking and repeated keys.
        std::vector<Vals> keys;
        if (c.n_keys == 0) {
            keys.assign(3, Vals{});
        } else if (c.every_row) {
            for (uint32_t i = 0; i < kRows; ++i) keys.push_back(key_of(i));
        } else {
            for (uint32_t i = 0; i < kRows + 20; i += 3) keys.push_back(key_of(i));
            keys.push_back(key_of(6));
        }
        std::optional<SortedTable> single, at_once;
        single.emplace(c.n_keys, width, std::nullopt, std::vector<ColumnId>{}, nullptr);
        at_once.emplace(c.n_keys, width, std::nullopt, std::vector<ColumnId>{}, nullptr);
        for (SortedTable* t : {&*single, &*at_once}) {
            if (c.shard_bits != 0) t->shard_key_index(c.shard_bits);
            {
                auto b = t->new_buffer();
                for (uint32_t i = 0; i < (c.n_keys == 0 ? 1 : kRows); ++i) {
                    Vals row = key_of(i);
                    row.push_back(Value(i + 100));
                    b->stage_insert(row);
                }
            }
            t->merge(nullptr);
        }
        {
            auto b = single->new_buffer();
            for (const Vals& k : keys) b->stage_remove(k);
        }
        {
            // The first key alone, the rest at once in two parts.
            auto b = at_once->new_buffer();
            b->stage_remove(keys[0]);
            Vals laid;
            for (size_t i = 1; i < keys.size(); ++i) laid.insert(laid.end(), keys[i].begin(), keys[i].end());
            const size_t half = (keys.size() - 1) / 2;
            b->stage_removes(std::span<const Value>(laid).first(half * c.n_keys), c.n_keys, half);
            b->stage_removes(std::span<const Value>(laid).subspan(half * c.n_keys), c.n_keys, keys.size() - 1 - half);
        }
        const TableChange expected = single->merge(nullptr);
        EXPECT_EQ(at_once->merge(nullptr), expected);
        EXPECT_TRUE(expected.removed);
        EXPECT_EQ(at_once->len(), single->len());
        EXPECT_EQ(at_once->stale_rows(), single->stale_rows());
        EXPECT_TRUE(std::ranges::equal(at_once->data().values(), single->data().values()));
        EXPECT_EQ(live_rows(*at_once), live_rows(*single));
        if (c.every_row) {
            EXPECT_EQ(at_once->len(), 0u);
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::sorted_table_test
