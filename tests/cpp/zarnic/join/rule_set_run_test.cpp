// The rule-set run: its report, action batches shared across rules, plan
// descriptions and start rows shared by atoms of one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "../database/database_builders.h"
#include "join_test_rules.h"
#include "zarnic/join/rule_set_run.h"
#include "zarnic/planning/cached_plan.h"
#include "zarnic/planning/query_builder.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::rule_set_run_test {
namespace {

using testing::add_triangle_rule;
using testing::C;
using testing::rows_of;
using testing::V;
using Rows = std::set<std::vector<uint32_t>>;

//! out(a, b), inserted, or with a fresh id of `fresh` in its third column.
void write_pair(QueryBuilder& qb, TableId out, Variable a, Variable b, std::optional<CounterId> fresh) {
    if (!fresh) {
        EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(a), V(b)}).ok());
        return;
    }
    const DefaultVal dflt[] = {DefaultVal::of_counter(*fresh)};
    EXPECT_TRUE(qb.lookup_or_insert(out, std::vector<AtomArg>{V(a), V(b)}, dflt, ColumnId(2)).ok());
}

//! edge(x, y, _), edge(y, z, _), edge(z, w, _) in `qb`'s query: the ends x and w.
std::pair<Variable, Variable> three_edges(QueryBuilder& qb, TableId edge) {
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
             w = qb.new_var_named("w");
    EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
    EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(y), V(z), V(qb.new_var())}).ok());
    EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(z), V(w), V(qb.new_var())}).ok());
    return {x, w};
}

//! out(x, w) [-> a fresh id of `fresh`] :- edge(x, y, _), edge(y, z, _), edge(z, w, _).
void three_edge_paths(QueryBuilder& qb, TableId edge, TableId out, std::optional<CounterId> fresh) {
    const auto [x, w] = three_edges(qb, edge);
    write_pair(qb, out, x, w, fresh);
}

//! edge(x, y, k) over `nodes` nodes, `per_node` edges each: x to (x * a + k * k * b) % nodes, k = 1..per_node.
TableId add_edge_graph(Database& db, uint32_t nodes, uint32_t per_node, uint32_t a, uint32_t b) {
    TableId edge = db.add_table(testing::sorted(2, 3), "edge");
    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t x = 0; x < nodes; ++x)
        for (uint32_t k = 1; k <= per_node; ++k) rows.push_back({x, (x * a + k * k * b) % nodes, k});
    testing::fill(db, edge, rows);
    return edge;
}

//! The rule "product", out(x, z) [-> a fresh id of `fresh`] :- a(y, x), b(y, z, _),
//! over a(y, x) with 30 rows for each of 40 keys y and b(y, z', z) with 50 rows
//! for each key: many matches per key, walked as deferred rows at the leaf.
RuleSet product_rule(Database& db, TableId out, std::optional<CounterId> fresh) {
    TableId a = db.add_table(testing::sorted(2, 2), "a");
    TableId t = db.add_table(testing::sorted(3, 3), "b");
    std::vector<std::vector<uint32_t>> a_rows, b_rows;
    for (uint32_t y = 0; y < 40; ++y) {
        for (uint32_t x = 0; x < 30; ++x) a_rows.push_back({y, 100 + (x * 7 + y) % 97});
        for (uint32_t z = 0; z < 50; ++z) b_rows.push_back({y, 1000 + (z * 13 + y) % 211, z});
    }
    testing::fill(db, a, a_rows);
    testing::fill(db, t, b_rows);
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
    EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(y), V(x)}).ok());
    EXPECT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(y), V(z), V(qb.new_var())}).ok());
    write_pair(qb, out, x, z, fresh);
    std::move(qb).build("product");
    return std::move(rsb).build();
}

//! Runs the rules of `set` one after the other into one serial sink, each
//! match written into the sink's columns (`in_place`) or handed to its
//! on_match one by one, then flushes the sink and merges `db`, which the rules
//! change unless `writes` is false. With `wide`, the sink may hold wide
//! batches (SerialActionSink::allow_wide_batches).
void run_into_serial_sink(Database& db, const RuleSet& set, MatchCounter& counters, bool in_place,
                          bool wide = false, bool writes = true) {
    {
        const ExecutionState base = db.new_state();
        SerialActionSink sink(base, set.actions, counters);
        if (wide) sink.allow_wide_batches();
        struct OneByOne final : JoinSink {
            explicit OneByOne(JoinSink& s) : inner(s) {}
            void on_match(std::span<const Value> values, std::span<const uint8_t> bound) override {
                inner.on_match(values, bound);
            }
            JoinSink& inner;
        } one_by_one(sink);
        EXPECT_NE(sink.match_columns(), nullptr);
        for (const CompiledRule& rule : set.rules) {
            sink.begin(rule.plan.action);
            run_query_stages(db, rule.plan, in_place ? static_cast<JoinSink&>(sink) : one_by_one);
        }
        ExecutionState flush_state(base);
        sink.flush_all(flush_state);
    }
    EXPECT_EQ(db.merge_all(), writes);
}

struct Fixture {
    Database db;
    TableId edge = db.add_table(testing::sorted(2, 2), "edge");
    TableId out = db.add_table(testing::sorted(2, 2), "out");

    Fixture() {
        std::vector<std::vector<uint32_t>> rows;
        for (uint32_t x = 0; x < 20; ++x)
            for (uint32_t y = 0; y < 15; ++y) rows.push_back({x, y});  // 300 edges
        testing::fill(db, edge, rows);
    }

    //! out(x, y) :- edge(x, y) with x below `below` (a constant x when `at` is set).
    void copy_rule(RuleSetBuilder& rsb, const std::string& description, std::optional<uint32_t> at) {
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y");
        AtomArg first = at ? C(*at) : V(x);
        ASSERT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{first, V(y)}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{at ? C(*at) : V(x), V(y)}).ok());
        std::move(qb).build(description);
    }
};

TEST(RuleSetRun, EmptySetReportsNothingAndDoesNotMerge) {
    Fixture fx;
    {
        ExecutionState s = fx.db.new_state();
        s.stage_insert(fx.out, testing::vals({1, 2}));
    }
    RuleSetBuilder rsb(fx.db);
    RuleSetReport r = run_rule_set(fx.db, std::move(rsb).build());
    EXPECT_FALSE(r.changed);
    EXPECT_TRUE(r.rule_reports.empty());
    EXPECT_EQ(r.search_and_apply_time.count(), 0);
    EXPECT_EQ(r.merge_time.count(), 0);
    EXPECT_TRUE(rows_of(fx.db, fx.out).empty());  // the staged row still waits for a merge
}

TEST(RuleSetRun, ReportsByDescriptionWithCountsAfterTheFinalFlush) {
    // Rule "all" has 300 matches (two full batches of 128 and 44 left over for
    // the final flush), rule "one" 15 per copy; the two copies of "one" share a
    // description and get one list of two reports in rule order; "none" finds no
    // start rows.
    Fixture fx;
    RuleSetBuilder rsb(fx.db);
    fx.copy_rule(rsb, "all", std::nullopt);
    fx.copy_rule(rsb, "one", 3);
    fx.copy_rule(rsb, "none", 99);
    fx.copy_rule(rsb, "one", 4);
    RuleSet set = std::move(rsb).build();
    ASSERT_EQ(set.rules.size(), 4u);
    RuleSetReport r = run_rule_set(fx.db, set);
    EXPECT_TRUE(r.changed);
    ASSERT_EQ(r.rule_reports.size(), 3u);
    ASSERT_EQ(r.rule_reports.at("all").size(), 1u);
    EXPECT_EQ(r.rule_reports.at("all")[0].num_matches, 300u);
    ASSERT_EQ(r.rule_reports.at("one").size(), 2u);
    EXPECT_EQ(r.rule_reports.at("one")[0].num_matches, 15u);
    EXPECT_EQ(r.rule_reports.at("one")[1].num_matches, 15u);
    EXPECT_EQ(r.rule_reports.at("none")[0].num_matches, 0u);
    EXPECT_EQ(r.total_matches(), 330u);
    for (const auto& [description, reports] : r.rule_reports)
        for (const RuleReport& rr : reports) EXPECT_FALSE(rr.plan.has_value()) << description;
    // The reports are filed under the rules' own strings, the first copy's for
    // the copies of "one".
    EXPECT_EQ(r.rule_reports.find("all")->first.shared(), set.rules[0].description);
    EXPECT_EQ(r.rule_reports.find("one")->first.shared(), set.rules[1].description);
    EXPECT_EQ(rows_of(fx.db, fx.out), rows_of(fx.db, fx.edge));
    // Everything is there already: the second run changes nothing.
    EXPECT_FALSE(run_rule_set(fx.db, set).changed);
}

TEST(RuleSetRun, WithoutFiguresTheRunFilesNoRuleReportAndChangesTheSame) {
    // The same rules run twice on two databases, with figures and without:
    // each run changes (or not) the same rows, only the figures go.
    Fixture kept, lean;
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second run" : "first run");
        for (Fixture* fx : {&kept, &lean}) {
            RuleSetBuilder rsb(fx->db);
            fx->copy_rule(rsb, "all", std::nullopt);
            fx->copy_rule(rsb, "one", 3);
            RuleSet set = std::move(rsb).build();
            const bool figures = fx == &kept;
            RuleSetReport r = run_rule_set(fx->db, set, true, nullptr, figures);
            EXPECT_EQ(r.changed, !second);
            if (figures) {
                EXPECT_EQ(r.total_matches(), 315u);  // the rules match again, the rows are there
                ASSERT_EQ(r.rule_reports.size(), 2u);
                EXPECT_TRUE(r.rule_reports.at("all")[0].plan.has_value());
            } else {
                EXPECT_TRUE(r.rule_reports.empty());
            }
        }
        EXPECT_EQ(rows_of(lean.db, lean.out), rows_of(kept.db, kept.out));
    }
}

// Reports are written out in the order they list their rules, which must be
// the same in every process: the order the rules ran, a repeated description
// at its first rule, whatever the descriptions hash to.
TEST(RuleSetRun, ReportsListTheirRulesInRuleOrder) {
    Fixture fx;
    RuleSetBuilder rsb(fx.db);
    std::vector<std::string> descriptions;
    for (uint32_t i = 0; i < 24; ++i) descriptions.push_back("rule " + std::to_string(i * 7 % 24));
    for (uint32_t i = 0; i < descriptions.size(); ++i) fx.copy_rule(rsb, descriptions[i], i);
    fx.copy_rule(rsb, descriptions[5], 30);
    RuleSetReport r = run_rule_set(fx.db, std::move(rsb).build());
    std::vector<std::string> listed;
    for (const auto& [description, reports] : r.rule_reports) listed.push_back(description.str());
    EXPECT_EQ(listed, descriptions);
    EXPECT_EQ(r.rule_reports.at(descriptions[5]).size(), 2u);
}

// A serial run's writes reach each table in the order of its batches, full
// ones as they fill and a rule's last one when the next rule begins (as a
// pooled run places them, rule by rule), also when the full batches' writes
// are published together: out keeps the first row of a key. Rule "a" writes
// out(k, k) for 64 full batches, which are published together, and 100 rows
// left over; rule "b" then fills a batch with the keys of those 100 rows and
// leaves 100 more for the flush: a's rows, which ran first, are the ones kept.
TEST(RuleSetRun, ASerialRunPublishesItsWritesInTheOrderOfItsBatches) {
    Database db;
    const TableId src_a = db.add_table(testing::sorted(2, 2), "src_a");
    const TableId src_b = db.add_table(testing::sorted(2, 2), "src_b");
    const TableId out = db.add_table(testing::sorted(1, 2), "out");
    const uint32_t full = 64 * SerialActionSink::kBatchSize, left = 100;
    std::vector<std::vector<uint32_t>> a_rows, b_rows;
    for (uint32_t k = 0; k < full + left; ++k) a_rows.push_back({k, k});
    for (uint32_t j = 0; j < 2 * left; ++j) b_rows.push_back({full + j % left, 1000000 + j});
    testing::fill(db, src_a, a_rows);
    testing::fill(db, src_b, b_rows);
    RuleSetBuilder rsb(db);
    for (const auto& [description, src] : {std::pair{"a", src_a}, std::pair{"b", src_b}}) {
        QueryBuilder qb(rsb);
        Variable k = qb.new_var_named("k"), v = qb.new_var_named("v");
        ASSERT_TRUE(qb.add_atom(src, std::vector<AtomArg>{V(k), V(v)}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(k), V(v)}).ok());
        std::move(qb).build(description);
    }
    RuleSetReport r = run_rule_set(db, std::move(rsb).build());
    EXPECT_EQ(r.total_matches(), full + 3 * left);
    Rows want;
    for (uint32_t k = 0; k < full + left; ++k) want.insert({k, k});
    EXPECT_EQ(rows_of(db, out), want);
}

TEST(RuleSetRun, PlanReportsOnRequest) {
    Fixture fx;
    RuleSetBuilder rsb(fx.db);
    fx.copy_rule(rsb, "all", std::nullopt);
    RuleSet set = std::move(rsb).build();
    RuleSetReport r = run_rule_set(fx.db, set, true);
    const RuleReport& rr = r.rule_reports.at("all").at(0);
    ASSERT_TRUE(rr.plan.has_value());
    EXPECT_EQ(rr.plan->stages, describe_plan(set.rules[0].plan, *set.rules[0].symbols));
    EXPECT_FALSE(rr.plan->stages.empty());
    // One stage over the 300 rows of edge, each of which is a match.
    EXPECT_EQ(rr.plan->stats, (std::vector<StageStats>{{300, 300}}));
}

//! out(x, y) :- edge(x, y), mark(y), mark(y) holding 0, 1, 2 and 100 (no edge reaches 100).
struct MarkJoin {
    Fixture fx;
    TableId mark = fx.db.add_table(testing::sorted(1, 1), "mark");
    RuleSet set;

    MarkJoin() {
        testing::fill(fx.db, mark, {{0}, {1}, {2}, {100}});
        RuleSetBuilder rsb(fx.db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y");
        EXPECT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(x), V(y)}).ok());
        EXPECT_TRUE(qb.add_atom(mark, std::vector<AtomArg>{V(y)}).ok());
        EXPECT_TRUE(qb.insert(fx.out, std::vector<AtomArg>{V(x), V(y)}).ok());
        std::move(qb).build("marked");
        set = std::move(rsb).build();
    }

    //! The counts of the stage that reads mark, then of the other one (the
    //! stages in the order the plan describes them, whatever order they ran in).
    static std::vector<StageStats> mark_stage_first(const PlanReport& plan) {
        EXPECT_EQ(plan.stats.size(), plan.stages.size());
        EXPECT_EQ(plan.stages.size(), 2u);
        if (plan.stats.size() != 2 || plan.stages.size() != 2) return {};
        auto reads_mark = [](const StageDescription& d) {
            for (const ScanDescription& scan : d.scans)
                if (scan.table.starts_with("mark")) return true;
            if (d.cover.table.starts_with("mark")) return true;
            for (const IndexDescription& i : d.to_intersect)
                if (i.table.starts_with("mark")) return true;
            return false;
        };
        EXPECT_NE(reads_mark(plan.stages[0]), reads_mark(plan.stages[1]));
        return reads_mark(plan.stages[0]) ? plan.stats : std::vector<StageStats>{plan.stats[1], plan.stats[0]};
    }
};

TEST(RuleSetRun, StageCountsFollowTheJoin) {
    MarkJoin j;
    RuleSetReport r = run_rule_set(j.fx.db, j.set, true);
    const RuleReport& rr = r.rule_reports.at("marked").at(0);
    ASSERT_TRUE(rr.plan.has_value());
    // y first: the 4 keys of mark are tried (fewer than edge's 15) and 3 of
    // them have edges; then x: 20 edges for each of those 3 values of y.
    EXPECT_EQ(MarkJoin::mark_stage_first(*rr.plan), (std::vector<StageStats>{{4, 3}, {60, 60}}));
    EXPECT_EQ(rr.num_matches, 60u);
    // Without a report nothing is counted.
    JoinStageCounters counters(j.set.rules[0].plan);
    EXPECT_EQ(counters.in_description_order(), (std::vector<StageStats>{{0, 0}, {0, 0}}));
}

TEST(RuleSetRun, StagesOfOneCandidateRunFirstAndTheJoinReordersAfterThem) {
    // out(x, root) :- add(a), node(a, x, e), node(q, e, root), eq(q), t(x):
    // add and eq hold one operator each; node holds 40 additions
    // node(1, i, 100 + i), 10 equalities node(2, 100 + 4i, 200 + i) and 40
    // rows of another operator; t holds 0 to 79. Both operators bind first,
    // once each (not once for every partial match). Before they ran, x looked
    // cheaper than e (t is smaller than node); once they narrowed node, the
    // join orders again and tries e for the 10 equalities alone, then x once
    // for each of them.
    Database db;
    TableId node = db.add_table(testing::sorted(3, 3), "node");
    TableId add = db.add_table(testing::sorted(1, 1), "add");
    TableId eq = db.add_table(testing::sorted(1, 1), "eq");
    TableId t = db.add_table(testing::sorted(1, 1), "t");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t i = 0; i < 40; ++i) rows.push_back({1, i, 100 + i});
    for (uint32_t i = 0; i < 10; ++i) rows.push_back({2, 100 + 4 * i, 200 + i});
    for (uint32_t i = 0; i < 40; ++i) rows.push_back({3, 100 + i, 300 + i});
    testing::fill(db, node, rows);
    testing::fill(db, add, {{1}});
    testing::fill(db, eq, {{2}});
    rows.clear();
    for (uint32_t i = 0; i < 80; ++i) rows.push_back({i});
    testing::fill(db, t, rows);
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    qb.set_plan_flags(true, std::nullopt);
    Variable a = qb.new_var_named("a"), x = qb.new_var_named("x"), e = qb.new_var_named("e"),
             q = qb.new_var_named("q"), root = qb.new_var_named("root");
    ASSERT_TRUE(qb.add_atom(add, std::vector<AtomArg>{V(a)}).ok());
    ASSERT_TRUE(qb.add_atom(node, std::vector<AtomArg>{V(a), V(x), V(e)}).ok());
    ASSERT_TRUE(qb.add_atom(node, std::vector<AtomArg>{V(q), V(e), V(root)}).ok());
    ASSERT_TRUE(qb.add_atom(eq, std::vector<AtomArg>{V(q)}).ok());
    ASSERT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(x)}).ok());
    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(root)}).ok());
    std::move(qb).build("sum equals");
    RuleSet set = std::move(rsb).build();
    ASSERT_EQ(set.rules[0].plan.kind, Plan::Kind::Join);
    RuleSetReport r = run_rule_set(db, set, true);
    const RuleReport& rr = r.rule_reports.at("sum equals").at(0);
    ASSERT_TRUE(rr.plan.has_value());
    auto stats_of = [&](const std::string& var) {
        for (size_t i = 0; i < rr.plan->stages.size(); ++i)
            if (rr.plan->stages[i].kind == StageDescription::Kind::Intersect && rr.plan->stages[i].var == var)
                return rr.plan->stats.at(i);
        ADD_FAILURE() << "no stage binds " << var;
        return StageStats{};
    };
    EXPECT_EQ(stats_of("a"), (StageStats{1, 1}));
    EXPECT_EQ(stats_of("q"), (StageStats{1, 1}));
    EXPECT_EQ(stats_of("e"), (StageStats{10, 10}));
    EXPECT_EQ(stats_of("x"), (StageStats{10, 10}));
    EXPECT_EQ(rr.num_matches, 10u);
    Rows expected;
    for (uint32_t i = 0; i < 10; ++i) expected.insert({4 * i, 200 + i});
    EXPECT_EQ(rows_of(db, out), expected);
}

TEST(RuleSetRun, RemovedRowsNeverPassAStage) {
    // Every edge into 1 (20 rows: a narrowing kept for reuse) and the edges
    // into 2 from x below 5 (5 of 20 rows) are removed: y = 1 no longer has
    // edges, y = 2 keeps 15.
    MarkJoin j;
    {
        ExecutionState s = j.fx.db.new_state();
        for (uint32_t x = 0; x < 20; ++x) s.stage_remove(j.fx.edge, testing::vals({x, 1}));
        for (uint32_t x = 0; x < 5; ++x) s.stage_remove(j.fx.edge, testing::vals({x, 2}));
    }
    j.fx.db.merge_all();
    for (int round = 0; round < 2; ++round) {
        RuleSetReport r = run_rule_set(j.fx.db, j.set, true);
        const RuleReport& rr = r.rule_reports.at("marked").at(0);
        ASSERT_TRUE(rr.plan.has_value());
        EXPECT_EQ(MarkJoin::mark_stage_first(*rr.plan), (std::vector<StageStats>{{4, 2}, {35, 35}})) << round;
        EXPECT_EQ(rr.num_matches, 35u);
    }
    Rows expect;
    for (uint32_t x = 0; x < 20; ++x) {
        expect.insert({x, 0});
        if (x >= 5) expect.insert({x, 2});
    }
    EXPECT_EQ(rows_of(j.fx.db, j.fx.out), expect);
}

// out(a, b, c) :- e(a, b), t(b, _, c), e(a, c), where t holds up to three
// rows (b, w, c) for one (b, c): the narrowings of the last stage are sets of
// a few rows, and those of t repeat their values of c, some rows of e and t
// removed. Each live triangle is one match however many rows of t carry it.
TEST(RuleSetRun, ALastStageOverSmallSetsMatchesEachKeyOnce) {
    Database db;
    TableId e = db.add_table(testing::sorted(2, 2), "e");
    TableId t = db.add_table(testing::sorted(3, 3), "t");
    TableId out = db.add_table(testing::sorted(3, 3), "out");
    std::mt19937 rng(11);
    std::set<std::vector<uint32_t>> live_e, live_t;
    std::vector<std::vector<uint32_t>> e_rows, t_rows;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint32_t> r = {uint32_t(rng() % 12), uint32_t(rng() % 12)};
        if (live_e.insert(r).second) e_rows.push_back(r);
    }
    for (int i = 0; i < 70; ++i) {
        std::vector<uint32_t> r = {uint32_t(rng() % 12), uint32_t(rng() % 3), uint32_t(rng() % 12)};
        if (live_t.insert(r).second) t_rows.push_back(r);
    }
    testing::fill(db, e, e_rows);
    testing::fill(db, t, t_rows);
    {
        ExecutionState s = db.new_state();
        for (size_t i = 0; i < e_rows.size(); i += 6) {
            s.stage_remove(e, testing::vals({e_rows[i][0], e_rows[i][1]}));
            live_e.erase(e_rows[i]);
        }
        for (size_t i = 0; i < t_rows.size(); i += 7) {
            s.stage_remove(t, testing::vals({t_rows[i][0], t_rows[i][1], t_rows[i][2]}));
            live_t.erase(t_rows[i]);
        }
    }
    db.merge_all();
    RuleSetBuilder rsb(db);
    {
        QueryBuilder qb(rsb);
        Variable a = qb.new_var_named("a"), b = qb.new_var_named("b"), c = qb.new_var_named("c");
        ASSERT_TRUE(qb.add_atom(e, std::vector<AtomArg>{V(a), V(b)}).ok());
        ASSERT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(b), V(qb.new_var()), V(c)}).ok());
        ASSERT_TRUE(qb.add_atom(e, std::vector<AtomArg>{V(a), V(c)}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(a), V(b), V(c)}).ok());
        std::move(qb).build("wide triangles");
    }
    RuleSet set = std::move(rsb).build();
    Rows want;
    for (const auto& ab : live_e)
        for (const auto& r : live_t)
            if (r[0] == ab[1] && live_e.count({ab[0], r[2]}) != 0) want.insert({ab[0], ab[1], r[2]});
    ASSERT_FALSE(want.empty());
    RuleSetReport r = run_rule_set(db, set, true);
    const RuleReport& rr = r.rule_reports.at("wide triangles").at(0);
    ASSERT_TRUE(rr.plan.has_value());
    EXPECT_EQ(rr.num_matches, want.size());
    EXPECT_EQ(rows_of(db, out), want);
}

// Triangles over a sparse graph whose nodes have a few edges each, and
// two-way edges into a node with a loop, and edges into marked nodes, over
// tables of a dozen rows: the
// last atom of each rule only checks that a row holds the bound key, in sets
// of a few rows: narrowings of the edges (rows removed from the graph never
// reach them) and the whole small tables, some of whose rows are removed, one
// of them under a repeated variable that holds in some rows only. The matches are what a
// walk over the live rows finds.
TEST(RuleSetRun, ChecksOnSmallSetsSkipRemovedRowsAndRepeatedVariables) {
    Database db;
    TableId edge = db.add_table(testing::sorted(2, 2), "edge");
    TableId pair = db.add_table(testing::sorted(2, 2), "pair");
    TableId tri = db.add_table(testing::sorted(3, 3), "tri");
    TableId back = db.add_table(testing::sorted(2, 2), "back");
    TableId mark = db.add_table(testing::sorted(1, 1), "mark");
    TableId marked = db.add_table(testing::sorted(2, 2), "marked");
    TableId probe = db.add_table(testing::sorted(1, 1), "probe");
    TableId probed = db.add_table(testing::sorted(1, 1), "probed");
    TableId paired = db.add_table(testing::sorted(1, 1), "paired");
    std::mt19937 rng(7);
    std::set<std::pair<uint32_t, uint32_t>> live_edges, live_pairs;
    std::vector<std::vector<uint32_t>> edges, pairs;
    for (int i = 0; i < 600; ++i) {
        const uint32_t a = rng() % 60, b = rng() % 60;
        if (live_edges.insert({a, b}).second) edges.push_back({a, b});
    }
    // Loops at a few nodes, and pairs of distinct nodes.
    for (uint32_t x = 0; x < 60; x += 5) pairs.push_back({x, x % 2 == 0 ? x : x + 1});
    for (const auto& p : pairs) live_pairs.insert({p[0], p[1]});
    testing::fill(db, edge, edges);
    testing::fill(db, pair, pairs);
    std::set<uint32_t> live_marks;
    for (uint32_t x = 0; x < 60; x += 5) live_marks.insert(x);
    std::vector<std::vector<uint32_t>> marks;
    for (uint32_t x : live_marks) marks.push_back({x});
    testing::fill(db, mark, marks);
    // Removed marks and pairs, live ones and values never marked or paired.
    testing::fill(db, probe, {{0}, {5}, {7}, {10}, {16}});
    {
        // Every fifth edge and every third pair are removed.
        ExecutionState s = db.new_state();
        for (size_t i = 0; i < edges.size(); i += 5) {
            s.stage_remove(edge, testing::vals({edges[i][0], edges[i][1]}));
            live_edges.erase({edges[i][0], edges[i][1]});
        }
        for (size_t i = 0; i < pairs.size(); i += 3) {
            s.stage_remove(pair, testing::vals({pairs[i][0], pairs[i][1]}));
            live_pairs.erase({pairs[i][0], pairs[i][1]});
            s.stage_remove(mark, testing::vals({marks[i][0]}));
            live_marks.erase(marks[i][0]);
        }
    }
    db.merge_all();

    RuleSetBuilder rsb(db);
    add_triangle_rule(rsb, edge, tri);
    {
        // back(a, b) :- edge(a, b), edge(b, a), pair(b, b).
        QueryBuilder qb(rsb);
        Variable a = qb.new_var_named("a"), b = qb.new_var_named("b");
        EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(a), V(b)}).ok());
        EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(b), V(a)}).ok());
        EXPECT_TRUE(qb.add_atom(pair, std::vector<AtomArg>{V(b), V(b)}).ok());
        EXPECT_TRUE(qb.insert(back, std::vector<AtomArg>{V(a), V(b)}).ok());
        std::move(qb).build("back to a loop");
    }
    {
        // marked(a, b) :- edge(a, b), mark(b).
        QueryBuilder qb(rsb);
        Variable a = qb.new_var_named("a"), b = qb.new_var_named("b");
        EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(a), V(b)}).ok());
        EXPECT_TRUE(qb.add_atom(mark, std::vector<AtomArg>{V(b)}).ok());
        EXPECT_TRUE(qb.insert(marked, std::vector<AtomArg>{V(a), V(b)}).ok());
        std::move(qb).build("marked");
    }
    {
        // probed(a) :- probe(a), mark(a).
        QueryBuilder qb(rsb);
        Variable a = qb.new_var_named("a");
        EXPECT_TRUE(qb.add_atom(probe, std::vector<AtomArg>{V(a)}).ok());
        EXPECT_TRUE(qb.add_atom(mark, std::vector<AtomArg>{V(a)}).ok());
        EXPECT_TRUE(qb.insert(probed, std::vector<AtomArg>{V(a)}).ok());
        std::move(qb).build("probed");
    }
    {
        // paired(a) :- probe(a), pair(_, a).
        QueryBuilder qb(rsb);
        Variable a = qb.new_var_named("a");
        EXPECT_TRUE(qb.add_atom(probe, std::vector<AtomArg>{V(a)}).ok());
        EXPECT_TRUE(qb.add_atom(pair, std::vector<AtomArg>{V(qb.new_var()), V(a)}).ok());
        EXPECT_TRUE(qb.insert(paired, std::vector<AtomArg>{V(a)}).ok());
        std::move(qb).build("paired");
    }
    RuleSet set = std::move(rsb).build();
    run_rule_set(db, set, false);

    Rows want_tri, want_back, want_marked;
    for (auto [a, b] : live_edges) {
        for (auto [b2, c] : live_edges)
            if (b2 == b && live_edges.count({a, c})) want_tri.insert({a, b, c});
        if (live_edges.count({b, a}) && live_pairs.count({b, b})) want_back.insert({a, b});
        if (live_marks.count(b)) want_marked.insert({a, b});
    }
    ASSERT_FALSE(want_tri.empty());
    ASSERT_FALSE(want_back.empty());
    ASSERT_FALSE(want_marked.empty());
    EXPECT_EQ(rows_of(db, tri), want_tri);
    EXPECT_EQ(rows_of(db, back), want_back);
    EXPECT_EQ(rows_of(db, marked), want_marked);
    Rows want_probed, want_paired;
    for (uint32_t a : {0u, 5u, 7u, 10u, 16u}) {
        if (live_marks.count(a)) want_probed.insert({a});
        for (auto [x, y] : live_pairs)
            if (y == a) want_paired.insert({a});
    }
    EXPECT_EQ(rows_of(db, probed), want_probed);
    EXPECT_EQ(rows_of(db, paired), want_paired);
}

// Triangles whose node values share their low bits (n * 64 + n % 3): the
// last atom only checks sets of a few rows for the bound key, and a value of
// the set that agrees with the key in its low bits must not pass for it.
TEST(RuleSetRun, ChecksOnSmallSetsCompareWholeValues) {
    Database db;
    TableId edge = db.add_table(testing::sorted(2, 2), "edge");
    TableId tri = db.add_table(testing::sorted(3, 3), "tri");
    std::mt19937 rng(11);
    std::set<std::pair<uint32_t, uint32_t>> live_edges;
    std::vector<std::vector<uint32_t>> edges;
    auto node = [](uint32_t n) { return n * 64 + n % 3; };
    for (int i = 0; i < 240; ++i) {
        const uint32_t a = node(rng() % 40), b = node(rng() % 40);
        if (live_edges.insert({a, b}).second) edges.push_back({a, b});
    }
    testing::fill(db, edge, edges);
    RuleSetBuilder rsb(db);
    add_triangle_rule(rsb, edge, tri);
    RuleSet set = std::move(rsb).build();
    run_rule_set(db, set, false);
    Rows want;
    for (auto [x, y] : live_edges)
        for (auto it = live_edges.lower_bound({y, 0}); it != live_edges.end() && it->first == y; ++it)
            if (live_edges.count({x, it->second})) want.insert({x, y, it->second});
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(rows_of(db, tri), want);
}

// The last stage of a triangle search intersects two sets of a few rows,
// out(b) and out(a): every key of the iterated one counts as a candidate,
// those the other set lacks (6, 60, 70, 71) too. Node 0 reaches 1 and 2 and
// some of their successors; nodes 100..139 each reach 140 only, so that the
// second stage iterates out(a) rather than the 43 keys of edge's first column.
// In the first case the sets are walked as sets of at most eight rows, in the
// second out(0) and out(2) are walked as sets of a few dozen.
TEST(RuleSetRun, LastStageOfSmallSetsCountsEveryIteratedKey) {
    struct Case {
        std::vector<uint32_t> out0, out1, out2;
        StageStats b, c;
        uint64_t matches;
    };
    auto range = [](uint32_t lo, uint32_t hi, std::vector<uint32_t> more) {
        std::vector<uint32_t> out;
        for (uint32_t v = lo; v <= hi; ++v) out.push_back(v);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    const Case cases[] = {
        // b: 5 + 2 + 3 + 40 keys, of which 1 and 2 have successors; c: out(1)
        // {3, 6} and out(2) {4, 5, 7} against out(0), 3 + 2 of them there.
        {range(1, 5, {}), {3, 6}, {4, 5, 7}, {50, 2}, {5, 3}, 3},
        // b: 20 + 2 + 14 + 40 keys; c: {3, 60} and 4..15, 70, 71 against 1..20.
        {range(1, 20, {}), {3, 60}, range(4, 15, {70, 71}), {76, 2}, {16, 13}, 13},
    };
    for (const Case& c : cases) {
        Database db;
        TableId edge = db.add_table(testing::sorted(2, 2), "edge");
        TableId tri = db.add_table(testing::sorted(3, 3), "tri");
        std::vector<std::vector<uint32_t>> edges;
        for (uint32_t v : c.out0) edges.push_back({0, v});
        for (uint32_t v : c.out1) edges.push_back({1, v});
        for (uint32_t v : c.out2) edges.push_back({2, v});
        for (uint32_t v = 100; v < 140; ++v) edges.push_back({v, 140});
        testing::fill(db, edge, edges);
        RuleSetBuilder rsb(db);
        add_triangle_rule(rsb, edge, tri);
        RuleSet set = std::move(rsb).build();
        RuleSetReport r = run_rule_set(db, set, true);
        const RuleReport& rr = r.rule_reports.at("triangles").at(0);
        ASSERT_TRUE(rr.plan.has_value());
        std::map<std::string, StageStats> stats;
        for (size_t i = 0; i < rr.plan->stages.size(); ++i) stats[rr.plan->stages[i].var] = rr.plan->stats.at(i);
        EXPECT_EQ(stats, (std::map<std::string, StageStats>{{"a", {43, 43}}, {"b", c.b}, {"c", c.c}}))
            << c.out0.size();
        EXPECT_EQ(rr.num_matches, c.matches);
        Rows want;
        for (uint32_t x : c.out1)
            if (std::count(c.out0.begin(), c.out0.end(), x)) want.insert({0, 1, x});
        for (uint32_t x : c.out2)
            if (std::count(c.out0.begin(), c.out0.end(), x)) want.insert({0, 2, x});
        EXPECT_EQ(rows_of(db, tri), want);
    }
}

TEST(RuleSetRun, TwoScansIterateTheSecondUnlessTheFirstHasFewerKeys) {
    // out(x) :- a(x), b(x): one stage of two scans over x. a holds 11 down to 0;
    // b holds 2 up to 13 and, in the second case, 20 more. The iterated scan
    // gives the order of the matches: b's is ascending, a's descending.
    struct Case {
        uint32_t b_extra;
        bool ascending;
    };
    for (const Case& c : {Case{0, true}, Case{1, false}}) {
        Database db;
        TableId a = db.add_table(testing::sorted(1, 1), "a");
        TableId b = db.add_table(testing::sorted(1, 1), "b");
        TableId out = db.add_table(testing::sorted(1, 1), "out");
        std::vector<std::vector<uint32_t>> a_rows, b_rows;
        for (uint32_t x = 12; x-- > 0;) a_rows.push_back({x});
        for (uint32_t x = 2; x < 14; ++x) b_rows.push_back({x});
        if (c.b_extra != 0) b_rows.push_back({20});
        testing::fill(db, a, a_rows);
        testing::fill(db, b, b_rows);
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x");
        ASSERT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(x)}).ok());
        ASSERT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(x)}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x)}).ok());
        std::move(qb).build("both");
        RuleSet set = std::move(rsb).build();
        const Plan& plan = set.rules[0].plan;
        ASSERT_EQ(plan.stages.size(), 1u);
        ASSERT_EQ(plan.stages[0].kind, JoinStage::Kind::Intersect);
        ASSERT_EQ(plan.stages[0].scans.size(), 2u);
        ASSERT_EQ((*plan.atoms)[plan.stages[0].scans[0].atom.index()]->table, a);
        struct Order final : JoinSink {
            std::vector<uint32_t> seen;
            void on_match(std::span<const Value> values, std::span<const uint8_t>) override {
                seen.push_back(values[0].rep);
            }
        } order;
        run_query_stages(db, plan, order);
        std::vector<uint32_t> expect;
        for (uint32_t v = 2; v < 12; ++v) expect.push_back(v);
        if (!c.ascending) std::reverse(expect.begin(), expect.end());
        EXPECT_EQ(order.seen, expect) << c.b_extra;
    }
}

TEST(RuleSetRun, NarrowedSetsOfAFewDozenRowsGiveKeysInTheOrderOfTheirFirstRows) {
    // out(x, y) :- r(x), p(x, y, z), q(y), without sub-results. p's 60 rows
    // alternate between x = 0 and x = 1 and scatter 13 values of y, most of
    // them two or three times (z tells the rows apart); two rows are removed.
    // x is bound first; y then iterates p's rows of that x (fewer keys than
    // q's 40), which are walked rather than indexed: the keys must come in the
    // order of their first live rows, as the index of those rows lists them.
    Database db;
    TableId r = db.add_table(testing::sorted(1, 1), "r");
    TableId p = db.add_table(testing::sorted(3, 3), "p");
    TableId q = db.add_table(testing::sorted(1, 1), "q");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    testing::fill(db, r, {{0}, {1}});
    for (uint32_t i = 0; i < 60; ++i) testing::fill(db, p, {{i % 2, (i * 7 + 3) % 13, i}});
    std::vector<std::vector<uint32_t>> q_rows;
    for (uint32_t y = 0; y < 40; ++y) q_rows.push_back({y});
    testing::fill(db, q, q_rows);
    {
        ExecutionState s = db.new_state();
        s.stage_remove(p, testing::vals({0, (2 * 7 + 3) % 13, 2}));
        s.stage_remove(p, testing::vals({1, (5 * 7 + 3) % 13, 5}));
    }
    db.merge_all();
    // The expected order: x and then y by first live row of p.
    std::vector<std::vector<uint32_t>> live;
    db.entry(p).table.view().dispatch([&](const auto& table) {
        table.scan_generic(table.all().as_ref(), [&](RowId, std::span<const Value> row) {
            live.push_back({row[0].rep, row[1].rep});
        });
    });
    ASSERT_EQ(live.size(), 58u);
    std::vector<uint32_t> expect;
    std::vector<uint32_t> xs;
    for (const auto& row : live)
        if (std::find(xs.begin(), xs.end(), row[0]) == xs.end()) xs.push_back(row[0]);
    for (uint32_t x : xs) {
        std::vector<uint32_t> ys;
        for (const auto& row : live)
            if (row[0] == x && std::find(ys.begin(), ys.end(), row[1]) == ys.end()) ys.push_back(row[1]);
        for (uint32_t y : ys) {
            expect.push_back(x);
            expect.push_back(y);
        }
    }
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    qb.set_plan_flags(true, std::nullopt);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
    ASSERT_TRUE(qb.add_atom(r, std::vector<AtomArg>{V(x)}).ok());
    ASSERT_TRUE(qb.add_atom(p, std::vector<AtomArg>{V(x), V(y), V(z)}).ok());
    ASSERT_TRUE(qb.add_atom(q, std::vector<AtomArg>{V(y)}).ok());
    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(y)}).ok());
    std::move(qb).build("walked");
    RuleSet set = std::move(rsb).build();
    struct Order final : JoinSink {
        Variable x, y;
        std::vector<uint32_t> seen;
        void on_match(std::span<const Value> values, std::span<const uint8_t>) override {
            seen.push_back(values[x.index()].rep);
            seen.push_back(values[y.index()].rep);
        }
    } order;
    order.x = x;
    order.y = y;
    run_query_stages(db, set.rules[0].plan, order);
    EXPECT_EQ(order.seen, expect);
    // Walked or indexed, the same rows reach the actions.
    run_rule_set(db, set);
    Rows rows;
    for (size_t i = 0; i < expect.size(); i += 2) rows.insert({expect[i], expect[i + 1]});
    EXPECT_EQ(rows_of(db, out), rows);
}

TEST(RuleSetRun, NarrowedSetsOfNineToThirtyTwoRowsMatchAsTheirIndexesWould) {
    // out(x, y) :- r(x), p(x, y, i), q(x, y, j) with r = {0, 1}. p and q hold
    // rows for x = 0, 1 and 2 in turn, so that each x narrows them to scattered
    // rows (a third of each table), of which one is removed. y then intersects
    // the two narrowings: the one with fewer keys (not fewer rows) is
    // iterated, its keys in the order of their first live rows, and each key
    // present in the other one matches. The cases cross the sizes at which a
    // narrowing is walked rather than indexed.
    struct Case {
        uint32_t p_rows, p_keys, q_rows, q_keys;
    };
    for (const Case& c : {Case{9, 4, 12, 6}, Case{16, 5, 9, 9}, Case{12, 10, 16, 4}, Case{17, 6, 12, 12},
                          Case{10, 7, 30, 5}, Case{32, 9, 20, 14}, Case{33, 11, 31, 7}, Case{40, 20, 32, 21}}) {
        const std::string name = std::to_string(c.p_rows) + "/" + std::to_string(c.p_keys) + " " +
                                 std::to_string(c.q_rows) + "/" + std::to_string(c.q_keys);
        Database db;
        TableId r = db.add_table(testing::sorted(1, 1), "r");
        TableId p = db.add_table(testing::sorted(3, 3), "p");
        TableId q = db.add_table(testing::sorted(3, 3), "q");
        TableId out = db.add_table(testing::sorted(2, 2), "out");
        testing::fill(db, r, {{0}, {1}});
        // Key k of y is a value that does not ascend with k; p's rows of x
        // take keys 0 to p_keys - 1 in turn, q's keys 1 to q_keys, each from
        // another start.
        auto value = [](uint32_t k) { return 10 + k * 17 % 23; };
        auto p_y = [&](uint32_t i, uint32_t x) { return value((i + x) % c.p_keys); };
        auto q_y = [&](uint32_t i, uint32_t x) { return value((i + 2 * x + 1) % c.q_keys + 1); };
        for (uint32_t i = 0; i < std::max(c.p_rows, c.q_rows); ++i)
            for (uint32_t x = 0; x < 3; ++x) {
                if (i < c.p_rows) testing::fill(db, p, {{x, p_y(i, x), i}});
                if (i < c.q_rows) testing::fill(db, q, {{x, q_y(i, x), i}});
            }
        {
            ExecutionState s = db.new_state();
            s.stage_remove(p, testing::vals({0, p_y(1, 0), 1}));
            s.stage_remove(q, testing::vals({1, q_y(2, 1), 2}));
        }
        db.merge_all();
        // Per table and x, the values of y of its live rows in row order.
        auto live_ys = [&](TableId t, uint32_t x) {
            std::vector<uint32_t> ys;
            db.entry(t).table.view().dispatch([&](const auto& table) {
                table.scan_generic(table.all().as_ref(), [&](RowId, std::span<const Value> row) {
                    if (row[0].rep == x) ys.push_back(row[1].rep);
                });
            });
            return ys;
        };
        auto first_seen = [](const std::vector<uint32_t>& ys) {
            std::vector<uint32_t> keys;
            for (uint32_t y : ys)
                if (std::find(keys.begin(), keys.end(), y) == keys.end()) keys.push_back(y);
            return keys;
        };
        std::vector<std::pair<uint32_t, uint32_t>> expect;
        bool scattered = false;  // some walked keys' first rows are neither in ascending nor descending order
        for (uint32_t x : {0u, 1u}) {
            const std::vector<uint32_t> p_ys = live_ys(p, x), q_ys = live_ys(q, x);
            const std::vector<uint32_t> p_keys = first_seen(p_ys), q_keys = first_seen(q_ys);
            ASSERT_NE(p_keys.size(), q_keys.size()) << name;
            const bool p_iterated = p_keys.size() < q_keys.size();
            const std::vector<uint32_t>& walked = p_iterated ? p_keys : q_keys;
            const std::vector<uint32_t>& other = p_iterated ? q_ys : p_ys;
            scattered = scattered || !(std::is_sorted(walked.begin(), walked.end()) ||
                                       std::is_sorted(walked.rbegin(), walked.rend()));
            for (uint32_t y : walked)
                if (std::find(other.begin(), other.end(), y) != other.end()) expect.emplace_back(x, y);
        }
        ASSERT_TRUE(scattered) << name;
        ASSERT_GE(expect.size(), 6u) << name;
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        qb.set_plan_flags(true, std::nullopt);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y");
        ASSERT_TRUE(qb.add_atom(r, std::vector<AtomArg>{V(x)}).ok());
        ASSERT_TRUE(qb.add_atom(p, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
        ASSERT_TRUE(qb.add_atom(q, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(y)}).ok());
        std::move(qb).build("medium");
        RuleSet set = std::move(rsb).build();
        // The (x, y) of each match, a run of matches of one (x, y) (one per
        // pair of their rows of p and q) counted once.
        struct Order final : JoinSink {
            Variable x, y;
            std::vector<std::pair<uint32_t, uint32_t>> seen;
            void on_match(std::span<const Value> values, std::span<const uint8_t>) override {
                const std::pair<uint32_t, uint32_t> m(values[x.index()].rep, values[y.index()].rep);
                if (seen.empty() || seen.back() != m) seen.push_back(m);
            }
        } order;
        order.x = x;
        order.y = y;
        run_query_stages(db, set.rules[0].plan, order);
        EXPECT_EQ(order.seen, expect) << name;
        run_rule_set(db, set);
        Rows rows;
        for (auto [a, b] : expect) rows.insert({a, b});
        EXPECT_EQ(rows_of(db, out), rows) << name;
    }
}

TEST(RuleSetRun, NarrowedSetsShareAnIndexOnlyWhenTheyHoldTheSameRowsOfTheSameTable) {
    // out(x, y) :- r(x), p(x, i, y), q(y), run over two tables p of the same
    // keys (x, i): 200 rows alternating x = 0 and x = 1, so that x = 0 narrows
    // p to 100 scattered rows, too many to walk, which the join indexes by y.
    // The two narrowings are the same row offsets but hold other values of y
    // (i in one table, i + 1 in the other); the first table is read again
    // unchanged, then with rows of x = 0 removed and others added (with values
    // of y that it held nowhere). Each run must match what its table holds at
    // the time.
    Database db;
    TableId r = db.add_table(testing::sorted(1, 1), "r");
    TableId q = db.add_table(testing::sorted(1, 1), "q");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    testing::fill(db, r, {{0}});
    std::vector<std::vector<uint32_t>> q_rows;
    for (uint32_t y = 0; y < 150; ++y) q_rows.push_back({y});
    testing::fill(db, q, q_rows);
    // Per table, its live rows (x, i, y).
    std::map<TableId, std::set<std::vector<uint32_t>>> held;
    auto add_p = [&](uint32_t shift) {
        TableId p = db.add_table(testing::sorted(2, 3), testing::named("p", shift));
        std::vector<std::vector<uint32_t>> rows;
        for (uint32_t i = 0; i < 200; ++i) rows.push_back({i % 2, i, i + shift});
        testing::fill(db, p, rows);
        held[p].insert(rows.begin(), rows.end());
        return p;
    };
    const TableId p0 = add_p(0), p1 = add_p(1);
    auto matches = [&](TableId p) {
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), i = qb.new_var_named("i"), y = qb.new_var_named("y");
        EXPECT_TRUE(qb.add_atom(r, std::vector<AtomArg>{V(x)}).ok());
        EXPECT_TRUE(qb.add_atom(p, std::vector<AtomArg>{V(x), V(i), V(y)}).ok());
        EXPECT_TRUE(qb.add_atom(q, std::vector<AtomArg>{V(y)}).ok());
        EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(y)}).ok());
        std::move(qb).build("narrowed");
        RuleSet set = std::move(rsb).build();
        struct Collect final : JoinSink {
            Variable x, y;
            std::vector<std::pair<uint32_t, uint32_t>> seen;
            void on_match(std::span<const Value> values, std::span<const uint8_t>) override {
                seen.emplace_back(values[x.index()].rep, values[y.index()].rep);
            }
        } sink;
        sink.x = x;
        sink.y = y;
        run_query_stages(db, set.rules[0].plan, sink);
        std::sort(sink.seen.begin(), sink.seen.end());
        return sink.seen;
    };
    auto expected = [&](TableId p) {
        std::vector<std::pair<uint32_t, uint32_t>> m;
        for (const std::vector<uint32_t>& row : held[p])
            if (row[0] == 0 && row[2] < 150) m.emplace_back(0, row[2]);
        std::sort(m.begin(), m.end());
        return m;
    };
    EXPECT_EQ(matches(p0), expected(p0));
    EXPECT_EQ(matches(p1), expected(p1));
    EXPECT_EQ(matches(p0), expected(p0));
    {
        ExecutionState s = db.new_state();
        for (uint32_t i = 0; i < 200; i += 8) {
            s.stage_remove(p0, testing::vals({0, i}));
            held[p0].erase({0, i, i});
        }
        for (uint32_t i = 200; i < 240; i += 2) {
            s.stage_insert(p0, testing::vals({0, i, i - 99}));
            held[p0].insert({0, i, i - 99});
        }
    }
    db.merge_all();
    EXPECT_EQ(matches(p0), expected(p0));
    EXPECT_EQ(matches(p1), expected(p1));
}

TEST(RuleSetRun, NarrowingsOfOneTableToAsManyRowsKeepIndexesOfTheirOwn) {
    // out(x, y) :- r(x), p(x, i, y), q(y) with r = {0, 1}: p's 200 rows
    // alternate x = 0 and x = 1, so that each x narrows p to 100 scattered
    // rows of the same table (too many to walk), indexed by y. The two
    // narrowings hold as many rows but other ones, with other values of y.
    Database db;
    TableId r = db.add_table(testing::sorted(1, 1), "r");
    TableId p = db.add_table(testing::sorted(2, 3), "p");
    TableId q = db.add_table(testing::sorted(1, 1), "q");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    testing::fill(db, r, {{0}, {1}});
    std::vector<std::vector<uint32_t>> p_rows, q_rows;
    for (uint32_t i = 0; i < 200; ++i) p_rows.push_back({i % 2, i, i % 2 == 0 ? i : 1000 + i});
    for (uint32_t y = 0; y < 150; ++y) q_rows.push_back({y});
    for (uint32_t y = 1000; y < 1100; ++y) q_rows.push_back({y});
    testing::fill(db, p, p_rows);
    testing::fill(db, q, q_rows);
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), i = qb.new_var_named("i"), y = qb.new_var_named("y");
    ASSERT_TRUE(qb.add_atom(r, std::vector<AtomArg>{V(x)}).ok());
    ASSERT_TRUE(qb.add_atom(p, std::vector<AtomArg>{V(x), V(i), V(y)}).ok());
    ASSERT_TRUE(qb.add_atom(q, std::vector<AtomArg>{V(y)}).ok());
    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(y)}).ok());
    std::move(qb).build("narrowed");
    RuleSet set = std::move(rsb).build();
    Rows expect;
    for (uint32_t k = 0; k < 150; k += 2) expect.insert({0, k});
    for (uint32_t k = 1; k < 100; k += 2) expect.insert({1, 1000 + k});
    for (int round = 0; round < 2; ++round) {
        RuleSetReport report = run_rule_set(db, set);
        EXPECT_EQ(report.total_matches(), expect.size()) << round;
        EXPECT_EQ(rows_of(db, out), expect) << round;
    }
}

TEST(RuleSetRun, ForkedTasksCountWhatTheSerialJoinCounts) {
    MarkJoin j;
    const Plan& plan = j.set.rules[0].plan;
    struct Discard final : ForkableSink {
        void on_match(std::span<const Value>, std::span<const uint8_t>) override {}
        std::shared_ptr<ForkableSink> fork() override { return std::make_shared<Discard>(); }
        void finish() override {}
    };
    Discard sink;
    JoinStageCounters serial(plan);
    run_query_stages(j.fx.db, plan, sink, nullptr, nullptr, &serial);
    for (size_t threads : {2, 4}) {
        ThreadPool pool(threads);
        JoinStageCounters forked(plan);
        {
            Scope scope(pool);
            run_query_stages_forking(j.fx.db, plan, sink, scope, 2, nullptr, nullptr, &forked);
            scope.wait_and_raise();
        }
        EXPECT_EQ(forked.in_description_order(), serial.in_description_order()) << threads;
    }
}

// Triangles tri(a, b, c) :- edge(a, b), edge(b, c), edge(a, c) on a random
// graph. With enough distinct a the forked join walks its first stage's keys
// in parts, one task each (below that one task walks them all); the matches
// and the stage counts are the serial join's either way. With a hub linked both
// ways to every node, the part that holds the hub walks its later stages over
// far more than a batch of candidates, all on its own thread.
TEST(RuleSetRun, FirstStageKeysWalkedInPartsMatchTheSerialJoin) {
    struct Collect final : ForkableSink {
        struct Shared {
            std::mutex lock;
            std::vector<std::vector<uint32_t>> matches;
        };
        std::shared_ptr<Shared> shared = std::make_shared<Shared>();
        void on_match(std::span<const Value> values, std::span<const uint8_t>) override {
            std::vector<uint32_t> m;
            for (Value v : values) m.push_back(v.rep);
            std::lock_guard g(shared->lock);
            shared->matches.push_back(std::move(m));
        }
        std::shared_ptr<ForkableSink> fork() override {
            auto sink = std::make_shared<Collect>();
            sink->shared = shared;
            return sink;
        }
        void finish() override {}
        std::vector<std::vector<uint32_t>> sorted() const {
            std::vector<std::vector<uint32_t>> m = shared->matches;
            std::sort(m.begin(), m.end());
            return m;
        }
    };
    const struct {
        uint32_t nodes;
        bool hub;
    } cases[] = {{60, false}, {900, false}, {900, true}};
    for (const auto [nodes, hub] : cases) {
        SCOPED_TRACE("nodes " + std::to_string(nodes) + (hub ? " with a hub" : ""));
        Database db;
        TableId edge = db.add_table(testing::sorted(2, 2), "edge");
        TableId tri = db.add_table(testing::sorted(3, 3), "tri");
        std::set<std::vector<uint32_t>> edges;
        for (uint32_t n = 1; hub && n < nodes; ++n) {
            edges.insert({0, n});
            edges.insert({n, 0});
        }
        uint64_t seed = nodes;
        while (edges.size() < 8 * size_t(nodes)) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            const uint32_t a = uint32_t(seed >> 33) % nodes, b = uint32_t(seed >> 13) % nodes;
            edges.insert({a, b});
        }
        testing::fill(db, edge, {edges.begin(), edges.end()});
        RuleSetBuilder rsb(db);
        add_triangle_rule(rsb, edge, tri);
        RuleSet set = std::move(rsb).build();
        const Plan& plan = set.rules[0].plan;

        Collect serial;
        JoinStageCounters serial_counts(plan);
        run_query_stages(db, plan, serial, nullptr, nullptr, &serial_counts);
        ASSERT_FALSE(serial.shared->matches.empty());
        for (size_t threads : {2, 4}) {
            ThreadPool pool(threads);
            InstalledPool installed(pool);
            Collect forked;
            JoinStageCounters forked_counts(plan);
            {
                Scope scope(pool);
                run_query_stages_forking(db, plan, forked, scope, 2, nullptr, nullptr, &forked_counts);
                scope.wait_and_raise();
            }
            EXPECT_EQ(forked.sorted(), serial.sorted()) << threads;
            EXPECT_EQ(forked_counts.in_description_order(), serial_counts.in_description_order()) << threads;
        }
    }
}

// A sink that numbers what it is handed as a pooled run's sinks number their
// batches: each match, and each fork, takes the next number below the sink's
// own, and a fork's sink numbers below its number. Sorted by these numbers,
// the matches of a forked join must come in the serial join's order.
struct NumberedCollect final : ForkableSink {
    struct Shared {
        std::mutex lock;
        std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> matches;  // (number, values)
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::vector<uint32_t> number;
    uint32_t next = 0;
    std::vector<uint32_t> take_number() {
        std::vector<uint32_t> n = number;
        n.push_back(next++);
        return n;
    }
    void on_match(std::span<const Value> values, std::span<const uint8_t>) override {
        std::vector<uint32_t> m;
        for (Value v : values) m.push_back(v.rep);
        std::vector<uint32_t> n = take_number();
        std::lock_guard g(shared->lock);
        shared->matches.emplace_back(std::move(n), std::move(m));
    }
    std::shared_ptr<ForkableSink> fork() override {
        auto sink = std::make_shared<NumberedCollect>();
        sink->shared = shared;
        sink->number = take_number();
        return sink;
    }
    void finish() override {}
    std::vector<std::vector<uint32_t>> in_order() const {
        auto m = shared->matches;
        std::sort(m.begin(), m.end());
        std::vector<std::vector<uint32_t>> out;
        for (auto& [n, values] : m) out.push_back(std::move(values));
        return out;
    }
};

// The matches of `plan` run in stages forked on a pool of `threads`, numbered
// by fork and put in that order; the stages' counts go to `counts`, if given.
std::vector<std::vector<uint32_t>> forked_in_order(const Database& db, const Plan& plan, size_t threads,
                                                   JoinStageCounters* counts = nullptr) {
    ThreadPool pool(threads);
    InstalledPool installed(pool);
    NumberedCollect forked;
    {
        Scope scope(pool);
        run_query_stages_forking(db, plan, forked, scope, 2, nullptr, nullptr, counts);
        scope.wait_and_raise();
    }
    return forked.in_order();
}

// Triangles, and paths of two edges, on random graphs large enough for the
// forked join to walk its first keys in parts: numbered as above, the forked
// matches are the serial matches in the serial order, on pools of 2, 4 and 8.
// A part walks its keys itself; the hub (node 0, an edge to and from each of
// 600 others) gives one key of the first stage more candidates at the next
// position than a batch holds, which that part walks on its own thread.
TEST(RuleSetRun, ForkedMatchesNumberedByForkComeInTheSerialOrder) {
    struct Case {
        const char* name;
        bool triangles;
        uint32_t nodes;
        uint32_t hub_spokes;
    };
    for (const Case& k : {Case{"triangles", true, 900, 0}, Case{"paths", false, 800, 0},
                          Case{"triangles with a hub", true, 900, 600}}) {
        SCOPED_TRACE(k.name);
        const bool triangles = k.triangles;
        const uint32_t nodes = k.nodes;
        Database db;
        TableId edge = db.add_table(testing::sorted(2, 2), "edge");
        TableId out = db.add_table(testing::sorted(3, 3), "out");
        std::set<std::vector<uint32_t>> edges;
        for (uint32_t i = 1; i <= k.hub_spokes; ++i) {
            edges.insert({0, i});
            edges.insert({i, 0});
        }
        uint64_t seed = nodes;
        while (edges.size() < 8 * size_t(nodes) + 2 * size_t(k.hub_spokes)) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            edges.insert({uint32_t(seed >> 33) % nodes, uint32_t(seed >> 13) % nodes});
        }
        // Rows in the order drawn, not sorted, so that index keys do not come in value order.
        std::vector<std::vector<uint32_t>> rows(edges.begin(), edges.end());
        std::mt19937 rng(7);
        std::shuffle(rows.begin(), rows.end(), rng);
        testing::fill(db, edge, rows);
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable a = qb.new_var_named("a"), b = qb.new_var_named("b"), c = qb.new_var_named("c");
        ASSERT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(a), V(b)}).ok());
        ASSERT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(b), V(c)}).ok());
        if (triangles) {
            ASSERT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(a), V(c)}).ok());
        }
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(a), V(b), V(c)}).ok());
        std::move(qb).build("join");
        RuleSet set = std::move(rsb).build();
        const Plan& plan = set.rules[0].plan;

        NumberedCollect serial;
        run_query_stages(db, plan, serial);
        const std::vector<std::vector<uint32_t>> expect = serial.in_order();
        ASSERT_GT(expect.size(), 500u);
        for (size_t threads : {2, 4, 8}) {
            EXPECT_TRUE(forked_in_order(db, plan, threads) == expect) << threads << " threads";
        }
    }
}

// Triangles over e(a, b), and over e(a, b), t(b, w, c), e(a, c) where t
// repeats a pair (b, c) under up to three w, on graphs whose nodes have 7, 8,
// 9 or 10 out-edges each, some rows of e and t removed: the last stage's sets
// are a node's edges, on either side of the size walked as a small set. The
// serial join checks that stage straight from its sets, the forked one records
// its frames; both make the same matches in the same order, and count the same
// candidates at each stage, on pools of 2 and 4.
TEST(RuleSetRun, ALastStageCheckedFromItsSetsMatchesAndCountsAsTheForkedJoin) {
    for (const bool wide : {false, true}) {
        for (const uint32_t degree : {7u, 8u, 9u, 10u}) {
            SCOPED_TRACE(std::string(wide ? "wide, " : "") + "degree " + std::to_string(degree));
            Database db;
            TableId e = db.add_table(testing::sorted(2, 2), "e");
            TableId t = db.add_table(testing::sorted(3, 3), "t");
            TableId out = db.add_table(testing::sorted(3, 3), "out");
            constexpr uint32_t kNodes = 24;
            std::mt19937 rng(degree + (wide ? 100 : 0));
            std::vector<std::vector<uint32_t>> e_rows, t_rows;
            for (uint32_t a = 0; a < kNodes; ++a) {
                std::vector<uint32_t> to(kNodes);
                for (uint32_t i = 0; i < kNodes; ++i) to[i] = i;
                std::shuffle(to.begin(), to.end(), rng);
                for (uint32_t k = 0; k < degree; ++k) {
                    e_rows.push_back({a, to[k]});
                    for (uint32_t w = 0, ws = rng() % 4; w < ws; ++w) t_rows.push_back({a, w, to[k]});
                }
            }
            std::shuffle(e_rows.begin(), e_rows.end(), rng);
            testing::fill(db, e, e_rows);
            testing::fill(db, t, t_rows);
            {
                ExecutionState s = db.new_state();
                for (size_t i = 0; i < e_rows.size(); i += 5) s.stage_remove(e, testing::vals({e_rows[i][0], e_rows[i][1]}));
                for (size_t i = 0; i < t_rows.size(); i += 4)
                    s.stage_remove(t, testing::vals({t_rows[i][0], t_rows[i][1], t_rows[i][2]}));
            }
            db.merge_all();
            RuleSetBuilder rsb(db);
            {
                QueryBuilder qb(rsb);
                Variable a = qb.new_var_named("a"), b = qb.new_var_named("b"), c = qb.new_var_named("c");
                ASSERT_TRUE(qb.add_atom(e, std::vector<AtomArg>{V(a), V(b)}).ok());
                if (wide) {
                    ASSERT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(b), V(qb.new_var()), V(c)}).ok());
                } else {
                    ASSERT_TRUE(qb.add_atom(e, std::vector<AtomArg>{V(b), V(c)}).ok());
                }
                ASSERT_TRUE(qb.add_atom(e, std::vector<AtomArg>{V(a), V(c)}).ok());
                ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(a), V(b), V(c)}).ok());
                std::move(qb).build("join");
            }
            RuleSet set = std::move(rsb).build();
            const Plan& plan = set.rules[0].plan;

            NumberedCollect serial;
            JoinStageCounters serial_counts(plan);
            run_query_stages(db, plan, serial, nullptr, nullptr, &serial_counts);
            const std::vector<std::vector<uint32_t>> expect = serial.in_order();
            ASSERT_FALSE(expect.empty());
            for (size_t threads : {2, 4}) {
                ThreadPool pool(threads);
                InstalledPool installed(pool);
                NumberedCollect forked;
                JoinStageCounters forked_counts(plan);
                {
                    Scope scope(pool);
                    run_query_stages_forking(db, plan, forked, scope, 2, nullptr, nullptr, &forked_counts);
                    scope.wait_and_raise();
                }
                EXPECT_TRUE(forked.in_order() == expect) << threads << " threads";
                EXPECT_EQ(forked_counts.in_description_order(), serial_counts.in_description_order()) << threads;
            }
        }
    }
}

// A stage that iterates a table of one row (an operator's or a constant's)
// and probes another by its value: c(k) with f(k, x) (read again by the
// stage of x), c(k, w) with f(k, x) where w joins h later (c read again),
// and c(k) with d(k), d only checked, f(x, y) apart or c(k, x) read again
// by h(x, y), or c(k) with f(k, x) alone (x bound from f's rows, deferred:
// a narrowing of one row binds it straight from the row). The row's key has
// no, 1, 5, 20 or 100 rows in f and d (a walked set, a medium one and an indexed one), and
// c's row is live or removed. The serial join runs such a stage straight from
// the row; the forked one records its frames: both make the same matches in
// the same order and count the same candidates at each stage.
TEST(RuleSetRun, AStageOverATableOfOneRowMatchesAndCountsAsTheForkedJoin) {
    enum class Query { NotReadLater, ReadLater, OnlyChecked, CheckedAndReadLater, BoundFromItsRows };
    for (const Query query : {Query::NotReadLater, Query::ReadLater, Query::OnlyChecked, Query::CheckedAndReadLater,
                              Query::BoundFromItsRows}) {
        for (const uint32_t rows : {0u, 1u, 5u, 20u, 100u}) {
            for (const bool removed : {false, true}) {
                SCOPED_TRACE("query " + std::to_string(int(query)) + ", " + std::to_string(rows) + " rows" +
                             (removed ? ", c's row removed" : ""));
                constexpr uint32_t kKey = 3;
                Database db;
                const bool c_read_later = query == Query::ReadLater || query == Query::CheckedAndReadLater;
                const size_t c_arity = c_read_later ? 2 : 1;
                TableId c = db.add_table(testing::sorted(1, c_arity), "c");
                TableId f = db.add_table(testing::sorted(2, 2), "f");
                TableId d = db.add_table(testing::sorted(1, 1), "d");
                TableId g = db.add_table(testing::sorted(2, 2), "g");
                TableId h = db.add_table(testing::sorted(2, 2), "h");
                TableId out = db.add_table(testing::sorted(3, 3), "out");
                std::mt19937 rng(rows + (removed ? 1000 : 0) + 100 * uint32_t(query));
                // A row of each other key around the key's, so that its rows are a
                // part of f, and as many more rows of d as the key has in f.
                std::vector<std::vector<uint32_t>> f_rows, d_rows, g_rows, h_rows;
                for (uint32_t k = 0; k < 8; ++k) {
                    const uint32_t n = k == kKey ? rows : 1;
                    for (uint32_t x = 0; x < n; ++x) f_rows.push_back({k, 10 * x + k});
                    if (k != kKey || rows != 0) d_rows.push_back({k == kKey ? kKey : 100 + k * rows + k});
                }
                for (uint32_t i = 0; i < rows; ++i) d_rows.push_back({200 + i});
                std::shuffle(f_rows.begin(), f_rows.end(), rng);
                for (uint32_t x = 0; x < 1000; x += 3) g_rows.push_back({x, x % 7});
                for (uint32_t w = 0; w < 4; ++w)
                    for (uint32_t y = w; y < 7; y += 2) h_rows.push_back({w, y});
                testing::fill(db, c, {c_read_later ? std::vector<uint32_t>{kKey, 1} : std::vector<uint32_t>{kKey}});
                testing::fill(db, f, f_rows);
                testing::fill(db, d, d_rows);
                testing::fill(db, g, g_rows);
                testing::fill(db, h, h_rows);
                if (removed) {
                    ExecutionState s = db.new_state();
                    s.stage_remove(c, testing::vals({kKey}));
                }
                db.merge_all();
                RuleSetBuilder rsb(db);
                {
                    QueryBuilder qb(rsb);
                    Variable k = qb.new_var_named("k"), x = qb.new_var_named("x"), y = qb.new_var_named("y");
                    switch (query) {
                        case Query::NotReadLater:
                            ASSERT_TRUE(qb.add_atom(c, std::vector<AtomArg>{V(k)}).ok());
                            ASSERT_TRUE(qb.add_atom(f, std::vector<AtomArg>{V(k), V(x)}).ok());
                            ASSERT_TRUE(qb.add_atom(g, std::vector<AtomArg>{V(x), V(y)}).ok());
                            break;
                        case Query::ReadLater: {
                            Variable w = qb.new_var_named("w");
                            ASSERT_TRUE(qb.add_atom(c, std::vector<AtomArg>{V(k), V(w)}).ok());
                            ASSERT_TRUE(qb.add_atom(f, std::vector<AtomArg>{V(k), V(x)}).ok());
                            ASSERT_TRUE(qb.add_atom(g, std::vector<AtomArg>{V(x), V(y)}).ok());
                            ASSERT_TRUE(qb.add_atom(h, std::vector<AtomArg>{V(w), V(y)}).ok());
                            break;
                        }
                        case Query::OnlyChecked:
                            ASSERT_TRUE(qb.add_atom(c, std::vector<AtomArg>{V(k)}).ok());
                            ASSERT_TRUE(qb.add_atom(d, std::vector<AtomArg>{V(k)}).ok());
                            ASSERT_TRUE(qb.add_atom(f, std::vector<AtomArg>{V(x), V(y)}).ok());
                            break;
                        case Query::CheckedAndReadLater:
                            ASSERT_TRUE(qb.add_atom(c, std::vector<AtomArg>{V(k), V(x)}).ok());
                            ASSERT_TRUE(qb.add_atom(d, std::vector<AtomArg>{V(k)}).ok());
                            ASSERT_TRUE(qb.add_atom(h, std::vector<AtomArg>{V(x), V(y)}).ok());
                            break;
                        case Query::BoundFromItsRows:
                            ASSERT_TRUE(qb.add_atom(c, std::vector<AtomArg>{V(k)}).ok());
                            ASSERT_TRUE(qb.add_atom(f, std::vector<AtomArg>{V(k), V(x)}).ok());
                            break;
                    }
                    const Variable last = query == Query::BoundFromItsRows ? k : y;
                    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(k), V(x), V(last)}).ok());
                    std::move(qb).build("join");
                }
                RuleSet set = std::move(rsb).build();
                const Plan& plan = set.rules[0].plan;

                NumberedCollect serial;
                JoinStageCounters serial_counts(plan);
                run_query_stages(db, plan, serial, nullptr, nullptr, &serial_counts);
                const std::vector<std::vector<uint32_t>> expect = serial.in_order();
                // The key's rows of f each meet g but for those of a removed
                // row or none; d only admits the key.
                EXPECT_EQ(expect.empty(), removed || rows == 0);
                for (size_t threads : {2, 4}) {
                    JoinStageCounters forked_counts(plan);
                    EXPECT_TRUE(forked_in_order(db, plan, threads, &forked_counts) == expect) << threads << " threads";
                    EXPECT_EQ(forked_counts.in_description_order(), serial_counts.in_description_order()) << threads;
                }
            }
        }
    }
}

// out(a2, b2) :- p(a, b), u(a, a2), v(b, b2), as a rebuild joins a term's
// row with the union-find rows of its children: a's stage narrows p and u,
// b's stage then iterates p's one row and probes v, and the stages binding
// a2 and b2 are deferred ones over u's narrowing and v's. Some keys of a
// have two rows in u and some of b two in v (a narrowing of two rows), and
// rows of u or of p are removed (a narrowing that the table's index still
// lists). The serial join binds such a stage's later stages straight from
// the one-row narrowings; the forked one records its frames: both make the
// same matches in the same order and count the same candidates.
TEST(RuleSetRun, AStageOfOneRowWhoseLaterStagesReadOtherOneRowNarrowingsMatchesAsTheForkedJoin) {
    enum class Removed { None, SomeOfU, SomeOfP };
    for (const Removed removed : {Removed::None, Removed::SomeOfU, Removed::SomeOfP}) {
        SCOPED_TRACE("removed " + std::to_string(int(removed)));
        Database db;
        TableId p = db.add_table(testing::sorted(2, 2), "p");
        TableId u = db.add_table(testing::sorted(2, 2), "u");
        TableId v = db.add_table(testing::sorted(2, 2), "v");
        TableId out = db.add_table(testing::sorted(2, 2), "out");
        std::vector<std::vector<uint32_t>> p_rows, u_rows, v_rows;
        for (uint32_t a = 0; a < 60; ++a) {
            p_rows.push_back({a, 1000 + (a * 37) % 100});
            u_rows.push_back({a, 500 + a});
            if (a % 5 == 0) u_rows.push_back({a, 600 + a});
        }
        for (uint32_t b = 1000; b < 1100; ++b) {
            v_rows.push_back({b, 2000 + b});
            if (b % 4 == 0) v_rows.push_back({b, 3000 + b});
        }
        testing::fill(db, p, p_rows);
        testing::fill(db, u, u_rows);
        testing::fill(db, v, v_rows);
        if (removed != Removed::None) {
            ExecutionState s = db.new_state();
            for (uint32_t a = 1; a < 60; a += 3) {
                if (removed == Removed::SomeOfU) s.stage_remove(u, testing::vals({a, 500 + a}));
                if (removed == Removed::SomeOfP) s.stage_remove(p, testing::vals({a, 1000 + (a * 37) % 100}));
            }
        }
        db.merge_all();
        RuleSetBuilder rsb(db);
        {
            QueryBuilder qb(rsb);
            Variable a = qb.new_var_named("a"), b = qb.new_var_named("b"), a2 = qb.new_var_named("a2"),
                     b2 = qb.new_var_named("b2");
            ASSERT_TRUE(qb.add_atom(p, std::vector<AtomArg>{V(a), V(b)}).ok());
            ASSERT_TRUE(qb.add_atom(u, std::vector<AtomArg>{V(a), V(a2)}).ok());
            ASSERT_TRUE(qb.add_atom(v, std::vector<AtomArg>{V(b), V(b2)}).ok());
            ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(a2), V(b2)}).ok());
            std::move(qb).build("join");
        }
        RuleSet set = std::move(rsb).build();
        const Plan& plan = set.rules[0].plan;
        NumberedCollect serial;
        JoinStageCounters serial_counts(plan);
        run_query_stages(db, plan, serial, nullptr, nullptr, &serial_counts);
        const std::vector<std::vector<uint32_t>> expect = serial.in_order();
        // Each live row of p meets its rows of u and of v.
        size_t live = 0;
        for (uint32_t a = 0; a < 60; ++a) {
            if (removed == Removed::SomeOfP && a % 3 == 1) continue;
            const size_t in_u = (a % 5 == 0 ? 2 : 1) - (removed == Removed::SomeOfU && a % 3 == 1 ? 1 : 0);
            live += in_u * ((1000 + (a * 37) % 100) % 4 == 0 ? 2 : 1);
        }
        EXPECT_EQ(expect.size(), live);
        for (size_t threads : {2, 4}) {
            JoinStageCounters forked_counts(plan);
            EXPECT_TRUE(forked_in_order(db, plan, threads, &forked_counts) == expect) << threads << " threads";
            EXPECT_EQ(forked_counts.in_description_order(), serial_counts.in_description_order()) << threads;
        }
    }
}

// Fills p with `old_rows` and then `new_rows` (the rows a semi-naive round
// reads as new) and e with `e_rows`; with `remove_one`, row 120 of the new
// rows (key `y120`) is taken out by a later merge.
void fill_new_rows(Database& db, TableId p, TableId e, const std::vector<std::vector<uint32_t>>& old_rows,
                   const std::vector<std::vector<uint32_t>>& new_rows, const std::vector<std::vector<uint32_t>>& e_rows,
                   bool remove_one, uint32_t y120) {
    testing::fill(db, p, old_rows);
    testing::fill(db, p, new_rows);
    testing::fill(db, e, e_rows);
    if (!remove_one) return;
    {
        ExecutionState s = db.new_state();
        s.stage_remove(p, testing::vals({120, y120}));
    }
    db.merge_all();
}

// The round of out(x, z) :- p(x, y, t), e(y, z) over p's rows of t >= 1, and
// the variables of its matches; none if a rule could not be built.
struct NewRowsRound {
    RuleSet set;
    Variable x, y, z;
};
std::optional<NewRowsRound> new_rows_round(Database& db, TableId p, TableId e, TableId out) {
    RuleSetBuilder rule(db);
    QueryBuilder qb(rule);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
    if (!qb.add_atom(p, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok() ||
        !qb.add_atom(e, std::vector<AtomArg>{V(y), V(z)}).ok() ||
        !qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok())
        return std::nullopt;
    const RuleId id = std::move(qb).build("new rows");
    const CachedPlan cached = export_cached_plan(std::move(rule).build(), id);
    RuleSetBuilder round(db);
    const std::pair<AtomId, ColumnConstraint> since[] = {
        {AtomId(0), ColumnConstraint::ge_const(ColumnId(2), Value(1))}};
    if (!add_cached_rule(round, cached, since).has_value()) return std::nullopt;
    return NewRowsRound{std::move(round).build(), x, y, z};
}

// out(x, z) :- p(x, y, t), e(y, z) over p's rows of t >= 1 (the rows a
// semi-naive round reads as new), 300 of them, after 700 older ones (so
// that the new rows take an index of their own rather than p's): y is
// iterated (fewer keys than e's 400) and each key meets one row of e. The
// matches must come in the order of the new rows' keys by their first live
// rows, each key's rows ascending, whether the keys rise with the rows (each
// row a key of its own), repeat one, fall, or rise around a removed row; the
// same on pools of 2 and 4, where the first stage walks its keys in parts.
TEST(RuleSetRun, NewRowsWhoseKeysRiseOrNotMatchInTheOrderOfTheirFirstRows) {
    struct Case {
        const char* name;
        uint32_t (*y)(uint32_t i);
        bool remove_one;
    };
    const Case cases[] = {
        {"rising", [](uint32_t i) { return 1 + i; }, false},
        {"a repeated key", [](uint32_t i) { return i == 150 ? uint32_t(150) : 1 + i; }, false},
        {"falling", [](uint32_t i) { return 300 - i; }, false},
        {"rising around a removed row", [](uint32_t i) { return 1 + i; }, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Database db;
        TableId p = db.add_table(
            WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "p");
        TableId e = db.add_table(testing::sorted(2, 2), "e");
        TableId out = db.add_table(testing::sorted(2, 2), "out");
        std::vector<std::vector<uint32_t>> old_rows, new_rows, e_rows;
        for (uint32_t i = 0; i < 700; ++i) old_rows.push_back({5000 + i, (i * 37) % 400, 0});
        for (uint32_t i = 0; i < 300; ++i) new_rows.push_back({i, k.y(i), 1});
        for (uint32_t y = 0; y < 400; ++y) e_rows.push_back({y, 1000 + y});
        fill_new_rows(db, p, e, old_rows, new_rows, e_rows, k.remove_one, k.y(120));
        // The expected order: p's live new rows by key, keys by first row.
        std::vector<std::pair<uint32_t, uint32_t>> live;  // (x, y)
        db.entry(p).table.view().dispatch([&](const auto& table) {
            table.scan_generic(table.all().as_ref(), [&](RowId, std::span<const Value> row) {
                if (row[2].rep == 1) live.emplace_back(row[0].rep, row[1].rep);
            });
        });
        ASSERT_EQ(live.size(), k.remove_one ? 299u : 300u);
        std::vector<std::vector<uint32_t>> expect;
        std::vector<uint32_t> keys;
        for (const auto& [x, y] : live)
            if (std::find(keys.begin(), keys.end(), y) == keys.end()) keys.push_back(y);
        for (uint32_t key : keys)
            for (const auto& [x, y] : live)
                if (y == key) expect.push_back({x, y, 1000 + y});

        std::optional<NewRowsRound> round = new_rows_round(db, p, e, out);
        ASSERT_TRUE(round.has_value());
        const Plan& plan = round->set.rules[0].plan;
        const Variable x = round->x, y = round->y, z = round->z;
        auto triples = [&](const std::vector<std::vector<uint32_t>>& matches) {
            std::vector<std::vector<uint32_t>> got;
            for (const std::vector<uint32_t>& m : matches) got.push_back({m[x.index()], m[y.index()], m[z.index()]});
            return got;
        };
        NumberedCollect serial;
        run_query_stages(db, plan, serial);
        EXPECT_EQ(triples(serial.in_order()), expect);
        for (size_t threads : {2, 4}) {
            EXPECT_EQ(triples(forked_in_order(db, plan, threads)), expect) << threads << " threads";
        }
    }
}

// A round's new rows, too few for the index construction cut-off but many
// (90 000), are indexed by their join column on the pool kept for index
// builds when their keys are found by value, else on the join's thread;
// either way the forked join matches them in the serial order: keys in the
// order of their first rows, each key's rows in row order. Keys rising,
// falling, at random, around a removed row (the set is not clean), and too
// sparse to be found by value.
TEST(RuleSetRun, ManyNewRowsIndexedOnThePoolMatchInTheSerialOrder) {
    constexpr uint32_t kNew = 90000;
    struct Case {
        const char* name;
        uint32_t (*y)(uint32_t i);
        bool remove_one;
        bool by_value;
    };
    const Case cases[] = {
        {"rising", [](uint32_t i) { return 1 + i / 3; }, false, true},
        {"falling", [](uint32_t i) { return 30000 - i / 3; }, false, true},
        {"at random", [](uint32_t i) { return 1 + (i * 2654435761u >> 7) % 30000; }, false, true},
        {"rising around a removed row", [](uint32_t i) { return 1 + i / 3; }, true, true},
        {"too sparse for values", [](uint32_t i) { return 1 + (i * 2654435761u >> 3) % 20000 * 5; }, false, false},
    };
    // The pool for index builds, made with as many workers as the first pool that asks for it.
    ThreadPool& index_pool = []() -> ThreadPool& {
        ThreadPool asking(8);
        InstalledPool installed(asking);
        return fallback_thread_pool_get();
    }();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::vector<uint32_t>> expect;
        // A database of its own for each run: a run keeps its index of the rows for the next.
        for (size_t threads : {1, 2, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            Database db;
            TableId p = db.add_table(
                WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)),
                "p");
            TableId e = db.add_table(testing::sorted(2, 2), "e");
            TableId out = db.add_table(testing::sorted(2, 2), "out");
            std::vector<std::vector<uint32_t>> old_rows, new_rows, e_rows;
            // More older rows than new ones: the new rows are read through an index of their own.
            for (uint32_t i = 0; i < kNew + 10000; ++i) old_rows.push_back({500000 + i, (i * 37) % 400, 0});
            for (uint32_t i = 0; i < kNew; ++i) new_rows.push_back({i, k.y(i), 1});
            // e(y, 1000000 + y) for more values than the new rows have (too
            // few rows for e's own index to be built on the pool): 0 to 59999,
            // else 1 and 2 past each multiple of 5.
            for (uint32_t j = 0; j < 60000; ++j) {
                const uint32_t y = k.by_value ? j : j / 2 * 5 + 1 + j % 2;
                e_rows.push_back({y, 1000000 + y});
            }
            fill_new_rows(db, p, e, old_rows, new_rows, e_rows, k.remove_one, k.y(120));
            if (expect.empty()) {
                // p's live new rows by key, keys by first row.
                std::vector<uint32_t> keys;
                std::map<uint32_t, std::vector<uint32_t>> xs_of;  // y -> its rows' x, in row order
                db.entry(p).table.view().dispatch([&](const auto& table) {
                    table.scan_generic(table.all().as_ref(), [&](RowId, std::span<const Value> row) {
                        if (row[2].rep != 1) return;
                        std::vector<uint32_t>& xs = xs_of[row[1].rep];
                        if (xs.empty()) keys.push_back(row[1].rep);
                        xs.push_back(row[0].rep);
                    });
                });
                for (uint32_t key : keys)
                    for (uint32_t x : xs_of[key]) expect.push_back({x, key, 1000000 + key});
                ASSERT_EQ(expect.size(), k.remove_one ? kNew - 1 : kNew);
            }
            std::optional<NewRowsRound> round = new_rows_round(db, p, e, out);
            ASSERT_TRUE(round.has_value());
            const Plan& plan = round->set.rules[0].plan;
            const Variable x = round->x, y = round->y, z = round->z;
            std::vector<std::vector<uint32_t>> matches;
            const uint64_t index_jobs = index_pool.shared().jobs_sent();
            if (threads == 1) {
                NumberedCollect serial;
                run_query_stages(db, plan, serial);
                matches = serial.in_order();
            } else {
                matches = forked_in_order(db, plan, threads);
            }
            std::vector<std::vector<uint32_t>> got;
            for (const std::vector<uint32_t>& m : matches) got.push_back({m[x.index()], m[y.index()], m[z.index()]});
            EXPECT_EQ(got, expect);
            // On a pool the new rows' index is built in chunks on the pool for
            // index builds (keys too sparse to be found by value end that
            // build early, and the join's thread builds it).
            const uint64_t sent = index_pool.shared().jobs_sent() - index_jobs;
            if (threads == 1) {
                EXPECT_EQ(sent, 0u);
            } else if (k.by_value && index_pool.shared().num_threads() >= 2) {
                EXPECT_GT(sent, 0u);
            }
        }
    }
}

TEST(RuleSetRun, PlanReportsOfRulesWithSubResultsArePartialNotAStop) {
    // out(x, z) :- edge(x, y), edge(y, x), t(z, w): two unconnected parts, so the
    // plan reads sub-results, of which a report describes the table stages.
    Fixture fx;
    TableId t = fx.db.add_table(testing::sorted(2, 2), "t");
    testing::fill(fx.db, t, {{7, 1}, {8, 1}, {8, 2}});
    RuleSetBuilder rsb(fx.db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
             w = qb.new_var_named("w");
    ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(x), V(y)}).ok());
    ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(y), V(x)}).ok());
    ASSERT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(z), V(w)}).ok());
    ASSERT_TRUE(qb.insert(fx.out, std::vector<AtomArg>{V(x), V(z)}).ok());
    std::move(qb).build("parts");
    RuleSet set = std::move(rsb).build();
    ASSERT_EQ(set.rules[0].plan.kind, Plan::Kind::Materialized);
    RuleSetReport r = run_rule_set(fx.db, set, true);
    const RuleReport& rr = r.rule_reports.at("parts").at(0);
    ASSERT_TRUE(rr.plan.has_value());
    EXPECT_FALSE(rr.plan->stages.empty());
    // edge(x, y), edge(y, x) holds for x, y below 15: 225 pairs, times 3 rows of t.
    EXPECT_EQ(rr.num_matches, 225u * 3);
    Rows expect;
    for (uint32_t xv = 0; xv < 15; ++xv)
        for (uint32_t zv : {7, 8}) expect.insert({xv, zv});
    EXPECT_EQ(rows_of(fx.db, fx.out), expect);
}

TEST(RuleSetRun, JoinsOnAThreadThatRanOthersMatchInTheOrderOfAFreshThread) {
    // An executor takes its frames, bindings and sub-result stores from buffers
    // that its thread kept from earlier joins; nothing of those joins may show.
    // Three plans with sub-results of different widths and one without run on
    // one thread, then again in the other order; every plan's matches, in
    // order, must be those of a run on a thread that ran nothing before.
    Fixture fx;
    TableId t = fx.db.add_table(testing::sorted(2, 2), "t");
    TableId u = fx.db.add_table(testing::sorted(3, 3), "u");
    testing::fill(fx.db, t, {{7, 1}, {8, 1}, {8, 2}, {7, 3}, {9, 1}});
    testing::fill(fx.db, u, {{1, 4, 5}, {2, 4, 6}, {1, 5, 5}, {3, 3, 3}});
    RuleSetBuilder rsb(fx.db);
    std::vector<std::vector<Variable>> shown;
    {
        // out(x, z) :- edge(x, y), edge(y, x), t(z, w)
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
                 w = qb.new_var_named("w");
        ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(x), V(y)}).ok());
        ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(y), V(x)}).ok());
        ASSERT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(z), V(w)}).ok());
        ASSERT_TRUE(qb.insert(fx.out, std::vector<AtomArg>{V(x), V(z)}).ok());
        std::move(qb).build("edges and t");
        shown.push_back({x, y, z, w});
    }
    {
        // out(w, a) :- t(z, w), u(w, a, b), edge(a, c)
        QueryBuilder qb(rsb);
        Variable z = qb.new_var_named("z"), w = qb.new_var_named("w"), a = qb.new_var_named("a"),
                 b = qb.new_var_named("b"), c = qb.new_var_named("c");
        ASSERT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(z), V(w)}).ok());
        ASSERT_TRUE(qb.add_atom(u, std::vector<AtomArg>{V(w), V(a), V(b)}).ok());
        ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(a), V(c)}).ok());
        ASSERT_TRUE(qb.insert(fx.out, std::vector<AtomArg>{V(w), V(a)}).ok());
        std::move(qb).build("chain");
        shown.push_back({z, w, a, b, c});
    }
    {
        // out(a, x) :- u(a, b, c), edge(x, b), t(x, y)
        QueryBuilder qb(rsb);
        Variable a = qb.new_var_named("a"), b = qb.new_var_named("b"), c = qb.new_var_named("c"),
                 x = qb.new_var_named("x"), y = qb.new_var_named("y");
        ASSERT_TRUE(qb.add_atom(u, std::vector<AtomArg>{V(a), V(b), V(c)}).ok());
        ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(x), V(b)}).ok());
        ASSERT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(x), V(y)}).ok());
        ASSERT_TRUE(qb.insert(fx.out, std::vector<AtomArg>{V(a), V(x)}).ok());
        std::move(qb).build("u first");
        shown.push_back({a, b, c, x, y});
    }
    {
        // out(x, a) :- edge(x, y), edge(y, x), u(a, b, c): the first rule's
        // parts with a wider second part
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), a = qb.new_var_named("a"),
                 b = qb.new_var_named("b"), c = qb.new_var_named("c");
        ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(x), V(y)}).ok());
        ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{V(y), V(x)}).ok());
        ASSERT_TRUE(qb.add_atom(u, std::vector<AtomArg>{V(a), V(b), V(c)}).ok());
        ASSERT_TRUE(qb.insert(fx.out, std::vector<AtomArg>{V(x), V(a)}).ok());
        std::move(qb).build("edges and u");
        shown.push_back({x, y, a, b, c});
    }
    RuleSet set = std::move(rsb).build();
    ASSERT_EQ(set.rules.size(), 4u);
    EXPECT_EQ(set.rules[0].plan.kind, Plan::Kind::Materialized);
    EXPECT_EQ(set.rules[3].plan.kind, Plan::Kind::Materialized);
    struct Order final : JoinSink {
        std::vector<Variable> vars;
        std::vector<uint32_t> seen;
        //! A bound variable's value, else an unbound mark.
        void on_match(std::span<const Value> values, std::span<const uint8_t> bound) override {
            for (Variable v : vars)
                seen.push_back(v.index() < bound.size() && bound[v.index()] != 0 ? values[v.index()].rep : UINT32_MAX);
        }
    };
    auto matches = [&](size_t rule) {
        Order order;
        order.vars = shown[rule];
        run_query_stages(fx.db, set.rules[rule].plan, order);
        return order.seen;
    };
    std::vector<std::vector<uint32_t>> fresh(set.rules.size());
    for (size_t i = 0; i < set.rules.size(); ++i) std::thread([&, i] { fresh[i] = matches(i); }).join();
    EXPECT_EQ(fresh[0].size(), 225u * 5 * 4);  // x, y below 15, times the 5 rows of t
    for (size_t i = 0; i < set.rules.size(); ++i) EXPECT_EQ(matches(i), fresh[i]) << "rule " << i;
    for (size_t i = set.rules.size(); i-- > 0;) EXPECT_EQ(matches(i), fresh[i]) << "rule " << i << ", again";
}

TEST(RuleSetRun, AtomsSharingStartRowsMatchAsAlone) {
    // Both rules read edge(3, _): one start subset serves both atoms. Each rule
    // must still see exactly its own matches.
    Fixture fx;
    TableId other = fx.db.add_table(testing::sorted(2, 2), "other");
    RuleSetBuilder rsb(fx.db);
    fx.copy_rule(rsb, "first", 3);
    {
        QueryBuilder qb(rsb);
        Variable y = qb.new_var_named("y");
        ASSERT_TRUE(qb.add_atom(fx.edge, std::vector<AtomArg>{C(3), V(y)}).ok());
        ASSERT_TRUE(qb.insert(other, std::vector<AtomArg>{V(y), V(y)}).ok());
        std::move(qb).build("second");
    }
    RuleSetReport r = run_rule_set(fx.db, std::move(rsb).build());
    EXPECT_EQ(r.rule_reports.at("first")[0].num_matches, 15u);
    EXPECT_EQ(r.rule_reports.at("second")[0].num_matches, 15u);
    Rows expect_out, expect_other;
    for (uint32_t y = 0; y < 15; ++y) {
        expect_out.insert({3, y});
        expect_other.insert({y, y});
    }
    EXPECT_EQ(rows_of(fx.db, fx.out), expect_out);
    EXPECT_EQ(rows_of(fx.db, other), expect_other);
}

TEST(RuleSetRun, IndexesOverSharedStartRowsServeEveryAtom) {
    // edge(x, y, t) for x < 20, y < 15, stamped t = x. Every atom starts from the
    // rows with t >= 15 (75 of 300, few enough to be indexed on their own) and
    // the rules join on y: the index over those rows built for the first atom
    // that probes it serves the others, while an atom that also checks x < 17
    // on each row gets an index of its own. Run together, each rule makes what
    // it makes alone.
    const ColumnConstraint recent = ColumnConstraint::ge_const(ColumnId(2), Value(15));
    const ColumnConstraint first_two = ColumnConstraint::lt_const(ColumnId(0), Value(17));
    struct Rule {
        const char* name;
        std::vector<ColumnConstraint> first, second;
    };
    const Rule rules[] = {
        {"both-recent", {recent}, {recent}},
        {"first-below-17", {recent, first_two}, {recent}},
        {"second-below-17", {recent}, {recent, first_two}},
    };
    auto run = [&](std::span<const Rule> chosen) {
        Database db;
        TableId edge = db.add_table(WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2),
                                                                               std::vector<ColumnId>{}, nullptr)),
                                    "edge");
        std::vector<std::vector<uint32_t>> rows;
        for (uint32_t x = 0; x < 20; ++x)
            for (uint32_t y = 0; y < 15; ++y) rows.push_back({x, y, x});
        testing::fill(db, edge, rows);
        std::vector<TableId> outs;
        RuleSetBuilder rsb(db);
        for (const Rule& r : chosen) {
            outs.push_back(db.add_table(testing::sorted(2, 2), r.name));
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
            EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}, r.first).ok());
            EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(z), V(y), V(qb.new_var())}, r.second).ok());
            EXPECT_TRUE(qb.insert(outs.back(), std::vector<AtomArg>{V(x), V(z)}).ok());
            std::move(qb).build(r.name);
        }
        run_rule_set(db, std::move(rsb).build());
        std::vector<Rows> made;
        for (TableId t : outs) made.push_back(rows_of(db, t));
        return made;
    };
    std::vector<Rows> together = run(rules);
    ASSERT_EQ(together.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(together[i], run(std::span(rules).subspan(i, 1)).at(0)) << rules[i].name;
    auto pairs = [](uint32_t x_end, uint32_t z_end) {
        Rows out;
        for (uint32_t x = 15; x < x_end; ++x)
            for (uint32_t z = 15; z < z_end; ++z) out.insert({x, z});
        return out;
    };
    EXPECT_EQ(together[0], pairs(20, 20));
    EXPECT_EQ(together[1], pairs(17, 20));
    EXPECT_EQ(together[2], pairs(20, 17));
}

TEST(RuleSetRun, IndexesKeptFromAnEarlierRunServeOnlyAnUnchangedTable) {
    // out(x, z) :- edge(x, y, t), edge(z, y, u) over the rows with t, u >= 15
    // (75 of 300, indexed on their own), with edge(x, y, t) stamped t = x. Each
    // run below fills a table of its own through the same rule; between them
    // the rows of x = 16 are removed (the same rows stay listed, fewer are
    // live) and then rows of x = 20 are added.
    const std::vector<ColumnConstraint> recent{ColumnConstraint::ge_const(ColumnId(2), Value(15))};
    Database db;
    TableId edge = db.add_table(
        WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "edge");
    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t x = 0; x < 20; ++x)
        for (uint32_t y = 0; y < 15; ++y) rows.push_back({x, y, x});
    testing::fill(db, edge, rows);
    auto run = [&](const char* name) {
        TableId out = db.add_table(testing::sorted(2, 2), name);
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
        EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}, recent).ok());
        EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(z), V(y), V(qb.new_var())}, recent).ok());
        EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
        std::move(qb).build(name);
        run_rule_set(db, std::move(rsb).build());
        return rows_of(db, out);
    };
    auto pairs = [](std::vector<uint32_t> xs) {
        Rows out;
        for (uint32_t x : xs)
            for (uint32_t z : xs) out.insert({x, z});
        return out;
    };
    const Rows all = pairs({15, 16, 17, 18, 19});
    EXPECT_EQ(run("first"), all);
    EXPECT_EQ(run("again"), all);
    {
        ExecutionState s = db.new_state();
        for (uint32_t y = 0; y < 15; ++y) s.stage_remove(edge, testing::vals({16, y}));
    }
    db.merge_all();
    EXPECT_EQ(run("removed"), pairs({15, 17, 18, 19}));
    rows.clear();
    for (uint32_t y = 0; y < 15; ++y) rows.push_back({20, y, 20});
    testing::fill(db, edge, rows);
    EXPECT_EQ(run("added"), pairs({15, 17, 18, 19, 20}));
}

TEST(RuleSetRun, RulesWithTheSameJoinGetItsMatchesInItsOrder) {
    // ids(x, w) -> fresh id :- edge(x, y, t), edge(y, z, u), edge(z, w, v) over a
    // graph of 60 edges stamped t = x, with the fresh ids handed out in match
    // order. "a", "b", "c" and "d" are planned one by one and join alike; "a" is
    // added twice, "c" with its first atom held to t >= 5. A run that hands
    // the matches of a join on to the later rules with the same join (never to
    // "c", whose start rows differ) must make every table as the run that
    // joins for every rule (plan reports force that).
    auto run = [](bool every_join) {
        Database db;
        TableId edge = db.add_table(
            WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "edge");
        std::vector<std::vector<uint32_t>> rows;
        for (uint32_t x = 0; x < 12; ++x)
            for (uint32_t k = 1; k <= 5; ++k) rows.push_back({x, (x * 7 + k * k * 5) % 12, x});
        testing::fill(db, edge, rows);
        CounterId fresh = db.add_counter();
        const char* names[] = {"a", "b", "c", "d"};
        std::vector<TableId> ids;
        std::vector<CachedPlan> plans;
        for (const char* name : names) {
            ids.push_back(db.add_table(testing::sorted(2, 3), name));
            RuleSetBuilder rsb(db);
            QueryBuilder qb(rsb);
            three_edge_paths(qb, edge, ids.back(), fresh);
            RuleId id = std::move(qb).build(name);
            RuleSet set = std::move(rsb).build();
            plans.push_back(export_cached_plan(set, id));
        }
        RuleSetBuilder rsb(db);
        EXPECT_TRUE(add_cached_rule(rsb, plans[0], {}));
        EXPECT_TRUE(add_cached_rule(rsb, plans[1], {}));
        const std::pair<AtomId, ColumnConstraint> recent[] = {
            {AtomId(0), ColumnConstraint::ge_const(ColumnId(2), Value(5))}};
        EXPECT_TRUE(add_cached_rule(rsb, plans[2], recent));
        EXPECT_TRUE(add_cached_rule(rsb, plans[0], {}));
        EXPECT_TRUE(add_cached_rule(rsb, plans[3], {}));
        RuleSetReport r = run_rule_set(db, std::move(rsb).build(), every_join);
        std::vector<Rows> made;
        for (TableId t : ids) made.push_back(rows_of(db, t));
        std::vector<size_t> matches;
        for (const char* name : names)
            for (const RuleReport& rr : r.rule_reports.at(name)) matches.push_back(rr.num_matches);
        return std::make_pair(made, matches);
    };
    const auto [shared, shared_matches] = run(false);
    const auto [joined, joined_matches] = run(true);
    EXPECT_EQ(shared, joined);
    EXPECT_EQ(shared_matches, joined_matches);
    ASSERT_EQ(shared_matches.size(), 5u);
    EXPECT_GT(shared_matches[0], shared_matches[3]);  // "a", then "c" over fewer start rows
    EXPECT_EQ(shared_matches[0], shared_matches[1]);
    EXPECT_EQ(shared_matches[0], shared_matches[2]);
    EXPECT_EQ(shared_matches[0], shared_matches[4]);
    EXPECT_EQ(shared[0].size(), shared[1].size());
    EXPECT_LT(shared[2].size(), shared[1].size());
}

TEST(RuleSetRun, RulesWithTheSameJoinGetAllOfItsManyMatches) {
    // ids(x, w) -> fresh id :- three-edge paths x..w, of at least four values
    // each, over two graphs: 20 nodes of 4 edges each (1 280 matches, more
    // than one block of kept values) and 40 nodes of 8 edges each (over ten
    // thousand matches, more than a join's matches that are kept, so that
    // each rule joins on its own). The rule added a second and a third time
    // gets the first one's matches; the run must make the tables that the
    // run joining for every rule (plan reports force that) makes.
    struct Case {
        const char* what;
        uint32_t nodes, per_node;
        size_t matches;
    };
    const Case cases[] = {{"kept over several blocks", 20, 4, 1280}, {"too many to keep", 40, 8, 10000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&c](bool every_join) {
            Database db;
            TableId edge = add_edge_graph(db, c.nodes, c.per_node, 11, 3);
            CounterId fresh = db.add_counter();
            TableId ids = db.add_table(testing::sorted(2, 3), "ids");
            CachedPlan plan = [&] {
                RuleSetBuilder rsb(db);
                QueryBuilder qb(rsb);
                three_edge_paths(qb, edge, ids, fresh);
                RuleId id = std::move(qb).build("paths");
                RuleSet set = std::move(rsb).build();
                return export_cached_plan(set, id);
            }();
            RuleSetBuilder rsb(db);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(add_cached_rule(rsb, plan, {}));
            RuleSetReport r = run_rule_set(db, std::move(rsb).build(), every_join);
            std::vector<size_t> matches;
            for (const RuleReport& rr : r.rule_reports.at("paths")) matches.push_back(rr.num_matches);
            return std::make_pair(rows_of(db, ids), matches);
        };
        const auto [shared, shared_matches] = run(false);
        const auto [joined, joined_matches] = run(true);
        ASSERT_EQ(shared_matches.size(), 3u);
        EXPECT_GE(shared_matches[0], c.matches);
        EXPECT_EQ(shared_matches[1], shared_matches[0]);
        EXPECT_EQ(shared_matches[2], shared_matches[0]);
        EXPECT_EQ(shared_matches, joined_matches);
        EXPECT_EQ(shared, joined);
    }
}

TEST(RuleSetRun, MatchesWrittenIntoTheSerialSinksColumnsRunAsMatchesHandedOneByOne) {
    // ids(x, w) -> fresh id :- three-edge paths x..w (over two full batches of
    // matches, which run while the join goes on), for two rules of actions of their own,
    // one after the other, the fresh ids handed out in match order. A join
    // that writes its matches into the serial sink's columns must make the
    // tables that handing every match to on_match makes.
    auto run = [](bool in_place) {
        Database db;
        TableId edge = add_edge_graph(db, 12, 5, 7, 5);
        CounterId fresh = db.add_counter();
        std::vector<TableId> ids;
        RuleSetBuilder rsb(db);
        for (const char* name : {"a", "b"}) {
            ids.push_back(db.add_table(testing::sorted(2, 3), name));
            QueryBuilder qb(rsb);
            three_edge_paths(qb, edge, ids.back(), fresh);
            std::move(qb).build(name);
        }
        RuleSet set = std::move(rsb).build();
        MatchCounter counters(set.actions.size());
        run_into_serial_sink(db, set, counters, in_place);
        std::vector<size_t> matches;
        for (const CompiledRule& rule : set.rules) matches.push_back(counters.read(rule.plan.action));
        return std::make_pair(std::vector<Rows>{rows_of(db, ids[0]), rows_of(db, ids[1])}, matches);
    };
    const auto [in_place, in_place_matches] = run(true);
    const auto [one_by_one, one_by_one_matches] = run(false);
    ASSERT_EQ(in_place_matches.size(), 2u);
    EXPECT_GT(in_place_matches[0], 2 * SerialActionSink::kBatchSize);
    EXPECT_EQ(in_place_matches[0], in_place_matches[1]);
    EXPECT_EQ(in_place_matches, one_by_one_matches);
    EXPECT_EQ(in_place, one_by_one);
    EXPECT_FALSE(in_place[0].empty());
}

TEST(RuleSetRun, DeferredRowsWrittenIntoTheSerialSinksColumnsRunAsMatchesHandedOneByOne) {
    // out(x, z) -> a fresh id :- a(y, x), b(y, z, _), the ids handed out in
    // match order. Once y is bound the rows for x and for z are walked as
    // their product at the leaf, many more than a batch for each y, so that
    // runs of rows fill the columns, run the batch and open the next one
    // midway. "same" binds z in both of its b columns (which a third of the
    // rows do not hold alike); "few" has a row or two per y. Written into the serial sink's columns, the matches must make
    // the tables that handing each to on_match makes.
    struct Case {
        const char* name;
        uint32_t xs, zs;
        bool same;
    };
    for (const Case& c : {Case{"many", 40, 90, false}, Case{"same", 30, 70, true}, Case{"few", 1, 2, false}}) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool in_place) {
            Database db;
            TableId a = db.add_table(testing::sorted(2, 2), "a");
            TableId b = db.add_table(testing::sorted(3, 3), "b");
            TableId out = db.add_table(testing::sorted(2, 3), "out");
            std::vector<std::vector<uint32_t>> a_rows, b_rows;
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < c.xs; ++x) a_rows.push_back({y, 100 + (x * 7 + y) % 97});
                for (uint32_t z = 0; z < c.zs; ++z) {
                    const uint32_t v = 1000 + (z * 13 + y) % 211;
                    b_rows.push_back({y, v, c.same && z % 3 == 0 ? v + 1 : v});
                }
            }
            testing::fill(db, a, a_rows);
            testing::fill(db, b, b_rows);
            CounterId fresh = db.add_counter();
            RuleSetBuilder rsb(db);
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
            EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(y), V(x)}).ok());
            EXPECT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(y), V(z), c.same ? V(z) : V(qb.new_var())}).ok());
            const DefaultVal dflt[] = {DefaultVal::of_counter(fresh)};
            EXPECT_TRUE(qb.lookup_or_insert(out, std::vector<AtomArg>{V(x), V(z)}, dflt, ColumnId(2)).ok());
            std::move(qb).build("product");
            RuleSet set = std::move(rsb).build();
            MatchCounter counters(set.actions.size());
            run_into_serial_sink(db, set, counters, in_place);
            return std::make_pair(rows_of(db, out), counters.read(set.rules[0].plan.action));
        };
        const auto [in_place, in_place_matches] = run(true);
        const auto [one_by_one, one_by_one_matches] = run(false);
        EXPECT_EQ(in_place_matches, one_by_one_matches);
        EXPECT_EQ(in_place, one_by_one);
        EXPECT_FALSE(in_place.empty());
        if (c.xs * c.zs > 2 * SerialActionSink::kBatchSize) {
            EXPECT_GT(in_place_matches, 4 * SerialActionSink::kBatchSize);
        }
    }
}

// A collector that keeps the arguments of its first `keep` calls and only
// counts the others (as a search's match collector past what it keeps),
// through invoke or count_calls.
struct KeepFirst {
    size_t keep = 0;
    std::vector<std::vector<uint32_t>> kept;
    uint64_t counted = 0;
};

class KeepFirstCalls final : public ExternalFunction {
public:
    explicit KeepFirstCalls(std::shared_ptr<KeepFirst> calls) : m_calls(std::move(calls)) {}
    std::unique_ptr<ExternalFunction> dyn_clone() const override { return std::make_unique<KeepFirstCalls>(m_calls); }
    std::optional<Value> invoke(ExecutionState&, std::span<const Value> args) const override {
        if (m_calls->kept.size() < m_calls->keep) {
            std::vector<uint32_t>& call = m_calls->kept.emplace_back();
            for (Value v : args) call.push_back(v.rep);
        } else {
            ++m_calls->counted;
        }
        return Value(0);
    }
    bool only_counts() const override { return m_calls->kept.size() >= m_calls->keep; }
    bool count_calls(uint64_t n, size_t) const override {
        m_calls->counted += n;
        return true;
    }

private:
    std::shared_ptr<KeepFirst> m_calls;
};

// A lone call of a collector that takes to only counting once it has kept
// its first matches, over deferred rows walked at the leaf: a(y, x), b(y, z)
// and, with `third`, c(y, w), each key y giving the product of its rows. The
// walk into the serial sink's columns runs the first batches, finds the
// collector counting, and counts the rest of the product (within a level and
// in the levels around it) instead of handing it on. Every match must be
// kept or counted once, the kept ones those that handing each match to
// on_match keeps, and the rule's match count the same. "at once" keeps
// none (counted from the start), "never" keeps more than there are; a key of
// "at a key's last row" has a batch's worth of rows, so the first batch
// ends with the first key.
TEST(RuleSetRun, DeferredRowsOfACollectorThatTakesToCountingAreCountedOnceEach) {
    struct Case {
        const char* name;
        size_t keep;
        uint32_t xs, zs, ws;  // ws 0: no third atom
    };
    const Case cases[] = {
        {"at once", 0, 40, 90, 0},          {"after the first batch", 5, 40, 90, 0},
        {"within a key's rows", 300, 40, 90, 0}, {"in the outer level", 130, 9, 7, 5},
        {"at a key's last row", 1, 8, 16, 0},  {"never", 1u << 20, 40, 90, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool in_place) {
            Database db;
            TableId a = db.add_table(testing::sorted(2, 2), "a");
            TableId b = db.add_table(testing::sorted(2, 2), "b");
            TableId t = db.add_table(testing::sorted(2, 2), "c");
            std::vector<std::vector<uint32_t>> a_rows, b_rows, c_rows;
            for (uint32_t y = 0; y < 4; ++y) {
                for (uint32_t x = 0; x < c.xs; ++x) a_rows.push_back({y, 100 + (x * 7 + y) % 97});
                for (uint32_t z = 0; z < c.zs; ++z) b_rows.push_back({y, 1000 + (z * 13 + y) % 211});
                for (uint32_t w = 0; w < c.ws; ++w) c_rows.push_back({y, 5000 + w});
            }
            testing::fill(db, a, a_rows);
            testing::fill(db, b, b_rows);
            if (c.ws != 0) testing::fill(db, t, c_rows);
            auto calls = std::make_shared<KeepFirst>();
            calls->keep = c.keep;
            const ExternalFunctionId collect = db.add_external_function(std::make_unique<KeepFirstCalls>(calls));
            RuleSetBuilder rsb(db);
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
            EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(y), V(x)}).ok());
            EXPECT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(y), V(z)}).ok());
            std::vector<AtomArg> args{V(x), V(y), V(z)};
            if (c.ws != 0) {
                Variable w = qb.new_var_named("w");
                EXPECT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(y), V(w)}).ok());
                args.push_back(V(w));
            }
            qb.call(collect, args);
            std::move(qb).build("collect");
            RuleSet set = std::move(rsb).build();
            MatchCounter counters(set.actions.size());
            run_into_serial_sink(db, set, counters, in_place, false, false);
            return std::make_tuple(calls->kept, calls->counted, counters.read(set.rules[0].plan.action));
        };
        const auto [kept, counted, matches] = run(true);
        const auto [kept_one_by_one, counted_one_by_one, matches_one_by_one] = run(false);
        const uint64_t product = uint64_t(4) * c.xs * c.zs * (c.ws == 0 ? 1 : c.ws);
        EXPECT_EQ(kept.size() + counted, product);
        EXPECT_EQ(kept_one_by_one.size() + counted_one_by_one, product);
        EXPECT_EQ(kept, kept_one_by_one);
        EXPECT_EQ(kept.size(), std::min<uint64_t>(c.keep, product));
        EXPECT_EQ(matches, product);
        EXPECT_EQ(matches_one_by_one, product);
    }
}

// A chain's step, out(x, z) -> a fresh id :- a(x, y), b(y, z), where a key y
// finds one row of each atom: the pair is joined straight from the two rows
// into the serial sink's columns, over several batches that fill and run
// midway. "several" gives every fifth y a second row of a, which takes the
// stage's other way between pairs; "earlier" binds w before the step,
// out(w, x, z) :- s(w), a(w, x, y), b(y, z), for a column of a variable the
// rows do not bind. The ids handed out in match order must be those of
// matches handed to on_match one by one.
TEST(RuleSetRun, PairsWrittenIntoTheSerialSinksColumnsRunAsMatchesHandedOneByOne) {
    struct Case {
        const char* name;
        uint32_t several_every;  // 0: every y has one row of a
        bool earlier;
    };
    for (const Case& c : {Case{"pairs", 0, false}, Case{"several", 5, false}, Case{"earlier", 0, true}}) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool in_place) {
            Database db;
            TableId s = db.add_table(testing::sorted(1, 1), "s");
            const uint32_t arity = c.earlier ? 3 : 2;
            TableId a = db.add_table(testing::sorted(arity, arity), "a");
            TableId b = db.add_table(testing::sorted(2, 2), "b");
            TableId out = db.add_table(testing::sorted(arity, arity + 1), "out");
            const uint32_t ys = 3 * SerialActionSink::kBatchSize + 37;
            std::vector<std::vector<uint32_t>> a_rows, b_rows;
            // b holds a row for a few values of y below a's, so that the rows
            // of a key are not at the same place in the two atoms.
            for (uint32_t y = 0; y < 20; ++y) b_rows.push_back({y, 8000 + y});
            for (uint32_t y = 20; y < ys; ++y) {
                std::vector<uint32_t> row = {5000 + (y * 37) % 1009, y}, second = {7000 + y, y};
                if (c.earlier) {
                    row.insert(row.begin(), y % 3);
                    second.insert(second.begin(), y % 3);
                }
                a_rows.push_back(row);
                if (c.several_every != 0 && y % c.several_every == 0) a_rows.push_back(second);
                b_rows.push_back({y, 9000 + (y * 53) % 1013});
            }
            testing::fill(db, s, {{0}, {1}, {2}});
            testing::fill(db, a, a_rows);
            testing::fill(db, b, b_rows);
            CounterId fresh = db.add_counter();
            RuleSetBuilder rsb(db);
            QueryBuilder qb(rsb);
            Variable w = qb.new_var_named("w"), x = qb.new_var_named("x"), y = qb.new_var_named("y"),
                     z = qb.new_var_named("z");
            std::vector<AtomArg> a_args = {V(x), V(y)}, out_args = {V(x), V(z)};
            if (c.earlier) {
                EXPECT_TRUE(qb.add_atom(s, std::vector<AtomArg>{V(w)}).ok());
                a_args.insert(a_args.begin(), V(w));
                out_args.insert(out_args.begin(), V(w));
            }
            EXPECT_TRUE(qb.add_atom(a, a_args).ok());
            EXPECT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(y), V(z)}).ok());
            const DefaultVal dflt[] = {DefaultVal::of_counter(fresh)};
            EXPECT_TRUE(qb.lookup_or_insert(out, out_args, dflt, ColumnId(arity)).ok());
            std::move(qb).build("step");
            RuleSet set = std::move(rsb).build();
            MatchCounter counters(set.actions.size());
            run_into_serial_sink(db, set, counters, in_place);
            return std::make_pair(rows_of(db, out), counters.read(set.rules[0].plan.action));
        };
        const auto [in_place, in_place_matches] = run(true);
        const auto [one_by_one, one_by_one_matches] = run(false);
        EXPECT_GT(in_place_matches, 3 * SerialActionSink::kBatchSize);
        EXPECT_EQ(in_place_matches, one_by_one_matches);
        EXPECT_EQ(in_place, one_by_one);
    }
}

// The pooled run's sinks let the join write matches into their batches'
// columns as the serial sink does: through batches that start at 128 matches
// and grow (200, 1000), that fill and go to their tasks (1, 7, 128, 200), and
// through the forks of the join's first stages, which take the batches
// holding matches. The pooled run must make the serial run's tables: "paths"
// (two rules with actions of their own, the three-edge paths x..w) hands its
// matches one at a time, "product" as deferred rows walked at the leaf, many
// more than a batch for each y.
TEST(RuleSetRun, MatchesWrittenIntoThePooledSinksColumnsRunAsTheSerialRun) {
    struct Built {
        Database db;
        RuleSet set;
        std::vector<TableId> outs;
    };
    auto paths = [](Built& b) {
        TableId edge = add_edge_graph(b.db, 200, 5, 7, 5);
        RuleSetBuilder rsb(b.db);
        for (const char* name : {"a", "b"}) {
            b.outs.push_back(b.db.add_table(testing::sorted(2, 2), name));
            QueryBuilder qb(rsb);
            three_edge_paths(qb, edge, b.outs.back(), std::nullopt);
            std::move(qb).build(name);
        }
        b.set = std::move(rsb).build();
    };
    auto product = [](Built& b) {
        b.outs.push_back(b.db.add_table(testing::sorted(2, 2), "out"));
        b.set = product_rule(b.db, b.outs.back(), std::nullopt);
    };
    struct Case {
        const char* name;
        void (*build)(Built&);
    };
    for (const Case& c : {Case{"paths", +paths}, Case{"product", +product}}) {
        SCOPED_TRACE(c.name);
        auto run = [&](ThreadPool* pool) {
            Built b;
            c.build(b);
            InstalledPool installed(pool);
            const size_t matches = run_rule_set(b.db, b.set).total_matches();
            std::vector<Rows> tables;
            for (TableId t : b.outs) tables.push_back(rows_of(b.db, t));
            return std::make_pair(tables, matches);
        };
        for (size_t batch : {1, 7, 128, 200, 1000}) {
            ParallelCutoffs lowered = cutoffs_at(16);
            lowered.action_batch_size = batch;
            const ScopedParallelCutoffs scope(lowered);
            const auto [serial, serial_matches] = run(nullptr);
            ASSERT_GT(serial_matches, 4 * batch);
            ASSERT_FALSE(serial[0].empty());
            ThreadPool pool(3);
            const auto [pooled, pooled_matches] = run(&pool);
            EXPECT_EQ(pooled_matches, serial_matches) << batch;
            EXPECT_TRUE(pooled == serial) << batch;
        }
    }
}

//! The live rows of a table in the table's order, each led by its RowId.
std::vector<std::vector<uint32_t>> rows_in_order(const Database& db, TableId t) {
    std::vector<std::vector<uint32_t>> out;
    TableView view = db.entry(t).table.view();
    view.dispatch([&](const auto& table) {
        table.scan_generic(table.all().as_ref(), [&](RowId id, std::span<const Value> row) {
            std::vector<uint32_t> r{id.rep};
            for (Value v : row) r.push_back(v.rep);
            out.push_back(std::move(r));
        });
    });
    return out;
}

// An action whose program runs alike in any batches holds up to eight
// batches of the serial sink while no other action's batch runs: the rows,
// their order, the fresh ids and the match counts must be those of batches of
// 128 run as they fill. "product": one rule over many wide batches and a rest;
// "paths": two rules on one counter, the first's matches followed by the
// second's, so that its wide batch runs its whole batches and keeps the rest
// for the flush when the second's first match comes, and the second's keys
// meet the first's rows; "mixed": a rule that writes two tables (never
// widened) between two that may widen.
//! The tables, counters and rules of a case of WideSerialBatchesDoWhatBatchesOf128Do.
struct WideCase {
    std::vector<TableId> outs;
    std::vector<CounterId> counters;
    RuleSet set;
};

//! Rules "a" and "b", each the three-edge paths x..w into a table of its own
//! with fresh ids of one counter; with `mixed`, between them a rule "two"
//! whose action writes its own table and table "a" keyed (w, x).
void wide_paths(Database& db, WideCase& b, bool mixed) {
    TableId edge = add_edge_graph(db, 60, 5, 7, 5);
    b.counters.push_back(db.add_counter());
    RuleSetBuilder rsb(db);
    for (std::string_view name : {"a", "two", "b"}) {
        const bool two = name == "two";
        if (two && !mixed) continue;
        b.outs.push_back(db.add_table(testing::sorted(2, 3), std::string(name)));
        QueryBuilder qb(rsb);
        const auto [x, w] = three_edges(qb, edge);
        write_pair(qb, b.outs.back(), x, w, b.counters.back());
        if (two) write_pair(qb, b.outs.front(), w, x, b.counters.back());
        std::move(qb).build(std::string(name));
    }
    b.set = std::move(rsb).build();
}

TEST(RuleSetRun, WideSerialBatchesDoWhatBatchesOf128Do) {
    struct Case {
        const char* name;
        void (*build)(Database&, WideCase&);
    };
    const Case cases[] = {
        {"product",
         [](Database& db, WideCase& b) {
             b.outs.push_back(db.add_table(testing::sorted(2, 3), "out"));
             b.counters.push_back(db.add_counter());
             b.set = product_rule(db, b.outs.back(), b.counters.back());
         }},
        {"paths", [](Database& db, WideCase& b) { wide_paths(db, b, false); }},
        {"mixed", [](Database& db, WideCase& b) { wide_paths(db, b, true); }},
    };
    for (const Case& c : cases) {
        for (bool in_place : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (in_place ? " in place" : " one by one"));
            struct Made {
                std::vector<std::vector<std::vector<uint32_t>>> tables;
                std::vector<uint64_t> counters;
                std::vector<size_t> matches;
            };
            auto run = [&](bool wide) {
                Database db;
                WideCase b;
                c.build(db, b);
                MatchCounter counters(b.set.actions.size());
                run_into_serial_sink(db, b.set, counters, in_place, wide);
                Made m;
                for (TableId t : b.outs) m.tables.push_back(rows_in_order(db, t));
                for (CounterId k : b.counters) m.counters.push_back(db.read_counter(k));
                for (const CompiledRule& rule : b.set.rules) m.matches.push_back(counters.read(rule.plan.action));
                return m;
            };
            const Made narrow = run(false);
            const Made wide = run(true);
            ASSERT_FALSE(narrow.matches.empty());
            EXPECT_GT(narrow.matches.front(), SerialActionSink::kWideBatchSize + SerialActionSink::kBatchSize);
            // The first rule's last wide batch holds whole batches and a rest.
            EXPECT_GT(narrow.matches.front() % SerialActionSink::kWideBatchSize, SerialActionSink::kBatchSize);
            EXPECT_NE(narrow.matches.front() % SerialActionSink::kBatchSize, 0u);
            EXPECT_EQ(wide.matches, narrow.matches);
            EXPECT_EQ(wide.counters, narrow.counters);
            ASSERT_EQ(wide.tables.size(), narrow.tables.size());
            for (size_t t = 0; t < narrow.tables.size(); ++t) {
                EXPECT_FALSE(narrow.tables[t].empty()) << "table " << t;
                EXPECT_EQ(wide.tables[t], narrow.tables[t]) << "table " << t;
            }
        }
    }
}

// Rows with fresh ids, made by lookup_or_insert in the batches of a pooled run,
// sit where the serial run puts them: the same keys at the same RowIds in the
// same order. Their ids are the counter's numbers in the order the tasks take
// them, so they are the serial run's up to a renaming, one to one for each
// counter: "paths/shared" has two rules with actions of their own (the
// three-edge paths x..w, many paths for one pair) on one counter,
// "paths/own" gives each rule a counter, "product" hands deferred rows
// walked at the leaf. The numbers a batch reserved and did not take go to
// later batches, so a pooled run ends its counters close to the serial run's.
TEST(RuleSetRun, FreshIdsOfAPooledRunAreTheSerialRunsRenamedInTheirPlaces) {
    struct Built {
        Database db;
        std::vector<TableId> outs;
        //! By table of `outs`, the counter whose ids it takes.
        std::vector<size_t> counter_of;
        std::vector<CounterId> counters;
        RuleSet set;
    };
    auto paths = [](Built& b, bool own_counters) {
        TableId edge = add_edge_graph(b.db, 200, 5, 7, 5);
        RuleSetBuilder rsb(b.db);
        for (const char* name : {"a", "b"}) {
            if (b.counters.empty() || own_counters) b.counters.push_back(b.db.add_counter());
            b.outs.push_back(b.db.add_table(testing::sorted(2, 3), name));
            b.counter_of.push_back(b.counters.size() - 1);
            QueryBuilder qb(rsb);
            three_edge_paths(qb, edge, b.outs.back(), b.counters.back());
            std::move(qb).build(name);
        }
        b.set = std::move(rsb).build();
    };
    auto product = [](Built& b, bool) {
        b.outs.push_back(b.db.add_table(testing::sorted(2, 3), "out"));
        b.counters.push_back(b.db.add_counter());
        b.counter_of.push_back(0);
        b.set = product_rule(b.db, b.outs.back(), b.counters.back());
    };
    struct Case {
        const char* name;
        void (*build)(Built&, bool);
        bool own_counters;
    };
    for (const Case& c : {Case{"paths/shared", +paths, false}, Case{"paths/own", +paths, true},
                          Case{"product", +product, false}}) {
        SCOPED_TRACE(c.name);
        struct Made {
            std::vector<std::vector<std::vector<uint32_t>>> tables;
            std::vector<size_t> counter_of;
            std::vector<uint64_t> counters;
        };
        auto run = [&](ThreadPool* pool) {
            Built b;
            c.build(b, c.own_counters);
            InstalledPool installed(pool);
            run_rule_set(b.db, b.set);
            Made m;
            for (TableId t : b.outs) m.tables.push_back(rows_in_order(b.db, t));
            m.counter_of = b.counter_of;
            for (CounterId k : b.counters) m.counters.push_back(b.db.read_counter(k));
            return m;
        };
        for (size_t batch : {7, 128}) {
            ParallelCutoffs lowered = cutoffs_at(16);
            lowered.action_batch_size = batch;
            const ScopedParallelCutoffs scope(lowered);
            const Made serial = run(nullptr);
            for (size_t threads : {2, 4, 8}) {
                ThreadPool pool(threads);
                const Made pooled = run(&pool);
                // The serial run takes no number it does not use. A pooled run
                // loses the numbers its batches hold when it ends (about a
                // batch's worth for each thread and the caller, a little more
                // when two batches reserve at once); a run that lost what its
                // batches reserved for rows another task built would end at
                // two to three times the serial count.
                for (size_t k = 0; k < serial.counters.size(); ++k) {
                    EXPECT_GE(pooled.counters[k], serial.counters[k]) << "counter " << k << ", " << threads << " threads";
                    EXPECT_LE(pooled.counters[k], serial.counters[k] + serial.counters[k] / 4 + (threads + 1) * batch)
                        << "counter " << k << ", batch " << batch << ", " << threads << " threads";
                }
                // Serial id to pooled id and back, by counter.
                std::vector<std::map<uint32_t, uint32_t>> to(serial.counters.size()), from(serial.counters.size());
                for (size_t t = 0; t < serial.tables.size(); ++t) {
                    const auto& s = serial.tables[t];
                    const auto& p = pooled.tables[t];
                    ASSERT_EQ(p.size(), s.size()) << "table " << t << ", batch " << batch << ", " << threads << " threads";
                    ASSERT_FALSE(s.empty());
                    const size_t k = serial.counter_of[t];
                    for (size_t i = 0; i < s.size(); ++i) {
                        ASSERT_EQ(std::vector<uint32_t>(p[i].begin(), p[i].begin() + 3),
                                  std::vector<uint32_t>(s[i].begin(), s[i].begin() + 3))
                            << "RowId and key of row " << i << " of table " << t << ", batch " << batch << ", "
                            << threads << " threads";
                        ASSERT_LT(s[i][3], serial.counters[k]);
                        ASSERT_LT(p[i][3], pooled.counters[k]);
                        ASSERT_EQ(to[k].emplace(s[i][3], p[i][3]).first->second, p[i][3]) << "row " << i;
                        ASSERT_EQ(from[k].emplace(p[i][3], s[i][3]).first->second, s[i][3]) << "row " << i;
                    }
                }
            }
        }
    }
}

// The kept matches of rules that add rows with fresh ids take the ids that the
// serial run hands out: two rules with actions of their own ("three" the
// three-edge paths x..w, "two" the two-edge paths x..z) write one table on one
// counter, with keys repeated within each rule and across the two, in match
// counts that leave batches partly filled. The second run meets the rows of
// the first beside new edges: the filter drops the matches of stored keys
// before the kept ones run, and the serial run's batches, which count those
// matches too, still decide the order. With one row per match the pool
// numbers the rows; with a second row of the mirrored key in a table of its
// own ("mirrored") the kept matches are walked on the calling thread. Over
// 20 000 nodes (one row per match) "three" has more matches (2.5 million)
// than a rule keeps (2^22 values, two per match): it keeps none, its pooled
// join stops, and the join runs again at its turn, as in the serial run. With
// the cap lowered to 4096 values both rules go past it at their first
// matches, and their pooled joins stop there: they walk a sliver of the
// matches. Every pool makes the serial run's rows, ids included, counts each
// rule's matches and ends the counter where the serial run does.
TEST(RuleSetRun, KeptMatchesTakeTheSerialRunsIdsOnEveryPool) {
    struct Made {
        std::vector<std::vector<std::vector<uint32_t>>> rows;  // by run and table, back to back
        std::vector<uint64_t> counter;                         // by run
        std::vector<size_t> matches;                           // by run
        std::vector<size_t> three_matches;                     // by run
    };
    auto run = [](ThreadPool* pool, bool mirrored, uint32_t nodes) {
        Database db;
        const TableId edge = add_edge_graph(db, nodes, 5, 7, 5);
        const TableId out = db.add_table(testing::sorted(2, 3), "out");
        const TableId back = db.add_table(testing::sorted(2, 3), "back");
        const CounterId ids = db.add_counter();
        RuleSetBuilder rsb(db);
        auto write = [&](QueryBuilder& qb, Variable a, Variable b) {
            write_pair(qb, out, a, b, ids);
            if (mirrored) write_pair(qb, back, b, a, ids);
        };
        {
            QueryBuilder qb(rsb);
            const auto [x, w] = three_edges(qb, edge);
            write(qb, x, w);
            std::move(qb).build("three");
        }
        {
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
            EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
            EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(y), V(z), V(qb.new_var())}).ok());
            write(qb, x, z);
            std::move(qb).build("two");
        }
        const RuleSet set = std::move(rsb).build();
        InstalledPool installed(pool);
        Made m;
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                std::vector<std::vector<uint32_t>> more;
                for (uint32_t x = 0; x < 200; x += 3) more.push_back({x, (x * 11 + 5) % 200, 9});
                testing::fill(db, edge, more);
            }
            const RuleSetReport report = run_rule_set(db, set);
            m.matches.push_back(report.total_matches());
            m.three_matches.push_back(report.rule_reports.at("three")[0].num_matches);
            m.rows.push_back(rows_in_order(db, out));
            for (std::vector<uint32_t>& r : rows_in_order(db, back)) m.rows.back().push_back(std::move(r));
            m.counter.push_back(db.read_counter(ids));
        }
        return m;
    };
    const ScopedParallelCutoffs all_parallel(cutoffs_at(0));
    const uint64_t cap = ParallelCutoffs{}.kept_match_values;
    for (const auto& [mirrored, nodes] : {std::pair(false, 200u), std::pair(true, 200u), std::pair(false, 20000u)}) {
        SCOPED_TRACE(std::string(mirrored ? "mirrored" : "one row") + ", " + std::to_string(nodes) + " nodes");
        const Made serial = run(nullptr, mirrored, nodes);
        ASSERT_GT(serial.rows[0].size(), 1000u);
        ASSERT_GT(serial.rows[1].size(), serial.rows[0].size());
        ASSERT_NE(serial.matches[1] % SerialActionSink::kBatchSize, 0u);
        // Over 20 000 nodes "three" keeps more values (two a match) than a rule may.
        if (nodes == 20000) {
            ASSERT_GT(2 * serial.three_matches[0], size_t{1} << 22);
        }
        const size_t all_matches = serial.matches[0] + serial.matches[1];
        std::vector<uint64_t> caps = {cap};
        if (nodes == 20000) caps.push_back(4096);
        for (const uint64_t kept_values : caps) for (size_t threads : {2, 4, 8}) {
            SCOPED_TRACE(std::to_string(kept_values) + " values kept, " + std::to_string(threads) + " threads");
            ParallelCutoffs cutoffs = cutoffs_at(0);
            cutoffs.kept_match_values = kept_values;
            const ScopedParallelCutoffs capped(cutoffs);
            ThreadPool pool(threads);
            const uint64_t walked_before = matches_walked_before_kept_reruns();
            const Made pooled = run(&pool, mirrored, nodes);
            // What the pooled joins of the rules that ran again walked.
            const uint64_t walked = matches_walked_before_kept_reruns() - walked_before;
            if (nodes != 20000) {
                EXPECT_EQ(walked, 0u);
            } else if (kept_values == cap) {
                EXPECT_GT(walked, 0u);
                EXPECT_LT(walked, serial.three_matches[0]);
            } else {
                // Each task stops within the chunk it fills when the cap is
                // passed, so how far the walk gets turns on how the tasks
                // interleave; a walk to the end (nine tenths of the matches
                // before the stop) is far past this bound.
                EXPECT_GT(walked, 0u);
                EXPECT_LT(walked * 4, all_matches) << walked << " of " << all_matches << " matches walked";
            }
            for (size_t r = 0; r < 2; ++r) {
                EXPECT_EQ(pooled.matches[r], serial.matches[r]) << "run " << r;
                EXPECT_EQ(pooled.three_matches[r], serial.three_matches[r]) << "run " << r;
                EXPECT_EQ(pooled.counter[r], serial.counter[r]) << "run " << r;
                const auto [at, _] = std::mismatch(serial.rows[r].begin(), serial.rows[r].end(),
                                                   pooled.rows[r].begin(), pooled.rows[r].end());
                EXPECT_TRUE(pooled.rows[r] == serial.rows[r])
                    << "run " << r << ": row " << (at - serial.rows[r].begin()) << " differs";
            }
        }
    }
}

// A pooled run goes to the pool only for a step of many start rows: a rule
// over a few rows, or over the few new rows of a large table (a semi-naive
// round late in a closure), runs on the calling thread, where waking the
// workers would cost more than the matches. Either way the run makes the
// rows the serial run makes. The action calls a function that notes the
// threads it runs on.
TEST(RuleSetRun, OnlyAStepOfManyStartRowsRunsOnThePool) {
    struct NoteThreads final : ExternalFunction {
        explicit NoteThreads(std::shared_ptr<std::pair<std::mutex, std::set<std::thread::id>>> seen)
            : seen(std::move(seen)) {}
        std::unique_ptr<ExternalFunction> dyn_clone() const override { return std::make_unique<NoteThreads>(seen); }
        std::optional<Value> invoke(ExecutionState&, std::span<const Value> args) const override {
            std::lock_guard g(seen->first);
            seen->second.insert(std::this_thread::get_id());
            return args[0];
        }
        bool needs_serial_order() const override { return false; }
        std::shared_ptr<std::pair<std::mutex, std::set<std::thread::id>>> seen;
    };
    struct Case {
        const char* name;
        uint32_t rows, new_rows;  //!< rows of big(x, y, t), the last new_rows stamped 1 (the others 0)
        bool only_new;            //!< the rule reads the rows stamped 1 alone
        bool on_pool;
    };
    const Case cases[] = {
        {"all of a few rows", 40, 0, false, false},
        {"all of many rows", 6000, 0, false, true},
        {"the few new rows of many", 6000, 40, true, false},
        {"the many new rows of many", 6000, 3000, true, true},
    };
    ParallelCutoffs cutoffs;
    cutoffs.db_level_op_cutoff = 500;
    const ScopedParallelCutoffs scope(cutoffs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](ThreadPool* pool, std::set<std::thread::id>& threads) {
            Database db;
            TableId big = db.add_table(
                WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "big");
            TableId out = db.add_table(testing::sorted(2, 2), "out");
            std::vector<std::vector<uint32_t>> rows;
            for (uint32_t i = 0; i < c.rows; ++i) rows.push_back({i, (i * 7) % 101, i + c.new_rows >= c.rows ? 1u : 0u});
            testing::fill(db, big, rows);
            auto seen = std::make_shared<std::pair<std::mutex, std::set<std::thread::id>>>();
            const ExternalFunctionId note = db.add_external_function(std::make_unique<NoteThreads>(seen));
            RuleSetBuilder rsb(db);
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y");
            const ColumnConstraint recent[] = {ColumnConstraint::ge_const(ColumnId(2), Value(1))};
            EXPECT_TRUE(qb.add_atom(big, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())},
                                    c.only_new ? std::span<const ColumnConstraint>(recent)
                                               : std::span<const ColumnConstraint>())
                            .ok());
            Variable noted = qb.call(note, std::vector<AtomArg>{V(x)});
            EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(noted), V(y)}).ok());
            std::move(qb).build("copy");
            RuleSet set = std::move(rsb).build();
            InstalledPool installed(pool);
            run_rule_set(db, set);
            threads = seen->second;
            return rows_of(db, out);
        };
        std::set<std::thread::id> serial_threads, pooled_threads;
        const Rows serial = run(nullptr, serial_threads);
        ThreadPool pool(4);
        EXPECT_EQ(run(&pool, pooled_threads), serial);
        EXPECT_EQ(serial.size(), c.only_new ? c.new_rows : c.rows);
        ASSERT_FALSE(pooled_threads.empty());
        EXPECT_EQ(pooled_threads.count(std::this_thread::get_id()) == 0, c.on_pool);
    }
}

// A pooled step hands the pool only its large rules: a rule of a few rows
// runs on the calling thread, with the output of a serial run either way.
TEST(RuleSetRun, RulesOfFewRowsInAPooledStepRunOnTheCallingThread) {
    using Seen = std::pair<std::mutex, std::set<std::thread::id>>;
    struct NoteThreads final : ExternalFunction {
        explicit NoteThreads(std::shared_ptr<Seen> seen) : seen(std::move(seen)) {}
        std::unique_ptr<ExternalFunction> dyn_clone() const override { return std::make_unique<NoteThreads>(seen); }
        std::optional<Value> invoke(ExecutionState&, std::span<const Value> args) const override {
            std::lock_guard g(seen->first);
            seen->second.insert(std::this_thread::get_id());
            return args[0];
        }
        bool needs_serial_order() const override { return false; }
        std::shared_ptr<Seen> seen;
    };
    ParallelCutoffs cutoffs;
    cutoffs.db_level_op_cutoff = 500;
    const ScopedParallelCutoffs scope(cutoffs);
    struct Result {
        Rows all, recent;
        std::set<std::thread::id> all_threads, recent_threads;
        uint64_t jobs = 0;
    };
    // all(x, y) from every row of big(x, y, t), recent(x, y) from its 40 rows stamped 1.
    auto run = [](ThreadPool* pool) {
        Database db;
        TableId big = db.add_table(
            WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "big");
        TableId all = db.add_table(testing::sorted(2, 2), "all");
        TableId recent = db.add_table(testing::sorted(2, 2), "recent");
        std::vector<std::vector<uint32_t>> rows;
        for (uint32_t i = 0; i < 6000; ++i) rows.push_back({i, (i * 7) % 101, i >= 5960 ? 1u : 0u});
        testing::fill(db, big, rows);
        auto seen_all = std::make_shared<Seen>(), seen_recent = std::make_shared<Seen>();
        const ExternalFunctionId note_all = db.add_external_function(std::make_unique<NoteThreads>(seen_all));
        const ExternalFunctionId note_recent = db.add_external_function(std::make_unique<NoteThreads>(seen_recent));
        RuleSetBuilder rsb(db);
        const ColumnConstraint stamped[] = {ColumnConstraint::ge_const(ColumnId(2), Value(1))};
        for (const bool only_recent : {true, false}) {
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y");
            EXPECT_TRUE(qb.add_atom(big, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())},
                                    only_recent ? std::span<const ColumnConstraint>(stamped)
                                                : std::span<const ColumnConstraint>())
                            .ok());
            Variable noted = qb.call(only_recent ? note_recent : note_all, std::vector<AtomArg>{V(x)});
            EXPECT_TRUE(qb.insert(only_recent ? recent : all, std::vector<AtomArg>{V(noted), V(y)}).ok());
            std::move(qb).build(only_recent ? "recent" : "all");
        }
        RuleSet set = std::move(rsb).build();
        InstalledPool installed(pool);
        run_rule_set(db, set);
        Result r{rows_of(db, all), rows_of(db, recent), seen_all->second, seen_recent->second, 0};
        if (pool != nullptr) r.jobs = pool->shared().jobs_sent();
        return r;
    };
    const Result serial = run(nullptr);
    ThreadPool pool(4);
    const Result pooled = run(&pool);
    EXPECT_EQ(serial.all.size(), 6000u);
    EXPECT_EQ(serial.recent.size(), 40u);
    EXPECT_EQ(pooled.all, serial.all);
    EXPECT_EQ(pooled.recent, serial.recent);
    EXPECT_EQ(pooled.recent_threads, std::set<std::thread::id>{std::this_thread::get_id()});
    ASSERT_FALSE(pooled.all_threads.empty());
    EXPECT_EQ(pooled.all_threads.count(std::this_thread::get_id()), 0u);
    EXPECT_GT(pooled.jobs, 0u);
}

TEST(RuleSetRun, StagesOfIndependentRowsGiveTheirFullProduct) {
    // out(x, z) :- a(y, x), b(y, z): once y is bound, the rows for x and for z
    // are independent, and every pair of them is a match.
    Database db;
    TableId a = db.add_table(testing::sorted(2, 2), "a");
    TableId b = db.add_table(testing::sorted(2, 2), "b");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    testing::fill(db, a, {{1, 10}, {1, 11}, {2, 12}, {3, 13}, {3, 14}});
    testing::fill(db, b, {{1, 20}, {1, 21}, {1, 22}, {3, 23}, {4, 24}});
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
    ASSERT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(y), V(x)}).ok());
    ASSERT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(y), V(z)}).ok());
    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
    std::move(qb).build("product");
    RuleSetReport r = run_rule_set(db, std::move(rsb).build());
    EXPECT_EQ(r.total_matches(), 8u);
    EXPECT_EQ(rows_of(db, out),
              (Rows{{10, 20}, {10, 21}, {10, 22}, {11, 20}, {11, 21}, {11, 22}, {13, 23}, {14, 23}}));
}

TEST(RuleSetRun, IndependentStagesOfOneRowMatchAsStagesOfSeveral) {
    // out(x, z) :- a(x), b(z): the two stages share no variable, so every pair
    // of live rows is a match. A stage left with one row binds it at once; one
    // row that was removed matches nothing, a removed row beside a live one is
    // skipped.
    struct Case {
        std::vector<uint32_t> a, a_removed, b, b_removed;
    };
    const Case cases[] = {
        {{7}, {}, {1, 2, 3}, {}},        // one row and three
        {{7}, {}, {4}, {}},              // one row and one row
        {{5, 6, 7}, {}, {9}, {}},        // three rows and one
        {{7, 8}, {7}, {4}, {}},          // two rows, one removed, and one row
        {{7}, {}, {4, 5}, {4}},          // one row, and two rows of which one is removed
        {{7}, {7}, {1, 2}, {}},          // the one row removed
        {{5, 6, 7}, {6}, {1, 2, 3}, {2}},  // three rows and three, one of each removed: both gathered
    };
    for (const Case& c : cases) {
        Database db;
        TableId a = db.add_table(testing::sorted(1, 1), "a");
        TableId b = db.add_table(testing::sorted(1, 1), "b");
        TableId out = db.add_table(testing::sorted(2, 2), "out");
        auto rows = [](const std::vector<uint32_t>& xs) {
            std::vector<std::vector<uint32_t>> r;
            for (uint32_t x : xs) r.push_back({x});
            return r;
        };
        testing::fill(db, a, rows(c.a));
        testing::fill(db, b, rows(c.b));
        {
            ExecutionState s = db.new_state();
            for (uint32_t x : c.a_removed) s.stage_remove(a, testing::vals({x}));
            for (uint32_t z : c.b_removed) s.stage_remove(b, testing::vals({z}));
        }
        db.merge_all();
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), z = qb.new_var_named("z");
        ASSERT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(x)}).ok());
        ASSERT_TRUE(qb.add_atom(b, std::vector<AtomArg>{V(z)}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
        std::move(qb).build("pairs");
        RuleSetReport r = run_rule_set(db, std::move(rsb).build());
        Rows expect;
        for (uint32_t xv : c.a)
            for (uint32_t zv : c.b)
                if (std::ranges::count(c.a_removed, xv) == 0 && std::ranges::count(c.b_removed, zv) == 0)
                    expect.insert({xv, zv});
        EXPECT_EQ(r.total_matches(), expect.size()) << c.a.size() << " x " << c.b.size();
        EXPECT_EQ(rows_of(db, out), expect) << c.a.size() << " x " << c.b.size();
    }
}

TEST(RuleSetRun, NarrowingsToEveryRowOfASetKeepAllOfItsRows) {
    // out(x, w) :- e(x, y), f(y, w). Every row of f holds y = 3, so the rows of
    // e with y = 3 narrow f to all of its rows, in batches of many candidates
    // (300 values of x); those with y = 4 find none. With a row of f removed,
    // the narrowing keeps only the live ones.
    for (bool removed : {false, true}) {
        Database db;
        TableId e = db.add_table(testing::sorted(2, 2), "e");
        TableId f = db.add_table(testing::sorted(2, 2), "f");
        TableId out = db.add_table(testing::sorted(2, 2), "out");
        std::vector<std::vector<uint32_t>> e_rows, f_rows;
        for (uint32_t x = 0; x < 300; ++x) e_rows.push_back({x, x % 7 == 0 ? 4u : 3u});
        for (uint32_t w = 0; w < 10; ++w) f_rows.push_back({3, w});
        testing::fill(db, e, e_rows);
        testing::fill(db, f, f_rows);
        if (removed) {
            ExecutionState s = db.new_state();
            s.stage_remove(f, testing::vals({3, 5}));
        }
        db.merge_all();
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), w = qb.new_var_named("w");
        ASSERT_TRUE(qb.add_atom(e, std::vector<AtomArg>{V(x), V(y)}).ok());
        ASSERT_TRUE(qb.add_atom(f, std::vector<AtomArg>{V(y), V(w)}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(w)}).ok());
        std::move(qb).build("all of f");
        run_rule_set(db, std::move(rsb).build());
        Rows expect;
        for (uint32_t x = 0; x < 300; ++x)
            for (uint32_t v = 0; v < 10; ++v)
                if (x % 7 != 0 && !(removed && v == 5)) expect.insert({x, v});
        EXPECT_EQ(rows_of(db, out), expect) << removed;
    }
}

TEST(RuleSetRun, CandidatesOfOneRowPerAtomMatchAndCountAsCandidatesOfSeveral) {
    // out(x, w) :- e(x, y), f(y, w), joined on y. Keys y = 0..299 hold one or
    // several rows in each table, some of them removed, so one batch of
    // candidates mixes narrowings to one row (bound straight from that row)
    // with wider ones (gathered); a key whose only row is removed, or whose
    // two rows lose one, leaves none or one live row. Every live pair matches
    // and each stage counts the rows it binds.
    Database db;
    TableId e = db.add_table(testing::sorted(2, 2), "e");
    TableId f = db.add_table(testing::sorted(2, 2), "f");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    std::vector<std::vector<uint32_t>> e_rows, f_rows, e_removed, f_removed;
    for (uint32_t y = 0; y < 300; ++y) {
        const uint32_t ne = y % 5 == 0 ? 3 : 1, nf = y % 7 == 0 ? 2 : 1;
        for (uint32_t i = 0; i < ne; ++i) e_rows.push_back({1000 + 3 * y + i, y});
        for (uint32_t i = 0; i < nf; ++i) f_rows.push_back({y, 5000 + 2 * y + i});
        if (y % 11 == 0) e_removed.push_back({1000 + 3 * y, y});  // the only row, or one of three
        if (y % 13 == 0) f_removed.push_back({y, 5000 + 2 * y});  // the only row, or one of two
    }
    testing::fill(db, e, e_rows);
    testing::fill(db, f, f_rows);
    {
        ExecutionState s = db.new_state();
        for (const auto& r : e_removed) s.stage_remove(e, testing::vals({r[0], r[1]}));
        for (const auto& r : f_removed) s.stage_remove(f, testing::vals({r[0], r[1]}));
    }
    db.merge_all();
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), w = qb.new_var_named("w");
    ASSERT_TRUE(qb.add_atom(e, std::vector<AtomArg>{V(x), V(y)}).ok());
    ASSERT_TRUE(qb.add_atom(f, std::vector<AtomArg>{V(y), V(w)}).ok());
    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(w)}).ok());
    std::move(qb).build("pairs");
    RuleSetReport r = run_rule_set(db, std::move(rsb).build(), true);
    Rows expect;
    uint64_t bound_x = 0, bound_w = 0;
    for (uint32_t yv = 0; yv < 300; ++yv) {
        std::vector<uint32_t> xs, ws;
        for (const auto& row : e_rows)
            if (row[1] == yv && std::ranges::count(e_removed, row) == 0) xs.push_back(row[0]);
        for (const auto& row : f_rows)
            if (row[0] == yv && std::ranges::count(f_removed, row) == 0) ws.push_back(row[1]);
        if (xs.empty() || ws.empty()) continue;
        bound_x += xs.size();
        bound_w += ws.size();
        for (uint32_t xv : xs)
            for (uint32_t wv : ws) expect.insert({xv, wv});
    }
    EXPECT_EQ(r.total_matches(), expect.size());
    EXPECT_EQ(rows_of(db, out), expect);
    const RuleReport& rr = r.rule_reports.at("pairs").at(0);
    ASSERT_TRUE(rr.plan.has_value());
    std::vector<uint64_t> fused;
    for (size_t i = 0; i < rr.plan->stages.size(); ++i)
        if (rr.plan->stages[i].kind == StageDescription::Kind::FusedIntersect) {
            EXPECT_EQ(rr.plan->stats.at(i).num_candidates, rr.plan->stats.at(i).num_succeeded);
            fused.push_back(rr.plan->stats.at(i).num_succeeded);
        }
    std::ranges::sort(fused);
    EXPECT_EQ(fused, (std::vector<uint64_t>{std::min(bound_x, bound_w), std::max(bound_x, bound_w)}));
}

TEST(RuleSetRun, CandidatesOfOneRowPerAtomMatchOnlyRowsThatMeetTheAtomsConstraints) {
    // out(x, w) :- e(x, y), f(y, w, w): a join of one row per key on each side
    // binds straight from the two rows, but f's rows must still hold one value
    // twice. Each key y = 0..199 has one e row; f holds one row per key, the
    // two values apart at every third key, and at every seventh key a second
    // row. f's index is the table's own, not its rows' (no row of f is
    // removed), so the rows it finds are checked against the constraint.
    for (const bool removed : {false, true}) {
        Database db;
        TableId e = db.add_table(testing::sorted(2, 2), "e");
        TableId f = db.add_table(testing::sorted(3, 3), "f");
        TableId out = db.add_table(testing::sorted(2, 2), "out");
        std::vector<std::vector<uint32_t>> e_rows, f_rows;
        for (uint32_t y = 0; y < 200; ++y) {
            e_rows.push_back({1000 + y, y});
            f_rows.push_back({y, 5000 + y, y % 3 == 0 ? 6000 + y : 5000 + y});
            if (y % 7 == 0) f_rows.push_back({y, 7000 + y, 7000 + y});
        }
        testing::fill(db, e, e_rows);
        testing::fill(db, f, f_rows);
        if (removed) {
            // A removed row stays in the tables' indexes until they are rebuilt.
            ExecutionState s = db.new_state();
            s.stage_remove(e, testing::vals({1000 + 10, 10}));
            s.stage_remove(f, testing::vals({20, 5020, 5020}));
        }
        db.merge_all();
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), w = qb.new_var_named("w");
        ASSERT_TRUE(qb.add_atom(e, std::vector<AtomArg>{V(x), V(y)}).ok());
        ASSERT_TRUE(qb.add_atom(f, std::vector<AtomArg>{V(y), V(w), V(w)}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(w)}).ok());
        std::move(qb).build("pairs");
        RuleSetReport r = run_rule_set(db, std::move(rsb).build(), true);
        Rows expect;
        for (uint32_t yv = 0; yv < 200; ++yv) {
            if (removed && yv == 10) continue;
            if (yv % 3 != 0 && !(removed && yv == 20)) expect.insert({1000 + yv, 5000 + yv});
            if (yv % 7 == 0) expect.insert({1000 + yv, 7000 + yv});
        }
        EXPECT_EQ(r.total_matches(), expect.size()) << removed;
        EXPECT_EQ(rows_of(db, out), expect) << removed;
    }
}

TEST(RuleSetRun, ForkedActionBatchesStageWhatTheSerialSinkStages) {
    // Full batches of 1, 7 and 128 matches run as pool tasks, each through its
    // own copy of the state; the rest runs in the final flush. Batches of 200
    // and 1000 start smaller and grow while they fill (past 128 and 256
    // matches): one full batch of 200 runs as a task, 1000 are never reached.
    for (size_t batch : {1, 7, 128, 200, 1000}) {
        Fixture fx;
        RuleSetBuilder rsb(fx.db);
        fx.copy_rule(rsb, "all", std::nullopt);
        fx.copy_rule(rsb, "one", 3);
        RuleSet set = std::move(rsb).build();
        ThreadPool pool(3);
        MatchCounter counters(set.actions.size());
        {
            const ExecutionState base = fx.db.new_state();
            Scope scope(pool);
            ForkingActionSink sink(base, set.actions, counters, scope, batch);
            for (const CompiledRule& rule : set.rules) {
                sink.begin(rule.plan.action);
                run_query_stages(fx.db, rule.plan, sink);
            }
            EXPECT_TRUE(sink.pushed());
            ExecutionState flush_state(base);
            sink.flush_all(flush_state);
            scope.wait();
        }
        EXPECT_EQ(counters.read(set.rules[0].plan.action), 300u) << batch;
        EXPECT_EQ(counters.read(set.rules[1].plan.action), 15u) << batch;
        EXPECT_TRUE(fx.db.merge_all());
        EXPECT_EQ(rows_of(fx.db, fx.out), rows_of(fx.db, fx.edge)) << batch;
    }
}

TEST(RuleSetRun, VariantsFromTheirNewRowsMatchWhatTheSubResultPlanMatches) {
    // out(x, z) :- edge(x, y), edge(y, x), edge(z, w) over edges stamped 0 to
    // 9: two unconnected parts, so the rule's plan reads sub-results. Each
    // semi-naive variant (atom i on the rows stamped 7 or later, the atoms
    // before it on older rows) runs once by that plan and once by the plan
    // that starts from atom i: the same matches, as many, and the same rows.
    auto build = [](Database& db, TableId& out) {
        TableId edge = db.add_table(
            WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "edge");
        out = db.add_table(testing::sorted(2, 2), "out");
        std::vector<std::vector<uint32_t>> rows;
        std::set<std::pair<uint32_t, uint32_t>> keys;
        for (uint32_t stamp = 0; stamp < 10; ++stamp) {
            for (uint32_t x = 0; x < 30; ++x) {
                const uint32_t y = (x * 7 + stamp * stamp + 1) % 30;
                if (keys.insert({x, y}).second) rows.push_back({x, y, stamp});
                if ((x + stamp) % 2 == 0 && keys.insert({y, x}).second) rows.push_back({y, x, stamp});
            }
        }
        testing::fill(db, edge, rows);
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
                 w = qb.new_var_named("w");
        EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
        EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(y), V(x), V(qb.new_var())}).ok());
        EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(z), V(w), V(qb.new_var())}).ok());
        EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
        RuleId id = std::move(qb).build("parts");
        RuleSet set = std::move(rsb).build();
        return export_cached_plan(set, id);
    };
    for (uint32_t i = 0; i < 3; ++i) {
        std::vector<std::pair<AtomId, ColumnConstraint>> extra{
            {AtomId(i), ColumnConstraint::ge_const(ColumnId(2), Value(7))}};
        for (uint32_t k = 0; k < i; ++k) extra.emplace_back(AtomId(k), ColumnConstraint::lt_const(ColumnId(2), Value(7)));
        auto run = [&](bool from_new_rows) {
            Database db;
            TableId out;
            CachedPlan cached = build(db, out);
            EXPECT_EQ(cached.plan.kind, Plan::Kind::Materialized);
            RuleSetBuilder rsb(db);
            EXPECT_TRUE(add_cached_rule(rsb, cached, extra,
                                        from_new_rows ? std::optional<AtomId>(AtomId(i)) : std::nullopt));
            RuleSetReport r = run_rule_set(db, std::move(rsb).build());
            return std::make_pair(rows_of(db, out), r.total_matches());
        };
        SCOPED_TRACE(i);
        const auto [planned, planned_matches] = run(false);
        const auto [fresh, fresh_matches] = run(true);
        EXPECT_GT(planned_matches, planned.size());  // several w for one z
        EXPECT_EQ(fresh, planned);
        EXPECT_EQ(fresh_matches, planned_matches);
    }
}

TEST(RuleSetRun, NewRowsWithoutPartnersEndTheJoinBeforeItsStages) {
    // out(x, z) :- link(y, z), mark(z), fresh(x, y, s), fresh on its rows
    // stamped 7 (the new rows): rows stamped 0 pair x = y for x below 100,
    // each of which has a link into mark (0 to 299); the 100 new rows pair
    // x = 100..199 with y = 1000 + (x - 100) / 2, each value twice in a row.
    // Whether or not a run over the old rows came first (it probes link by y
    // through the table's index, which the check then reads; without it the
    // check walks link), when no live new row meets a live link row on y, no
    // stage runs at all; a partner of the last value alone is found. With
    // more new rows than link holds, the stages walk link's fewer rows
    // themselves: nothing is checked and they run, to find no match. Three
    // new rows are checked as well, through link's table index once the run
    // over the old rows built it (a first run leaves link's rows, more than
    // twice theirs, to the stages).
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> links;  //!< beyond those of the old rows
        std::vector<std::vector<uint32_t>> removed_links, removed_fresh;
        Rows out;
        uint32_t new_rows = 100;
        //! Whether a first run (no table index of link yet) checks them.
        bool checked_first = true;
    };
    const std::vector<Case> cases = {
        {"no partner", {{2000, 1}}, {}, {}, {}},
        {"the last value has one", {{1049, 3}}, {}, {}, {{198, 3}, {199, 3}}},
        {"its partner removed", {{1049, 3}}, {{1049, 3}}, {}, {}},
        {"the rows holding it removed", {{1049, 3}}, {}, {{198, 1049}, {199, 1049}}, {}},
        {"one of them removed", {{1049, 3}}, {}, {{198, 1049}}, {{199, 3}}},
        {"more new rows than links", {{2000, 1}}, {}, {}, {}, 300},
        {"three new rows, no partner", {{2000, 1}}, {}, {}, {}, 3, false},
        {"three new rows, the last value has one", {{1001, 3}}, {}, {}, {{102, 3}}, 3, false},
    };
    for (const auto& [c, warm] : [&] {
             std::vector<std::pair<Case, bool>> runs;
             for (const Case& c : cases)
                 for (bool warm : {true, false}) runs.emplace_back(c, warm);
             return runs;
         }()) {
        SCOPED_TRACE(std::string(c.name) + (warm ? ", after the run over the old rows" : ", first"));
        Database db;
        TableId fresh = db.add_table(
            WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "fresh");
        TableId link = db.add_table(testing::sorted(2, 2), "link");
        TableId mark = db.add_table(testing::sorted(1, 1), "mark");
        TableId out = db.add_table(testing::sorted(2, 2), "out");
        std::vector<std::vector<uint32_t>> rows, links = c.links;
        for (uint32_t x = 0; x < 100; ++x) {
            rows.push_back({x, x, 0});
            links.push_back({x, x % 5});
        }
        for (uint32_t x = 100; x < 100 + c.new_rows; ++x) rows.push_back({x, 1000 + (x - 100) / 2, 7});
        testing::fill(db, fresh, rows);
        testing::fill(db, link, links);
        std::vector<std::vector<uint32_t>> marks;
        for (uint32_t z = 0; z < 300; ++z) marks.push_back({z});
        testing::fill(db, mark, marks);
        {
            ExecutionState s = db.new_state();
            for (const std::vector<uint32_t>& r : c.removed_links) s.stage_remove(link, testing::vals({r[0], r[1]}));
            for (const std::vector<uint32_t>& r : c.removed_fresh) s.stage_remove(fresh, testing::vals({r[0], r[1]}));
        }
        db.merge_all();
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
        ASSERT_TRUE(qb.add_atom(link, std::vector<AtomArg>{V(y), V(z)}).ok());
        ASSERT_TRUE(qb.add_atom(mark, std::vector<AtomArg>{V(z)}).ok());
        ASSERT_TRUE(qb.add_atom(fresh, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
        RuleId id = std::move(qb).build("fresh pairs");
        const CachedPlan cached = export_cached_plan(std::move(rsb).build(), id);
        Rows want = c.out;
        if (warm) {
            RuleSetBuilder before(db);
            const std::pair<AtomId, ColumnConstraint> old[] = {{AtomId(2), ColumnConstraint::lt_const(ColumnId(2), Value(7))}};
            ASSERT_TRUE(add_cached_rule(before, cached, old));
            EXPECT_EQ(run_rule_set(db, std::move(before).build()).total_matches(), 100u);
            for (uint32_t x = 0; x < 100; ++x) want.insert({x, x % 5});
        }
        RuleSetBuilder run(db);
        const std::pair<AtomId, ColumnConstraint> recent[] = {{AtomId(2), ColumnConstraint::ge_const(ColumnId(2), Value(7))}};
        ASSERT_TRUE(add_cached_rule(run, cached, recent));
        RuleSetReport r = run_rule_set(db, std::move(run).build(), true);
        const RuleReport& rr = r.rule_reports.at("fresh pairs").at(0);
        EXPECT_EQ(rr.num_matches, c.out.size());
        EXPECT_EQ(rows_of(db, out), want);
        ASSERT_TRUE(rr.plan.has_value());
        uint64_t tried = 0;
        for (const StageStats& st : rr.plan->stats) tried += st.num_candidates;
        if (c.out.empty() && links.size() >= c.new_rows && (warm || c.checked_first))
            EXPECT_EQ(tried, 0u);
        else
            EXPECT_GT(tried, 0u);
    }
}

//! out(x, k) :- sel(5, k), link(y, z), mark(z), fresh(x, y, s), built in
//! `db`: sel's constant leaves it one row (k = 1), fewer than fresh's new
//! rows, so it is the start set checked first, and it meets (k joins
//! nothing). fresh's old rows (stamped 0) pair x = y for x below 100, each
//! with a link into mark (0 to 299); its `new_rows` rows stamped 7 pair
//! x = 100.. with y = 1000 + (x - 100), which link lacks unless `links`
//! (added to the old rows' links) hold it.
struct FreshLinks {
    TableId link, out;
    CachedPlan cached;
};

FreshLinks fresh_links(Database& db, std::vector<std::vector<uint32_t>> links, uint32_t new_rows) {
    TableId fresh = db.add_table(
        WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "fresh");
    TableId link = db.add_table(testing::sorted(2, 2), "link");
    TableId mark = db.add_table(testing::sorted(1, 1), "mark");
    TableId sel = db.add_table(testing::sorted(2, 2), "sel");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    std::vector<std::vector<uint32_t>> rows, marks;
    for (uint32_t x = 0; x < 100; ++x) {
        rows.push_back({x, x, 0});
        links.push_back({x, x % 5});
    }
    for (uint32_t x = 100; x < 100 + new_rows; ++x) rows.push_back({x, 1000 + (x - 100), 7});
    for (uint32_t z = 0; z < 300; ++z) marks.push_back({z});
    testing::fill(db, fresh, rows);
    testing::fill(db, link, links);
    testing::fill(db, mark, marks);
    testing::fill(db, sel, {{5, 1}, {6, 2}, {7, 3}});
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
             k = qb.new_var_named("k");
    EXPECT_TRUE(qb.add_atom(sel, std::vector<AtomArg>{C(5), V(k)}).ok());
    EXPECT_TRUE(qb.add_atom(link, std::vector<AtomArg>{V(y), V(z)}).ok());
    EXPECT_TRUE(qb.add_atom(mark, std::vector<AtomArg>{V(z)}).ok());
    EXPECT_TRUE(qb.add_atom(fresh, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
    EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(k)}).ok());
    RuleId id = std::move(qb).build("fresh links");
    return {link, out, export_cached_plan(std::move(rsb).build(), id)};
}

//! Runs the rule of `fresh_links` over fresh's old rows (stamped below 7) or
//! its new ones; the rule's report.
RuleReport run_fresh_links(Database& db, const CachedPlan& cached, bool over_new_rows) {
    RuleSetBuilder run(db);
    const std::pair<AtomId, ColumnConstraint> rows[] = {
        {AtomId(3), over_new_rows ? ColumnConstraint::ge_const(ColumnId(2), Value(7))
                                  : ColumnConstraint::lt_const(ColumnId(2), Value(7))}};
    EXPECT_TRUE(add_cached_rule(run, cached, rows));
    RuleSetReport r = run_rule_set(db, std::move(run).build(), true);
    return r.rule_reports.at("fresh links").at(0);
}

//! Candidates that the stages of a run tried, over all its stages.
uint64_t candidates_tried(const RuleReport& rr) {
    uint64_t tried = 0;
    if (rr.plan)
        for (const StageStats& st : rr.plan->stats) tried += st.num_candidates;
    return tried;
}

TEST(RuleSetRun, NewRowsWithoutPartnersEndTheJoinThoughAConstantsRowHasItsOwn) {
    // The rule of fresh_links. After a run over the old rows, which probes
    // link by y through the table's index, the new rows are checked through
    // that index as well: when none meets a link row on y, no stage runs. A
    // first run has no such index and leaves them to the stages, as it does
    // with fewer new rows than kCheckedStartRows. A link of the last new
    // value gives its match; one into a z that mark lacks meets on y, so the
    // stages run and find nothing.
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> links;  //!< beyond those of the old rows
        Rows out;
        uint32_t new_rows = 100;
    };
    const Case cases[] = {
        {"no partner", {}, {}},
        {"the last value has one", {{1099, 3}}, {{199, 1}}},
        {"a partner outside mark", {{1050, 400}}, {}},
        {"ten new rows, no partner", {}, {}, 10},
    };
    for (const Case& c : cases) {
        for (bool warm : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (warm ? ", after the run over the old rows" : ", first"));
            Database db;
            const FreshLinks f = fresh_links(db, c.links, c.new_rows);
            Rows want = c.out;
            if (warm) {
                EXPECT_EQ(run_fresh_links(db, f.cached, false).num_matches, 100u);
                for (uint32_t x = 0; x < 100; ++x) want.insert({x, 1});
            }
            const RuleReport rr = run_fresh_links(db, f.cached, true);
            EXPECT_EQ(rr.num_matches, c.out.size());
            EXPECT_EQ(rows_of(db, f.out), want);
            ASSERT_TRUE(rr.plan.has_value());
            if (warm && c.links.empty() && c.new_rows >= 64)
                EXPECT_EQ(candidates_tried(rr), 0u);
            else
                EXPECT_GT(candidates_tried(rr), 0u);
        }
    }
}

TEST(RuleSetRun, NewRowsAreCheckedForPartnersAgainstTheTableAsItIsNowNotAsItsIndexWasBuilt) {
    // The rule of fresh_links, with link holding 1050 -> 7 from the start:
    // the run over the old rows builds link's index by y, then link changes
    // before the run over the new rows (y = 1000..1099). A partner added
    // since is found (the index takes it in when the check reads it), one
    // removed since is no partner, and a row of another z added for a
    // removed one is found again.
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> added, removed;
        Rows out;
        bool stages_run;
    };
    const Case cases[] = {
        {"unchanged", {}, {}, {{150, 1}}, true},
        {"a partner added", {{1099, 3}}, {}, {{150, 1}, {199, 1}}, true},
        {"the one partner removed", {}, {{1050, 7}}, {}, false},
        {"removed, then one of another z", {{1050, 8}}, {{1050, 7}}, {{150, 1}}, true},
        {"removed, then one outside mark", {{1050, 400}}, {{1050, 7}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db;
        const FreshLinks f = fresh_links(db, {{1050, 7}}, 100);
        EXPECT_EQ(run_fresh_links(db, f.cached, false).num_matches, 100u);
        {
            ExecutionState s = db.new_state();
            for (const auto& r : c.removed) s.stage_remove(f.link, testing::vals({r[0], r[1]}));
            for (const auto& r : c.added) s.stage_insert(f.link, testing::vals({r[0], r[1]}));
        }
        db.merge_all();
        const RuleReport rr = run_fresh_links(db, f.cached, true);
        EXPECT_EQ(rr.num_matches, c.out.size());
        Rows want = c.out;
        for (uint32_t x = 0; x < 100; ++x) want.insert({x, 1});
        EXPECT_EQ(rows_of(db, f.out), want);
        ASSERT_TRUE(rr.plan.has_value());
        EXPECT_EQ(candidates_tried(rr) > 0, c.stages_run);
    }
}

TEST(RuleSetRun, RowsOfAConstantWithoutPartnersEndTheJoinAfterTheStagesOfOneCandidate) {
    // out(a, e) :- leq(o), node(a, o, e), part(a), tag(e): leq holds the one
    // operator 7, whose stage runs first and narrows node to its 200 rows
    // (a = 1000 + i); node's 200 rows of operator 8 hold a = 0..199, each of
    // which part holds (part: a = 0..299, more rows than node's narrowed
    // ones), so that the start rows meet. When no narrowed row of node meets
    // a live row of part on a, no stage after the operator's runs; a partner
    // found (live) gives its match.
    struct Case {
        const char* name;
        std::vector<uint32_t> parts;    //!< values of a added to part
        std::vector<uint32_t> removed;  //!< values of a removed from part
        Rows out;
    };
    const Case cases[] = {
        {"no partner", {}, {}, {}},
        {"the last row has one", {1199}, {}, {{1199, 199}}},
        {"the first row has one", {1000}, {}, {{1000, 0}}},
        {"its partner removed", {1199}, {1199}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Database db;
        TableId leq = db.add_table(testing::sorted(1, 1), "leq");
        TableId node = db.add_table(testing::sorted(2, 3), "node");
        TableId part = db.add_table(testing::sorted(1, 1), "part");
        TableId tag = db.add_table(testing::sorted(1, 1), "tag");
        TableId out = db.add_table(testing::sorted(2, 2), "out");
        testing::fill(db, leq, {{7}});
        std::vector<std::vector<uint32_t>> nodes, parts, tags;
        for (uint32_t i = 0; i < 200; ++i) {
            nodes.push_back({1000 + i, 7, i});
            nodes.push_back({i, 8, 500 + i});
            tags.push_back({i});
            tags.push_back({500 + i});
        }
        for (uint32_t a = 0; a < 300; ++a) parts.push_back({a});
        for (uint32_t a : c.parts) parts.push_back({a});
        testing::fill(db, node, nodes);
        testing::fill(db, part, parts);
        testing::fill(db, tag, tags);
        {
            ExecutionState s = db.new_state();
            for (uint32_t a : c.removed) s.stage_remove(part, testing::vals({a}));
        }
        db.merge_all();
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable o = qb.new_var_named("o"), a = qb.new_var_named("a"), e = qb.new_var_named("e");
        ASSERT_TRUE(qb.add_atom(leq, std::vector<AtomArg>{V(o)}).ok());
        ASSERT_TRUE(qb.add_atom(node, std::vector<AtomArg>{V(a), V(o), V(e)}).ok());
        ASSERT_TRUE(qb.add_atom(part, std::vector<AtomArg>{V(a)}).ok());
        ASSERT_TRUE(qb.add_atom(tag, std::vector<AtomArg>{V(e)}).ok());
        ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(a), V(e)}).ok());
        std::move(qb).build("narrowed by a constant");
        RuleSetReport r = run_rule_set(db, std::move(rsb).build(), true);
        const RuleReport& rr = r.rule_reports.at("narrowed by a constant").at(0);
        EXPECT_EQ(rr.num_matches, c.out.size());
        EXPECT_EQ(rows_of(db, out), c.out);
        ASSERT_TRUE(rr.plan.has_value());
        // The operator's stage binds its one candidate; the others walk node's
        // narrowed rows only when one of them has a partner.
        uint64_t tried = 0;
        for (const StageStats& st : rr.plan->stats) tried += st.num_candidates;
        if (c.out.empty())
            EXPECT_LE(tried, 1u);
        else
            EXPECT_GT(tried, 1u);
    }
}

TEST(RuleSetRun, APlanFromNewRowsIsMadeOncePerAtomWithoutSubResults) {
    Database db;
    TableId a = db.add_table(testing::sorted(2, 2), "a");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    testing::fill(db, a, {{1, 2}, {2, 1}, {3, 4}});
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
             w = qb.new_var_named("w");
    ASSERT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(x), V(y)}).ok());
    ASSERT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(y), V(x)}).ok());
    ASSERT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(z), V(w)}).ok());
    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
    RuleId id = std::move(qb).build("parts");
    RuleSet set = std::move(rsb).build();
    CachedPlan cached = export_cached_plan(set, id);
    ASSERT_EQ(cached.plan.kind, Plan::Kind::Materialized);
    const Plan& from_last = plan_for_new_rows(cached, AtomId(2));
    EXPECT_EQ(from_last.kind, Plan::Kind::Join);
    EXPECT_TRUE(from_last.mats.empty());
    ASSERT_GT(from_last.stages.size(), 0u);
    // The first stage binds a variable of the atom the run starts from.
    const JoinStage& first = from_last.stages[0];
    Variable bound = first.kind == JoinStage::Kind::Intersect ? first.var : first.bind.at(0).second;
    EXPECT_TRUE(bound == z || bound == w);
    EXPECT_EQ(&plan_for_new_rows(cached, AtomId(2)), &from_last);
    EXPECT_EQ(plan_for_new_rows(CachedPlan(cached), AtomId(2)).stages.instrs, from_last.stages.instrs);
    // Copies of an engine run on their own threads: copies asking for plans
    // at once get the one plan per atom (the thread sanitizer sees a race
    // here if the slots are not guarded).
    const CachedPlan copy = cached;
    const Plan* seen[2][3] = {};
    std::thread other([&] {
        for (size_t i = 0; i < 3; ++i) seen[1][i] = &plan_for_new_rows(copy, AtomId(i));
    });
    for (size_t i = 0; i < 3; ++i) seen[0][i] = &plan_for_new_rows(cached, AtomId(i));
    other.join();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[0][i], seen[1][i]) << i;
    EXPECT_EQ(seen[0][2], &from_last);
    // The plans of one rule share what they read of its join, not their
    // order: made after the plan from the last atom, the plan from the first
    // still starts from the first atom's variables.
    const JoinStage& from_first = (*seen[0][0]).stages[0];
    Variable first_bound = from_first.kind == JoinStage::Kind::Intersect ? from_first.var : from_first.bind.at(0).second;
    EXPECT_TRUE(first_bound == x || first_bound == y);
}

TEST(RuleSetRun, AVariantLeftOutForWantOfStartRowsMakesNoPlanFromItsAtom) {
    Database db;
    TableId edge = db.add_table(
        WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)), "edge");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    testing::fill(db, edge, {{1, 2, 0}, {2, 1, 0}, {3, 4, 1}});
    RuleSetBuilder rsb(db);
    QueryBuilder qb(rsb);
    Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
             w = qb.new_var_named("w");
    ASSERT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
    ASSERT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(y), V(x), V(qb.new_var())}).ok());
    ASSERT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(z), V(w), V(qb.new_var())}).ok());
    ASSERT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
    RuleId id = std::move(qb).build("parts");
    RuleSet set = std::move(rsb).build();
    const CachedPlan cached = export_cached_plan(set, id);
    ASSERT_EQ(cached.plan.kind, Plan::Kind::Materialized);
    // No row is stamped 5 or later: the variant is left out before a plan
    // from its atom is made.
    RuleSetBuilder run(db);
    const std::vector<std::pair<AtomId, ColumnConstraint>> none{
        {AtomId(2), ColumnConstraint::ge_const(ColumnId(2), Value(5))}};
    EXPECT_FALSE(add_cached_rule(run, cached, none, AtomId(2)));
    EXPECT_TRUE(cached.from_atoms->by_atom.empty());
    // With rows stamped since, the variant runs by the plan from its atom.
    const std::vector<std::pair<AtomId, ColumnConstraint>> recent{
        {AtomId(2), ColumnConstraint::ge_const(ColumnId(2), Value(1))}};
    std::optional<RuleId> added = add_cached_rule(run, cached, recent, AtomId(2));
    ASSERT_TRUE(added);
    ASSERT_EQ(cached.from_atoms->by_atom.size(), 3u);
    ASSERT_TRUE(cached.from_atoms->by_atom[2].has_value());
    EXPECT_EQ(run.rules().rule(*added).plan.stages.instrs, plan_for_new_rows(cached, AtomId(2)).stages.instrs);
    EXPECT_EQ(run.rules().rule(*added).plan.kind, Plan::Kind::Join);
}

TEST(RuleSetRun, ASplitPlanDeferredOverEmptyTablesIsTheOnePlanningWouldHaveMade) {
    // out(x, z) :- a(x, y), a(y, x), a(z, w) has two unconnected parts: planned
    // over empty tables, its decomposition waits for the first run that asks
    // for the rule's plan and is then the plan made at planning time, although
    // the tables have rows by then. Copies share the one decomposition.
    Database db;
    TableId a = db.add_table(testing::sorted(2, 2), "a");
    TableId out = db.add_table(testing::sorted(2, 2), "out");
    auto plan = [&](bool defer, std::shared_ptr<DeferredSplit>& deferred) {
        RuleSetBuilder rsb(db);
        QueryBuilder qb(rsb);
        Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z"),
                 w = qb.new_var_named("w");
        EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(x), V(y)}).ok());
        EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(y), V(x)}).ok());
        EXPECT_TRUE(qb.add_atom(a, std::vector<AtomArg>{V(z), V(w)}).ok());
        EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), V(z)}).ok());
        RuleId id = defer ? std::move(qb).build("parts", &deferred) : std::move(qb).build("parts");
        RuleSet set = std::move(rsb).build();
        return export_cached_plan(set, id, deferred);
    };
    std::shared_ptr<DeferredSplit> none, deferred;
    const CachedPlan planned = plan(false, none);
    const CachedPlan waiting = plan(true, deferred);
    ASSERT_EQ(planned.plan.kind, Plan::Kind::Materialized);
    ASSERT_NE(deferred, nullptr);
    EXPECT_EQ(waiting.plan.kind, Plan::Kind::Join);

    std::vector<std::vector<uint32_t>> rows;
    for (uint32_t x = 0; x < 40; ++x) rows.push_back({x, (x * 7 + 3) % 40});
    for (uint32_t x = 0; x < 40; x += 3) rows.push_back({(x * 7 + 3) % 40, x});
    testing::fill(db, a, rows);
    // Over rows the rule is decomposed at once.
    std::shared_ptr<DeferredSplit> after;
    EXPECT_EQ(plan(true, after).plan.kind, Plan::Kind::Materialized);
    EXPECT_EQ(after, nullptr);

    const CachedPlan copy = waiting;
    const Plan* seen[2] = {};
    std::thread other([&] { seen[1] = &plan_of_rule(copy); });
    seen[0] = &plan_of_rule(waiting);
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->kind, Plan::Kind::Materialized);
    EXPECT_TRUE(same_join(*seen[0], plan_of_rule(planned)));
    EXPECT_EQ(seen[0]->mats.size(), planned.plan.mats.size());
    // The variants from new rows start from the decomposed plan's atoms.
    EXPECT_EQ(plan_for_new_rows(waiting, AtomId(2)).kind, Plan::Kind::Join);

    auto run = [&](const CachedPlan& cached) {
        RuleSetBuilder rsb(db);
        EXPECT_TRUE(add_cached_rule(rsb, cached, {}));
        RuleSetReport r = run_rule_set(db, std::move(rsb).build());
        std::pair<Rows, size_t> got{rows_of(db, out), r.total_matches()};
        db.clear_table(out);
        return got;
    };
    EXPECT_EQ(run(waiting), run(planned));
}

// What a run of rounds leaves after each round: the rows of its table in
// order, the id counter, the matches and whether the table changed.
struct Rounds {
    std::vector<std::vector<std::vector<uint32_t>>> rows;
    std::vector<uint64_t> counter;
    std::vector<size_t> matches;
    std::vector<bool> changed;
};

void expect_same_rounds(const Rounds& alone, const Rounds& other) {
    EXPECT_EQ(alone.matches, other.matches);
    EXPECT_EQ(alone.changed, other.changed);
    EXPECT_EQ(alone.counter, other.counter);
    ASSERT_EQ(alone.rows.size(), other.rows.size());
    for (size_t r = 0; r < alone.rows.size(); ++r) EXPECT_TRUE(alone.rows[r] == other.rows[r]) << "round " << r;
}

// A run on one thread whose every action adds a row of one table with a fresh
// id (a closure's rules) stages each row and has its merge add and number the
// rows of the keys the table lacks. It makes the rows, RowIds and ids that the
// run's own lookups make, which a run beside a pool of two workers, on the
// calling thread (cut-offs out of reach), still makes: round after round of a
// closure over a table that holds rows before the first, whose rounds meet
// most keys again and many twice. With a counter read in the rows, the two
// rules' rows are alike but for the key.
TEST(RuleSetRun, RowsThatAMergeNumbersAreTheRowsOfTheRunsLookups) {
    using Made = Rounds;
    auto run = [](ThreadPool* pool, bool stamped) {
        Database db;
        const TableId edge = add_edge_graph(db, 120, 3, 7, 5);
        const TableId path = db.add_table(testing::sorted(2, stamped ? 4 : 3), "path");
        const CounterId ids = db.add_counter();
        const CounterId stamp = db.add_counter();
        for (int i = 0; i < 40; ++i) db.inc_counter(ids);
        for (int i = 0; i < 3; ++i) db.inc_counter(stamp);
        // Rows stored before the closure, with ids below the counter's.
        std::vector<std::vector<uint32_t>> before;
        for (uint32_t x = 0; x < 40; ++x) {
            before.push_back({x, (x * 7 + 5) % 120, x});
            if (stamped) before.back().push_back(1);
        }
        testing::fill(db, path, before);
        RuleSetBuilder rsb(db);
        auto write = [&](QueryBuilder& qb, Variable a, Variable b) {
            std::vector<DefaultVal> dflt = {DefaultVal::of_counter(ids)};
            if (stamped) dflt.push_back(DefaultVal::of_arg(V(qb.read_counter(stamp))));
            EXPECT_TRUE(qb.lookup_or_insert(path, std::vector<AtomArg>{V(a), V(b)}, dflt, ColumnId(2)).ok());
        };
        {
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y");
            EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
            write(qb, x, y);
            std::move(qb).build("edges");
        }
        {
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
            EXPECT_TRUE(qb.add_atom(path, stamped ? std::vector<AtomArg>{V(x), V(y), V(qb.new_var()), V(qb.new_var())}
                                                  : std::vector<AtomArg>{V(x), V(y), V(qb.new_var())})
                            .ok());
            EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(y), V(z), V(qb.new_var())}).ok());
            write(qb, x, z);
            std::move(qb).build("longer");
        }
        const RuleSet set = std::move(rsb).build();
        InstalledPool installed(pool);
        Made m;
        for (int round = 0; round < 4; ++round) {
            const RuleSetReport r = run_rule_set(db, set);
            m.matches.push_back(r.total_matches());
            m.changed.push_back(r.changed);
            m.rows.push_back(rows_in_order(db, path));
            m.counter.push_back(db.read_counter(ids));
            db.inc_counter(stamp);
        }
        return m;
    };
    for (bool stamped : {false, true}) {
        SCOPED_TRACE(stamped ? "stamped" : "ids only");
        const Made alone = run(nullptr, stamped);
        ASSERT_GT(alone.rows[0].size(), 200u);
        ASSERT_GT(alone.rows[3].size(), alone.rows[0].size());
        // Most of a round's matches meet a key stored or met before.
        ASSERT_GT(alone.matches[2], 2 * (alone.rows[2].size() - alone.rows[1].size()));
        // With every step on a pool the keys are looked up as before; with
        // every step on the calling thread beside a pool the merge numbers them.
        for (uint64_t cutoff : {uint64_t(0), uint64_t(1) << 40}) {
            SCOPED_TRACE(cutoff);
            const ScopedParallelCutoffs cutoffs(cutoffs_at(cutoff));
            ThreadPool pool(4);
            const Made beside = run(&pool, stamped);
            expect_same_rounds(alone, beside);
        }
    }
}

// A step on a pool whose one rule that can match adds a row with a fresh id
// per match (a closure's round) stages its rows as plain inserts, published
// in the serial run's order, and has the merge number them by shard: the
// rows, RowIds, ids, counter and match counts round by round are those of
// the run alone, with every step and merge on the pool and with none. A rule
// over an empty table beside it changes nothing.
TEST(RuleSetRun, APooledStepOfOneMatchingRuleNumbersItsRowsAsTheRunAlone) {
    using Made = Rounds;
    auto run = [](ThreadPool* pool, bool beside_empty) {
        Database db;
        const TableId edge = add_edge_graph(db, 300, 3, 7, 5);
        const TableId none = db.add_table(testing::sorted(2, 3), "none");
        const TableId path = db.add_table(testing::sorted(2, 3), "path");
        const CounterId ids = db.add_counter();
        for (int i = 0; i < 60; ++i) db.inc_counter(ids);
        std::vector<std::vector<uint32_t>> before;
        for (uint32_t x = 0; x < 60; ++x) before.push_back({x, (x * 11 + 3) % 300, x});
        testing::fill(db, path, before);
        RuleSetBuilder rsb(db);
        auto write = [&](QueryBuilder& qb, Variable a, Variable b) {
            std::vector<DefaultVal> dflt = {DefaultVal::of_counter(ids)};
            EXPECT_TRUE(qb.lookup_or_insert(path, std::vector<AtomArg>{V(a), V(b)}, dflt, ColumnId(2)).ok());
        };
        {
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y"), z = qb.new_var_named("z");
            EXPECT_TRUE(qb.add_atom(path, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
            EXPECT_TRUE(qb.add_atom(edge, std::vector<AtomArg>{V(y), V(z), V(qb.new_var())}).ok());
            write(qb, x, z);
            std::move(qb).build("longer");
        }
        if (beside_empty) {
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y");
            EXPECT_TRUE(qb.add_atom(none, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
            write(qb, y, x);
            std::move(qb).build("from none");
        }
        const RuleSet set = std::move(rsb).build();
        InstalledPool installed(pool);
        Made m;
        for (int round = 0; round < 4; ++round) {
            const RuleSetReport r = run_rule_set(db, set);
            m.matches.push_back(r.total_matches());
            m.changed.push_back(r.changed);
            m.rows.push_back(rows_in_order(db, path));
            m.counter.push_back(db.read_counter(ids));
        }
        return m;
    };
    for (bool beside_empty : {false, true}) {
        SCOPED_TRACE(beside_empty ? "beside a rule over an empty table" : "one rule");
        const Made alone = run(nullptr, beside_empty);
        ASSERT_GT(alone.rows[3].size(), 2 * alone.rows[0].size());
        // Most of a round's matches meet a key stored or met before.
        ASSERT_GT(alone.matches[3], 2 * (alone.rows[3].size() - alone.rows[2].size()));
        for (uint64_t cutoff : {uint64_t(0), uint64_t(1) << 40}) {
            SCOPED_TRACE(cutoff);
            const ScopedParallelCutoffs cutoffs(cutoffs_at(cutoff));
            ThreadPool pool(3);
            const Made pooled = run(&pool, beside_empty);
            expect_same_rounds(alone, pooled);
        }
    }
}

// Three rules write one table, each from a table of its own of more rows
// than a serial batch: a rule either copies its rows or adds them with fresh
// ids. The table gets the rows rule by rule, each fresh rule's ids in its
// matches' order, alone and with every step on pools of 2 and 4 workers,
// whatever the size of the pool's action batches (the fresh rules' matches
// run after the pool's tasks, and their numbering on the pool is left out
// or taken as the batches make it). With two fresh rules around a copying
// one, the first's last batch runs at its own place, before the copies.
TEST(RuleSetRun, RulesWriteOneTableRuleByRuleAtEveryPoolSize) {
    constexpr uint32_t kRows[3] = {200, 150, 170};
    auto run = [&](ThreadPool* pool, const std::array<bool, 3>& fresh) {
        Database db;
        const TableId out = db.add_table(testing::sorted(1, 2), "out");
        const CounterId ids = db.add_counter();
        for (int i = 0; i < 7; ++i) db.inc_counter(ids);
        RuleSetBuilder rsb(db);
        for (uint32_t r = 0; r < 3; ++r) {
            const TableId from = db.add_table(testing::sorted(1, 1), "from" + std::to_string(r));
            // Keys out of order, so that a table's order is its rows' order.
            std::vector<std::vector<uint32_t>> rows;
            for (uint32_t i = 0; i < kRows[r]; ++i) rows.push_back({1000 * r + (i * 37) % kRows[r]});
            testing::fill(db, from, rows);
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x");
            EXPECT_TRUE(qb.add_atom(from, std::vector<AtomArg>{V(x)}).ok());
            if (fresh[r]) {
                std::vector<DefaultVal> dflt = {DefaultVal::of_counter(ids)};
                EXPECT_TRUE(qb.lookup_or_insert(out, std::vector<AtomArg>{V(x)}, dflt, ColumnId(1)).ok());
            } else {
                EXPECT_TRUE(qb.insert(out, std::vector<AtomArg>{V(x), C(1)}).ok());
            }
            std::move(qb).build("rule" + std::to_string(r));
        }
        const RuleSet set = std::move(rsb).build();
        InstalledPool installed(pool);
        run_rule_set(db, set);
        return std::pair{rows_in_order(db, out), db.read_counter(ids)};
    };
    for (const std::array<bool, 3> fresh : {std::array{false, true, false}, std::array{true, false, true}}) {
        SCOPED_TRACE(::testing::Message() << "fresh " << fresh[0] << fresh[1] << fresh[2]);
        const auto [alone, counter] = run(nullptr, fresh);
        ASSERT_EQ(alone.size(), size_t(kRows[0] + kRows[1] + kRows[2]));
        // Rule by rule, each rule's rows in its source's order.
        size_t r = 0;
        uint64_t next_id = 7;
        for (uint32_t rule = 0; rule < 3; ++rule)
            for (uint32_t i = 0; i < kRows[rule]; ++i, ++r) {
                EXPECT_EQ(alone[r][1], 1000 * rule + (i * 37) % kRows[rule]) << r;
                if (fresh[rule]) EXPECT_EQ(alone[r][2], next_id++) << r;
            }
        EXPECT_EQ(counter, next_id);
        for (size_t batch : {size_t(1), size_t(64), size_t(8192)}) {
            for (size_t workers : {size_t(2), size_t(4)}) {
                SCOPED_TRACE(::testing::Message() << "batch " << batch << ", workers " << workers);
                ParallelCutoffs every_step = cutoffs_at(0);
                every_step.action_batch_size = batch;
                const ScopedParallelCutoffs scope(every_step);
                ThreadPool pool(workers);
                const auto [pooled, pooled_counter] = run(&pool, fresh);
                EXPECT_EQ(pooled_counter, counter);
                EXPECT_TRUE(pooled == alone);
            }
        }
    }
}

// Pooled steps numbered by the merge, on joins that fork at several depths
// into batches of several sizes, on pools of several sizes: the rows, RowIds,
// ids and counter round by round are those of the run alone. The second rule
// reads a table that fills between rounds, so that some steps have one rule
// that can match and others two, and the keys of the second are met by the
// first (stored, or within a step).
TEST(RuleSetRun, PooledStepsNumberedByTheMergeMatchTheRunAloneAtEveryForkAndBatch) {
    using Made = Rounds;
    auto run = [](ThreadPool* pool) {
        Database db;
        const TableId edge = add_edge_graph(db, 120, 3, 7, 5);
        const TableId late = db.add_table(testing::sorted(2, 3), "late");
        const TableId out = db.add_table(testing::sorted(2, 3), "out");
        const CounterId ids = db.add_counter();
        for (int i = 0; i < 9; ++i) db.inc_counter(ids);
        testing::fill(db, out, {{0, 1, 0}, {5, 17, 3}});
        RuleSetBuilder rsb(db);
        {
            QueryBuilder qb(rsb);
            three_edge_paths(qb, edge, out, ids);
            std::move(qb).build("three edges");
        }
        {
            QueryBuilder qb(rsb);
            Variable x = qb.new_var_named("x"), y = qb.new_var_named("y");
            EXPECT_TRUE(qb.add_atom(late, std::vector<AtomArg>{V(x), V(y), V(qb.new_var())}).ok());
            write_pair(qb, out, y, x, ids);
            std::move(qb).build("late");
        }
        const RuleSet set = std::move(rsb).build();
        InstalledPool installed(pool);
        Made m;
        for (uint32_t round = 0; round < 4; ++round) {
            // Rounds 1 and 3 find rows in `late`; the others none.
            if (round % 2 == 1) {
                std::vector<std::vector<uint32_t>> fill;
                for (uint32_t x = 0; x < 40; ++x) fill.push_back({x * 3 + round, (x * 13) % 120, round});
                testing::fill(db, late, fill);
            } else if (round > 0) {
                ExecutionState s = db.new_state();
                for (uint32_t x = 0; x < 40; ++x) s.stage_remove(late, testing::vals({x * 3 + round - 1, (x * 13) % 120}));
            }
            db.merge_all();
            const RuleSetReport r = run_rule_set(db, set);
            m.matches.push_back(r.total_matches());
            m.rows.push_back(rows_in_order(db, out));
            m.counter.push_back(db.read_counter(ids));
        }
        return m;
    };
    const Made alone = run(nullptr);
    ASSERT_GT(alone.rows[0].size(), 1000u);
    for (size_t threads : {2, 3, 8})
        for (uint64_t depth : {1, 2, 3})
            for (size_t batch : {size_t(1), size_t(7), size_t(8192)}) {
                SCOPED_TRACE(::testing::Message() << threads << " threads, fork depth " << depth << ", batch " << batch);
                ParallelCutoffs lowered = cutoffs_at(0);
                lowered.free_join_fork_depth = depth;
                lowered.action_batch_size = batch;
                const ScopedParallelCutoffs scope(lowered);
                ThreadPool pool(threads);
                const Made pooled = run(&pool);
                expect_same_rounds(alone, pooled);
            }
}

}  // namespace
}  // namespace tovelin::zarnic::rule_set_run_test
