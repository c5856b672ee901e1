#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stops_and_rows.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"
#include "zarnic/relations/tuple_index.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::displaced_table_test {
namespace {

using testing::expect_stop;
using testing::vals;
using Vals = std::vector<Value>;

void unite(DisplacedTable& t, std::initializer_list<Vals> rows) {
    {
        auto b = t.new_buffer();
        for (const Vals& r : rows) b->stage_insert(r);
    }
    t.merge(nullptr);
}

TEST(DisplacedTable, UnionsRecordsAndComputedRows) {
    DisplacedTable t;
    EXPECT_EQ(t.get_row_column(vals({42}), ColumnId(1)), Value(42));
    EXPECT_EQ(t.get_row(vals({42})), std::nullopt);
    expect_stop([&] { t.get_row(vals({1, 2})); }, "attempt to lookup a row with the wrong key");

    {
        auto b = t.new_buffer();
        b->stage_insert(vals({5, 3, 10}));
    }
    EXPECT_EQ(t.merge(nullptr), (TableChange{true, true}));
    EXPECT_EQ(t.get_row_column(vals({5}), ColumnId(1)), Value(3));
    std::optional<Row> row = t.get_row(vals({5}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, RowId(0));
    EXPECT_EQ(row->vals, vals({5, 3, 10}));

    {
        auto b = t.new_buffer();
        b->stage_insert(vals({3, 5, 11}));
    }
    EXPECT_EQ(t.merge(nullptr), (TableChange{false, false}));
    EXPECT_EQ(t.len(), 1u);

    unite(t, {vals({7, 2, 11}), vals({3, 7, 12})});
    EXPECT_EQ(t.len(), 3u);
    EXPECT_EQ(t.get_row(vals({5}))->vals, vals({5, 2, 10}));
    EXPECT_EQ(t.get_row(vals({3}))->vals, vals({3, 2, 12}));
    EXPECT_EQ(t.version(), (TableVersion{0, RowId(3)}));
}

TEST(DisplacedTable, PathsStayOneStepLongAcrossMerges) {
    // Descending chains, merged in several batches, against a reference union-find.
    DisplacedTable t;
    UnionFind model;
    uint32_t ts = 0;
    for (uint32_t batch = 0; batch < 5; ++batch) {
        {
            auto b = t.new_buffer();
            for (uint32_t i = 1000 - batch * 200; i > 800 - batch * 200; --i) {
                b->stage_insert(vals({i, i - 1, ++ts}));
                model.union_(Value(i), Value(i - 1));
            }
        }
        t.merge(nullptr);
        const std::vector<uint32_t>& parents = t.union_find().parents();
        for (uint32_t i = 0; i < parents.size(); ++i) {
            ASSERT_EQ(parents[parents[i]], parents[i]) << "id " << i << " after batch " << batch;
            ASSERT_EQ(t.canonical(Value(i)), model.find_naive(Value(i)));
        }
    }
    EXPECT_EQ(t.canonical(Value(1000)), Value(0));
}

TEST(DisplacedTable, StopsOnBadWrites) {
    DisplacedTable t;
    unite(t, {vals({1, 0, 10})});
    {
        auto b = t.new_buffer();
        b->stage_insert(vals({2, 0, 9}));
    }
    expect_stop([&] { t.merge(nullptr); }, "must insert rows with increasing timestamps");
    auto b = t.new_buffer();
    expect_stop([&] { b->stage_remove(vals({1})); }, "attempting to remove data from a DisplacedTable");
    EXPECT_THROW(b->stage_insert(vals({1, 2})), InternalError);

    auto orphan = std::make_unique<DisplacedTable>();
    auto late = orphan->new_buffer();
    late->stage_insert(vals({1, 0, 1}));
    orphan.reset();
    EXPECT_NO_THROW(late.reset());
}

//! Batches of (a, b, timestamp) rows, each staged through a buffer of its own.
using UnionBatches = std::vector<std::vector<std::array<uint32_t, 3>>>;

void stage_batches(DisplacedTable& t, const UnionBatches& batches) {
    for (const auto& batch : batches) {
        auto b = t.new_buffer();
        for (const auto& r : batch) b->stage_insert(vals({r[0], r[1], r[2]}));
    }
}

// The unions published and not merged yet, counted as they are queued.
TEST(DisplacedTable, StagedRowsCountThePublishedUnionsUntilMerged) {
    DisplacedTable t;
    stage_batches(t, {{{1, 2, 1}, {3, 4, 1}}, {{2, 4, 2}}});
    EXPECT_EQ(t.staged_rows(), 3u);
    EXPECT_TRUE(t.merge(nullptr).added);
    EXPECT_EQ(t.staged_rows(), 0u);
    EXPECT_EQ(t.len(), 3u);
}

void expect_same_unions(const DisplacedTable& par, const DisplacedTable& ser) {
    ASSERT_EQ(par.len(), ser.len());
    for (size_t r = 0; r < ser.len(); ++r) {
        ASSERT_EQ(par.row_at(r), ser.row_at(r)) << "record " << r;
        // Found by id through the same record.
        Value id = ser.row_at(r)[0];
        std::optional<Row> row = par.get_row(std::span<const Value>(&id, 1));
        ASSERT_TRUE(row);
        ASSERT_EQ(row->id, RowId::from_index(r));
    }
    EXPECT_EQ(par.union_find().parents(), ser.union_find().parents());
    EXPECT_EQ(par.version(), ser.version());
}

// Two tables get the same staged unions, merged once on a pool and once
// serially: the records (ids, order, timestamps), the lookups by id and the
// parent vector must be the same. The batches are large enough for the roots
// to be found on the pool, and the ids spread wide enough for the parents to
// be flattened there.
TEST(DisplacedTable, MergeOnAPoolMakesTheUnionsOfTheSerialMerge) {
    struct Case {
        const char* name;
        uint32_t ids;        //!< ids drawn from [0, ids)
        size_t rows;         //!< rows per batch
        size_t batches;      //!< batches per merge
        size_t threads;
    };
    const Case cases[] = {
        {"few ids, most rows already united", 30000, 9000, 3, 2},
        {"ids past a million, most new to the union-find", 3000000, 12000, 2, 4},
        {"one large batch", 500000, 40000, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(static_cast<uint32_t>(c.ids + c.rows));
        std::uniform_int_distribution<uint32_t> id(0, c.ids - 1);
        ThreadPool pool(c.threads);
        DisplacedTable par, ser;
        uint32_t ts = 1;
        for (int merge = 0; merge < 3; ++merge) {
            UnionBatches batches(c.batches);
            for (auto& batch : batches) {
                for (size_t i = 0; i < c.rows; ++i) {
                    // Every fourth row unions ids a row before it used.
                    uint32_t a = id(rng), b = i % 4 == 3 ? batch[i - 1][0] : id(rng);
                    batch.push_back({a, b, ts});
                }
                ++ts;
            }
            stage_batches(par, batches);
            stage_batches(ser, batches);
            TableChange p;
            {
                InstalledPool installed(pool);
                p = par.merge(nullptr);
            }
            EXPECT_EQ(p, ser.merge(nullptr));
            expect_same_unions(par, ser);
        }
        EXPECT_GT(ser.len(), 0u);
    }
}

// The tasks of a pooled run publish their unions as they end, each buffer
// with the place the serial run gives its writes: the batches merge in those
// places whatever order they came in (those without one first, in the order
// they came), since the order decides which root each union absorbs and
// where its record lies. Each case publishes its batches in the order listed
// and must leave the records of the batches staged one by one in the places'
// order, on one thread and on a pool.
TEST(DisplacedTable, BatchesMergeInTheirPublishOrderNotTheOrderTheyCame) {
    struct Batch {
        std::vector<uint32_t> order;
        std::vector<std::array<uint32_t, 3>> rows;
    };
    std::vector<std::array<uint32_t, 3>> long_chain;
    for (uint32_t i = 20000; i > 100; --i) long_chain.push_back({i, i - 1, 1});
    struct Case {
        const char* name;
        std::vector<Batch> published;
        std::vector<size_t> merged;  //!< the places' order, as indexes into `published`
    };
    const Case cases[] = {
        {"one chain of unions, its links published last to first",
         {{{2}, {{3, 4, 1}}}, {{1}, {{2, 3, 1}}}, {{0}, {{1, 2, 1}}}},
         {2, 1, 0}},
        {"batches without a place first; a place before the places it is a prefix of",
         {{{1, 0}, {{5, 6, 1}}}, {{}, {{7, 8, 1}}}, {{1}, {{6, 7, 1}}}, {{}, {{1, 9, 1}}}, {{0, 5}, {{2, 5, 1}}}},
         {1, 3, 4, 2, 0}},
        {"a batch large enough for the pool's merge, published before the one it follows",
         {{{1}, long_chain}, {{0}, {{50, 20000, 1}, {7, 150, 1}}}},
         {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t threads : {size_t(1), size_t(4)}) {
            SCOPED_TRACE(threads);
            DisplacedTable placed, ser;
            for (const Batch& batch : c.published) {
                auto b = placed.new_buffer();
                b->set_publish_order(batch.order);
                for (const auto& r : batch.rows) b->stage_insert(vals({r[0], r[1], r[2]}));
            }
            for (size_t i : c.merged) {
                auto b = ser.new_buffer();
                for (const auto& r : c.published[i].rows) b->stage_insert(vals({r[0], r[1], r[2]}));
            }
            ThreadPool pool(threads);
            {
                InstalledPool installed(pool);
                EXPECT_EQ(placed.merge(nullptr), (TableChange{true, true}));
            }
            EXPECT_EQ(ser.merge(nullptr), (TableChange{true, true}));
            expect_same_unions(placed, ser);
        }
    }
}

// A row with a timestamp older than the last record stops both merges at the
// same row; the batches after its batch stay queued for the next merge.
TEST(DisplacedTable, MergeOnAPoolStopsWhereTheSerialMergeStops) {
    UnionBatches batches(3);
    for (uint32_t i = 0; i < 20000; ++i) batches[0].push_back({2 * i + 1, 2 * i, 10});
    batches[1] = {{3, 0, 11}, {7, 5, 9}, {9, 4, 12}};
    batches[2] = {{11, 0, 12}};
    ThreadPool pool(4);
    DisplacedTable par, ser;
    stage_batches(par, batches);
    stage_batches(ser, batches);
    {
        InstalledPool installed(pool);
        expect_stop([&] { par.merge(nullptr); }, "must insert rows with increasing timestamps");
    }
    expect_stop([&] { ser.merge(nullptr); }, "must insert rows with increasing timestamps");
    EXPECT_EQ(ser.len(), 20001u);
    expect_same_unions(par, ser);
    {
        InstalledPool installed(pool);
        EXPECT_EQ(par.merge(nullptr), (TableChange{true, true}));
    }
    EXPECT_EQ(ser.merge(nullptr), (TableChange{true, true}));
    EXPECT_EQ(ser.canonical(Value(11)), Value(0));
    expect_same_unions(par, ser);
}

TEST(DisplacedTable, SpecAndFastSubsets) {
    DisplacedTable t;
    TableSpec s = t.spec();
    EXPECT_EQ(s.n_keys, 1u);
    EXPECT_EQ(s.n_vals, 2u);
    EXPECT_FALSE(s.allows_delete);
    EXPECT_FALSE(s.is_uncacheable(ColumnId(0)));
    EXPECT_TRUE(s.is_uncacheable(ColumnId(1)));
    EXPECT_FALSE(s.is_uncacheable(ColumnId(2)));

    unite(t, {vals({5, 1, 10}), vals({6, 1, 10}), vals({7, 1, 12}), vals({8, 1, 15})});
    EXPECT_EQ(t.spec(), s);  // the shape does not depend on the contents
    struct Case {
        ColumnConstraint c;
        std::optional<std::pair<size_t, size_t>> want;
    };
    const Case cases[] = {
        {ColumnConstraint::eq_const(ColumnId(0), Value(7)), std::make_pair(2, 3)},
        {ColumnConstraint::eq_const(ColumnId(0), Value(9)), std::make_pair(0, 0)},
        {ColumnConstraint::eq_const(ColumnId(1), Value(1)), std::nullopt},
        {ColumnConstraint::eq_const(ColumnId(2), Value(10)), std::make_pair(0, 2)},
        {ColumnConstraint::eq_const(ColumnId(2), Value(11)), std::nullopt},
        {ColumnConstraint::lt_const(ColumnId(2), Value(12)), std::make_pair(0, 2)},
        {ColumnConstraint::le_const(ColumnId(2), Value(12)), std::make_pair(0, 3)},
        {ColumnConstraint::gt_const(ColumnId(2), Value(12)), std::make_pair(3, 4)},
        {ColumnConstraint::ge_const(ColumnId(2), Value(99)), std::make_pair(4, 4)},
        {ColumnConstraint::ge_const(ColumnId(0), Value(1)), std::nullopt},
        {ColumnConstraint::eq(ColumnId(0), ColumnId(1)), std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Subset> got = t.fast_subset(c.c);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.c.debug();
        if (got) {
            EXPECT_EQ(got->range(), (OffsetRange{RowId::from_index(c.want->first), RowId::from_index(c.want->second)}))
                << c.c.debug();
        }
    }
    // refine on the computed canonical column.
    ColumnConstraint canon[] = {ColumnConstraint::eq_const(ColumnId(1), Value(1))};
    EXPECT_EQ(t.refine(t.all(), canon).size(), 4u);
}

TEST(DisplacedTable, ClearStartsANewGenerationForTrackers) {
    DisplacedTable t;
    unite(t, {vals({1, 0, 1}), vals({2, 0, 1}), vals({3, 0, 1})});
    DenseIdMap<TableId, TableVersion> memo;
    EXPECT_EQ(changes_since_last_seen(memo, TableId(0), t).size(), 3u);
    t.clear();
    EXPECT_EQ(t.get_row_column(vals({3}), ColumnId(1)), Value(3));
    unite(t, {vals({9, 8, 2})});
    // After the clear the tracker must see the new union although the table is shorter than before.
    Subset since = changes_since_last_seen(memo, TableId(0), t);
    EXPECT_EQ(since.to_vector(), (std::vector<RowId>{RowId(0)}));

    TupleIndexEntry entry({ColumnId(0)});
    refresh_tuple_index(entry, TableView(t));
    t.clear();
    unite(t, {vals({4, 1, 3})});
    refresh_tuple_index(entry, TableView(t));
    EXPECT_TRUE(entry.index.lookup(vals({9})).empty());
    EXPECT_EQ(entry.index.lookup(vals({4})).size(), 1u);
}

TEST(DisplacedTable, CopyKeepsUnionsAndLeavesStagedRowsBehind) {
    DisplacedTable t;
    unite(t, {vals({4, 2, 1})});
    auto b = t.new_buffer();
    b->stage_insert(vals({6, 2, 2}));
    b.reset();
    std::unique_ptr<Table> copy = t.clone();
    EXPECT_FALSE(copy->merge(nullptr).added);
    EXPECT_EQ(copy->get_row_column(vals({4}), ColumnId(1)), Value(2));
    EXPECT_TRUE(t.merge(nullptr).added);
    EXPECT_EQ(copy->get_row_column(vals({6}), ColumnId(1)), Value(6));
}

TEST(DisplacedTable, RebuilderCanonicalisesColumns) {
    DisplacedTable t;
    unite(t, {vals({5, 3, 10}), vals({9, 1, 11})});
    ColumnId cols[] = {ColumnId(0), ColumnId(2)};
    std::unique_ptr<Rebuilder> rb = t.rebuilder(cols);
    EXPECT_EQ(rb->rebuild_val(Value(5)), Value(3));
    EXPECT_EQ(rb->rebuild_hint(), std::optional<ColumnId>(ColumnId(0)));
    Vals slice = vals({5, 4, 9});
    EXPECT_TRUE(rb->rebuild_slice(slice));
    EXPECT_EQ(slice, vals({3, 4, 1}));

    RowBuffer rows(3);
    rows.add_row(vals({5, 5, 7}));
    rows.add_row(vals({1, 9, 2}));
    rows.add_row(vals({7, 7, 9}));
    rows.add_row(vals({9, 5, 5}));  // both rebuilt columns change; the middle one is kept
    TaggedRowBuffer out(3);
    rb->rebuild_buf(rows, RowId(0), RowId(4), out, nullptr);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(Vals(out.row(0).begin(), out.row(0).end()), vals({3, 5, 7}));
    EXPECT_EQ(out.tag(0), RowId(0));
    EXPECT_EQ(Vals(out.row(1).begin(), out.row(1).end()), vals({7, 7, 1}));
    EXPECT_EQ(out.tag(1), RowId(2));
    EXPECT_EQ(Vals(out.row(2).begin(), out.row(2).end()), vals({1, 5, 3}));
    EXPECT_EQ(out.tag(2), RowId(3));
    expect_stop([&] { rb->rebuild_buf(rows, RowId(0), RowId(5), out, nullptr); },
                "assertion failed: end.index() <= buf.len()");
}

// The in-place check a rebuild makes of a small table says "canonical" exactly
// when the rebuilder would stage none of the rows it reads.
TEST(DisplacedTable, RowsCanonicalWhereTheRebuilderStagesNoRow) {
    DisplacedTable t;
    unite(t, {vals({5, 3, 10})});
    unite(t, {vals({3, 2, 11})});
    ColumnId cols[] = {ColumnId(0), ColumnId(1)};
    std::unique_ptr<Rebuilder> rb = t.rebuilder(cols);
    struct Case {
        const char* what;
        std::vector<Vals> rows;
        size_t end;
        bool canonical;
    };
    const std::vector<Case> cases = {
        {"no rows", {}, 0, true},
        {"roots and ids never stored", {vals({2, 1000, 5}), vals({7, 2, 3})}, 2, true},
        {"an absorbed id in a rebuilt column", {vals({2, 1000, 0}), vals({7, 3, 0})}, 2, false},
        {"an id two unions deep", {vals({5, 2, 0})}, 1, false},
        {"an absorbed id in a column not rebuilt", {vals({2, 2, 5})}, 1, true},
        {"an absorbed id in a stale row", {vals({2, 2, 0}), Vals{STALE, Value(3), Value(0)}}, 2, true},
        {"an absorbed id past the rows read", {vals({2, 2, 0}), vals({3, 2, 0})}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowBuffer rows(3);
        for (const Vals& r : c.rows) rows.add_row(r);
        EXPECT_EQ(t.rows_canonical(rows, c.end, cols), c.canonical);
        TaggedRowBuffer out(3);
        rb->rebuild_buf(rows, RowId(0), RowId::from_index(c.end), out, nullptr);
        size_t live = 0;
        for (size_t i = 0; i < out.size(); ++i) live += out.row(i)[0] != STALE;
        EXPECT_EQ(live == 0, c.canonical);
    }
    RowBuffer one(3);
    one.add_row(vals({2, 2, 0}));
    expect_stop([&] { t.rows_canonical(one, 2, cols); }, "assertion failed: end <= buf.len()");
}

// A cell is rewritten to the root at the end of its chain of unions; ids the
// union-find never stored and the stale mark are roots, and a row holding
// only roots is not tagged.
TEST(DisplacedTable, RebuilderWalksChainsAndLeavesRootsAlone) {
    DisplacedTable t;
    unite(t, {vals({5, 3, 10})});
    unite(t, {vals({3, 2, 11})});
    ColumnId cols[] = {ColumnId(0), ColumnId(1)};
    std::unique_ptr<Rebuilder> rb = t.rebuilder(cols);
    RowBuffer rows(3);
    rows.add_row(vals({5, 1000, 7}));
    rows.add_row(vals({1000, 2, 4}));
    const Vals stale_row = {STALE, Value(3), Value(0)};
    rows.add_row(stale_row);
    TaggedRowBuffer out(3);
    rb->rebuild_buf(rows, RowId(0), RowId(3), out, nullptr);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Vals(out.row(0).begin(), out.row(0).end()), vals({2, 1000, 7}));
    EXPECT_EQ(out.tag(0), RowId(0));
    EXPECT_EQ(Vals(out.row(1).begin(), out.row(1).end()), (Vals{STALE, Value(2), Value(0)}));
    EXPECT_EQ(out.tag(1), RowId(2));
}

// ---- sorted tables rebuilt against the union-find table ----------------------

// f(a, b) = c with timestamp: columns 0..2 are ids, column 3 the timestamp.
std::shared_ptr<const MergeFn> union_merge(std::vector<std::pair<Value, Value>>* unions) {
    return make_merge_fn([unions](ExecutionState*, std::span<const Value> cur, std::span<const Value> inc, Vals& out) {
        if (cur[2] == inc[2]) return false;
        unions->emplace_back(cur[2], inc[2]);
        out.assign(cur.begin(), cur.end());
        out[2] = std::min(cur[2], inc[2]);
        out[3] = inc[3];
        return true;
    });
}

TEST(SortedTableRebuild, RandomUnionsMatchTheCanonicalModel) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 gen(seed);
        auto rng = [&] { return static_cast<uint32_t>(gen()); };
        DisplacedTable uf;
        std::vector<std::pair<Value, Value>> pending_unions;
        SortedTable f(2, 4, ColumnId(3), {ColumnId(0), ColumnId(1), ColumnId(2)}, union_merge(&pending_unions));
        const uint32_t ids = 60;
        uint32_t ts = 1;
        {
            auto b = f.new_buffer();
            for (int i = 0; i < 200; ++i) b->stage_insert(vals({rng() % ids, rng() % ids, rng() % ids, ts}));
        }
        f.merge(nullptr);
        UnionFind model;
        for (int round = 0; round < 25; ++round) {
            ++ts;
            {
                auto b = uf.new_buffer();
                for (int i = 0; i < 3; ++i) {
                    Vals u = vals({rng() % ids, rng() % ids, ts});
                    b->stage_insert(u);
                    model.union_(u[0], u[1]);
                }
            }
            uf.merge(nullptr);
            // Rebuild to a fixed point: congruence unions found by the merge go back to the union-find.
            for (int pass = 0; pass < 100; ++pass) {
                ++ts;
                bool staged = f.apply_rebuild(TableId(0), TableView(uf), Value(ts), nullptr);
                f.merge(nullptr);
                bool unioned = false;
                if (!pending_unions.empty()) {
                    auto b = uf.new_buffer();
                    for (auto [a, c] : pending_unions) {
                        b->stage_insert(Vals{a, c, Value(ts)});
                        model.union_(a, c);
                    }
                    pending_unions.clear();
                    b.reset();
                    unioned = uf.merge(nullptr).added;
                }
                if (!staged && !unioned) break;
            }
            // Every live row is canonical and keys are unique in canonical form.
            std::map<Vals, Value> seen;
            f.scan_generic(f.all().as_ref(), [&](RowId, std::span<const Value> row) {
                for (int c = 0; c < 3; ++c) ASSERT_EQ(model.find_naive(row[c]), row[c]) << "seed " << seed;
                Vals key{row[0], row[1]};
                ASSERT_FALSE(seen.count(key));
                seen[key] = row[2];
            });
            for (const auto& [key, out] : seen) EXPECT_EQ(f.get_row_column(key, ColumnId(2)), out);
        }
    }
}

TEST(SortedTableRebuild, NoRebuildColumnsOrNoRebuilderStagesNothing) {
    DisplacedTable uf;
    unite(uf, {vals({2, 1, 1})});
    SortedTable plain(1, 2, std::nullopt, {}, nullptr);
    {
        auto b = plain.new_buffer();
        b->stage_insert(vals({2, 2}));
    }
    plain.merge(nullptr);
    EXPECT_FALSE(plain.apply_rebuild(TableId(0), TableView(uf), Value(5), nullptr));
    EXPECT_FALSE(plain.apply_rebuild_incremental(vals({2}), Value(5)));

    SortedTable source(1, 2, std::nullopt, {}, nullptr);
    SortedTable f(1, 2, std::nullopt, {ColumnId(0)}, nullptr);
    EXPECT_FALSE(f.apply_rebuild(TableId(1), TableView(source), Value(5), nullptr));
}

TEST(SortedTableRebuild, IncrementalRestagesRowsWithTheNewTimestamp) {
    SortedTable f(1, 3, ColumnId(2), {ColumnId(1)}, nullptr);
    {
        auto b = f.new_buffer();
        b->stage_insert(vals({1, 7, 1}));
        b->stage_insert(vals({2, 7, 1}));
        b->stage_insert(vals({3, 8, 1}));
    }
    f.merge(nullptr);
    EXPECT_FALSE(f.apply_rebuild_incremental(vals({99}), Value(4)));
    EXPECT_TRUE(f.apply_rebuild_incremental(vals({7, 7}), Value(4)));
    size_t before = f.row_count();
    f.merge(nullptr);
    for (uint32_t k : {1u, 2u}) {
        std::optional<Row> r = f.get_row(vals({k}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->vals, vals({k, 7, 4}));
        EXPECT_GE(r->id.index(), before);
    }
    EXPECT_EQ(f.get_row(vals({3}))->vals, vals({3, 8, 1}));
}

//! Fills `f` with the 20000 merged rows (i + 10, i % 5, 1): large enough for the rebuild's index path.
void fill_large_rebuild_table(SortedTable& f) {
    auto b = f.new_buffer();
    for (uint32_t i = 0; i < 20000; ++i) b->stage_insert(vals({i + 10, i % 5, 1}));
    b.reset();
    f.merge(nullptr);
}

TEST(SortedTableRebuild, LargeTableTakesTheIndexPath) {
    // 20000 rows; a union touching two ids restages only the rows that hold them.
    DisplacedTable uf;
    SortedTable f(1, 3, ColumnId(2), {ColumnId(0), ColumnId(1)}, nullptr);
    fill_large_rebuild_table(f);
    // The union-find has no records yet: nothing changed since the first look.
    EXPECT_FALSE(f.apply_rebuild(TableId(0), TableView(uf), Value(2), nullptr));
    unite(uf, {vals({4, 3, 3}), vals({100, 2, 3})});
    EXPECT_TRUE(f.apply_rebuild(TableId(0), TableView(uf), Value(4), nullptr));
    f.merge(nullptr);
    EXPECT_EQ(f.get_row(vals({19}))->vals, vals({19, 3, 4}));  // 19 % 5 == 4 -> 3
    EXPECT_EQ(f.get_row(vals({2}))->vals, vals({2, 0, 4}));    // key 100 became 2
    EXPECT_EQ(f.get_row(vals({100})), std::nullopt);
    EXPECT_EQ(f.get_row(vals({11}))->vals, vals({11, 1, 1}));  // untouched
    EXPECT_EQ(f.len(), 20000u);
}

// Rows appended after the rebuild's index was built are rebuilt like the
// others, whether few or many came before the index catches up with them.
TEST(SortedTableRebuild, RowsAddedAfterTheIndexWasBuiltAreRebuilt) {
    for (uint32_t extra : {100u, 10000u}) {
        SCOPED_TRACE("rows added " + std::to_string(extra));
        DisplacedTable uf;
        SortedTable f(1, 3, ColumnId(2), {ColumnId(0), ColumnId(1)}, nullptr);
        fill_large_rebuild_table(f);
        EXPECT_FALSE(f.apply_rebuild(TableId(0), TableView(uf), Value(2), nullptr));
        {
            auto b = f.new_buffer();
            for (uint32_t i = 0; i < extra; ++i) b->stage_insert(vals({30000 + i, 7, 1}));
        }
        f.merge(nullptr);
        unite(uf, {vals({7, 3, 3})});
        EXPECT_TRUE(f.apply_rebuild(TableId(0), TableView(uf), Value(4), nullptr));
        f.merge(nullptr);
        EXPECT_EQ(f.len(), 20000u + extra);
        for (uint32_t i = 0; i < extra; ++i) ASSERT_EQ(f.get_row(vals({30000 + i}))->vals, vals({30000 + i, 3, 4}));
        EXPECT_EQ(f.get_row(vals({13}))->vals, vals({13, 3, 1}));  // held 3 already: untouched
        // A second union reaches the rebuilt rows too.
        unite(uf, {vals({3, 1, 5})});
        EXPECT_TRUE(f.apply_rebuild(TableId(0), TableView(uf), Value(6), nullptr));
        f.merge(nullptr);
        EXPECT_EQ(f.get_row(vals({30000}))->vals, vals({30000, 1, 6}));
        EXPECT_EQ(f.get_row(vals({13}))->vals, vals({13, 1, 6}));
    }
}

// Parallel rebuild tasks call the table's Rebuilder without a state of their own.
class NoTaskStates final : public TaskStates {
public:
    void with_state(const std::function<void(ExecutionState*)>& f) const override { f(nullptr); }
};

// Two tables of the same shards get the same rows and are rebuilt against the
// same unions: one on a pool of four with the rebuild and table cut-offs
// lowered, the other serially. Both must stage the same rows in the same
// order, so that the following merges (and compactions) leave the same table.
TEST(SortedTableRebuild, ParallelRebuildStagesWhatTheSerialRebuildStages) {
    ParallelCutoffs lowered;
    lowered.rebuild_cutoff = 2;
    lowered.table_op_cutoff = 64;
    const ScopedParallelCutoffs scope(lowered);
    auto smaller_c = make_merge_fn([](ExecutionState*, std::span<const Value> cur, std::span<const Value> inc,
                                      Vals& out) {
        if (inc[2] >= cur[2]) return false;
        out.assign(inc.begin(), inc.end());
        return true;
    });
    struct Case {
        const char* name;
        uint32_t rows;  //!< rows (i, col1(i), col2(i), 1)
        uint32_t (*col1)(uint32_t);
        uint32_t (*col2)(uint32_t);
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> rounds;  //!< unions per rebuild
    };
    // Below 10001 rows every rebuild scans all rows; here every row holds 1 and
    // 2, so both rounds restage every row and the second merge compacts. Above
    // 10001 rows, three changed ids per round take the index path both
    // serially (3 x 8 <= rows) and on the pool (3 x 8192 <= rows).
    const Case cases[] = {
        {"full rebuilds, every row changes, compaction", 9000, [](uint32_t i) { return 1 + i % 2; },
         [](uint32_t i) { return 2 - i % 2; }, {{{2, 1}}, {{1, 0}}}},
        {"index path, three changed ids per round", 40000, [](uint32_t i) { return 10 + i % 50; },
         [](uint32_t i) { return 10 + i % 7; }, {{{13, 12}, {15, 14}, {40, 16}}, {{12, 11}, {59, 10}, {30, 20}}}},
    };
    ThreadPool pool(4);
    NoTaskStates tasks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplacedTable uf;
        std::optional<SortedTable> par, ser;
        const std::vector<ColumnId> ids = {ColumnId(0), ColumnId(1), ColumnId(2)};
        {
            InstalledPool installed(pool);
            par.emplace(2, 4, ColumnId(3), ids, smaller_c);
            ser.emplace(2, 4, ColumnId(3), ids, smaller_c);
        }
        for (SortedTable* t : {&*par, &*ser}) {
            {
                auto b = t->new_buffer();
                for (uint32_t i = 0; i < c.rows; ++i) b->stage_insert(vals({i, c.col1(i), c.col2(i), 1}));
            }
            t->merge_with(nullptr, &tasks);
            // The first look at the union-find finds no records.
            EXPECT_FALSE(t->apply_rebuild(TableId(0), TableView(uf), Value(2), nullptr));
        }
        uint32_t ts = 2;
        for (const auto& unions : c.rounds) {
            ++ts;
            {
                auto b = uf.new_buffer();
                for (auto [a, to] : unions) b->stage_insert(vals({a, to, ts}));
            }
            uf.merge(nullptr);
            bool p_staged = false;
            TableChange p_change;
            {
                InstalledPool installed(pool);
                p_staged = par->apply_rebuild_with(TableId(0), TableView(uf), Value(ts), nullptr, &tasks);
                p_change = par->merge_with(nullptr, &tasks);
            }
            EXPECT_TRUE(p_staged);
            EXPECT_EQ(p_staged, ser->apply_rebuild_with(TableId(0), TableView(uf), Value(ts), nullptr, &tasks));
            EXPECT_EQ(p_change, ser->merge_with(nullptr, &tasks));
            EXPECT_TRUE(std::ranges::equal(par->data().values(), ser->data().values()));
            EXPECT_TRUE(std::ranges::equal(par->offsets(), ser->offsets()));
            EXPECT_EQ(par->stale_rows(), ser->stale_rows());
            EXPECT_EQ(par->version(), ser->version());
            par->scan_generic(par->all().as_ref(), [&](RowId, std::span<const Value> row) {
                for (int col = 0; col < 3; ++col) ASSERT_EQ(uf.canonical(row[col]), row[col]);
            });
        }
        EXPECT_EQ(par->generation(), ser->generation());
        if (c.rows < 10001) {
            EXPECT_GT(par->generation(), 0u);
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::displaced_table_test
