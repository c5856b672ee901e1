// The rule builder: schema checks, the variables and atoms it records, its
// actions run through the database, and the semi-naive variants of a rule.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "common/logging.h"
#include "egraph_builders.h"

namespace tovelin::zarnic::bridge::rule_builder_test {
namespace {

using testing::id_const;
using testing::Rows;
using testing::var;

// Builds rules with RuleBuilder and checks what is recorded, what a run does to the tables and
// which variants a semi-naive rule gets. A test usually fills tables with term, queries them with
// query_table, adds actions such as lookup, set, subsume or remove, and calls build, which uses up
// the builder and returns the id for run_rules. Schema errors come back from query_table at once,
// while failed actions surface as the error of the run. The semi-naive tests also call
// add_to_rule_set directly and compare rule sets without running them.
constexpr BaseValueId kSeven{7};

size_t total_matches(const RuleRunReport& r) { return r.rule_set_report.total_matches(); }

TEST(RuleBuilder, BuildingARuleLogsItsIdAndName) {
    struct Capture {
        std::vector<std::string> records;
        // The sink is a plain function with a user pointer, so it is static and gets its Capture
        // back from that pointer.
        static void sink(LogLevel level, std::string_view target, std::string_view message, void* user) {
            static_cast<Capture*>(user)->records.push_back(std::to_string(static_cast<int>(level)) + " " +
                                                          std::string(target) + ": " + std::string(message));
        }
    } capture;
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    // Built before the sink is set: it takes RuleId(0) and leaves no record, which is why the
    // first logged id is 1.
    std::move(b.new_rule("quiet", false)).build();
    set_log_sink(&Capture::sink, &capture, LogLevel::Debug);
    std::move(b.new_rule("first", false)).build();
    RuleId freed = std::move(b.new_rule("(rule ((f x)) ())", true)).build();
    // The sink holds a pointer to the local capture, so it has to be removed before the test
    // returns.
    set_log_sink(nullptr, nullptr, LogLevel::Off);
    EXPECT_EQ(capture.records, (std::vector<std::string>{"4 zarnic_bridge::rule: created rule RuleId(1) / first",
                                                         "4 zarnic_bridge::rule: created rule RuleId(2) / (rule ((f x)) ())"}));
    EXPECT_EQ(freed, RuleId(2));
}

TEST(RuleBuilder, SchemaMismatchesAreErrorsThatRecordNothing) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId f = testing::constructor(b, "f", 1);
    RuleBuilder rb = b.new_rule("r", false);
    Variable v = rb.new_var(ColumnTy::id());
    // The second variable of the rule, VariableId(1). Its type is Base(7), which does not fit any
    // column of f, since both are ids.
    QueryEntry x = rb.new_named_var(ColumnTy::base_of(kSeven), "x");

    // f has a key and an output column, so two entries are expected and one is an arity error.
    Result<AtomId, BackendError> r = rb.query_table(f, std::vector<QueryEntry>{var(v)}, std::nullopt);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().mismatch(), nullptr);
    // An error has two layers: message() names the call and the operands that clash,
    // cause_message() gives the reason, and chain() joins both with a colon.
    EXPECT_EQ(r.error().cause_message(), "arity mismatch: expected 2, got 1");
    EXPECT_EQ(r.error().message(),
              "query_table: mismatch between [Var(Variable { id: VariableId(0), name: None })] and [Id, Id]");

    r = rb.query_table(f, std::vector<QueryEntry>{x, id_const(3)}, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().cause_message(), "type mismatch: expected Base(7), got Id");
    EXPECT_EQ(r.error().chain(),
              "query_table: mismatch between Var(Variable { id: VariableId(1), name: Some(\"x\") }) and Id: "
              "type mismatch: expected Base(7), got Id");
    EXPECT_TRUE(rb.query().atoms.empty());
    // Still just v and x. A query that succeeds also adds a variable for the timestamp, and a
    // refused one must not leave such a variable behind.
    EXPECT_EQ(rb.query().vars.size(), 2u);

    // Constants are not checked.
    r = rb.query_table(f, std::vector<QueryEntry>{QueryEntry::constant(Value(1), ColumnTy::base_of(kSeven)), var(v)},
                       std::nullopt);
    // The Base(7) constant stands in an id column and is accepted, whereas the variable x of the
    // same type was refused there.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(QueryEntry::constant(Value(5), ColumnTy::id()).debug(), "Const { val: Value(5), ty: Id }");
}

TEST(RuleBuilder, AtomsGetTimestampAndSubsumeVariablesInOrder) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId s = testing::constructor(b, "s", 1, true);
    FunctionId p = testing::constructor(b, "p", 1, false);
    RuleBuilder rb = b.new_rule("r", false);
    // Each query gets a new timestamp variable, and a new flag variable as well if the table can
    // be subsumed and no flag is given. This one takes ids 0 and 1, the next 2 and 3, although the
    // entries written are the same.
    ASSERT_TRUE(rb.query_table(s, std::vector<QueryEntry>{id_const(1), id_const(2)}, std::nullopt).ok());
    ASSERT_TRUE(rb.query_table(s, std::vector<QueryEntry>{id_const(1), id_const(2)}, std::nullopt).ok());
    // A given flag becomes a constant, 0 for false, so this atom uses up only one variable, id 4.
    ASSERT_TRUE(rb.query_table(s, std::vector<QueryEntry>{id_const(1), id_const(2)}, false).ok());
    ASSERT_TRUE(rb.query_table(p, std::vector<QueryEntry>{id_const(1), id_const(2)}, true).ok());
    const RuleQuery& q = rb.query();
    ASSERT_EQ(q.atoms.size(), 4u);
    auto entries = [&](size_t a) {
        std::vector<std::string> out;
        for (const QueryEntry& e : q.atoms[a].entries) out.push_back(e.is_var() ? e.var.id.debug() : e.debug());
        return out;
    };
    const std::string one = "Const { val: Value(1), ty: Id }", two = "Const { val: Value(2), ty: Id }";
    EXPECT_EQ(entries(0), (std::vector<std::string>{one, two, "VariableId(0)", "VariableId(1)"}));
    EXPECT_EQ(entries(1), (std::vector<std::string>{one, two, "VariableId(2)", "VariableId(3)"}));
    EXPECT_EQ(entries(2), (std::vector<std::string>{one, two, "VariableId(4)", "Const { val: Value(0), ty: Id }"}));
    // Without a subsume column the flag is dropped.
    EXPECT_EQ(entries(3), (std::vector<std::string>{one, two, "VariableId(5)"}));
    // The 2 counts key and output; the bool tells whether a flag column follows the timestamp.
    EXPECT_EQ(q.atoms[0].table_math, (SchemaMath{2, true}));
    EXPECT_EQ(q.atoms[3].table_math, (SchemaMath{2, false}));
}

TEST(RuleBuilder, PlannerModeDependsOnTheAtomCount) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId f = testing::constructor(b, "f", 1);
    for (size_t atoms : {0, 1, 2}) {
        RuleBuilder rb = b.new_rule("r", false);
        for (size_t i = 0; i < atoms; ++i)
            ASSERT_TRUE(rb.query_table(f, std::vector<QueryEntry>{id_const(1), id_const(2)}, std::nullopt).ok());
        RuleId id = std::move(rb).build();
        // Rules with 0, 1 and 2 atoms get modes 2, 1 and 2: only the single-atom rule differs, and
        // a rule without atoms is treated like a join.
        EXPECT_EQ(b.rule(id)->query->planner_mode, atoms == 1 ? 1 : 2);
        EXPECT_FALSE(b.rule(id)->query->planner_flag);
    }
}

TEST(RuleBuilder, SubsumedRowsAndTheSubsumeAction) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId s = testing::constructor(b, "s", 1, true);
    // Can be subsumed but has no default, so subsuming a missing key has no row to fall back on.
    FunctionId n = b.add_table(FunctionSpec{{ColumnTy::id(), ColumnTy::id()}, DefaultValue::none(),
                                            MergeExpr::old_value(), "n", true});
    FunctionId out = testing::constructor(b, "out", 1);
    testing::term(b, s, {10});
    testing::term(b, s, {11});

    // Makes a rule without atoms, whose action therefore runs once per run with the constant key.
    // A new rule is built for every call.
    auto subsume_key = [&](FunctionId f, uint32_t key) {
        RuleBuilder rb = b.new_rule("subsume", false);
        rb.subsume(f, std::vector<QueryEntry>{id_const(key)});
        RuleId ids[] = {std::move(rb).build()};
        return b.run_rules(ids);
    };
    ASSERT_TRUE(subsume_key(s, 10).ok());
    // Subsuming changes the flag and not the key or output, and for_each_row still hands out the
    // row, so 10 stays in the list.
    EXPECT_EQ(testing::rows(b, s), (Rows{{10, 0}, {11, 1}}));
    // Subsuming it again changes nothing, timestamp included.
    Rows before = testing::stored_rows(b, s);
    ASSERT_TRUE(subsume_key(s, 10).ok());
    EXPECT_EQ(testing::stored_rows(b, s), before);
    // A missing key of a function with a default is created already subsumed.
    ASSERT_TRUE(subsume_key(s, 12).ok());
    size_t flagged = 0;
    b.for_each_row(s, [&](const FunctionRow& r) { flagged += r.subsumed; });
    // Keys 10 and 12 are flagged; 11 was never subsumed.
    EXPECT_EQ(flagged, 2u);
    // Without a default it stops the run.
    Result<RuleRunReport, BackendError> r = subsume_key(n, 10);
    ASSERT_FALSE(r.ok());
    // The message of a failed action arrives with "Panic: " in front.
    EXPECT_EQ(r.error().message(), "Panic: subsumed a nonextestent row!");
    testing::expect_stop([&] { b.new_rule("bad", false).subsume(out, std::vector<QueryEntry>{id_const(1)}); },
                         "assertion failed: info.can_subsume");

    // Queries with the flag 0 see only live rows; without a flag, all rows.
    for (std::optional<bool> flag : {std::optional<bool>(false), std::optional<bool>()}) {
        // The table is counted below, so rows from the previous round must be gone.
        b.clear_table(out);
        RuleBuilder rb = b.new_rule("copy", false);
        Variable k = rb.new_var(ColumnTy::id()), v = rb.new_var(ColumnTy::id());
        ASSERT_TRUE(rb.query_table(s, std::vector<QueryEntry>{var(k), var(v)}, flag).ok());
        // out has a default, so the lookup creates a row for each key matched and the size of out
        // is the number of keys seen: 11 alone with the flag, 10, 11 and 12 without it.
        rb.lookup(out, std::vector<QueryEntry>{var(k)}, id_const(0), [] { return std::string("none"); });
        RuleId ids[] = {std::move(rb).build()};
        ASSERT_TRUE(b.run_rules(ids).ok());
        EXPECT_EQ(b.table_size(out), flag ? 1u : 3u);
    }
}

TEST(RuleBuilder, QueryPrimitivesFilterOrBind) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kSeven);
    FunctionId f = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "f"});
    FunctionId out = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "out"});
    ExternalFunctionId twice = b.db().add_external_function(
        make_external_function([](ExecutionState&, std::span<const Value> a) -> std::optional<Value> {
            return Value(a[0].rep * 2);
        }));
    {
        ExecutionState state = b.db().new_state();
        // Stores f(1) = 1, f(2) = 2, f(3) = 6 and f(4) = 4, so that f(k) = twice(k) holds for k =
        // 3 alone.
        for (uint32_t k = 1; k <= 4; ++k)
            ASSERT_TRUE(set_function_row(state, *b.registry(), "f", testing::vals({k}), Value(k == 3 ? 6 : k)).ok());
    }
    // The rows are only staged until this flush; rules run before it would not find them.
    b.flush_updates();
    struct Case {
        const char* name;
        int form;  // 0: constant result, 1: unbound result, 2: result bound by the atom
        Rows expected;
    };
    // For the constant 4 only k = 2 passes, and out gets f(2) = 2. With r unbound nothing is
    // filtered and r becomes 2k. With v already bound by the atom the call is an equality test,
    // which leaves (3, 6).
    const std::vector<Case> cases = {
        {"twice(k) = 4", 0, {{2, 2}}},
        {"r = twice(k)", 1, {{1, 2}, {2, 4}, {3, 6}, {4, 8}}},
        {"twice(k) = f(k)", 2, {{3, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // out keeps the old value on a conflict, so (2, 2) from the first case would otherwise win
        // over (2, 4) in the second.
        b.clear_table(out);
        RuleBuilder rb = b.new_rule(c.name, false);
        Variable k = rb.new_var(num), v = rb.new_var(num), r = rb.new_var(num);
        ASSERT_TRUE(rb.query_table(f, std::vector<QueryEntry>{var(k), var(v)}, std::nullopt).ok());
        QueryEntry result = c.form == 0 ? QueryEntry::constant(Value(4), num) : c.form == 1 ? var(r) : var(v);
        // The last entry is the result of the primitive and not an argument: twice gets k alone.
        rb.query_primitive(twice, std::vector<QueryEntry>{var(k), result});
        rb.set(out, std::vector<QueryEntry>{var(k), c.form == 0 ? var(v) : result});
        RuleId ids[] = {std::move(rb).build()};
        ASSERT_TRUE(b.run_rules(ids).ok());
        EXPECT_EQ(testing::rows(b, out), c.expected);
    }
}

TEST(RuleBuilder, LookupsWithoutDefaultStopWithALazyMessage) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId f = testing::constructor(b, "f", 1);
    FunctionId n = b.add_table(
        FunctionSpec{{ColumnTy::id(), ColumnTy::id()}, DefaultValue::none(), MergeExpr::old_value(), "n"});
    testing::term(b, f, {1});
    testing::term(b, f, {2});
    int made = 0;
    RuleBuilder rb = b.new_rule("look", false);
    Variable k = rb.new_var(ColumnTy::id()), v = rb.new_var(ColumnTy::id());
    ASSERT_TRUE(rb.query_table(f, std::vector<QueryEntry>{var(k), var(v)}, std::nullopt).ok());
    rb.lookup(n, std::vector<QueryEntry>{var(k)}, id_const(0), [&made] {
        ++made;
        return std::string("n has no row");
    });
    RuleId ids[] = {std::move(rb).build()};
    // Building the rule must not produce the message; it is made only when a lookup fails.
    EXPECT_EQ(made, 0);
    Result<RuleRunReport, BackendError> r = b.run_rules(ids);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Panic: n has no row");
    // Both keys of f are missing in n, so there are two failing matches, yet the message is made
    // just once.
    EXPECT_EQ(made, 1);
}

TEST(RuleBuilder, RemoveAndItsErrors) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId f = testing::constructor(b, "f", 1);
    testing::term(b, f, {1});
    testing::term(b, f, {2});
    RuleBuilder rb = b.new_rule("remove", false);
    // The entries are the keys only, without the output, unlike in query_table.
    rb.remove(f, std::vector<QueryEntry>{id_const(1)});
    RuleId ids[] = {std::move(rb).build()};
    ASSERT_TRUE(b.run_rules(ids).ok());
    // The first term made got id 0 and the second id 1, so f(2) = 1 is what remains.
    EXPECT_EQ(testing::rows(b, f), (Rows{{2, 1}}));

    RuleBuilder bad = b.new_rule("bad remove", false);
    // One key too many. Unlike a bad query_table call, this is not reported while the rule is
    // built but by run_rules.
    bad.remove(f, std::vector<QueryEntry>{id_const(1), id_const(2)});
    RuleId bad_ids[] = {std::move(bad).build()};
    Result<RuleRunReport, BackendError> r = b.run_rules(bad_ids);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "remove");
    ASSERT_NE(r.error().query_error(), nullptr);
    // message() is only "remove"; the table and the key counts are in the query error beneath it,
    // which chain() appends.
    EXPECT_EQ(r.error().chain(), "remove: table " + b.function(f).table.debug() + " has 1 keys but got 2");
}

//! Tables R(x, y) = {(1, 10)} and S(y, z) = {(10, 100)}, and the semi-naive
//! rule R(x, y), S(y, z) => Out(x, y, z) over them.
struct JoinFixture {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId rt, st, out;
    RuleId id;

    JoinFixture() {
        // Besides its two keys each table has an output id, so an atom over R or S takes three
        // entries.
        rt = testing::constructor(b, "R", 2);
        st = testing::constructor(b, "S", 2);
        out = testing::constructor(b, "Out", 3);
        // These rows exist before the first run and are the old rows for later ones.
        testing::term(b, rt, {1, 10});
        testing::term(b, st, {10, 100});
        RuleBuilder rb = b.new_rule("join", true);
        Variable x = rb.new_var(ColumnTy::id()), y = rb.new_var(ColumnTy::id()), z = rb.new_var(ColumnTy::id());
        // Stand for the output ids of the two atoms. The action does not use them, but the schema
        // requires an entry in that column.
        Variable r1 = rb.new_var(ColumnTy::id()), r2 = rb.new_var(ColumnTy::id());
        EXPECT_TRUE(rb.query_table(rt, std::vector<QueryEntry>{var(x), var(y), var(r1)}, std::nullopt).ok());
        EXPECT_TRUE(rb.query_table(st, std::vector<QueryEntry>{var(y), var(z), var(r2)}, std::nullopt).ok());
        rb.lookup(out, std::vector<QueryEntry>{var(x), var(y), var(z)}, id_const(0), [] { return std::string("none"); });
        id = std::move(rb).build();
    }
};

TEST(SemiNaive, EveryNewMatchIsFoundExactlyOnce) {
    JoinFixture f;
    BackendEGraph& b = f.b;
    const FunctionId rt = f.rt, st = f.st, out = f.out;
    const RuleId id = f.id;
    RuleId ids[] = {id};
    Result<RuleRunReport, BackendError> r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(total_matches(*r), 1u);
    // Read before the new terms are added, so their rows count as new against it: new means a
    // timestamp of at least this value.
    Timestamp last = b.rule(id)->last_run;

    testing::term(b, rt, {2, 10});
    testing::term(b, st, {10, 101});
    // Two variants: R new; R old and S new.
    {
        RuleSetBuilder set(b.db());
        b.rule(id)->query->add_to_rule_set(set, last, *b.rule(id)->compiled);
        EXPECT_EQ(set.rules().rules.size(), 2u);
        RuleSetBuilder from_start(b.db());
        // From timestamp 0 every row is new, so the variant that wants old rows of R has none to
        // read and only the first variant is left.
        b.rule(id)->query->add_to_rule_set(from_start, Timestamp(0), *b.rule(id)->compiled);
        EXPECT_EQ(from_start.rules().rules.size(), 1u);
    }
    // (2,10,100), (1,10,101) and (2,10,101); the old (1,10,100) is not found again.
    r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    // The new (2, 10) joins both S rows, which makes two matches, and the old (1, 10) joins the
    // new (10, 101), which makes the third. Without the bound on old R rows, (2, 10, 101) would be
    // found by both variants.
    EXPECT_EQ(total_matches(*r), 3u);
    // One row from the first run and three from this one.
    EXPECT_EQ(b.table_size(out), 4u);
}

TEST(SemiNaive, OnlyAtomsWithNewRowsGetVariants) {
    JoinFixture f;
    BackendEGraph& b = f.b;
    const FunctionId st = f.st, out = f.out;
    const RuleId id = f.id;
    RuleId ids[] = {id};
    ASSERT_TRUE(b.run_rules(ids).ok());
    // Reads last_run when it is called, so the result always refers to the rule's latest run.
    auto variants = [&] {
        RuleSetBuilder set(b.db());
        b.rule(id)->query->add_to_rule_set(set, b.rule(id)->last_run, *b.rule(id)->compiled);
        return set.rules().rules.size();
    };
    // Nothing new in either table: no variant, and a run finds nothing.
    EXPECT_EQ(variants(), 0u);
    Result<RuleRunReport, BackendError> r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(total_matches(*r), 0u);

    // New rows in the second atom's table only: the variant of that atom alone,
    // which finds the one new match.
    testing::term(b, st, {10, 101});
    EXPECT_EQ(variants(), 1u);
    r = b.run_rules(ids);
    ASSERT_TRUE(r.ok());
    // The match is (1, 10, 101). R has no new row, so a variant for it would have nothing to read.
    EXPECT_EQ(total_matches(*r), 1u);
    EXPECT_EQ(b.table_size(out), 2u);
}

//! The rule's variants for the rows since `last` built one by one, each with
//! all of its timestamp bounds, as add_to_rule_set is specified to build them
//! (a variant whose atom has no new row is left out for want of rows).
RuleSet variants_one_by_one(BackendEGraph& b, RuleId id, Timestamp last) {
    const RuleQuery& q = *b.rule(id)->query;
    const CompiledRule& c = *b.rule(id)->compiled;
    RuleSetBuilder set(b.db());
    const Value t = Value::from_index(last.index());
    // The timestamp column comes right after the function columns, so its index equals their
    // number: for an atom over R with x, y and r1 it is column 3.
    auto ts_col = [&](size_t i) { return ColumnId::from_index(q.atoms[i].table_math.func_cols); };
    for (size_t i = 0; i < q.atoms.size(); ++i) {
        // Variant i reads only the new rows of atom i.
        std::vector<std::pair<zarnic::AtomId, ColumnConstraint>> extra{{c.atom_ids[i], ColumnConstraint::ge_const(ts_col(i), t)}};
        // Atoms before i are held to old rows and those after i are not bounded. A match thus
        // belongs to the variant of its first new atom and to no other: with three atoms and i = 1
        // the reads are old, new and any.
        for (size_t k = 0; k < i; ++k) extra.emplace_back(c.atom_ids[k], ColumnConstraint::lt_const(ts_col(k), t));
        add_cached_rule(set, *c.cached, extra, c.atom_ids[i]);
    }
    return std::move(set).build();
}

//! A rule of a set as the join reads it: its plan's stages and atoms, and per
//! start-row group its atom, constraints and rows.
struct VariantView {
    // Compared as addresses, not followed. Two views are equal only if both rules share the same
    // plan, so a copy with equal contents would not pass.
    const void* stages;
    const void* atoms;
    // The order of groups, constraints and rows counts in the comparison, so both ways of building
    // must list them alike.
    std::vector<std::tuple<uint32_t, std::vector<ColumnConstraint>, std::vector<uint32_t>>> groups;
    friend bool operator==(const VariantView&, const VariantView&) = default;
};

std::vector<VariantView> view_of(const RuleSet& set) {
    std::vector<VariantView> out;
    for (const zarnic::CompiledRule& r : set.rules) {
        VariantView v{r.plan.stages.instrs.get(), r.plan.atoms.get(), {}};
        for (const ConstraintGroup& g : r.plan.prefilters) {
            std::vector<uint32_t> rows;
            // The bounds cover the whole subset, whatever its size.
            g.subset.as_ref().iter_bounded(0, SIZE_MAX, [&](RowId row) { rows.push_back(row.rep); });
            v.groups.emplace_back(g.atom.rep, std::vector<ColumnConstraint>(g.constraints.begin(), g.constraints.end()),
                                  std::move(rows));
        }
        out.push_back(std::move(v));
    }
    return out;
}

// Variants find the rows they share with the rule's other variants once; the
// set they make is the one made variant by variant with all of their bounds,
// whichever atoms have new rows, old rows or none, and whether a constant of
// the rule selects rows or not.
TEST(SemiNaive, VariantsAreTheOnesBuiltOneByOne) {
    struct Case {
        const char* name;
        // R(1, 10) is there in every case, so R is the one table that always has old rows.
        bool s_before, t_before;    // S(10, 100), T(100, 1000) are there at the first run
        // The rows of S and T carry 100 in this column. With 7 the atoms over S and T select no
        // row, and no variant can match.
        uint32_t constant;          // the rule reads S(y, c) and T(c, w)
        std::vector<int> new_rows;  // tables given a row after it: 0 R, 1 S, 2 T
        // Without old S rows, T's variant is dropped and only S's remains. Without old T rows both
        // remain, because S's variant may read T's new rows.
        size_t variants;
    };
    const Case cases[] = {
        {"every table new", true, true, 100, {0, 1, 2}, 3},
        {"the last table new", true, true, 100, {2}, 1},
        {"the first table new", true, true, 100, {0}, 1},
        // T's variant reads S's old rows: there are none.
        {"a table between without old rows", false, true, 100, {1, 2}, 1},
        {"the last table without old rows", true, false, 100, {1, 2}, 2},
        {"a constant that selects nothing", true, true, 7, {0, 1, 2}, 0},
        {"nothing new", true, true, 100, {}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BackendEGraph b = BackendEGraph::with_num_threads(1);
        const FunctionId rt = testing::constructor(b, "R", 2), st = testing::constructor(b, "S", 2),
                         tt = testing::constructor(b, "T", 2), out = testing::constructor(b, "Out", 3);
        testing::term(b, rt, {1, 10});
        if (k.s_before) testing::term(b, st, {10, 100});
        if (k.t_before) testing::term(b, tt, {100, 1000});
        RuleBuilder rb = b.new_rule("chain", true);
        Variable x = rb.new_var(ColumnTy::id()), y = rb.new_var(ColumnTy::id()), w = rb.new_var(ColumnTy::id());
        Variable r1 = rb.new_var(ColumnTy::id()), r2 = rb.new_var(ColumnTy::id()), r3 = rb.new_var(ColumnTy::id());
        ASSERT_TRUE(rb.query_table(rt, std::vector<QueryEntry>{var(x), var(y), var(r1)}, std::nullopt).ok());
        ASSERT_TRUE(rb.query_table(st, std::vector<QueryEntry>{var(y), id_const(k.constant), var(r2)}, std::nullopt).ok());
        ASSERT_TRUE(rb.query_table(tt, std::vector<QueryEntry>{id_const(k.constant), var(w), var(r3)}, std::nullopt).ok());
        rb.lookup(out, std::vector<QueryEntry>{var(x), var(y), var(w)}, id_const(0), [] { return std::string("none"); });
        const RuleId id = std::move(rb).build();
        RuleId ids[] = {id};
        // The first run sets last_run, the border between old and new rows in this test.
        ASSERT_TRUE(b.run_rules(ids).ok());
        const Timestamp last = b.rule(id)->last_run;
        for (int table : k.new_rows) {
            if (table == 0) testing::term(b, rt, {2, 10});
            // y = 11 joins no row of R, yet S still gets its variant: variants depend on which
            // rows each atom can read, not on matches of the whole join.
            if (table == 1) testing::term(b, st, {11, 100});
            if (table == 2) testing::term(b, tt, {100, 1001});
        }
        // Planned once every table holds a row, as a run plans it.
        ASSERT_TRUE(b.compile_rules(ids).ok());
        RuleSetBuilder set(b.db());
        b.rule(id)->query->add_to_rule_set(set, last, *b.rule(id)->compiled);
        const RuleSet made = std::move(set).build();
        // The count is checked by itself because the comparison below would also pass if both ways
        // left out the same variant.
        EXPECT_EQ(made.rules.size(), k.variants);
        EXPECT_EQ(view_of(made), view_of(variants_one_by_one(b, id, last)));
    }
}

TEST(SemiNaive, RulesWithoutAtoms) {
    for (bool seminaive : {true, false}) {
        SCOPED_TRACE(seminaive ? "semi-naive" : "naive");
        BackendEGraph b = BackendEGraph::with_num_threads(1);
        // Shared with the lambda, which captures the pointer by value, so that calls made during
        // the runs can be counted here.
        auto calls = std::make_shared<int>(0);
        ExternalFunctionId count = b.db().add_external_function(
            make_external_function([calls](ExecutionState&, std::span<const Value>) -> std::optional<Value> {
                ++*calls;
                return Value(0);
            }));
        RuleBuilder rb = b.new_rule("tick", seminaive);
        // The primitive always returns a value, so the message function has no occasion to run.
        rb.call_primitive(count, {}, ColumnTy::id(), [] { return std::string("never"); });
        RuleId ids[] = {std::move(rb).build()};
        for (int run = 0; run < 3; ++run) ASSERT_TRUE(b.run_rules(ids).ok());
        // With no atoms there can be no new rows, so the semi-naive rule fires on its first run
        // and not again, while the naive one fires on each of the three.
        EXPECT_EQ(*calls, seminaive ? 1 : 3);
    }
}

}  // namespace
}  // namespace tovelin::zarnic::bridge::rule_builder_test
