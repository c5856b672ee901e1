#include <gtest/gtest.h>

#include <random>
#include <set>

#include "database_builders.h"
#include "zarnic/planning/cached_plan.h"
#include "zarnic/planning/query_builder.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::database_test {
namespace {

using testing::expect_stop;
using testing::V;

TEST(DependencyGraph, LevelsFollowReadsAndKeepInsertionOrder) {
    DependencyGraph g;
    TableId t1(1), t2(2), t3(3), t4(4), t5(5);
    g.add_table(t1);
    g.add_table_with_deps(t2, std::vector<TableId>{t1, t1}, {});
    g.add_table_with_deps(t3, std::vector<TableId>{t1, t2}, {});
    g.add_table_with_deps(t4, {}, std::vector<TableId>{t1, t1});
    EXPECT_EQ(std::vector<TableId>(g.level(LevelId(0)).begin(), g.level(LevelId(0)).end()), (std::vector<TableId>{t1, t4}));
    EXPECT_EQ(g.level_of(t2), LevelId(1));
    EXPECT_EQ(g.level_of(t3), LevelId(2));
    EXPECT_EQ(std::vector<TableId>(g.write_deps(t4).begin(), g.write_deps(t4).end()), (std::vector<TableId>{t1}));
    EXPECT_TRUE(g.write_deps(t2).empty());
    expect_stop([&] { g.add_table(t2); }, "table TableId(2) already added to graph");
    // Reads on levels 0 and 2 put a table on level 3; levels in between may be empty.
    g.add_table_with_deps(t5, std::vector<TableId>{t1, t3}, {});
    EXPECT_EQ(g.level_of(t5), LevelId(3));
}

TEST(ExternalFunctions, FreedIdsAreReusedLastFirst) {
    Database db;
    auto f = [] {
        return make_external_function([](ExecutionState&, std::span<const Value>) { return std::optional<Value>(); });
    };
    EXPECT_EQ(db.add_external_function(f()), ExternalFunctionId(0));
    EXPECT_EQ(db.add_external_function(f()), ExternalFunctionId(1));
    EXPECT_EQ(db.add_external_function(f()), ExternalFunctionId(2));
    db.free_external_function(ExternalFunctionId(2));
    db.free_external_function(ExternalFunctionId(1));
    db.free_external_function(ExternalFunctionId(9));  // never registered: nothing to free
    EXPECT_EQ(db.add_external_function(f()), ExternalFunctionId(1));
    EXPECT_EQ(db.add_external_function(f()), ExternalFunctionId(2));
    EXPECT_EQ(db.add_external_function(f()), ExternalFunctionId(3));
    // A copied database has functions of its own under the same ids.
    Database copy(db);
    EXPECT_TRUE(copy.external_functions().contains(ExternalFunctionId(3)));
}

// A function that says its calls change nothing of its own.
class UnchangingFunction final : public ExternalFunction {
public:
    std::unique_ptr<ExternalFunction> dyn_clone() const override { return std::make_unique<UnchangingFunction>(); }
    std::optional<Value> invoke(ExecutionState&, std::span<const Value>) const override { return Value(7); }
    bool shared_by_copies() const override { return true; }
};

TEST(ExternalFunctions, CopiesShareOnlyTheFunctionsThatSaySo) {
    Database db;
    const ExternalFunctionId shared = db.add_shared_external_function(std::make_shared<const UnchangingFunction>());
    const ExternalFunctionId owned = db.add_external_function(
        make_external_function([](ExecutionState&, std::span<const Value>) { return std::optional<Value>(Value(3)); }));
    const ExternalFunctionId boxed = db.add_external_function(std::make_unique<UnchangingFunction>());
    Database copy(db);
    const ExternalFunctions& mine = db.external_functions();
    const ExternalFunctions& theirs = copy.external_functions();
    EXPECT_EQ(&theirs.get(shared), &mine.get(shared));
    EXPECT_EQ(&theirs.get(boxed), &mine.get(boxed));
    EXPECT_NE(&theirs.get(owned), &mine.get(owned));
    // Either side frees its own registrations alone, shared or not.
    db.free_external_function(shared);
    db.free_external_function(owned);
    EXPECT_FALSE(mine.contains(shared));
    ASSERT_TRUE(theirs.contains(shared));
    ASSERT_TRUE(theirs.contains(owned));
    ExecutionState state = copy.new_state();
    EXPECT_EQ(theirs.get(shared).invoke(state, {}), std::optional<Value>(Value(7)));
    EXPECT_EQ(theirs.get(owned).invoke(state, {}), std::optional<Value>(Value(3)));
    // A freed id is handed out again in the database that freed it only.
    EXPECT_EQ(db.add_external_function(std::make_unique<UnchangingFunction>()), owned);
    EXPECT_EQ(copy.add_external_function(std::make_unique<UnchangingFunction>()), ExternalFunctionId(3));
}

TEST(Database, CountersStatisticsAndMerges) {
    Database db;
    CounterId c0 = db.add_counter(), c1 = db.add_counter();
    EXPECT_EQ(c1, CounterId(1));
    EXPECT_EQ(db.inc_counter(c0), 0u);
    EXPECT_EQ(db.inc_counter(c0), 1u);
    EXPECT_EQ(db.read_counter(c0), 2u);
    EXPECT_THROW(db.read_counter(CounterId(5)), InternalError);

    TableId t = db.add_table(testing::sorted(1, 2));
    EXPECT_FALSE(db.merge_all());
    testing::fill(db, t, {{1, 5}, {2, 5}, {3, 6}});
    EXPECT_EQ(db.column_stats(t, ColumnId(1)), (std::pair<size_t, size_t>{3, 2}));
    EXPECT_EQ(db.total_size(), 3u);
    EXPECT_EQ(db.estimate_size(t, ColumnConstraint::eq_const(ColumnId(1), Value(5))), 2u);
    // Column indexes follow the table: a later row shows in the pushdown.
    testing::fill(db, t, {{4, 5}});
    ProcessedConstraints pc = db.process_constraints(t, std::vector<ColumnConstraint>{
                                                            ColumnConstraint::eq_const(ColumnId(1), Value(5))});
    EXPECT_EQ(pc.subset.size(), 3u);
    db.clear_table(t);
    EXPECT_EQ(db.total_size(), 0u);
    EXPECT_EQ(db.column_stats(t, ColumnId(1)), (std::pair<size_t, size_t>{0, 0}));
    // A merge that stages nothing and changes nothing reports no change; four or more
    // dirty tables are merged level by level with the same result.
    std::vector<TableId> many;
    for (int i = 0; i < 5; ++i) many.push_back(db.add_table(testing::sorted(1, 1)));
    {
        ExecutionState s = db.new_state();
        for (TableId m : many) s.stage_insert(m, testing::vals({7}));
    }
    EXPECT_TRUE(db.merge_all());
    for (TableId m : many) EXPECT_EQ(testing::rows_of(db, m).size(), 1u);
    {
        ExecutionState s = db.new_state();
        s.stage_insert(many[0], testing::vals({7}));
    }
    EXPECT_FALSE(db.merge_all());  // a row that is already stored changes nothing
}

// A sweep's merge goes to the pool by the rows staged into the level's tables,
// not by the rows they hold: a few hundred rows staged into a database of
// 80 000 merge on the calling thread; 20 000 staged are handed to the pool.
// Either way the tables end as a merge without a pool leaves them.
TEST(Database, LevelMergesGoToThePoolByTheRowsStaged) {
    struct Case {
        const char* name;
        uint32_t staged_per_table;
        bool pooled;
    };
    const Case cases[] = {
        {"a small merge in a big database", 100, false},
        {"a large merge in a big database", 5000, true},
    };
    constexpr uint32_t kHeld = 20000;
    ThreadPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Result {
            std::vector<std::set<std::vector<uint32_t>>> rows;
            uint64_t jobs = 0;
        };
        auto run = [&](ThreadPool* p) {
            Database db;
            std::vector<TableId> tables;
            for (int i = 0; i < 4; ++i) tables.push_back(db.add_table(testing::sorted(1, 2)));
            {
                ExecutionState s = db.new_state();
                for (size_t i = 0; i < tables.size(); ++i)
                    for (uint32_t r = 0; r < kHeld; ++r) s.stage_insert(tables[i], testing::vals({r, uint32_t(i)}));
            }
            db.merge_all();
            EXPECT_EQ(db.total_size(), tables.size() * kHeld);
            InstalledPool installed(p);
            const uint64_t before = p != nullptr ? p->shared().jobs_sent() : 0;
            {
                ExecutionState s = db.new_state();
                for (size_t i = 0; i < tables.size(); ++i)
                    for (uint32_t r = 0; r < c.staged_per_table; ++r) {
                        // Half new keys, half keys already held (whose stored row stays).
                        const uint32_t key = r % 2 == 0 ? kHeld + r : r;
                        s.stage_insert(tables[i], testing::vals({key, uint32_t(10 + i)}));
                    }
                // A removal counts as a staged row too.
                s.stage_remove(tables[0], testing::vals({kHeld - 1}));
            }
            EXPECT_TRUE(db.merge_all());
            Result out;
            if (p != nullptr) out.jobs = p->shared().jobs_sent() - before;
            for (TableId t : tables) out.rows.push_back(testing::rows_of(db, t));
            return out;
        };
        const Result serial = run(nullptr);
        const Result pooled = run(&pool);
        EXPECT_EQ(pooled.rows, serial.rows);
        EXPECT_EQ(serial.rows[1].size(), kHeld + c.staged_per_table / 2);
        EXPECT_EQ(serial.rows[0].size(), kHeld + c.staged_per_table / 2 - 1);
        if (c.pooled)
            EXPECT_GT(pooled.jobs, 0u);
        else
            EXPECT_EQ(pooled.jobs, 0u);
    }
}

// Dropping a database empties the dropping thread's pools before its parts
// go; a row vector its table releases afterwards is kept as usual.
TEST(Database, DropEmptiesTheThreadsPoolsFirst) {
    PoolSet& pools = *PoolSet::local();
    clear_thread_pools();
    std::vector<Value> kept;
    kept.reserve(1000);
    release_value_vec(std::move(kept));
    ASSERT_EQ(pools.value_vecs.kept(), 1u);
    {
        Database db;
        TableId t = db.add_table(testing::sorted(1, 2));
        std::vector<std::vector<uint32_t>> rows;
        for (uint32_t i = 0; i < 600; ++i) rows.push_back({i, i % 7});
        testing::fill(db, t, rows);
        ASSERT_EQ(db.total_size(), 600u);
    }
    EXPECT_EQ(pools.value_vecs.kept(), 0u);
    EXPECT_EQ(pools.value_vecs.held_bytes(), 0u);
    EXPECT_GT(pools.row_vecs.kept(), 0u);
}

// A lone bound on the column a table is sorted by (a run's timestamp bounds)
// selects the rows the general pushdown finds: every kind of bound, below,
// at, between and past the stamps held, with stale rows among them.
TEST(Database, ALoneBoundOnTheSortColumnSelectsThePushdownsRows) {
    Database db;
    TableId t = db.add_table(WrappedTable(std::make_unique<SortedTable>(1, 2, ColumnId(1), std::vector<ColumnId>{}, nullptr)));
    testing::fill(db, t, {{1, 2}, {2, 2}, {3, 4}});
    testing::fill(db, t, {{4, 6}, {5, 6}});
    {
        ExecutionState s = db.new_state();
        s.stage_remove(t, testing::vals({2}));
    }
    db.merge_all();
    auto listed = [](SubsetRef rows) {
        std::vector<uint32_t> out;
        rows.iter_bounded(0, SIZE_MAX, [&](RowId r) { out.push_back(r.rep); });
        return out;
    };
    using Make = ColumnConstraint (*)(ColumnId, Value);
    const Make kinds[] = {&ColumnConstraint::eq_const, &ColumnConstraint::lt_const, &ColumnConstraint::le_const,
                          &ColumnConstraint::gt_const, &ColumnConstraint::ge_const};
    for (Make make : kinds) {
        for (uint32_t stamp : {0u, 2u, 3u, 4u, 6u, 7u}) {
            const ColumnConstraint c = make(ColumnId(1), Value(stamp));
            SCOPED_TRACE(c.debug());
            ProcessedConstraints pc = db.process_constraints(t, std::span(&c, 1));
            ASSERT_TRUE(pc.slow.empty());
            std::optional<ConstraintGroup> g = constrain_atom(db, t, AtomId(3), std::span(&c, 1));
            if (pc.subset.is_empty()) {
                EXPECT_FALSE(g.has_value());
                continue;
            }
            ASSERT_TRUE(g.has_value());
            EXPECT_EQ(g->constraints, ConstraintList{c});
            EXPECT_EQ(g->atom, AtomId(3));
            EXPECT_EQ(listed(g->subset.as_ref()), listed(pc.subset.as_ref()));
        }
    }
}

// Tables declared later move the earlier ones as the list of tables grows:
// an index built over an earlier table stays its index.
TEST(Database, DeclaringMoreTablesKeepsTheJoinIndexesBuilt) {
    Database db;
    TableId t = db.add_table(testing::sorted(1, 2));
    testing::fill(db, t, {{1, 5}, {2, 5}, {3, 6}});
    const ColumnId col[] = {ColumnId(1)};
    std::shared_ptr<TupleIndexEntry> built = db.entry(t).index_cache.get_or_create(col);
    for (int i = 0; i < 100; ++i) db.add_table(testing::sorted(1, 1));
    EXPECT_EQ(db.entry(t).index_cache.size(), 1u);
    EXPECT_EQ(db.entry(t).index_cache.get_or_create(col), built);
}

// A clear lets go of every join index of the table that nobody holds.
TEST(Database, ClearDropsTheJoinIndexesNobodyHolds) {
    Database db;
    TableId t = db.add_table(testing::sorted(1, 2));
    testing::fill(db, t, {{1, 5}, {2, 5}, {3, 6}});
    const DeclaredTable& e = db.entry(t);
    const ColumnId col[] = {ColumnId(1)};
    std::shared_ptr<TupleIndexEntry> joins = e.index_cache.get_or_create(col);
    EXPECT_EQ(e.index_cache.size(), 1u);
    db.clear_table(t);
    EXPECT_EQ(e.index_cache.size(), 1u);  // still held here
    joins.reset();
    db.clear_table(t);
    EXPECT_EQ(e.index_cache.size(), 0u);
    EXPECT_EQ(db.column_stats(t, ColumnId(1)), (std::pair<size_t, size_t>{0, 0}));
}

// Statistics of a column list its rows in the join's index of that column,
// so that planning and joining build one index. When the join built that
// index before the column held a second value, the statistics list the rows
// in one of their own and the join's index still follows the table.
TEST(Database, ColumnStatisticsUseTheJoinIndexOfTheColumn) {
    Database db;
    TableId t = db.add_table(testing::sorted(1, 3));
    testing::fill(db, t, {{1, 5, 0}, {2, 5, 0}, {3, 6, 0}});
    const DeclaredTable& e = db.entry(t);
    const ColumnId col[] = {ColumnId(1)};
    EXPECT_EQ(db.column_stats(t, col[0]), (std::pair<size_t, size_t>{3, 2}));
    std::shared_ptr<TupleIndexEntry> shared = e.index_cache.get_or_create(col);
    EXPECT_TRUE(shared->built);
    EXPECT_EQ(shared->index.num_keys(), 2u);
    // Column 2 holds one value: its statistics list nothing, the join builds its index.
    const ColumnId flag[] = {ColumnId(2)};
    EXPECT_EQ(db.column_stats(t, flag[0]).second, 1u);
    std::shared_ptr<TupleIndexEntry> joins = e.index_cache.get_or_create(flag);
    EXPECT_FALSE(joins->built);
    refresh_tuple_index(*joins, e.table.view());
    testing::fill(db, t, {{4, 6, 1}});
    EXPECT_EQ(db.column_stats(t, flag[0]), (std::pair<size_t, size_t>{4, 2}));
    refresh_tuple_index(*joins, e.table.view());
    Value one[] = {Value(1)};
    EXPECT_EQ(joins->index.lookup(one).size(), 1u);
    EXPECT_EQ(joins->index.num_keys(), 2u);
}

// Statistics read without building the column's index count its values and
// give what the index gives, step by step, as rows come and go: two databases
// take the same writes, one reads the statistics with the index, the other
// without (and builds none), and from step 30 on now with, now without it.
// Removed rows stay counted until the table compacts, as they stay listed;
// values too large for a bit each are counted too, also when they first come
// in a later step.
TEST(Database, ColumnStatisticsWithoutAnIndexGiveTheIndexCount) {
    std::mt19937 rng(11);
    Database indexed, counted;
    const TableId t = indexed.add_table(testing::sorted(1, 2));
    ASSERT_EQ(counted.add_table(testing::sorted(1, 2)), t);
    const ColumnId col(1);
    std::shared_ptr<TupleIndexEntry> listed = counted.entry(t).index_cache.get_or_create(std::span(&col, 1));
    uint32_t next_key = 0;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const uint32_t seed = static_cast<uint32_t>(rng());
        for (Database* db : {&indexed, &counted}) {
            std::mt19937 same(seed);
            ExecutionState s = db->new_state();
            const bool many = step % 20 == 19;  // enough removals to compact
            for (unsigned i = 0; i < (many ? 40u : 3u) && next_key != 0; ++i)
                s.stage_remove(t, testing::vals({uint32_t(same() % next_key)}));
            for (unsigned i = 0; i < 5; ++i) {
                const uint32_t v = same() % 8 == 0 ? (1u << 24) + same() % 4 : same() % 30;
                s.stage_insert(t, testing::vals({next_key + i, v}));
            }
        }
        next_key += 5;
        indexed.merge_all();
        counted.merge_all();
        if (step == 30) {
            EXPECT_FALSE(listed->built);
        }
        if (step % 3 == 2) continue;  // some steps are not read
        const bool with_index = step >= 30 && step % 2 == 0;
        EXPECT_EQ(counted.column_stats(t, col, with_index), indexed.column_stats(t, col));
    }
    EXPECT_TRUE(listed->built);
    EXPECT_NE(indexed.entry(t).table.view().table().version().major, 0u);  // the table compacted
}

// Large steps whose statistics are read without the column's index, on a
// pool, have their values counted in parts: a value met in several parts (a
// small one, one too large for a bit, or one past the bits a part keeps)
// counts once, removed rows stay counted until the table compacts, and the
// count is the index's count at each step.
TEST(Database, ColumnStatisticsOfLargeStepsOnAPoolGiveTheIndexCount) {
    constexpr uint32_t kStep = 140000;  // at least two parts of a count
    // Five parts of a count: a part keeps bits for values below sixteen times
    // its rows, less than the four times the table's rows that take a bit.
    constexpr uint32_t kFivePartStep = 330000;
    struct Case {
        const char* name;
        uint32_t values;        // small values are drawn below this
        unsigned large_in;      // one row in this many holds a value too large for a bit (0: none)
        unsigned removals;      // rows removed before each step's read
        uint32_t step = kStep;  // rows added by each step
    };
    const Case cases[] = {
        {"few values, each in every part", 40, 0, 0},
        {"many values", 200000, 0, 0},
        {"values up to the limit of a bit each", 4 * kStep, 0, 0},
        {"large values in several parts", 1000, 7, 0},
        {"removed rows", 60000, 11, 500},
        {"values past the bits of a part", 4 * kFivePartStep, 0, 0, kFivePartStep},
    };
    ThreadPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        Database indexed, counted;
        const TableId t = indexed.add_table(testing::sorted(1, 2));
        ASSERT_EQ(counted.add_table(testing::sorted(1, 2)), t);
        const ColumnId col(1);
        for (uint32_t step = 0; step < 3; ++step) {
            SCOPED_TRACE(testing::named("step ", size_t(step)));
            const uint32_t seed = static_cast<uint32_t>(rng());
            for (Database* db : {&indexed, &counted}) {
                std::mt19937 same(seed);
                {
                    ExecutionState s = db->new_state();
                    for (uint32_t i = 0; i < c.step; ++i) {
                        const bool large = c.large_in != 0 && same() % c.large_in == 0;
                        const uint32_t v = large ? (1u << 28) + same() % 300 : same() % c.values;
                        s.stage_insert(t, testing::vals({step * c.step + i, v}));
                    }
                }
                db->merge_all();
                if (c.removals != 0) {
                    ExecutionState s = db->new_state();
                    for (unsigned i = 0; i < c.removals; ++i)
                        s.stage_remove(t, testing::vals({uint32_t(same() % ((step + 1) * c.step))}));
                }
                db->merge_all();
            }
            InstalledPool installed(pool);
            EXPECT_EQ(counted.column_stats(t, col, false), indexed.column_stats(t, col));
        }
    }
}

// A large first step whose column holds one value over its first rows, read
// on a pool without the column's index: the column is told uniform only when
// every row holds that value, wherever the first other value (or a removed
// row) lies, before, at or past the rows read on the calling thread first.
TEST(Database, ColumnStatisticsOfALargeStepTellAUniformColumnWhereverItsFirstOtherValueLies) {
    constexpr uint32_t kRows = 70000;
    struct Case {
        const char* name;
        uint32_t same;    // rows [0, same) hold 7, the others their number mod 5
        int64_t removed;  // a row removed before the read (-1: none)
    };
    const Case cases[] = {
        {"another value in the second row", 1, -1},
        {"another value in the last head row", 255, -1},
        {"another value just past the head", 256, -1},
        {"another value two rows past the head", 258, -1},
        {"another value in the last row", kRows - 1, -1},
        {"one value throughout", kRows, -1},
        {"one value, a row of the head removed", kRows, 100},
        {"one value, a row past the head removed", kRows, 40000},
    };
    ThreadPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database indexed, counted;
        const TableId t = indexed.add_table(testing::sorted(1, 2));
        ASSERT_EQ(counted.add_table(testing::sorted(1, 2)), t);
        for (Database* db : {&indexed, &counted}) {
            {
                ExecutionState s = db->new_state();
                for (uint32_t i = 0; i < kRows; ++i) s.stage_insert(t, testing::vals({i, i < c.same ? 7u : i % 5}));
            }
            db->merge_all();
            if (c.removed >= 0) {
                ExecutionState s = db->new_state();
                s.stage_remove(t, testing::vals({uint32_t(c.removed)}));
            }
            db->merge_all();
        }
        const ColumnId col(1);
        InstalledPool installed(pool);
        const std::pair<size_t, size_t> stats = counted.column_stats(t, col, false);
        EXPECT_EQ(stats, indexed.column_stats(t, col));
        std::set<uint32_t> values;
        for (uint32_t i = 0; i < kRows; ++i) values.insert(i < c.same ? 7u : i % 5);
        EXPECT_EQ(stats.second, values.size());
    }
}

//! The pushdown of `value` in `col` as a listed index of the column gives it:
//! the index follows the table one refresh at a time from `listed`.
Subset listed_pushdown(const Database& db, TableId t, TupleIndexEntry& listed, Value value) {
    refresh_tuple_index(listed, db.entry(t).table.view());
    Subset subset = db.process_constraints(t, {}).subset;
    Value key[] = {value};
    std::span<const RowId> rows = listed.index.lookup(key);
    if (rows.empty()) return Subset();
    subset.intersect(SubsetRef::sparse(rows));
    return subset;
}

//! The pushdown of each flag value (0 and 1) in `flag` and the column's key
//! count are what listing the rows gives.
void expect_pushdowns_as_listed(const Database& db, TableId t, ColumnId flag, TupleIndexEntry& listed) {
    for (uint32_t v : {0u, 1u}) {
        SCOPED_TRACE(testing::named("value ", v));
        ProcessedConstraints pc =
            db.process_constraints(t, std::vector<ColumnConstraint>{ColumnConstraint::eq_const(flag, Value(v))});
        Subset want = listed_pushdown(db, t, listed, Value(v));
        EXPECT_EQ(pc.subset.is_dense(), want.is_dense());
        EXPECT_EQ(pc.subset.to_vector(), want.to_vector());
    }
    EXPECT_EQ(db.column_stats(t, flag).second, listed.index.num_keys());
}

// A column index that keeps one value and a row count while every row holds
// that value answers pushdowns and statistics as listing every row does, also
// once a second value turns up, a row is removed before the index saw it, the
// table is compacted or cleared.
TEST(ColumnIndex, OneValueColumnAnswersAsListedRows) {
    struct Case {
        const char* name;
        unsigned other_value_in;  // a new row holds 1 instead of 0 once in this many (0: never)
        unsigned removals_in;     // a step removes keys once in this many (0: never)
        unsigned query_in;        // the index is asked after one step in this many
    };
    const Case cases[] = {
        {"always one value", 0, 0, 1},
        {"one value, removals seen", 0, 3, 1},
        {"one value, removals unseen", 0, 2, 3},
        {"a second value late", 400, 4, 2},
        {"two values", 5, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        Database db;
        const TableId t = db.add_table(testing::sorted(1, 2));
        const ColumnId flag(1);
        TupleIndexEntry listed(std::vector<ColumnId>{flag});
        uint32_t next_key = 0;
        for (int step = 0; step < 120; ++step) {
            {
                ExecutionState s = db.new_state();
                if (c.removals_in != 0 && rng() % c.removals_in == 0 && next_key != 0) {
                    const unsigned n = 1 + rng() % (step % 17 == 16 ? 60 : 4);  // now and then enough to compact
                    for (unsigned i = 0; i < n; ++i) s.stage_remove(t, testing::vals({uint32_t(rng() % next_key)}));
                }
                const unsigned added = rng() % 6;
                for (unsigned i = 0; i < added; ++i) {
                    const uint32_t v = c.other_value_in != 0 && rng() % c.other_value_in == 0 ? 1 : 0;
                    s.stage_insert(t, testing::vals({next_key++, v}));
                }
            }
            db.merge_all();
            if (step == 90) db.clear_table(t);
            if (rng() % c.query_in != 0) continue;
            SCOPED_TRACE(testing::named("step ", size_t(step)));
            expect_pushdowns_as_listed(db, t, flag, listed);
        }
    }
}

// Steps of more rows than are read in one pass: with a pool installed the
// new rows are read in parts, and a second value or a removed row anywhere
// in them (at either end of a part included) answers as listing the rows does.
TEST(ColumnIndex, LargeStepsOnAPoolAnswerAsListedRows) {
    constexpr uint32_t kStep = 140000;  // at least two parts of a count
    struct Case {
        const char* name;
        int odd_step;         // the step whose row `odd_row` holds 1 instead of 0 (-1: none)
        uint32_t odd_row;
        int removal_step;     // the step after whose merge the key of its row `removed_row` goes (-1: none)
        uint32_t removed_row;
    };
    const Case cases[] = {
        {"one value", -1, 0, -1, 0},
        {"a second value mid-step", 1, kStep / 2 + 3, -1, 0},
        {"a second value on a step's first row", 1, 0, -1, 0},
        {"a second value on a step's last row", 2, kStep - 1, -1, 0},
        {"a step's last row removed unseen", -1, 0, 1, kStep - 1},
        {"a row removed unseen mid-step", -1, 0, 2, kStep / 3},
    };
    ThreadPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstalledPool installed(pool);
        Database db;
        const TableId t = db.add_table(testing::sorted(1, 2));
        const ColumnId flag(1);
        TupleIndexEntry listed(std::vector<ColumnId>{flag});
        for (int step = 0; step < 3; ++step) {
            {
                ExecutionState s = db.new_state();
                for (uint32_t i = 0; i < kStep; ++i)
                    s.stage_insert(t, testing::vals({step * kStep + i, step == c.odd_step && i == c.odd_row ? 1u : 0u}));
            }
            db.merge_all();
            if (step == c.removal_step) {
                {
                    ExecutionState s = db.new_state();
                    s.stage_remove(t, testing::vals({step * kStep + c.removed_row}));
                }
                db.merge_all();
            }
            SCOPED_TRACE(testing::named("step ", size_t(step)));
            expect_pushdowns_as_listed(db, t, flag, listed);
        }
    }
}

TEST(Ids, DebugFormsAndPlaceholder) {
    EXPECT_EQ(Variable(0).debug(), "Var(0)");
    EXPECT_EQ(ColumnId(3).debug(), "Col(3)");
    EXPECT_EQ(TableId(3).debug(), "TableId(3)");
    EXPECT_EQ(MatId(3).debug(), "MatId(3)");
    EXPECT_EQ(Variable::from_index(4294967295u), PLACEHOLDER_VARIABLE);
    expect_stop([] { MatId::from_index(4294967296ull); },
                "overflowing id type MatId (represented as u32) with index 4294967296");
    // A constant with all bits set is an ordinary constant.
    EXPECT_FALSE(AtomArg::constant(Value(0xFFFFFFFFu)).is_var());
}

}  // namespace
}  // namespace tovelin::zarnic::database_test
