#include <gtest/gtest.h>

#include <random>

#include "../database/database_builders.h"
#include "zarnic/planning/describe_plan.h"
#include "zarnic/planning/planner.h"
#include "zarnic/planning/query_builder.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::planner_test {
namespace {

using testing::C;
using testing::V;

struct Fixture {
    Database db;
    TableId r = db.add_table(testing::sorted(2, 2), "R");
    TableId s = db.add_table(testing::sorted(2, 2), "S");
    TableId t = db.add_table(testing::sorted(2, 2), "T");
    TableId r3 = db.add_table(testing::sorted(3, 3), "R3");
    TableId unnamed = db.add_table(testing::sorted(2, 2));
    RuleSetBuilder rsb{db};
    std::optional<QueryBuilder> qb{std::in_place, rsb};
    Variable x = qb->new_var_named("x"), y = qb->new_var_named("y"), z = qb->new_var_named("z"),
             w = qb->new_var_named("w");

    void atom(TableId tab, std::vector<AtomArg> args) { ASSERT_TRUE(qb->add_atom(tab, args).ok()); }
    void use(std::vector<Variable> vs) {
        for (Variable v : vs) qb->check_equal(V(v), V(v));
    }
    const CompiledRule& build(bool no_decomposition = false, std::optional<bool> strategy = std::nullopt) {
        // Flags are read at planning time only.
        const_cast<Query&>(qb->query()).no_decomposition = no_decomposition;
        const_cast<Query&>(qb->query()).strategy = strategy;
        RuleId id = std::move(*qb).build("rule");
        qb.reset();
        return rsb.rules().rule(id);
    }
};

std::vector<std::string> stage_texts(const JoinStages& st) {
    std::vector<std::string> out;
    for (const JoinStage& s : *st.instrs) out.push_back(debug_stage(s));
    return out;
}

TEST(Planner, PerVariableOrder) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        std::vector<std::string> stages;
    };
    const Case cases[] = {
        {"one atom, nothing read: its lowest variable only",
         [](Fixture& f) { f.atom(f.r, {V(f.x), V(f.y)}); },
         {"FusedIntersect { cover: ScanSpec { to_index: SubAtom { atom: AtomId(0), vars: [Col(0)] }, constraints: [] }, "
          "bind: [(Col(0), Var(0))], to_intersect: [] }"}},
        {"a chain in variable order",
         [](Fixture& f) {
             f.atom(f.r, {V(f.x), V(f.y)});
             f.atom(f.s, {V(f.y), V(f.z)});
             f.use({f.x, f.y, f.z});
         },
         {"FusedIntersect { cover: ScanSpec { to_index: SubAtom { atom: AtomId(0), vars: [Col(0)] }, constraints: [] }, "
          "bind: [(Col(0), Var(0))], to_intersect: [] }",
          "Intersect { var: Var(1), scans: [SingleScanSpec { atom: AtomId(0), column: Col(1), cs: [] }, "
          "SingleScanSpec { atom: AtomId(1), column: Col(0), cs: [] }] }",
          "FusedIntersect { cover: ScanSpec { to_index: SubAtom { atom: AtomId(1), vars: [Col(1)] }, constraints: [] }, "
          "bind: [(Col(1), Var(2))], to_intersect: [] }"}},
        {"two private variables of one atom are fused",
         [](Fixture& f) {
             f.atom(f.r3, {V(f.x), V(f.y), V(f.w)});
             f.atom(f.s, {V(f.y), V(f.y)});
             f.use({f.x, f.w});
         },
         {"FusedIntersect { cover: ScanSpec { to_index: SubAtom { atom: AtomId(0), vars: [Col(0), Col(2)] }, constraints: [] }, "
          "bind: [(Col(0), Var(0)), (Col(2), Var(3))], to_intersect: [] }",
          "Intersect { var: Var(1), scans: [SingleScanSpec { atom: AtomId(0), column: Col(1), cs: [] }, "
          "SingleScanSpec { atom: AtomId(1), column: Col(0), cs: [Eq { l_col: Col(1), r_col: Col(0) }] }] }"}},
        {"a ground atom gets no stage",
         [](Fixture& f) {
             f.atom(f.r, {C(1), C(2)});
             f.atom(f.s, {V(f.x), C(3)});
         },
         {"FusedIntersect { cover: ScanSpec { to_index: SubAtom { atom: AtomId(1), vars: [Col(0)] }, constraints: [] }, "
          "bind: [(Col(0), Var(0))], to_intersect: [] }"}},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.setup(f);
        const CompiledRule& rule = f.build();
        EXPECT_EQ(rule.plan.kind, Plan::Kind::Join) << c.name;
        EXPECT_EQ(stage_texts(rule.plan.stages), c.stages) << c.name;
    }
}

TEST(Planner, GreedyCoverOrder) {
    Fixture f;
    testing::fill(f.db, f.s, {{1, 2}});
    testing::fill(f.db, f.r3, {{1, 2, 3}, {4, 5, 6}});
    f.atom(f.r3, {V(f.x), V(f.y), V(f.z)});
    f.atom(f.s, {V(f.z), V(f.w)});
    f.use({f.x, f.y, f.z, f.w});
    const CompiledRule& rule = f.build(false, true);
    // R3 is picked first, then S; S is smaller, so its stage binds z and w first
    // and R3's stage binds only x and y.
    EXPECT_EQ(stage_texts(rule.plan.stages),
              (std::vector<std::string>{
                  "FusedIntersect { cover: ScanSpec { to_index: SubAtom { atom: AtomId(1), vars: [Col(0), Col(1)] }, constraints: [] }, "
                  "bind: [(Col(0), Var(2)), (Col(1), Var(3))], to_intersect: [(ScanSpec { to_index: SubAtom { atom: AtomId(0), "
                  "vars: [Col(2)] }, constraints: [] }, [Col(0)])] }",
                  "FusedIntersect { cover: ScanSpec { to_index: SubAtom { atom: AtomId(0), vars: [Col(0), Col(1)] }, constraints: [] }, "
                  "bind: [(Col(0), Var(0)), (Col(1), Var(1))], to_intersect: [] }"}));
}

TEST(Planner, DecompositionOfChains) {
    // Two atoms are never decomposed; a chain of three is, unless switched off.
    Fixture two;
    two.atom(two.r, {V(two.x), V(two.y)});
    two.atom(two.s, {V(two.y), V(two.z)});
    EXPECT_EQ(two.build().plan.kind, Plan::Kind::Join);

    // In a chain of binary atoms every bag is covered by one atom, so merging
    // leaves one bag: the plan is the one planned without decomposition.
    std::vector<std::string> plans[2];
    for (bool off : {false, true}) {
        Fixture chain;
        chain.atom(chain.r, {V(chain.x), V(chain.y)});
        chain.atom(chain.s, {V(chain.y), V(chain.z)});
        chain.atom(chain.t, {V(chain.z), V(chain.w)});
        chain.use({chain.x, chain.w});
        const CompiledRule& rule = chain.build(off);
        EXPECT_EQ(rule.plan.kind, Plan::Kind::Join);
        plans[off] = stage_texts(rule.plan.stages);
    }
    EXPECT_EQ(plans[0], plans[1]);

    // Two unconnected parts become two sub-results; the last is read in full.
    Fixture parts;
    parts.atom(parts.r, {V(parts.x), V(parts.y)});
    parts.atom(parts.s, {V(parts.y), V(parts.x)});
    parts.atom(parts.t, {V(parts.z), V(parts.w)});
    parts.use({parts.x, parts.z});
    const CompiledRule& rule = parts.build();
    ASSERT_EQ(rule.plan.kind, Plan::Kind::Materialized);
    ASSERT_EQ(rule.plan.mats.size(), 2u);
    EXPECT_TRUE(rule.plan.mats.back().key_vars.empty());
    EXPECT_EQ(rule.plan.stages[0].mode.kind, AtomAccess::Kind::Full);
    // A report of a plan with sub-plans is partial, never a stop.
    EXPECT_FALSE(describe_plan(rule.plan, *rule.symbols).empty());
}

// An atom that two sub-results share (its constant narrows both) has one
// prefilter: a run re-adds, and starts from, each group the plan lists.
TEST(Planner, ASharedAtomOfSubResultsHasOnePrefilter) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, TableId)> setup;
    };
    const Case cases[] = {
        {"a star around a constant atom",
         [](Fixture& f, TableId b) {
             f.atom(b, {V(f.x), C(7), V(f.y)});
             f.atom(f.r, {V(f.x), V(f.z)});
             f.atom(f.s, {V(f.y), V(f.w)});
             f.atom(f.t, {V(f.z), V(f.w)});
             f.use({f.x, f.y, f.z, f.w});
         }},
        {"two chains through one constant atom",
         [](Fixture& f, TableId b) {
             f.atom(b, {V(f.x), C(7), V(f.y)});
             f.atom(f.r, {V(f.x), V(f.z)});
             f.atom(f.s, {V(f.z), V(f.w)});
             f.atom(f.t, {V(f.y), V(f.w)});
             f.use({f.x, f.z});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const TableId b = f.db.add_table(testing::sorted(3, 3), "B");
        testing::fill(f.db, b, {{1, 7, 2}, {2, 7, 3}, {3, 8, 1}, {1, 8, 4}, {4, 7, 1}});
        testing::fill(f.db, f.r, {{1, 2}, {2, 3}, {4, 1}});
        testing::fill(f.db, f.s, {{2, 3}, {3, 1}, {1, 1}});
        testing::fill(f.db, f.t, {{2, 3}, {3, 1}, {1, 2}});
        c.setup(f, b);
        const Plan& plan = f.build().plan;
        ASSERT_EQ(plan.kind, Plan::Kind::Materialized);
        ASSERT_EQ(plan.mats.size(), 2u);
        // The constant atom (the first) is read by both sub-results.
        ASSERT_EQ(plan.prefilters.size(), 1u);
        EXPECT_EQ(plan.prefilters[0].atom, AtomId::from_index(0));
        EXPECT_EQ(plan.prefilters[0].subset.size(), 3u);
    }
}

//! The stages of a plan and of its sub-plans with their variables, as text.
std::vector<std::string> plan_texts(const Plan& plan) {
    std::vector<std::string> out = stage_texts(plan.stages);
    for (const MatPlan& m : plan.mats) {
        std::string vars = "mat key";
        for (Variable v : m.key_vars) vars += " " + std::to_string(v.rep);
        vars += " vars";
        for (Variable v : m.vars) vars += " " + std::to_string(v.rep);
        out.push_back(vars);
        for (const std::string& st : stage_texts(m.stages)) out.push_back(st);
    }
    return out;
}

// A rule whose query has the shape of one planned before over tables whose
// statistics weigh its variables alike reuses that rule's bags: its plan is
// the one it gets planned alone, with the variables its own actions read.
// Tables of other sizes that weigh the variables otherwise make bags of their
// own.
TEST(Planner, RulesOfOneShapeShareTheirBags) {
    const std::vector<std::vector<uint32_t>> rows = {{1, 2}, {2, 1}, {3, 4}};
    struct Case {
        const char* name;
        std::vector<std::vector<uint32_t>> other_rows;  // of the second rule's third table
        size_t shapes;                                  // decompositions kept after both rules
    };
    const Case cases[] = {
        {"the same sizes", rows, 1},
        // z and w both have as many distinct values as rows, as before.
        {"other sizes weighed alike", {{1, 2}, {5, 6}}, 1},
        // z has fewer distinct values than w: w is now the better variable.
        {"other sizes weighed otherwise", {{1, 2}, {1, 6}}, 2},
    };
    // R(x, y), S(y, x), T(z, w): two unconnected parts, two sub-results.
    auto rule = [](Fixture& f, TableId third, std::vector<Variable> used) {
        f.atom(f.r, {V(f.x), V(f.y)});
        f.atom(f.s, {V(f.y), V(f.x)});
        f.atom(third, {V(f.z), V(f.w)});
        f.use(used);
    };
    auto filled = [&](Fixture& f, const std::vector<std::vector<uint32_t>>& other) {
        testing::fill(f.db, f.r, rows);
        testing::fill(f.db, f.s, rows);
        testing::fill(f.db, f.t, rows);
        testing::fill(f.db, f.unnamed, other);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture alone;
        filled(alone, c.other_rows);
        rule(alone, alone.unnamed, {alone.x, alone.y, alone.z, alone.w});
        const std::vector<std::string> expected = plan_texts(alone.build().plan);

        Fixture f;
        filled(f, c.other_rows);
        rule(f, f.t, {f.x, f.z});
        const std::vector<std::string> first = plan_texts(f.build().plan);
        f.qb.emplace(f.rsb);
        f.x = f.qb->new_var_named("x");
        f.y = f.qb->new_var_named("y");
        f.z = f.qb->new_var_named("z");
        f.w = f.qb->new_var_named("w");
        rule(f, f.unnamed, {f.x, f.y, f.z, f.w});
        const Plan& second = f.build().plan;
        ASSERT_EQ(second.kind, Plan::Kind::Materialized);
        EXPECT_EQ(plan_texts(second), expected);
        EXPECT_NE(first, expected);
        EXPECT_EQ(f.db.decompositions()->shapes(), c.shapes);
    }
}

// A rule planned after rows were added to a table that a rule planned before
// read gets the plan it gets planned alone over the grown table: the column
// statistics read for the first rule do not stand for the second, whose
// variables they now weigh otherwise, so it makes bags of its own.
TEST(Planner, RulesPlannedAfterWritesReadTheNewStatistics) {
    const std::vector<std::vector<uint32_t>> rows = {{1, 2}, {2, 1}, {3, 4}};
    const std::vector<std::vector<uint32_t>> before = {{1, 2}, {5, 6}};
    // z now has fewer distinct values than w.
    const std::vector<std::vector<uint32_t>> added = {{1, 7}, {1, 8}, {1, 9}};
    // R(x, y), S(y, x), T(z, w).
    auto rule = [](Fixture& f) {
        f.atom(f.r, {V(f.x), V(f.y)});
        f.atom(f.s, {V(f.y), V(f.x)});
        f.atom(f.unnamed, {V(f.z), V(f.w)});
        f.use({f.x, f.y, f.z, f.w});
    };
    auto planned_alone = [&](bool grown) {
        Fixture f;
        testing::fill(f.db, f.r, rows);
        testing::fill(f.db, f.s, rows);
        testing::fill(f.db, f.unnamed, before);
        if (grown) testing::fill(f.db, f.unnamed, added);
        rule(f);
        return plan_texts(f.build().plan);
    };
    const std::vector<std::string> first_alone = planned_alone(false);
    const std::vector<std::string> grown_alone = planned_alone(true);

    Fixture f;
    testing::fill(f.db, f.r, rows);
    testing::fill(f.db, f.s, rows);
    testing::fill(f.db, f.unnamed, before);
    rule(f);
    EXPECT_EQ(plan_texts(f.build().plan), first_alone);
    testing::fill(f.db, f.unnamed, added);
    f.qb.emplace(f.rsb);
    f.x = f.qb->new_var_named("x");
    f.y = f.qb->new_var_named("y");
    f.z = f.qb->new_var_named("z");
    f.w = f.qb->new_var_named("w");
    rule(f);
    EXPECT_EQ(plan_texts(f.build().plan), grown_alone);
    EXPECT_EQ(f.db.decompositions()->shapes(), 2u);
}

// Rules of one shape over tables of random sizes: whether a rule takes the
// bags of one planned before it over other tables or makes its own, its plan
// is the one it gets planned alone over its tables.
TEST(Planner, SharedBagsAreTheBagsMadeAlone) {
    struct ShapeAtom {
        size_t table;  // of the rule's four
        std::vector<size_t> vars;
    };
    const std::vector<std::vector<ShapeAtom>> shapes = {
        {{0, {0, 1}}, {1, {1, 2}}, {2, {2, 3}}, {3, {3, 0}}},
        {{0, {0, 1}}, {1, {1, 2}}, {2, {2, 0}}, {3, {2, 3}}, {0, {4, 5}}},
        {{0, {0, 1}}, {1, {1, 2}}, {2, {2, 3}}, {3, {3, 4}}, {1, {4, 5}}},
    };
    std::mt19937 rng(7);
    auto random_rows = [&] {
        std::vector<std::vector<uint32_t>> rows;
        const size_t n = 1 + rng() % 12;
        for (size_t k = 0; k < n; ++k) rows.push_back({static_cast<uint32_t>(rng() % 6), static_cast<uint32_t>(rng() % 6)});
        return rows;
    };
    // Eight tables: the first rule reads the first four, the second the others.
    struct Tables {
        Database db;
        std::vector<TableId> ids;
        RuleSetBuilder rsb{db};
        Tables() {
            for (size_t i = 0; i < 8; ++i) ids.push_back(db.add_table(testing::sorted(2, 2), testing::named("T", i)));
        }
        std::vector<std::string> plan(const std::vector<ShapeAtom>& shape, size_t first_table) {
            QueryBuilder qb(rsb);
            std::vector<Variable> vars;
            for (const ShapeAtom& a : shape) {
                std::vector<AtomArg> args;
                for (size_t v : a.vars) {
                    while (vars.size() <= v) vars.push_back(qb.new_var_named(testing::named("v", vars.size())));
                    args.push_back(V(vars[v]));
                }
                EXPECT_TRUE(qb.add_atom(ids[first_table + a.table], args).ok());
            }
            for (Variable v : vars) qb.check_equal(V(v), V(v));
            return plan_texts(rsb.rules().rule(std::move(qb).build("rule")).plan);
        }
    };
    size_t taken = 0, made = 0;
    for (size_t s = 0; s < shapes.size(); ++s) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(testing::named("shape ", s) + testing::named(" round ", round));
            std::vector<std::vector<std::vector<uint32_t>>> rows;
            for (size_t i = 0; i < 8; ++i) rows.push_back(random_rows());
            Tables alone;
            for (size_t i = 4; i < 8; ++i) testing::fill(alone.db, alone.ids[i], rows[i]);
            const std::vector<std::string> expected = alone.plan(shapes[s], 4);
            Tables both;
            for (size_t i = 0; i < 8; ++i) testing::fill(both.db, both.ids[i], rows[i]);
            (void)both.plan(shapes[s], 0);
            EXPECT_EQ(both.plan(shapes[s], 4), expected);
            (both.db.decompositions()->shapes() == 1 ? taken : made) += 1;
        }
    }
    // Both ways were taken.
    EXPECT_GT(taken, 0u);
    EXPECT_GT(made, 0u);
}

// Planning a triangle query over one table reads the distinct values of both
// its columns but builds neither column's index (the join builds the ones its
// plan reads), on one thread and with the statistics gathered on a pool; the
// plan is the same in both.
TEST(Planner, StatisticsBuildNoColumnIndex) {
    std::vector<std::vector<uint32_t>> edges;
    for (uint32_t a = 0; a < 40; ++a)
        for (uint32_t b : {a + 1, a + 3, 2 * a + 5}) edges.push_back({a, b});
    std::vector<std::string> plans[2];
    for (bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pooled" : "serial");
        ThreadPool pool(3);
        ParallelCutoffs low;
        low.db_level_op_cutoff = 0;
        ScopedParallelCutoffs cutoffs(low);
        std::optional<InstalledPool> installed;
        if (pooled) installed.emplace(pool);
        Fixture f;
        testing::fill(f.db, f.r, edges);
        f.atom(f.r, {V(f.x), V(f.y)});
        f.atom(f.r, {V(f.y), V(f.z)});
        f.atom(f.r, {V(f.x), V(f.z)});
        f.use({f.x, f.y, f.z});
        const CompiledRule& rule = f.build();
        plans[pooled] = stage_texts(rule.plan.stages);
        for (uint32_t c : {0u, 1u}) {
            const ColumnId col(c);
            EXPECT_FALSE(f.db.entry(f.r).index_cache.get_or_create(std::span(&col, 1))->built) << c;
        }
    }
    EXPECT_FALSE(plans[0].empty());
    EXPECT_EQ(plans[0], plans[1]);
}

JoinStage lookup_stage(std::vector<Variable> vars) {
    JoinStage s;
    s.kind = JoinStage::Kind::FusedIntersectMat;
    s.mode.kind = AtomAccess::Kind::Lookup;
    s.mode.vars.assign(vars.begin(), vars.end());
    return s;
}

JoinStage intersect(Variable v) {
    JoinStage s;
    s.var = v;
    return s;
}

TEST(Planner, LookupStagesMoveRightAfterTheirBinding) {
    auto order = [](std::vector<JoinStage> in) {
        JoinStages out = hoist_lookup_stages(JoinStages{std::make_shared<const std::vector<JoinStage>>(std::move(in))});
        std::vector<std::string> names;
        for (const JoinStage& s : *out.instrs)
            names.push_back(s.kind == JoinStage::Kind::Intersect ? testing::named("I", s.var.rep)
                                                                 : testing::named("L", s.mode.vars[0].rep));
        return names;
    };
    EXPECT_EQ(order({intersect(Variable(0)), intersect(Variable(1)), lookup_stage({Variable(0)})}),
              (std::vector<std::string>{"I0", "L0", "I1"}));
    EXPECT_EQ(order({intersect(Variable(0)), lookup_stage({Variable(7)})}), (std::vector<std::string>{"L7", "I0"}));
    EXPECT_EQ(order({intersect(Variable(0)), intersect(Variable(1)), lookup_stage({Variable(1)})}),
              (std::vector<std::string>{"I0", "I1", "L1"}));
    JoinStage bad = lookup_stage({Variable(0)});
    bad.bind.emplace_back(ColumnId(0), Variable(0));
    testing::expect_stop([&] { order({intersect(Variable(0)), bad}); },
                         "assertion failed: bind.is_empty() && to_intersect.is_empty()");
}

TEST(Planner, KeyDependencyClosure) {
    std::vector<KeyDependency> deps = {{{Variable(1)}, {Variable(2)}}, {{Variable(0)}, {Variable(1)}},
                                       {{Variable(9)}, {Variable(3)}}};
    std::vector<uint8_t> out = close_under_key_dependencies(deps, {1});
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 1}));
    // A placeholder column binds nothing, so it joins no set.
    std::vector<KeyDependency> wild = {{{Variable(0)}, {PLACEHOLDER_VARIABLE, Variable(1)}}};
    EXPECT_EQ(close_under_key_dependencies(wild, {1}), (std::vector<uint8_t>{1, 1}));
}

TEST(DescribePlan, NamesComeFromTheRuleOrAreMadeUp) {
    Fixture f;
    Variable anon = f.qb->new_var();
    f.atom(f.unnamed, {V(anon), V(f.y)});
    f.atom(f.r, {V(f.y), V(f.x)});
    f.use({f.x, anon});
    const CompiledRule& rule = f.build();
    std::vector<StageDescription> d = describe_plan(rule.plan, *rule.symbols);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].kind, StageDescription::Kind::FusedIntersect);
    EXPECT_EQ(d[0].cover, (IndexDescription{"R", {{"x", ColumnId(1)}}}));
    EXPECT_EQ(d[1].kind, StageDescription::Kind::Intersect);
    EXPECT_EQ(d[1].var, "y");
    EXPECT_EQ(d[1].scans, (std::vector<ScanDescription>{{"@RAtomId(0)", "y", ColumnId(1)}, {"R", "y", ColumnId(0)}}));
    EXPECT_EQ(d[2].cover, (IndexDescription{"@RAtomId(0)", {{"@xVar(4)", ColumnId(0)}}}));
    EXPECT_TRUE(describe_plan(Plan{}, *rule.symbols).empty());
}

}  // namespace
}  // namespace tovelin::zarnic::planner_test
