// The backend itself: construction, function tables, panic functions, rule ids,
// runs with their timestamps and errors, flushing and rebuilding.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "egraph_builders.h"

namespace tovelin::zarnic::bridge::backend_test {
namespace {

using testing::Rows;
using testing::var;

constexpr BaseValueId kInt{1};

TEST(Backend, FreshBackend) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    EXPECT_EQ(b.num_threads(), 1u);
    EXPECT_EQ(b.current_timestamp(), Timestamp(1));
    EXPECT_EQ(b.db().read_counter(b.id_counter()), 0u);
    EXPECT_EQ(b.db().entry(b.uf_table()).name, std::optional<std::string>("$uf"));
    EXPECT_EQ(b.db().get_table(b.uf_table()).len(), 0u);
    EXPECT_EQ(b.function_count(), 0u);
    EXPECT_EQ(b.rule(RuleId(0)), nullptr);
    // The "primitive panicked" function is the registry's and is registered once.
    EXPECT_TRUE(b.db().external_functions().contains(b.registry()->primitive_panic));
    EXPECT_EQ(b.register_panic_function("primitive panicked"), b.registry()->primitive_panic);
    EXPECT_EQ(b.registry()->uf_table, b.uf_table());
    EXPECT_EQ(b.registry()->timestamp, b.timestamp_counter());
    // Zero threads: as many as the machine reports, at least one.
    EXPECT_GE(BackendEGraph::with_num_threads(0).num_threads(), 1u);
    EXPECT_EQ(BackendEGraph::with_num_threads(3).num_threads(), 3u);
}

TEST(Backend, TableLayoutFollowsTheSchema) {
    struct Case {
        std::vector<ColumnTy> schema;
        bool can_subsume;
        size_t keys, columns;
    };
    const std::vector<Case> cases = {
        {{ColumnTy::id()}, false, 0, 2},
        {{ColumnTy::id()}, true, 0, 3},
        {{ColumnTy::id(), ColumnTy::base_of(kInt), ColumnTy::id()}, false, 2, 4},
        {{ColumnTy::id(), ColumnTy::base_of(kInt), ColumnTy::id()}, true, 2, 5},
    };
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        FunctionId f = b.add_table(FunctionSpec{c.schema, DefaultValue::none(), MergeExpr::old_value(),
                                                std::string(1, static_cast<char>('a' + i)), c.can_subsume});
        EXPECT_EQ(f, FunctionId::from_index(i));
        TableSpec spec = b.db().get_table(b.function(f).table).spec();
        EXPECT_EQ(spec.n_keys, c.keys);
        EXPECT_EQ(spec.arity(), c.columns);
        EXPECT_EQ(b.output_type(f), c.schema.back());
        TableAction a = b.table_action(f);
        EXPECT_EQ(a.table_math, (SchemaMath{c.schema.size(), c.can_subsume}));
        EXPECT_EQ(a.kind, FunctionSubtype::Function);
        EXPECT_FALSE(a.default_row.has_value());
    }
    testing::expect_stop(
        [&] { b.add_table(FunctionSpec{{}, DefaultValue::none(), MergeExpr::old_value(), "empty", false}); },
        "must have at least one column in schema");
}

TEST(Backend, RegistryKeepsTheLaterFunctionOfAName) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId first = testing::constructor(b, "f", 1);
    FunctionId second = b.add_table(
        FunctionSpec{{ColumnTy::id(), ColumnTy::id()}, DefaultValue::constant(Value(7)), MergeExpr::old_value(), "f"});
    EXPECT_NE(first, second);
    EXPECT_NE(b.function(first).table, b.function(second).table);
    std::optional<TableAction> a = b.registry()->find("f");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->table, b.function(second).table);
    EXPECT_EQ(a->default_row, RowDefault::constant(Value(7)));
    EXPECT_EQ(b.table_action(first).kind, FunctionSubtype::Constructor);
    EXPECT_EQ(b.table_action(first).default_row, RowDefault::of_counter(b.id_counter()));
    EXPECT_FALSE(b.registry()->find("g").has_value());
}

TEST(Backend, PanicFunctionsAreSharedPerMessage) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ExternalFunctionId one = b.register_panic_function("one");
    EXPECT_EQ(b.register_panic_function("one"), one);
    ExternalFunctionId two = b.register_panic_function("two");
    EXPECT_NE(two, one);
    {
        ExecutionState state = b.db().new_state();
        EXPECT_FALSE(state.call_external_func(two, {}).has_value());
        EXPECT_TRUE(state.stop_requested());
        EXPECT_FALSE(state.call_external_func(one, {}).has_value());
        Value arg[1] = {Value(1)};
        testing::expect_stop([&] { state.call_external_func(one, arg); }, "assertion failed: args.is_empty()");
    }
    // The first message wins; taking it empties the slot.
    EXPECT_EQ(b.panic_slot()->take(), std::optional<std::string>("two"));
    EXPECT_EQ(b.panic_slot()->take(), std::nullopt);

    // A lazily made message is made once, on the first call.
    int made = 0;
    ExternalFunctionId lazy = b.register_lazy_panic_function([&made] {
        ++made;
        return std::string("lazy");
    });
    EXPECT_EQ(made, 0);
    {
        ExecutionState state = b.db().new_state();
        state.call_external_func(lazy, {});
        state.call_external_func(lazy, {});
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(b.panic_slot()->take(), std::optional<std::string>("lazy"));
}

TEST(Backend, FreedRuleIdsAreReusedMostRecentFirst) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    RuleId r0 = b.new_rule("r0", false).query().rule_id;  // dropped unbuilt: the slot stays empty
    RuleId r1 = std::move(b.new_rule("r1", false)).build();
    RuleId r2 = std::move(b.new_rule("r2", true)).build();
    EXPECT_EQ(r0, RuleId(0));
    EXPECT_EQ(r1, RuleId(1));
    EXPECT_EQ(r2, RuleId(2));
    EXPECT_EQ(b.rule(r0), nullptr);
    ASSERT_NE(b.rule(r2), nullptr);
    EXPECT_EQ(*b.rule(r2)->name, "r2");
    EXPECT_TRUE(b.rule(r2)->query->seminaive);
    b.free_rule(r1);
    b.free_rule(r2);
    b.free_rule(r0);  // empty: nothing happens
    b.free_rule(RuleId(9));
    EXPECT_EQ(b.rule(r1), nullptr);
    EXPECT_EQ(b.new_rule("a", false).query().rule_id, r2);
    EXPECT_EQ(b.new_rule("b", false).query().rule_id, r1);
    EXPECT_EQ(b.new_rule("c", false).query().rule_id, RuleId(3));
}

TEST(Runs, EmptyRunsAndFlushesAdvanceTheTimestampByOne) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    b.panic_slot()->record("left over");
    Result<RuleRunReport, BackendError> r = b.run_rules({});
    // The slot is still read: the message becomes the run's error.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Panic: left over");
    EXPECT_EQ(b.current_timestamp(), Timestamp(1));

    r = b.run_rules({});
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->rule_set_report.changed);
    EXPECT_TRUE(r->rule_set_report.rule_reports.empty());
    EXPECT_EQ(r->rebuild_time.count(), 0);
    EXPECT_EQ(b.current_timestamp(), Timestamp(2));

    EXPECT_FALSE(b.flush_updates());
    EXPECT_EQ(b.current_timestamp(), Timestamp(3));
}

//! F holding 100, Out empty, and the semi-naive rule that looks Out up by
//! F's second column.
struct CopyRule {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId f, out;
    RuleId rule;
};

CopyRule copy_rule() {
    CopyRule c;
    c.f = testing::constructor(c.b, "F", 1);
    c.out = testing::constructor(c.b, "Out", 1);
    testing::term(c.b, c.f, {100});
    RuleBuilder rb = c.b.new_rule("copy", true);
    Variable x = rb.new_var(ColumnTy::id()), y = rb.new_var(ColumnTy::id());
    EXPECT_TRUE(rb.query_table(c.f, std::vector<QueryEntry>{var(x), var(y)}, std::nullopt).ok());
    rb.lookup(c.out, std::vector<QueryEntry>{var(y)}, testing::id_const(0), [] { return std::string("none"); });
    c.rule = std::move(rb).build();
    return c;
}

TEST(Runs, SemiNaiveRulesSeeOnlyNewRows) {
    CopyRule c = copy_rule();
    BackendEGraph& b = c.b;
    const FunctionId f = c.f, out = c.out;
    const RuleId id = c.rule;
    RuleId ids[] = {id};

    Timestamp before = b.current_timestamp();
    Result<RuleRunReport, BackendError> r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rule_set_report.total_matches(), 1u);
    EXPECT_EQ(b.rule(id)->last_run, before);
    EXPECT_EQ(b.current_timestamp(), Timestamp(before.rep + 1));
    r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rule_set_report.total_matches(), 0u);
    EXPECT_FALSE(r->rule_set_report.changed);
    // A new row is seen by the next run, and only it.
    testing::term(b, f, {101});
    r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rule_set_report.total_matches(), 1u);
    EXPECT_EQ(b.table_size(out), 2u);
}

TEST(Runs, ABackendKeepingNoFiguresFilesNoRuleReportAndItsCopyNeither) {
    CopyRule c = copy_rule();
    BackendEGraph& b = c.b;
    const FunctionId f = c.f, out = c.out;
    RuleId ids[] = {c.rule};
    EXPECT_TRUE(b.set_keeping_figures(false));  // on by default
    BackendEGraph copy = b.deep_copy();
    for (BackendEGraph* e : {&b, &copy}) {
        SCOPED_TRACE(e == &b ? "original" : "copy");
        Result<RuleRunReport, BackendError> r = e->run_rules(ids);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->rule_set_report.changed);
        EXPECT_TRUE(r->rule_set_report.rule_reports.empty());
        EXPECT_EQ(e->table_size(out), 1u);
    }
    EXPECT_FALSE(copy.set_keeping_figures(true));
    testing::term(copy, f, {101});
    Result<RuleRunReport, BackendError> r = copy.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rule_set_report.total_matches(), 1u);
    EXPECT_EQ(copy.table_size(out), 2u);
}

//! F holding 100 and 101, G empty, and the rule that joins them on x and
//! looks Out up by F's second column.
struct JoinOverEmptyG {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId f, g, out;
    RuleId rule;
};

JoinOverEmptyG join_over_empty_g(bool seminaive) {
    JoinOverEmptyG j;
    BackendEGraph& b = j.b;
    j.f = testing::constructor(b, "F", 1);
    j.g = testing::constructor(b, "G", 1);
    j.out = testing::constructor(b, "Out", 1);
    testing::term(b, j.f, {100});
    testing::term(b, j.f, {101});
    RuleBuilder rb = b.new_rule("join", seminaive);
    Variable x = rb.new_var(ColumnTy::id()), y = rb.new_var(ColumnTy::id()), z = rb.new_var(ColumnTy::id());
    EXPECT_TRUE(rb.query_table(j.f, std::vector<QueryEntry>{var(x), var(y)}, std::nullopt).ok());
    EXPECT_TRUE(rb.query_table(j.g, std::vector<QueryEntry>{var(x), var(z)}, std::nullopt).ok());
    rb.lookup(j.out, std::vector<QueryEntry>{var(y)}, testing::id_const(0), [] { return std::string("none"); });
    j.rule = std::move(rb).build();
    return j;
}

TEST(Runs, ARuleOverAnEmptyTableIsLeftOutUntilTheTableHasRows) {
    // A join of F and G: while G is empty the rule is not run at all (no
    // report of it), and the rows both tables hold once G fills are all matched,
    // the semi-naive rule's among them.
    for (bool seminaive : {false, true}) {
        SCOPED_TRACE(seminaive ? "semi-naive" : "plain");
        JoinOverEmptyG j = join_over_empty_g(seminaive);
        BackendEGraph& b = j.b;
        const FunctionId g = j.g, out = j.out;
        RuleId ids[] = {j.rule};
        for (int run = 0; run < 2; ++run) {
            Result<RuleRunReport, BackendError> r = b.run_rules(ids);
            ASSERT_TRUE(r.ok());
            EXPECT_TRUE(r->rule_set_report.rule_reports.empty());
            EXPECT_FALSE(r->rule_set_report.changed);
        }
        EXPECT_EQ(b.table_size(out), 0u);
        // Lowered (so a faulty rule would have stopped the run), but not planned.
        ASSERT_TRUE(b.rule(ids[0])->compiled.has_value());
        EXPECT_EQ(b.rule(ids[0])->compiled->cached, nullptr);
        testing::term(b, g, {100});
        testing::term(b, g, {101});
        Result<RuleRunReport, BackendError> r = b.run_rules(ids);
        ASSERT_TRUE(r.ok());
        EXPECT_NE(b.rule(ids[0])->compiled->cached, nullptr);
        EXPECT_EQ(r->rule_set_report.total_matches(), 2u);
        EXPECT_EQ(b.table_size(out), 2u);
    }
}

TEST(Runs, CopiesThatShareAnUnplannedRulePlanItEachOnTheirOwn) {
    // The rule is lowered by a run over an empty G and copied unplanned: the
    // copy plans it against its own rows, the original still holds it
    // unplanned and plans it later against rows of its own.
    JoinOverEmptyG j = join_over_empty_g(false);
    BackendEGraph& b = j.b;
    const FunctionId g = j.g, out = j.out;
    RuleId ids[] = {j.rule};
    ASSERT_TRUE(b.run_rules(ids).ok());
    BackendEGraph copy = b.deep_copy();
    testing::term(copy, g, {100});
    Result<RuleRunReport, BackendError> r = copy.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rule_set_report.total_matches(), 1u);
    EXPECT_EQ(copy.table_size(out), 1u);
    ASSERT_TRUE(b.rule(ids[0])->compiled.has_value());
    EXPECT_EQ(b.rule(ids[0])->compiled->cached, nullptr);
    ASSERT_NE(b.rule(ids[0])->compiled->unplanned, nullptr);
    testing::term(b, g, {100});
    testing::term(b, g, {101});
    r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->rule_set_report.total_matches(), 2u);
    EXPECT_EQ(b.table_size(out), 2u);
    EXPECT_EQ(copy.table_size(out), 1u);
}

TEST(Runs, ACopyAndItsOriginalEachKeepTheirOwnPanics) {
    // A panic function called through one backend's database is the failure
    // of that backend's next run alone, whichever of the two made the copy.
    struct Case {
        const char* name;
        std::function<ExternalFunctionId(BackendEGraph&)> panic;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"fixed", [](BackendEGraph& b) { return b.register_panic_function("boom"); }, "Panic: boom"},
        {"lazy",
         [](BackendEGraph& b) { return b.register_lazy_panic_function([] { return std::string("made late"); }); },
         "Panic: made late"},
        {"primitive", [](BackendEGraph& b) { return b.registry()->primitive_panic; }, "Panic: primitive panicked"},
    };
    for (const Case& c : cases) {
        for (bool copy_fails : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (copy_fails ? ", copy fails" : ", original fails"));
            BackendEGraph b = BackendEGraph::with_num_threads(1);
            ExternalFunctionId panic = c.panic(b);
            BackendEGraph copy = b.deep_copy();
            BackendEGraph& failing = copy_fails ? copy : b;
            BackendEGraph& idle = copy_fails ? b : copy;
            {
                ExecutionState state = failing.db().new_state();
                EXPECT_FALSE(state.call_external_func(panic, {}).has_value());
                EXPECT_TRUE(state.stop_requested());
            }
            EXPECT_TRUE(idle.run_rules({}).ok());
            Result<RuleRunReport, BackendError> r = failing.run_rules({});
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), c.message);
            EXPECT_TRUE(failing.run_rules({}).ok());
        }
    }
}

TEST(Runs, CopiesRunOnTwoThreadsReportOnlyTheirOwnFailure) {
    // The rule looks Out up by F's output; Out has no default. One copy holds
    // the row it needs and succeeds, the other lacks it and fails, each on a
    // thread of its own, as often as the threads are started.
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kInt);
    FunctionId f = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "f"});
    FunctionId out = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "out"});
    {
        ExecutionState state = b.db().new_state();
        ASSERT_TRUE(set_function_row(state, *b.registry(), "f", testing::vals({1}), Value(2)).ok());
    }
    b.flush_updates();
    RuleBuilder rb = b.new_rule("look", false);
    Variable k = rb.new_var(num), v = rb.new_var(num);
    ASSERT_TRUE(rb.query_table(f, std::vector<QueryEntry>{var(k), var(v)}, std::nullopt).ok());
    rb.lookup(out, std::vector<QueryEntry>{var(v)}, testing::id_const(0), [] { return std::string("no out"); });
    RuleId ids[] = {std::move(rb).build()};
    ASSERT_TRUE(b.compile_rules().ok());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        BackendEGraph fine = b.deep_copy(), failing = b.deep_copy();
        {
            ExecutionState state = fine.db().new_state();
            ASSERT_TRUE(set_function_row(state, *fine.registry(), "out", testing::vals({2}), Value(3)).ok());
        }
        fine.flush_updates();
        std::optional<Result<RuleRunReport, BackendError>> fine_result, failing_result;
        std::thread t1([&] { fine_result = fine.run_rules(ids); });
        std::thread t2([&] { failing_result = failing.run_rules(ids); });
        t1.join();
        t2.join();
        EXPECT_TRUE(fine_result->ok());
        ASSERT_FALSE(failing_result->ok());
        EXPECT_EQ(failing_result->error().message(), "Panic: no out");
        EXPECT_EQ(b.panic_slot()->take(), std::nullopt);
    }
}

//! An engine of tables f and out and the rule out(x) = z :- f(x) = y,
//! f(y) = x, f(z) = w (semi-naive or not), whose two parts are unconnected.
struct PartsEngine {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId f, out;
    RuleId rule;
};

PartsEngine parts_engine(bool seminaive) {
    PartsEngine e;
    ColumnTy num = ColumnTy::base_of(kInt);
    e.f = e.b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "f"});
    e.out = e.b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "out"});
    RuleBuilder rb = e.b.new_rule("parts", seminaive);
    Variable x = rb.new_var(num), y = rb.new_var(num), z = rb.new_var(num), w = rb.new_var(num);
    EXPECT_TRUE(rb.query_table(e.f, std::vector<QueryEntry>{var(x), var(y)}, std::nullopt).ok());
    EXPECT_TRUE(rb.query_table(e.f, std::vector<QueryEntry>{var(y), var(x)}, std::nullopt).ok());
    EXPECT_TRUE(rb.query_table(e.f, std::vector<QueryEntry>{var(z), var(w)}, std::nullopt).ok());
    rb.set(e.out, std::vector<QueryEntry>{var(x), var(z)});
    e.rule = std::move(rb).build();
    EXPECT_TRUE(e.b.compile_rules().ok());
    return e;
}

TEST(Runs, DeferredPlansMadeAheadAreTheOnesTheFirstRunWouldMake) {
    // out(x) = z :- f(x) = y, f(y) = x, f(z) = w has two unconnected parts:
    // planned over empty tables, its decomposition is left for the first
    // run. Made ahead, it is there for copies made before and after, and a
    // run over rows finds what a run that makes it finds.
    using Engine = PartsEngine;
    auto engine = [] { return parts_engine(false); };
    auto pending = [](const Engine& e) {
        const auto& cached = e.b.rule(e.rule)->compiled->cached;
        return cached->split != nullptr && cached->split->pending != nullptr;
    };
    auto run = [](Engine& e, BackendEGraph& b) {
        {
            ExecutionState state = b.db().new_state();
            for (uint32_t k = 0; k < 12; ++k) {
                EXPECT_TRUE(set_function_row(state, *b.registry(), "f", testing::vals({k}), Value(11 - k)).ok());
            }
        }
        b.flush_updates();
        RuleId ids[] = {e.rule};
        EXPECT_TRUE(b.run_rules(ids).ok());
        return testing::rows(b, e.out);
    };
    Engine lazy = engine(), ahead = engine();
    ASSERT_TRUE(pending(lazy));
    ASSERT_TRUE(pending(ahead));
    BackendEGraph before = ahead.b.deep_copy();
    ahead.b.make_deferred_plans();
    EXPECT_FALSE(pending(ahead));
    const auto& made = *ahead.b.rule(ahead.rule)->compiled->cached;
    ASSERT_TRUE(made.split->plan.has_value());
    EXPECT_EQ(made.split->plan->kind, Plan::Kind::Materialized);
    BackendEGraph after = ahead.b.deep_copy();
    const Rows expected = run(lazy, lazy.b);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(run(ahead, before), expected);
    EXPECT_EQ(run(ahead, after), expected);
    EXPECT_EQ(run(ahead, ahead.b), expected);
    // Every copy ran the one plan made ahead.
    EXPECT_EQ(&plan_of_rule(*before.rule(ahead.rule)->compiled->cached), &*made.split->plan);
}

TEST(Runs, VariantPlansMadeAheadAreTheOnesLaterRunsWouldMake) {
    // The rule above, semi-naive: a run after the first joins one variant per
    // atom with new rows, each by its plan from that atom. Made ahead, those
    // plans are shared by every copy, and the runs over new rows find what
    // runs that make them find.
    using Engine = PartsEngine;
    auto engine = [] { return parts_engine(true); };
    // Three runs, each after new rows of f: every run's rows of out.
    auto runs = [](Engine& e, BackendEGraph& b) {
        std::vector<Rows> out;
        for (uint32_t from : {0u, 12u, 20u}) {
            {
                ExecutionState state = b.db().new_state();
                for (uint32_t k = from; k < from + 8; ++k) {
                    const Value mirror(2 * from + 7 - k);
                    EXPECT_TRUE(set_function_row(state, *b.registry(), "f", testing::vals({k}), mirror).ok());
                }
            }
            b.flush_updates();
            RuleId ids[] = {e.rule};
            EXPECT_TRUE(b.run_rules(ids).ok());
            out.push_back(testing::rows(b, e.out));
        }
        return out;
    };
    Engine lazy = engine(), ahead = engine();
    BackendEGraph before = ahead.b.deep_copy();
    ahead.b.make_deferred_plans();
    const CachedPlan& made = *ahead.b.rule(ahead.rule)->compiled->cached;
    ASSERT_EQ(plan_of_rule(made).kind, Plan::Kind::Materialized);
    const std::vector<DbAtomId>& atoms = ahead.b.rule(ahead.rule)->compiled->atom_ids;
    ASSERT_EQ(made.from_atoms->by_atom.size(), plan_of_rule(made).atoms->size());
    std::vector<const Plan*> variants;
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(made.from_atoms->by_atom[atoms[i].index()].has_value());
        variants.push_back(&plan_for_new_rows(made, atoms[i]));
    }
    const std::vector<Rows> expected = runs(lazy, lazy.b);
    EXPECT_NE(expected[1], expected[0]);
    EXPECT_NE(expected[2], expected[1]);
    EXPECT_EQ(runs(ahead, before), expected);
    EXPECT_EQ(runs(ahead, ahead.b), expected);
    // The copy made before shares the plans made ahead.
    const CachedPlan& copied = *before.rule(ahead.rule)->compiled->cached;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(&plan_for_new_rows(copied, atoms[i]), variants[i]);
}

TEST(Runs, ACopyAfterAFreedRuleKeepsTheFunctionThatReusedItsPanicId) {
    // The freed rule's panic function id goes to a plain function, which the
    // copy must keep as it is.
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ExternalFunctionId nothing = b.db().add_external_function(make_external_function(
        [](ExecutionState&, std::span<const Value>) -> std::optional<Value> { return std::nullopt; }));
    RuleBuilder rb = b.new_rule("call", false);
    rb.call_primitive(nothing, {}, ColumnTy::id(), [] { return std::string("nothing"); });
    RuleId rule = std::move(rb).build();
    ExternalFunctionId panic = b.rule(rule)->query->panic_functions.at(0);
    b.free_rule(rule);
    ExternalFunctionId seven = b.db().add_external_function(make_external_function(
        [](ExecutionState&, std::span<const Value>) -> std::optional<Value> { return Value(7); }));
    ASSERT_EQ(seven, panic);
    BackendEGraph copy = b.deep_copy();
    ExecutionState state = copy.db().new_state();
    EXPECT_EQ(state.call_external_func(seven, {}), std::optional<Value>(Value(7)));
    EXPECT_FALSE(state.stop_requested());
}

TEST(Runs, TheRunContextReachesExternalFunctions) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kInt);
    FunctionId f = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "f"});
    FunctionId out = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "out"});
    ExternalFunctionId offset = b.db().add_external_function(
        make_external_function([](ExecutionState& state, std::span<const Value> a) -> std::optional<Value> {
            const uint32_t* base = static_cast<const uint32_t*>(state.run_context());
            if (base == nullptr) return std::nullopt;
            return Value(*base + a[0].rep);
        }));
    {
        ExecutionState state = b.db().new_state();
        for (uint32_t k = 1; k <= 200; ++k)
            ASSERT_TRUE(set_function_row(state, *b.registry(), "f", testing::vals({k}), Value(k)).ok());
    }
    b.flush_updates();
    RuleBuilder rb = b.new_rule("shift", false);
    Variable k = rb.new_var(num), v = rb.new_var(num);
    ASSERT_TRUE(rb.query_table(f, std::vector<QueryEntry>{var(k), var(v)}, std::nullopt).ok());
    Variable shifted =
        rb.call_primitive(offset, std::vector<QueryEntry>{var(v)}, num, [] { return std::string("no context"); });
    rb.set(out, std::vector<QueryEntry>{var(k), var(shifted)});
    RuleId ids[] = {std::move(rb).build()};
    uint32_t base = 1000;
    ASSERT_TRUE(b.run_rules(ids, &base).ok());
    // Every batch of the run (200 matches make two) sees the context.
    Rows expected;
    for (uint32_t i = 1; i <= 200; ++i) expected.insert({i, 1000 + i});
    EXPECT_EQ(testing::rows(b, out), expected);
    Result<RuleRunReport, BackendError> r = b.run_rules(ids);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Panic: no context");
}

TEST(Runs, AUnionRebuildsInTheSameRun) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId a = testing::constructor(b, "A", 0), c = testing::constructor(b, "C", 0);
    FunctionId f = testing::constructor(b, "F", 1);
    testing::term(b, f, {testing::term(b, a, {}).rep});
    testing::term(b, f, {testing::term(b, c, {}).rep});
    RuleBuilder rb = b.new_rule("unite", false);
    Variable x = rb.new_var(ColumnTy::id()), y = rb.new_var(ColumnTy::id());
    ASSERT_TRUE(rb.query_table(a, std::vector<QueryEntry>{var(x)}, std::nullopt).ok());
    ASSERT_TRUE(rb.query_table(c, std::vector<QueryEntry>{var(y)}, std::nullopt).ok());
    rb.union_(var(x), var(y));
    RuleId ids[] = {std::move(rb).build()};
    Timestamp before = b.current_timestamp();
    Result<RuleRunReport, BackendError> r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_GT(r->rebuild_time.count(), 0);
    // Two rebuild passes: one that merges F's rows (uniting their outputs), one that finds nothing.
    EXPECT_GE(b.current_timestamp().rep, before.rep + 2);
    // Ids in order of creation: A() = 0, F(0) = 1, C() = 2, F(2) = 3.
    EXPECT_EQ(testing::rows(b, f), (Rows{{0, 1}}));
    // C's row was rewritten at a timestamp of the rebuild; F(0) = 1 kept its own,
    // since the merge with F(2) = 3 changed nothing in it.
    Rows stored_c = testing::stored_rows(b, c);
    ASSERT_EQ(stored_c.size(), 1u);
    EXPECT_EQ(stored_c.begin()->at(0), 0u);
    EXPECT_GE(stored_c.begin()->at(1), before.rep);
    Rows stored_f = testing::stored_rows(b, f);
    ASSERT_EQ(stored_f.size(), 1u);
    EXPECT_LT(stored_f.begin()->at(2), before.rep);
}

TEST(Runs, OnlyTheFirstIllegalMergeOfARunIsReported) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kInt);
    FunctionId p = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::illegal(), "p"});
    FunctionId q = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::illegal(), "q"});
    auto setter = [&](FunctionId f, uint32_t v) {
        RuleBuilder rb = b.new_rule("set", false);
        rb.set(f, std::vector<QueryEntry>{QueryEntry::constant(Value(1), num), QueryEntry::constant(Value(v), num)});
        return std::move(rb).build();
    };
    RuleId first[] = {setter(p, 1), setter(q, 1)};
    ASSERT_TRUE(b.run_rules(first).ok());
    // The same values again merge silently.
    ASSERT_TRUE(b.run_rules(first).ok());
    Timestamp before = b.current_timestamp();
    RuleId clash[] = {setter(p, 2), setter(q, 2)};
    Result<RuleRunReport, BackendError> r = b.run_rules(clash);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Panic: Illegal merge attempted for function p");
    EXPECT_EQ(b.current_timestamp(), before);
    // Both tables keep the old values.
    EXPECT_EQ(testing::rows(b, p), (Rows{{1, 1}}));
    EXPECT_EQ(testing::rows(b, q), (Rows{{1, 1}}));
    EXPECT_EQ(b.panic_slot()->take(), std::nullopt);
}

TEST(Runs, AMergeTrailTakesEachMergeThatChangesTheOutputInTheOrderMade) {
    // The merge old * 10 + new, neither commutative nor associative, shows
    // the order; a merge that gives the old value back leaves no row.
    for (size_t threads : {1, 4}) {
        BackendEGraph b = BackendEGraph::with_num_threads(threads);
        ColumnTy num = ColumnTy::base_of(kInt);
        ExternalFunctionId shift = b.db().add_external_function(make_external_function(
            [](ExecutionState&, std::span<const Value> a) -> std::optional<Value> {
                return Value(a[0].rep * 10 + a[1].rep);
            }));
        FunctionId trail =
            b.add_table(FunctionSpec{{num, num, num, num}, DefaultValue::none(), MergeExpr::old_value(), "trail"});
        FunctionSpec spec{{num, num},
                          DefaultValue::none(),
                          MergeExpr::call(shift, {MergeExpr::old_value(), MergeExpr::new_value()}),
                          "f"};
        spec.merge_trail = trail;
        FunctionId f = b.add_table(std::move(spec));
        {
            ExecutionState state = b.db().new_state();
            for (uint32_t v : {1, 2, 3})
                ASSERT_TRUE(set_function_row(state, *b.registry(), "f", testing::vals({1}), Value(v)).ok());
            for (uint32_t v : {0, 0})
                ASSERT_TRUE(set_function_row(state, *b.registry(), "f", testing::vals({2}), Value(v)).ok());
        }
        b.flush_updates();
        EXPECT_EQ(testing::rows(b, f), (Rows{{1, 123}, {2, 0}})) << threads;
        EXPECT_EQ(testing::rows(b, trail), (Rows{{1, 1, 2, 12}, {1, 12, 3, 123}})) << threads;
    }
}

TEST(Runs, CompileErrorsAreReturnedAndTheRuleCompiledAgain) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId f = testing::constructor(b, "F", 1);
    FunctionId g = testing::constructor(b, "G", 1);
    RuleBuilder ok = b.new_rule("fine", false);
    Variable x = ok.new_var(ColumnTy::id()), y = ok.new_var(ColumnTy::id());
    ASSERT_TRUE(ok.query_table(f, std::vector<QueryEntry>{var(x), var(y)}, std::nullopt).ok());
    RuleId fine = std::move(ok).build();
    RuleBuilder bad = b.new_rule("bad", false);
    Variable z = bad.new_var(ColumnTy::id());
    // An atom of one entry (plus its timestamp) over a table of three columns.
    bad.add_atom(b.function(g).table, std::nullopt, std::nullopt, std::vector<QueryEntry>{var(z)});
    RuleId broken = std::move(bad).build();
    RuleId ids[] = {fine, broken};
    for (int i = 0; i < 2; ++i) {
        Timestamp before = b.current_timestamp();
        Result<RuleRunReport, BackendError> r = b.run_rules(ids);
        ASSERT_FALSE(r.ok());
        ASSERT_NE(r.error().query_error(), nullptr);
        EXPECT_TRUE(r.error().contexts().empty());
        EXPECT_EQ(r.error().message(), "table " + b.function(g).table.debug() + " expected 3 columns but got 2");
        EXPECT_TRUE(b.rule(fine)->compiled.has_value());
        EXPECT_FALSE(b.rule(broken)->compiled.has_value());
        EXPECT_EQ(b.current_timestamp(), before);
        EXPECT_EQ(b.rule(fine)->last_run, Timestamp(0));
    }
}

//! Container values that a union changes: the first rebuild after any union
//! reports `changed` once.
class OneChange final : public ContainerValueRegistry {
public:
    explicit OneChange(std::vector<Value> changed) : m_changed(std::move(changed)) {}
    std::unique_ptr<ContainerValueRegistry> clone() const override { return std::make_unique<OneChange>(*this); }
    ContainerRebuildReport rebuild_all(TableId, const Table& uf, ExecutionState&) override {
        ++calls;
        if (m_reported || uf.len() == 0) return {};
        m_reported = true;
        return {m_changed, true};
    }
    size_t calls = 0;

private:
    std::vector<Value> m_changed;
    bool m_reported = false;
};

TEST(Rebuild, RowsHoldingAChangedContainerAreRestampedInThePass) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kInt);
    // Container values sit in id columns: rebuilding canonicalises them.
    FunctionId holds =
        b.add_table(FunctionSpec{{num, ColumnTy::id()}, DefaultValue::none(), MergeExpr::old_value(), "holds"});
    FunctionId a = testing::constructor(b, "A", 0), c = testing::constructor(b, "C", 0);
    Value va = testing::term(b, a, {}), vc = testing::term(b, c, {});
    {
        ExecutionState state = b.db().new_state();
        ASSERT_TRUE(set_function_row(state, *b.registry(), "holds", testing::vals({1}), Value(500)).ok());
        ASSERT_TRUE(set_function_row(state, *b.registry(), "holds", testing::vals({2}), Value(600)).ok());
    }
    b.flush_updates();
    auto owned = std::make_unique<OneChange>(testing::vals({500}));
    OneChange* registry = owned.get();
    b.db().set_container_values(std::move(owned));
    const uint32_t before = b.current_timestamp().rep;
    testing::unite(b, vc, va);
    // Two passes: the one that found the change, then one that found nothing.
    EXPECT_EQ(registry->calls, 2u);
    Rows stored = testing::stored_rows(b, holds);
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& row : stored) {
        if (row[1] == 500) {
            EXPECT_GE(row[2], before);  // restamped by the rebuild
        } else {
            EXPECT_LT(row[2], before);
        }
    }
    EXPECT_EQ(testing::rows(b, c), (Rows{{0}}));
}

TEST(Rebuild, BaseColumnsAreNeverRewritten) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kInt);
    FunctionId base = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "base"});
    FunctionId a = testing::constructor(b, "A", 0), c = testing::constructor(b, "C", 0);
    Value va = testing::term(b, a, {}), vc = testing::term(b, c, {});
    ASSERT_EQ(va, Value(0));
    ASSERT_EQ(vc, Value(1));
    // base(1) = 1 holds the numbers that are also the two ids.
    {
        ExecutionState state = b.db().new_state();
        ASSERT_TRUE(set_function_row(state, *b.registry(), "base", testing::vals({1}), Value(1)).ok());
    }
    b.flush_updates();
    testing::unite(b, vc, va);
    EXPECT_EQ(testing::rows(b, c), (Rows{{0}}));
    EXPECT_EQ(testing::rows(b, base), (Rows{{1, 1}}));
}

}  // namespace
}  // namespace tovelin::zarnic::bridge::backend_test
