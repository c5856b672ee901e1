// The planner and the join against a brute-force nested loop: random small
// databases, random conjunctive queries, every planning option.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "../database/database_builders.h"
#include "zarnic/join/rule_set_run.h"
#include "zarnic/planning/query_builder.h"

namespace tovelin::zarnic::planner_oracle_test {
namespace {

using testing::rows_of;
using Tuple = std::vector<uint32_t>;

// The plain copy of a table that the nested loops read. `rows` has to match the live rows of table
// `id` in the database, or the oracle itself is wrong.
struct RandomTable {
    TableId id;
    size_t arity = 0;
    std::vector<Tuple> rows;  // live rows
};

struct QueryAtom {
    size_t table = 0;              // index into the tables
    std::vector<int> args;         // >= 0: variable number; -1 - c: constant c; kWild: placeholder
};
// This is negative like an encoded constant and would decode as constant 999, so code reading
// `args` has to compare with it before testing the sign. Generated constants are 0 to 3, encoded
// as -1 to -4, and never collide with it.
constexpr int kWild = -1000;

struct RandomQuery {
    std::vector<QueryAtom> atoms;
    size_t n_vars = 0;
    std::vector<size_t> used;  // variables the action reads
};

// Draws come from the one generator that also makes the queries, so adding or reordering a draw
// here changes every later round.
std::vector<RandomTable> random_db(std::mt19937& rng, Database& db) {
    std::vector<RandomTable> tables;
    size_t n = 2 + rng() % 3;
    for (size_t t = 0; t < n; ++t) {
        RandomTable rt;
        rt.arity = 1 + rng() % 3;
        size_t n_keys = 1 + rng() % rt.arity;  // some tables are functions of their keys
        rt.id = db.add_table(testing::sorted(n_keys, rt.arity), testing::named("T", t));
        std::vector<Tuple> staged;
        size_t count = rng() % 14;
        for (size_t k = 0; k < count; ++k) {
            Tuple r;
            // Values stay in 0 to 3, the same range the query constants use, so that joins and
            // constants often find matches and staged keys often collide.
            for (size_t c = 0; c < rt.arity; ++c) r.push_back(rng() % 4);
            staged.push_back(r);
        }
        testing::fill(db, rt.id, staged);
        // The row staged first for a key is the one kept.
        std::map<Tuple, Tuple> by_key;
        // With one key column, staging (2, 3) and then (2, 1) leaves (2, 3) here, because
        // `try_emplace` does not overwrite an existing key.
        for (const Tuple& r : staged) by_key.try_emplace(Tuple(r.begin(), r.begin() + n_keys), r);
        // Remove a few keys again, leaving stale rows behind.
        std::vector<Tuple> kept;
        {
            // The inner scope destroys this state before `merge_all` runs below.
            ExecutionState s = db.new_state();
            for (const auto& [key, row] : by_key) {
                if (rng() % 4 == 0) {
                    std::vector<Value> k;
                    for (uint32_t x : key) k.push_back(Value(x));
                    // The removal is given the key columns only, not the whole row. The row is
                    // left out of `kept`, which keeps the plain copy in step with the table.
                    s.stage_remove(rt.id, k);
                } else {
                    kept.push_back(row);
                }
            }
        }
        db.merge_all();
        rt.rows = kept;
        tables.push_back(std::move(rt));
    }
    return tables;
}

RandomQuery random_query(std::mt19937& rng, const std::vector<RandomTable>& tables) {
    RandomQuery q;
    q.n_vars = 1 + rng() % 4;
    size_t n_atoms = 2 + rng() % 4;
    std::vector<uint8_t> seen(q.n_vars, 0);
    for (size_t a = 0; a < n_atoms; ++a) {
        QueryAtom atom;
        atom.table = rng() % tables.size();
        for (size_t c = 0; c < tables[atom.table].arity; ++c) {
            // Of ten rolls, 0 and 1 give a constant, 2 a placeholder and 3 to 9 a variable. A
            // variable may repeat, within an atom or across atoms.
            uint32_t roll = rng() % 10;
            if (roll < 2) {
                atom.args.push_back(-1 - static_cast<int>(rng() % 4));
            } else if (roll < 3) {
                atom.args.push_back(kWild);
            } else {
                int v = static_cast<int>(rng() % q.n_vars);
                atom.args.push_back(v);
                seen[v] = 1;
            }
        }
        q.atoms.push_back(atom);
    }
    // Only variables that occur in some atom may be read, since nothing would bind the others. The
    // result is in ascending order and may be empty, a case the test handles separately.
    for (size_t v = 0; v < q.n_vars; ++v)
        if (seen[v] && rng() % 3 != 0) q.used.push_back(v);
    return q;
}

//! The distinct tuples of the used variables over all matches, by nested loops.
std::set<Tuple> brute_force(const RandomQuery& q, const std::vector<RandomTable>& tables) {
    // When `used` is empty, any match adds the empty tuple, so the result is either no tuples or
    // exactly one empty tuple.
    std::set<Tuple> out;
    // -1 means unbound. The signed 64-bit type keeps it distinct from every 32-bit column value.
    std::vector<int64_t> val(q.n_vars, -1);
    auto rec = [&](auto&& self, size_t a) -> void {
        if (a == q.atoms.size()) {
            Tuple t;
            for (size_t v : q.used) t.push_back(static_cast<uint32_t>(val[v]));
            out.insert(t);
            return;
        }
        const QueryAtom& atom = q.atoms[a];
        for (const Tuple& row : tables[atom.table].rows) {
            std::vector<size_t> set_here;
            bool ok = true;
            for (size_t c = 0; c < row.size() && ok; ++c) {
                int arg = atom.args[c];
                if (arg == kWild) continue;
                if (arg < 0) {
                    ok = row[c] == static_cast<uint32_t>(-1 - arg);
                } else if (val[arg] < 0) {
                    // Binding at once makes a repeated variable compare within the same row: for
                    // args (x0, x0) and row (1, 2), the first column sets x0 to 1 and the second
                    // then fails on 2.
                    val[arg] = row[c];
                    set_here.push_back(arg);
                } else {
                    ok = val[arg] == row[c];
                }
            }
            if (ok) self(self, a + 1);
            // Runs after a failed row too, because columns before the mismatch may have bound
            // variables. Without it the next row would be compared with leftovers of this one.
            for (size_t v : set_here) val[v] = -1;
        }
    };
    rec(rec, 0);
    return out;
}

// Gathers matches as a set, so how often the join reports the same tuple is not checked. It keeps
// a reference to the variable list, which must outlive the sink.
class CollectSink final : public JoinSink {
public:
    explicit CollectSink(const std::vector<Variable>& used) : m_used(used) {}
    void on_match(std::span<const Value> values, std::span<const uint8_t> bound) override {
        Tuple t;
        for (Variable v : m_used) {
            EXPECT_TRUE(v.index() < bound.size() && bound[v.index()]) << "unbound " << v.debug();
            t.push_back(values[v.index()].rep);
        }
        tuples.insert(t);
    }
    std::set<Tuple> tuples;

private:
    const std::vector<Variable>& m_used;
};

// Makes failure text such as `T0(x1,#3,_,) used: x1`, where # marks a constant and _ a
// placeholder.
std::string show(const RandomQuery& q) {
    std::ostringstream s;
    for (const QueryAtom& a : q.atoms) {
        s << "T" << a.table << "(";
        for (int x : a.args) {
            if (x == kWild)
                s << "_,";
            else if (x < 0)
                s << '#' << (-1 - x) << ',';
            else
                s << 'x' << x << ',';
        }
        s << ") ";
    }
    s << "used:";
    for (size_t v : q.used) s << " x" << v;
    return s.str();
}

struct Options {
    bool no_decomposition;
    std::optional<bool> strategy;
};

TEST(PlannerOracle, RandomQueriesMatchNestedLoopsUnderEveryOption) {
    // Both values of `no_decomposition` crossed with the strategy unset, true and false.
    const Options options[] = {{false, std::nullopt}, {false, true}, {false, false},
                               {true, std::nullopt},  {true, true},  {true, false}};
    std::mt19937 rng(20261217);
    size_t decomposed = 0;
    for (int round = 0; round < 250; ++round) {
        Database db;
        std::vector<RandomTable> tables = random_db(rng, db);
        RandomQuery q = random_query(rng, tables);
        std::set<Tuple> expected = brute_force(q, tables);
        for (const Options& opt : options) {
            // Each option works on its own copy, so the output table and the rows inserted for one
            // do not reach the next. The table ids taken from `db` are used on the copy.
            Database run_db(db);
            // All columns are keys, so tuples that differ anywhere stay separate rows. The width
            // is at least 1 even when the query reads no variable.
            TableId out = run_db.add_table(testing::sorted(std::max<size_t>(1, q.used.size()), std::max<size_t>(1, q.used.size())));
            RuleSetBuilder rsb(run_db);
            QueryBuilder qb(rsb);
            qb.set_plan_flags(opt.no_decomposition, opt.strategy);
            std::vector<Variable> vars;
            for (size_t v = 0; v < q.n_vars; ++v) vars.push_back(qb.new_var_named(testing::named("x", v)));
            for (const QueryAtom& a : q.atoms) {
                std::vector<AtomArg> args;
                for (int x : a.args)
                    args.push_back(x == kWild ? AtomArg::var(PLACEHOLDER_VARIABLE)
                                   : x < 0    ? AtomArg::constant(Value(static_cast<uint32_t>(-1 - x)))
                                              : AtomArg::var(vars[x]));
                ASSERT_TRUE(qb.add_atom(tables[a.table].id, args).ok());
            }
            std::vector<AtomArg> row;
            std::vector<Variable> used;
            // `row` and `used` follow the order of `q.used`, as `brute_force` does, so the tuples
            // of all three line up column by column.
            for (size_t v : q.used) {
                row.push_back(AtomArg::var(vars[v]));
                used.push_back(vars[v]);
            }
            if (row.empty()) row.push_back(AtomArg::constant(Value(0)));
            ASSERT_TRUE(qb.insert(out, row).ok());
            RuleId rule = std::move(qb).build("oracle");
            RuleSet set = std::move(rsb).build();
            const Plan& plan = set.rule(rule).plan;
            decomposed += plan.kind == Plan::Kind::Materialized;

            // Running the stages alone first separates join errors from action errors: if this
            // check holds and the later one fails, the fault lies beyond the plan's matches.
            CollectSink sink(used);
            run_query_stages(run_db, plan, sink);
            EXPECT_EQ(sink.tuples, expected) << show(q) << " no_decomposition=" << opt.no_decomposition;

            run_rule_set(run_db, set);
            std::set<Tuple> inserted = rows_of(run_db, out);
            std::set<Tuple> want = expected;
            // With no variables read, the oracle holds the empty tuple but the rule inserts the
            // constant row (0). Without a match both sides stay empty.
            if (q.used.empty() && !want.empty()) want = {Tuple{0}};
            EXPECT_EQ(inserted, want) << show(q) << " (through the actions)";
        }
    }
    // The random queries must exercise the decomposed plans too.
    EXPECT_GT(decomposed, 50u);
}

}  // namespace
}  // namespace tovelin::zarnic::planner_oracle_test
