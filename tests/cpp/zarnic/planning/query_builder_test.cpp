#include <gtest/gtest.h>

#include "../database/database_builders.h"
#include "zarnic/planning/query_builder.h"

namespace tovelin::zarnic::query_builder_test {
namespace {

using testing::C;
using testing::expect_stop;
using testing::V;

struct Fixture {
    Database db;
    TableId r2 = db.add_table(testing::sorted(2, 3), "r");  // keys 2, arity 3
    TableId t4 = db.add_table(testing::sorted(1, 4));       // keys 1, arity 4
    RuleSetBuilder rsb{db};
    QueryBuilder qb{rsb};
};

TEST(QueryBuilder, ErrorsAreReportedBeforeAnythingIsRecorded) {
    Fixture fx;
    Variable x = fx.qb.new_var();
    AtomArg row2[] = {V(x), V(x)};
    AtomArg key3[] = {V(x), V(x), V(x)};
    AtomArg key2[] = {V(x), C(1)};
    DefaultVal too_many[] = {DefaultVal::of_arg(C(1)), DefaultVal::of_arg(C(2))};
    DefaultVal none[] = {DefaultVal::of_arg(C(1))};
    struct Case {
        const char* name;
        std::function<std::optional<QueryError>()> op;
        std::string message;
    };
    auto err = [](auto r) -> std::optional<QueryError> {
        if (r.ok()) return std::nullopt;
        return r.error();
    };
    ColumnConstraint eq59 = ColumnConstraint::eq(ColumnId(5), ColumnId(9));
    ColumnConstraint lt4 = ColumnConstraint::lt_const(ColumnId(4), Value(1));
    AtomArg row4[] = {V(x), V(x), V(x), V(x)};
    const Case cases[] = {
        {"atom of the wrong arity", [&] { return err(fx.qb.add_atom(fx.r2, row2)); },
         "table TableId(0) expected 3 columns but got 2"},
        {"Eq reports its left column first",
         [&] { return err(fx.qb.add_atom(fx.t4, row4, std::span<const ColumnConstraint>(&eq59, 1))); },
         "constraint Eq { l_col: Col(5), r_col: Col(9) } on table TableId(1) references column 5, but the table has arity 4"},
        {"a column at the arity",
         [&] { return err(fx.qb.add_atom(fx.t4, row4, std::span<const ColumnConstraint>(&lt4, 1))); },
         "constraint LtConst { col: Col(4), val: Value(1) } on table TableId(1) references column 4, but the table has arity 4"},
        {"lookup key too long", [&] { return err(fx.qb.lookup(fx.r2, key3, ColumnId(2))); },
         "table TableId(0) has 2 keys but got 3"},
        {"insert row too short", [&] { return err(fx.qb.insert(fx.r2, key2)); },
         "table TableId(0) has 3 columns but got 2"},
        {"more defaults than value columns",
         [&] { return err(fx.qb.lookup_or_insert(fx.r2, key2, too_many, ColumnId(2))); },
         "table TableId(0) has 3 columns but got 4"},
        {"fewer defaults than value columns",
         [&] { return err(fx.qb.lookup_or_insert(fx.t4, std::span<const AtomArg>(key2, 1), none, ColumnId(1))); },
         "table TableId(1) has 4 columns but got 2"},
        {"groups of different lengths", [&] { return err(fx.qb.check_any_not_equal(key2, key3)); },
         "attempt to compare two groups of values, one of length 2, another of length 3"},
    };
    for (const Case& c : cases) {
        std::optional<QueryError> e = c.op();
        ASSERT_TRUE(e.has_value()) << c.name;
        EXPECT_EQ(e->message(), c.message) << c.name;
    }
    EXPECT_TRUE(fx.qb.instrs().empty());
    EXPECT_TRUE(fx.qb.query().atoms.empty());
    EXPECT_EQ(fx.qb.new_var(), Variable(1));  // no variable was made by the failed adders

    QueryError e{TableArityMismatch{TableId(5), 3, 2}};
    EXPECT_EQ(e.debug(), "TableArityMismatch { table: TableId(5), expected: 3, got: 2 }");
    expect_stop([&] { (void)fx.qb.insert(TableId(9), key2); },
                "must access a table that has been declared in this database");
    Fixture other;
    AtomArg foreign[] = {V(Variable(3)), C(1), C(2)};
    expect_stop([&] { (void)other.qb.add_atom(other.r2, foreign); }, "all variables must be bound in current query");
}

TEST(QueryBuilder, AtomsRecordColumnsConstraintsAndKeyDependencies) {
    Fixture fx;
    testing::fill(fx.db, fx.r2, {{1, 7, 1}, {2, 7, 3}});
    Variable x = fx.qb.new_var_named("x");
    Variable y = fx.qb.new_var();
    AtomArg args[] = {V(x), C(7), V(x)};
    AtomId a = fx.qb.add_atom(fx.r2, args).value();
    const Atom& atom = *fx.qb.query().atoms[a.index()];
    // The constant is answered through the column's index.
    EXPECT_EQ(atom.constraints.fast, (std::vector<ColumnConstraint>{ColumnConstraint::eq_const(ColumnId(1), Value(7))}));
    EXPECT_EQ(atom.constraints.slow, (std::vector<ColumnConstraint>{ColumnConstraint::eq(ColumnId(2), ColumnId(0))}));
    EXPECT_EQ(atom.constraints.subset.size(), 2u);
    EXPECT_EQ(*atom.var_to_column.get(x), ColumnId(2));
    EXPECT_EQ(*atom.column_to_var.get(ColumnId(0)), x);
    EXPECT_EQ(*atom.column_to_var.get(ColumnId(2)), x);
    const VarInfo& xi = *fx.qb.query().var_info.get(x);
    ASSERT_EQ(xi.occurrences.size(), 1u);
    EXPECT_EQ(xi.occurrences[0], (SubAtom{a, {ColumnId(0), ColumnId(2)}}));
    ASSERT_EQ(fx.qb.query().key_dependencies.size(), 1u);
    EXPECT_EQ(fx.qb.query().key_dependencies[0].key_vars, (DependencyVars{x}));
    EXPECT_EQ(fx.qb.query().key_dependencies[0].value_vars, (DependencyVars{x}));

    // The placeholder binds nothing but is listed; a key of constants adds no dependency.
    AtomArg wild[] = {V(PLACEHOLDER_VARIABLE), V(y), C(1)};
    fx.qb.add_atom(fx.r2, wild).value();
    EXPECT_EQ(fx.qb.query().key_dependencies[1].key_vars, (DependencyVars{PLACEHOLDER_VARIABLE, y}));
    AtomArg consts[] = {C(1), C(2), V(y)};
    fx.qb.add_atom(fx.r2, consts).value();
    EXPECT_EQ(fx.qb.query().key_dependencies.size(), 2u);
    // A value missing from the column leaves the atom nothing to match.
    AtomArg absent[] = {V(y), C(99), V(y)};
    AtomId gone = fx.qb.add_atom(fx.r2, absent).value();
    EXPECT_TRUE(fx.qb.query().atoms[gone.index()]->constraints.subset.is_empty());

    // used_vars leaves out a variable that an action both defines and reads.
    Variable looked = fx.qb.lookup(fx.r2, std::vector<AtomArg>{V(x), V(y)}, ColumnId(2)).value();
    ASSERT_TRUE(fx.qb.insert(fx.r2, std::vector<AtomArg>{V(x), V(looked), V(y)}).ok());
    RuleId rule = std::move(fx.qb).build("r");
    RuleSet set = std::move(fx.rsb).build();
    const ActionInfo& info = set.action(set.rule(rule).plan.action);
    EXPECT_EQ(std::vector<Variable>(info.used_vars.begin(), info.used_vars.end()), (std::vector<Variable>{x, y}));
    EXPECT_EQ(*set.rule(rule).description, "r");
    EXPECT_EQ(*set.rule(rule).symbols->var_names.at(x), "x");
    EXPECT_EQ(*set.rule(rule).symbols->atom_tables.at(a), "r");
    expect_stop([&] { set.rule(RuleId(4)); }, "rule must exist");
}

TEST(QueryBuilder, ConstantsThatEveryRowHoldsAreNotMatched) {
    Fixture fx;
    testing::fill(fx.db, fx.r2, {{1, 7, 0}, {2, 8, 0}, {3, 8, 0}});
    Variable x = fx.qb.new_var(), y = fx.qb.new_var();
    const ColumnId unit[] = {ColumnId(2)};
    // Column 2 holds 0 in every row: its constant narrows nothing and is left out.
    AtomArg all[] = {V(x), V(y), C(0)};
    const Atom& a = *fx.qb.query().atoms[fx.qb.add_atom(fx.r2, all, {}, unit).value().index()];
    EXPECT_TRUE(a.constraints.fast.empty());
    EXPECT_TRUE(a.constraints.slow.empty());
    EXPECT_EQ(a.constraints.subset.size(), 3u);
    // A constant in another column still narrows the atom.
    AtomArg some[] = {V(x), C(8), C(0)};
    const Atom& b = *fx.qb.query().atoms[fx.qb.add_atom(fx.r2, some, {}, unit).value().index()];
    EXPECT_EQ(b.constraints.fast, (std::vector<ColumnConstraint>{ColumnConstraint::eq_const(ColumnId(1), Value(8))}));
    EXPECT_EQ(b.constraints.subset.size(), 2u);
}

TEST(QueryBuilder, UncacheableColumnsStaySlow) {
    Database db;
    TableSpec spec;
    spec.n_keys = 1;
    spec.n_vals = 1;
    spec.uncacheable_columns.insert(ColumnId(1), true);
    TableId t = db.add_table(testing::sorted(1, 2), std::nullopt, spec);
    ProcessedConstraints pc = db.process_constraints(t, std::vector<ColumnConstraint>{
                                                            ColumnConstraint::eq_const(ColumnId(1), Value(3))});
    EXPECT_TRUE(pc.fast.empty());
    EXPECT_EQ(pc.slow.size(), 1u);
}

// A lookup-or-insert whose result is read only as a value that an insert of
// missing keys writes, directly or through other such lookups, runs on
// demand; one read anywhere else (a key, a plain insert, a comparison) makes
// it and what it reads run for every match, and a result nothing reads is
// made as before. An insert of missing keys that needs nothing is an insert.
TEST(QueryBuilder, LookupsReadOnlyAsValuesOfKeptRowsRunOnDemand) {
    Fixture fx;
    TableId terms = fx.db.add_table(testing::sorted(1, 2), "terms");
    TableId kept = fx.db.add_table(testing::sorted(1, 2), "kept");
    QueryBuilder qb{fx.rsb};
    Variable x = qb.new_var();
    DefaultVal one[] = {DefaultVal::of_arg(C(1))};
    auto term = [&](AtomArg key) {
        AtomArg k[] = {key};
        Result<Variable, QueryError> v = qb.lookup_or_insert(terms, k, one, ColumnId(1));
        EXPECT_TRUE(v.ok());
        return V(*v);
    };
    AtomArg a = term(V(x));     // 0: read by 1 only
    AtomArg b = term(a);        // 1: a kept value
    AtomArg c = term(V(x));     // 2: a kept row's key
    AtomArg d = term(c);        // 3: a kept value, and compared
    AtomArg e = term(d);        // 4: read by nothing
    AtomArg f = term(V(x));     // 5: read by 6 only
    AtomArg g = term(f);        // 6: read by 7, an insert
    AtomArg row_cb[] = {c, b}, row_xd[] = {V(x), d}, row_x5[] = {V(x), C(5)}, row_xg[] = {V(x), g};
    ASSERT_TRUE(qb.insert_keeping_old(kept, row_cb, 1).ok());  // 7
    ASSERT_TRUE(qb.insert_keeping_old(kept, row_xd, 1).ok());  // 8
    qb.check_not_equal(d, V(x));                                // 9
    ASSERT_TRUE(qb.insert_keeping_old(kept, row_x5, 1).ok());  // 10
    ASSERT_TRUE(qb.insert(kept, row_xg).ok());                 // 11
    (void)e;
    UnplannedRule rule = std::move(qb).finish("kept values");
    const InstrVec& in = *rule.action.instrs;
    ASSERT_EQ(in.size(), 12u);
    std::vector<int> on_demand;
    for (const ActionInstr& i : in) on_demand.push_back(i.on_demand);
    EXPECT_EQ(on_demand, (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(in[7].kind, ActionKind::InsertMissing);
    EXPECT_EQ(in[7].split, 1u);
    EXPECT_EQ(in[7].needs, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(in[8].kind, ActionKind::Insert);
    EXPECT_EQ(in[10].kind, ActionKind::Insert);
    EXPECT_EQ(in[11].kind, ActionKind::Insert);
}

// A rule's instruction list is taken from the thread's pool when its builder
// is made; a long one goes back there when the rule goes, for the next rule.
TEST(QueryBuilder, LongInstructionListsGoBackToTheirPool) {
    Fixture fx;
    clear_thread_pools();
    const VecPool<ActionInstr>& pool = *instr_vec_pool();
    size_t cap = 0;
    {
        QueryBuilder qb{fx.rsb};
        AtomArg row[] = {C(1), C(2), C(3)};
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(qb.insert(fx.r2, row).ok());
        UnplannedRule rule = std::move(qb).finish("many inserts");
        ASSERT_EQ(rule.action.instrs->size(), 300u);
        cap = rule.action.instrs->capacity();
        EXPECT_EQ(pool.kept(), 0u);
    }
    EXPECT_EQ(pool.kept(), 1u);
    EXPECT_EQ(pool.held_bytes(), cap * sizeof(ActionInstr));
    QueryBuilder next{fx.rsb};
    EXPECT_EQ(next.instrs().capacity(), cap);
    EXPECT_TRUE(next.instrs().empty());
    EXPECT_EQ(pool.held_bytes(), 0u);
    // A short list is simply freed.
    {
        QueryBuilder qb{fx.rsb};
        AtomArg row[] = {C(1), C(2), C(3)};
        ASSERT_TRUE(qb.insert(fx.r2, row).ok());
        UnplannedRule rule = std::move(qb).finish("one insert");
    }
    EXPECT_EQ(pool.kept(), 0u);
}

// The constraint lists of an atom come from the thread's pool; a long one
// goes back when the atom goes and serves the next atom.
TEST(QueryBuilder, LongConstraintListsGoBackToTheirPool) {
    Fixture fx;
    clear_thread_pools();
    const VecPool<ColumnConstraint>& pool = PoolSet::local()->constraint_vecs;
    const std::vector<ColumnConstraint> many(300, ColumnConstraint::eq(ColumnId(0), ColumnId(1)));
    size_t cap = 0;
    {
        ProcessedConstraints pc = fx.db.process_constraints(fx.r2, many);
        ASSERT_EQ(pc.slow.size(), 300u);
        ASSERT_TRUE(pc.fast.empty());
        cap = pc.slow.capacity() + pc.fast.capacity();
    }
    EXPECT_EQ(pool.kept(), 1u);
    EXPECT_EQ(pool.held_bytes(), cap * sizeof(ColumnConstraint));
    {
        ProcessedConstraints pc = fx.db.process_constraints(fx.r2, many);
        EXPECT_EQ(pool.kept(), 0u);
        EXPECT_EQ(pc.slow.size(), 300u);
        // A plan stage's copy of the list is taken from the pool too.
        ConstraintVec copy(pc.slow);
        EXPECT_EQ(copy, pc.slow);
    }
    EXPECT_EQ(pool.kept(), 3u);  // the atom's two lists and the copy
    clear_thread_pools();
}

// The start rows a set keeps are found again only for the same table under
// the same constraints in the same order.
TEST(QueryBuilder, StartRowsAreFoundForTheirOwnTableAndConstraints) {
    Fixture fx;
    const ColumnConstraint ge = ColumnConstraint::ge_const(ColumnId(2), Value(3));
    const ColumnConstraint lt = ColumnConstraint::lt_const(ColumnId(0), Value(7));
    const ColumnConstraint kept[] = {ge, lt};
    uint32_t number = 0;
    bool made = false;
    fx.rsb.start_rows_record(StartRowsKey{fx.r2, kept}, number, made) =
        std::make_pair(ConstraintList{ge}, GroupRows(Subset::dense(0, 2)));
    ASSERT_TRUE(made);
    const ColumnConstraint reversed[] = {lt, ge};
    const ColumnConstraint other_value[] = {ge, ColumnConstraint::lt_const(ColumnId(0), Value(8))};
    const ColumnConstraint other_kind[] = {ge, ColumnConstraint::le_const(ColumnId(0), Value(7))};
    const ColumnConstraint other_column[] = {ge, ColumnConstraint::lt_const(ColumnId(1), Value(7))};
    const ColumnConstraint same[] = {ge, lt};
    struct Case {
        const char* name;
        StartRowsKey key;
        bool found;
    };
    const Case cases[] = {
        {"the same", {fx.r2, same}, true},
        {"another table", {fx.t4, same}, false},
        {"the other order", {fx.r2, reversed}, false},
        {"a prefix", {fx.r2, std::span(same, 1)}, false},
        {"another value", {fx.r2, other_value}, false},
        {"another kind", {fx.r2, other_kind}, false},
        {"another column", {fx.r2, other_column}, false},
    };
    for (const Case& c : cases) {
        RuleSetBuilder::StartRows& seen = fx.rsb.start_rows_record(c.key, number, made);
        ASSERT_EQ(!made, c.found) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(number, 0u) << c.name;
        ASSERT_TRUE(seen.has_value()) << c.name;
        EXPECT_EQ(seen->first, ConstraintList{ge}) << c.name;
        EXPECT_EQ(seen->second.size(), 2u) << c.name;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::query_builder_test
