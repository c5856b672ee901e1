// Merges and rebuilds after unions, and cached indexes following their tables.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <tuple>

#include "database_builders.h"
#include "zarnic/join/rule_set_run.h"
#include "zarnic/planning/cached_plan.h"
#include "zarnic/relations/displaced_table.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::database_rebuild_test {
namespace {

using testing::rows_of;
using testing::V;
using Rows = std::set<std::vector<uint32_t>>;

struct Fixture {
    Database db;
    TableId uf = db.add_table(WrappedTable(std::make_unique<DisplacedTable>()), "uf");
    // f(id) = value; both columns are canonicalised on rebuild; the row stored first wins.
    TableId f = db.add_table(WrappedTable(std::make_unique<SortedTable>(1, 2, std::nullopt,
                                                                       std::vector<ColumnId>{ColumnId(0), ColumnId(1)},
                                                                       nullptr)),
                             "f");
    TableId out = db.add_table(testing::sorted(1, 1), "out");

    //! A rule out(y) :- f(key, y), planned once.
    CachedPlan rule_for(uint32_t key) {
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable y = qb.new_var_named("y");
        EXPECT_TRUE(qb.add_atom(f, std::vector<AtomArg>{testing::C(key), V(y)}).ok());
        EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(y)}).ok());
        RuleId id = std::move(qb).build("lookup");
        RuleSet set = std::move(rsb).build();
        return export_cached_plan(set, id);
    }
    Rows run(const CachedPlan& plan) {
        db.clear_table(out);
        RuleSetBuilder rsb(db);
        if (add_cached_rule(rsb, plan, {})) {
            RuleSet set = std::move(rsb).build();
            run_rule_set(db, set);
        }
        return rows_of(db, out);
    }
};

TEST(Rebuild, UnionsCanonicaliseRowsAndCachedIndexesFollow) {
    Fixture fx;
    testing::fill(fx.db, fx.f, {{1, 10}, {2, 20}, {3, 30}});
    CachedPlan three = fx.rule_for(3), one = fx.rule_for(1);
    EXPECT_EQ(fx.run(three), (Rows{{30}}));

    // Unite 3 with 1 (the smaller id stays canonical) and 20 with 10.
    testing::fill(fx.db, fx.uf, {{3, 1, 5}, {20, 10, 5}});
    TableId funcs[] = {fx.f};
    EXPECT_TRUE(fx.db.apply_rebuild(fx.uf, funcs, Value(6)));
    // f(3, 30) became f(1, 30), which lost against the stored f(1, 10); f(2, 20) became f(2, 10).
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{1, 10}, {2, 10}}));
    // The column index that answered key 3 before must not answer it now.
    EXPECT_EQ(fx.run(three), Rows{});
    EXPECT_EQ(fx.run(one), (Rows{{10}}));
    // Nothing left to canonicalise.
    EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(7)));

    // Incremental form: the rows that mention a changed value are staged again
    // (for the rules that read them); rows that mention none are left alone.
    testing::fill(fx.db, fx.f, {{4, 40}});
    Value changed[] = {Value(40)}, untouched[] = {Value(77)};
    EXPECT_TRUE(fx.db.apply_rebuild_incremental(funcs, changed, Value(9)));
    EXPECT_FALSE(fx.db.apply_rebuild_incremental(funcs, untouched, Value(9)));
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{1, 10}, {2, 10}, {4, 40}}));
    EXPECT_FALSE(fx.db.apply_rebuild_incremental(funcs, {}, Value(9)));
}

// A rebuild that found every row canonical reads, while no union follows,
// only the rows added after it: those must still be caught, and a union or a
// compaction (which renumbers rows) sends the next rebuild over every row.
TEST(Rebuild, RowsAddedAfterACleanRebuildAreCanonicalised) {
    Fixture fx;
    TableId funcs[] = {fx.f};
    testing::fill(fx.db, fx.f, {{1, 10}, {2, 20}});
    testing::fill(fx.db, fx.uf, {{3, 1, 5}});
    EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(6)));  // no row holds 3 yet
    EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(6)));
    // Rows added with the absorbed id, in either column, with no union since.
    testing::fill(fx.db, fx.f, {{3, 30}, {4, 3}});
    EXPECT_TRUE(fx.db.apply_rebuild(fx.uf, funcs, Value(7)));
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{1, 10}, {2, 20}, {4, 1}}));
    EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(8)));
    // A union reaches rows older than the last rebuild.
    testing::fill(fx.db, fx.uf, {{20, 10, 9}});
    EXPECT_TRUE(fx.db.apply_rebuild(fx.uf, funcs, Value(10)));
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{1, 10}, {2, 10}, {4, 1}}));
    EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(11)));
    // Many rows added and removed: the table compacts, so a row added now may
    // get a row number below the count the last rebuild read.
    std::vector<std::vector<uint32_t>> many;
    for (uint32_t k = 100; k < 200; ++k) many.push_back({k, k});
    testing::fill(fx.db, fx.f, many);
    EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(12)));
    {
        ExecutionState s = fx.db.new_state();
        for (uint32_t k = 100; k < 200; ++k) s.stage_remove(fx.f, testing::vals({k}));
    }
    fx.db.merge_all();
    testing::fill(fx.db, fx.f, {{5, 20}});
    EXPECT_TRUE(fx.db.apply_rebuild(fx.uf, funcs, Value(13)));
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{1, 10}, {2, 10}, {4, 1}, {5, 10}}));
}

// Unions after a rebuild reach older rows only through the ids they absorb:
// rows that hold none of those keep their form, while a row that holds one is
// rewritten wherever it lies (below or above the rows the last rebuild read,
// or among the rows a rebuild has just fixed), as a rebuild over every row
// would. Keys are never united, so no two rows come to share a key.
TEST(Rebuild, UnionsReachTheRowsThatHoldTheAbsorbedIds) {
    Fixture fx;
    TableId funcs[] = {fx.f};
    std::vector<std::vector<uint32_t>> stored;
    for (uint32_t k = 0; k < 64; ++k) stored.push_back({k, 1000 + k});
    testing::fill(fx.db, fx.f, stored);
    std::map<uint32_t, uint32_t> parent;  // the smaller id stays the root
    auto root = [&](uint32_t v) {
        while (parent.count(v)) v = parent[v];
        return v;
    };
    auto expected = [&] {
        Rows rows;
        for (const std::vector<uint32_t>& r : stored) rows.insert({root(r[0]), root(r[1])});
        return rows;
    };
    struct Step {
        std::vector<std::vector<uint32_t>> unions;  // (absorbed, kept)
        std::vector<std::vector<uint32_t>> added;   // rows added after the unions
    };
    const Step steps[] = {
        {{{5000, 4999}}, {}},                            // held by no row
        {{}, {{64, 5000}}},                              // a new row with an absorbed id
        {{{1010, 1009}}, {}},                            // an old row
        {{{1009, 1008}}, {}},                            // the row just fixed and an old one
        {{{7001, 7000}, {7002, 7000}, {7003, 7000}}, {}},  // held by no row, several
        {{{4999, 1063}, {1020, 1019}}, {{65, 1020}}},    // the added row, an old row, a new row
        {{{8001, 8000}}, {{66, 1030}}},                  // held by no row, a row added that holds none
        {{{8002, 8000}}, {{67, 8002}}},                  // held by no old row, only by the row added
        {{{1030, 1029}}, {}},                            // an old row and the row added two steps before
    };
    uint32_t ts = 6;
    for (const Step& step : steps) {
        std::vector<std::vector<uint32_t>> unions;
        for (const std::vector<uint32_t>& u : step.unions) {
            parent[u[0]] = u[1];
            unions.push_back({u[0], u[1], ts});
        }
        testing::fill(fx.db, fx.uf, unions);
        testing::fill(fx.db, fx.f, step.added);
        stored.insert(stored.end(), step.added.begin(), step.added.end());
        const bool changes = expected() != rows_of(fx.db, fx.f);
        EXPECT_EQ(fx.db.apply_rebuild(fx.uf, funcs, Value(++ts)), changes) << ts;
        EXPECT_EQ(rows_of(fx.db, fx.f), expected()) << ts;
        EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(++ts))) << ts;
    }
}

//! The live rows of a table with their row numbers, in row order.
std::vector<std::vector<uint32_t>> numbered_rows(const Database& db, TableId t) {
    std::vector<std::vector<uint32_t>> out;
    db.entry(t).table.view().dispatch([&](const auto& table) {
        table.scan_generic(table.all().as_ref(), [&](RowId r, std::span<const Value> row) {
            std::vector<uint32_t> numbered{r.rep};
            for (Value v : row) numbered.push_back(v.rep);
            out.push_back(numbered);
        });
    });
    return out;
}

// A rebuild that reads only the old rows holding absorbed ids (and the rows
// added since) stages what a rebuild reading every row stages, in the same
// order: the rows, their row numbers and the order of the rows merged after
// them come out the same. The rows reached lie far from each other or side by
// side, and hold the absorbed id in one column or in both; a copy of the
// database keeps no record of earlier rebuilds, so it reads every row.
TEST(Rebuild, ReadingTheReachedRowsStagesWhatReadingEveryRowStages) {
    Fixture fx;
    TableId funcs[] = {fx.f};
    std::vector<std::vector<uint32_t>> stored;
    for (uint32_t k = 0; k < 200; ++k) stored.push_back({k, 1000 + k % 50});
    stored.push_back({500, 500});
    testing::fill(fx.db, fx.f, stored);
    EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(5)));
    const std::vector<std::vector<uint32_t>> steps[] = {
        {{1003, 1001, 6}, {1004, 1001, 6}},  // rows 3, 4, 53, 54, ...: side by side and spread out
        {{500, 499, 8}},                     // one row, in both of its columns
        {{1049, 1001, 10}, {1001, 1000, 10}, {77, 76, 10}},  // a chain; an id held by a key only
    };
    uint32_t ts = 6;
    for (const auto& unions : steps) {
        testing::fill(fx.db, fx.uf, unions);
        testing::fill(fx.db, fx.f, {{300 + ts, 1003}});  // a row added since, with an absorbed id
        Database full(fx.db);
        ts += 2;
        EXPECT_TRUE(fx.db.apply_rebuild(fx.uf, funcs, Value(ts)));
        EXPECT_TRUE(full.apply_rebuild(fx.uf, funcs, Value(ts)));
        EXPECT_EQ(numbered_rows(fx.db, fx.f), numbered_rows(full, fx.f)) << ts;
    }
}

// Rebuilds pass over a table that holds no live row (never filled, or every
// row removed): unions made meanwhile still reach the rows it gets later,
// which come out canonical and as a copy of the database (that keeps no
// record of earlier rebuilds) stages them, small tables and larger ones alike.
TEST(Rebuild, UnionsMadeWhileATableHeldNoRowReachTheRowsItGetsLater) {
    struct Case {
        const char* name;
        uint32_t before;  // rows held, then removed, before the unions
        uint32_t after;   // rows added after them, each holding absorbed ids
    };
    const Case cases[] = {
        {"never filled, a few rows", 0, 3},
        {"never filled, many rows", 0, 150},
        {"emptied, a few rows", 5, 3},
        {"emptied, many rows", 120, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        TableId funcs[] = {fx.f};
        std::vector<std::vector<uint32_t>> rows;
        for (uint32_t k = 0; k < c.before; ++k) rows.push_back({k, 2000 + k});
        testing::fill(fx.db, fx.f, rows);
        EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(5)));
        if (c.before > 0) {
            {
                ExecutionState s = fx.db.new_state();
                for (uint32_t k = 0; k < c.before; ++k) s.stage_remove(fx.f, testing::vals({k}));
            }
            fx.db.merge_all();
        }
        // Two passes of unions while the table holds no live row.
        testing::fill(fx.db, fx.uf, {{1003, 1001, 6}, {5003, 5001, 6}});
        EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(7)));
        testing::fill(fx.db, fx.uf, {{1001, 1000, 8}});
        EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(9)));
        std::vector<std::vector<uint32_t>> added;
        Rows expected;
        for (uint32_t k = 0; k < c.after; ++k) {
            const uint32_t key = k % 2 == 0 ? 5003 + 10 * k : 100 + k;
            const uint32_t value = k % 3 == 0 ? 1003 : k % 3 == 1 ? 1001 : 3000 + k;
            added.push_back({key, value});
            expected.insert({key == 5003 ? 5001 : key, value == 1003 || value == 1001 ? 1000 : value});
        }
        testing::fill(fx.db, fx.f, added);
        Database full(fx.db);
        EXPECT_TRUE(fx.db.apply_rebuild(fx.uf, funcs, Value(11)));
        EXPECT_TRUE(full.apply_rebuild(fx.uf, funcs, Value(11)));
        EXPECT_EQ(rows_of(fx.db, fx.f), expected);
        EXPECT_EQ(numbered_rows(fx.db, fx.f), numbered_rows(full, fx.f));
        EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(12)));
    }
}

// A table large enough to look its rows up by absorbed id reads its rows for
// them at its first rebuilds and builds the index after: both ways stage the
// same rows in the same order. The table rebuilt step after step builds its
// index from the third step on; a copy made before each step has no index and
// reads its rows. The absorbed ids lie in many rows, in one column or both,
// in rows added since and among rows that earlier steps made stale. The
// second case absorbs sixty ids of low number at each step, in the keys'
// column, with ids above the largest of them sharing their low bits: a few
// absorbed ids among many larger ones, and many below every other id, are
// found alike.
TEST(Rebuild, ReadingTheRowsForAbsorbedIdsStagesWhatTheIndexStages) {
    for (const bool many_low_ids : {false, true}) {
        Fixture fx;
        TableId funcs[] = {fx.f};
        std::vector<std::vector<uint32_t>> stored;
        for (uint32_t k = 0; k < 12000; ++k) stored.push_back({k, 20000 + k % 700});
        testing::fill(fx.db, fx.f, stored);
        uint32_t ts = 6;
        for (uint32_t step = 0; step < 5; ++step) {
            const uint32_t fresh = 30000 + step;
            testing::fill(fx.db, fx.f, {{fresh, fresh}, {12000 + step, 20003 + step}});
            std::vector<std::vector<uint32_t>> unions = {
                {20003 + step, 20001 + step, ts}, {20650 - step, 20002, ts}, {fresh, 20001, ts}};
            if (many_low_ids) {
                unions.clear();
                for (uint32_t i = 0; i < 60; ++i) unions.push_back({100 + 60 * step + i, 11000 + i % 7, ts});
            }
            testing::fill(fx.db, fx.uf, unions);
            Database read(fx.db);
            ts += 2;
            EXPECT_TRUE(fx.db.apply_rebuild(fx.uf, funcs, Value(ts))) << step << many_low_ids;
            EXPECT_TRUE(read.apply_rebuild(fx.uf, funcs, Value(ts))) << step << many_low_ids;
            EXPECT_EQ(numbered_rows(fx.db, fx.f), numbered_rows(read, fx.f)) << step << many_low_ids;
        }
    }
}

// One to five absorbed ids, on either side of the few that the rows read for
// them are compared with directly: the rows read stage what the index
// stages, the absorbed ids held in either column, by rows added since the
// index was built and by rows made stale (which stage nothing).
TEST(Rebuild, ReadingTheRowsForAFewAbsorbedIdsStagesWhatTheIndexStages) {
    for (uint32_t absorbed = 1; absorbed <= 5; ++absorbed) {
        Fixture fx;
        TableId funcs[] = {fx.f};
        std::vector<std::vector<uint32_t>> stored;
        for (uint32_t k = 0; k < 12000; ++k) stored.push_back({k, 20000 + k % 700});
        testing::fill(fx.db, fx.f, stored);
        // Two rebuilds for ids no row holds: the third reads the index.
        uint32_t ts = 6;
        for (uint32_t id : {40000u, 40002u}) {
            testing::fill(fx.db, fx.uf, {{id, id + 1, ts}});
            ts += 2;
            EXPECT_FALSE(fx.db.apply_rebuild(fx.uf, funcs, Value(ts))) << absorbed;
        }
        testing::fill(fx.db, fx.f, {{30000, 20003}, {20005, 30001}});
        {
            ExecutionState s = fx.db.new_state();
            s.stage_remove(fx.f, testing::vals({3}));  // holds 20003
            s.stage_remove(fx.f, testing::vals({705}));  // holds 20005
        }
        fx.db.merge_all();
        // 20003 and 20005 into 20001, then ids of rows past them, the last a key.
        const std::vector<std::vector<uint32_t>> all = {
            {20003, 20001, ts}, {20005, 20001, ts}, {20650, 20002, ts}, {20007, 20008, ts}, {11999, 11998, ts}};
        testing::fill(fx.db, fx.uf, std::vector<std::vector<uint32_t>>(all.begin(), all.begin() + absorbed));
        Database read(fx.db);
        ts += 2;
        EXPECT_TRUE(fx.db.apply_rebuild(fx.uf, funcs, Value(ts))) << absorbed;
        EXPECT_TRUE(read.apply_rebuild(fx.uf, funcs, Value(ts))) << absorbed;
        EXPECT_EQ(numbered_rows(fx.db, fx.f), numbered_rows(read, fx.f)) << absorbed;
        EXPECT_EQ(rows_of(fx.db, fx.f).count({30000, 20001}), 1u) << absorbed;
    }
}

TEST(Staleness, IndexesFollowGrowthRemovalAndCompaction) {
    Fixture fx;
    testing::fill(fx.db, fx.f, {{1, 10}});
    CachedPlan one = fx.rule_for(1), five = fx.rule_for(5);
    EXPECT_EQ(fx.run(five), Rows{});
    testing::fill(fx.db, fx.f, {{5, 50}});
    EXPECT_EQ(fx.run(five), (Rows{{50}}));
    // Remove many rows so that the table compacts (row numbers change).
    std::vector<std::vector<uint32_t>> many;
    for (uint32_t k = 100; k < 200; ++k) many.push_back({k, k});
    testing::fill(fx.db, fx.f, many);
    {
        ExecutionState s = fx.db.new_state();
        for (uint32_t k = 100; k < 200; ++k) s.stage_remove(fx.f, testing::vals({k}));
        s.stage_remove(fx.f, testing::vals({1}));
    }
    fx.db.merge_all();
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{5, 50}}));
    EXPECT_EQ(fx.run(one), Rows{});
    EXPECT_EQ(fx.run(five), (Rows{{50}}));
}

//! A registry that stages one row per rebuild and reports fixed changes.
class FakeContainers final : public ContainerValueRegistry {
public:
    FakeContainers(const Database* db, TableId into) : m_db(db), m_into(into) {}
    std::unique_ptr<ContainerValueRegistry> clone() const override { return std::make_unique<FakeContainers>(*this); }
    ContainerRebuildReport rebuild_all(TableId func_table, const Table& table, ExecutionState& state) override {
        calls.push_back({func_table.rep, static_cast<uint32_t>(table.len()), m_db->container_values() == nullptr});
        state.stage_insert(m_into, testing::vals({static_cast<uint32_t>(calls.size())}));
        return {testing::vals({9, 5}), true};
    }
    //! (func_table, its rows, the database held no registry meanwhile) per call.
    std::vector<std::tuple<uint32_t, uint32_t, bool>> calls;

private:
    const Database* m_db;
    TableId m_into;
};

TEST(Rebuild, ContainerValuesAreRebuiltOutsideTheDatabase) {
    Fixture fx;
    testing::fill(fx.db, fx.uf, {{3, 1, 5}});
    EXPECT_EQ(fx.db.rebuild_containers(fx.uf).changed.size(), 0u);  // no registry: nothing to do

    auto owned = std::make_unique<FakeContainers>(&fx.db, fx.out);
    FakeContainers* fake = owned.get();
    fx.db.set_container_values(std::move(owned));
    ContainerRebuildReport r = fx.db.rebuild_containers(fx.uf);
    EXPECT_TRUE(r.any_change);
    EXPECT_EQ(r.changed, testing::vals({9, 5}));
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0], std::make_tuple(fx.uf.rep, uint32_t(1), true));
    EXPECT_EQ(fx.db.container_values(), fake);
    // What the registry staged is published with its state, and merged later.
    EXPECT_TRUE(rows_of(fx.db, fx.out).empty());
    EXPECT_TRUE(fx.db.merge_all());
    EXPECT_EQ(rows_of(fx.db, fx.out), (Rows{{1}}));

    // An undeclared table stops the rebuild; the registry stays in place.
    testing::expect_stop([&] { fx.db.rebuild_containers(TableId(77)); },
                         "must access a table that has been declared in this database");
    EXPECT_EQ(fx.db.container_values(), fake);
    EXPECT_EQ(fake->calls.size(), 1u);

    // A copy of the database rebuilds its own copy of the registry.
    Database copy(fx.db);
    ASSERT_NE(copy.container_values(), nullptr);
    EXPECT_NE(copy.container_values(), fake);
}

// With a pool installed and the database above the parallel cut-off, tables of
// one level merge as tasks and function tables are rebuilt as tasks; every
// table ends as in the serial run. The unions join values only, so no two rows
// come to share a key (which row wins a key then depends on staging order).
TEST(Rebuild, PooledMergesAndRebuildsGiveTheSerialTables) {
    ThreadPool pool(4);
    std::vector<std::vector<uint32_t>> filler;
    for (uint32_t i = 0; i <= parallel_cutoffs().db_level_op_cutoff; ++i) filler.push_back({i});
    auto run = [&](bool pooled) {
        std::optional<InstalledPool> installed;
        if (pooled) installed.emplace(pool);
        Database db;
        TableId uf = db.add_table(WrappedTable(std::make_unique<DisplacedTable>()), "uf");
        testing::fill(db, db.add_table(testing::sorted(1, 1), "filler"), filler);
        std::vector<TableId> funcs;
        for (size_t t = 0; t < 6; ++t)
            funcs.push_back(db.add_table(WrappedTable(std::make_unique<SortedTable>(
                                             1, 2, std::nullopt, std::vector<ColumnId>{ColumnId(0), ColumnId(1)}, nullptr)),
                                         testing::named("f", t)));
        {
            // Six dirty tables: one level, merged together.
            ExecutionState s = db.new_state();
            for (size_t t = 0; t < funcs.size(); ++t)
                for (uint32_t k = 0; k < 300; ++k)
                    s.stage_insert(funcs[t], testing::vals({k, 1000 + (k * 7 + uint32_t(t)) % 90}));
        }
        EXPECT_TRUE(db.merge_all());
        std::vector<std::vector<uint32_t>> unions;
        for (uint32_t k = 1001; k < 1090; k += 3) unions.push_back({k, k - 1, 5});
        testing::fill(db, uf, unions);
        EXPECT_TRUE(db.apply_rebuild(uf, funcs, Value(6)));
        Value changed[] = {Value(1010), Value(1011)};
        db.apply_rebuild_incremental(funcs, changed, Value(7));
        std::vector<Rows> out;
        for (TableId f : funcs) out.push_back(rows_of(db, f));
        out.push_back(Rows{{static_cast<uint32_t>(db.total_size())}});
        return out;
    };
    std::vector<Rows> serial = run(false);
    for (const auto& row : serial[0]) EXPECT_FALSE(row[1] > 1000 && (row[1] - 1001) % 3 == 0) << row[1];  // united away
    EXPECT_EQ(run(true), serial);
}

}  // namespace
}  // namespace tovelin::zarnic::database_rebuild_test
