// Small e-graphs built through the rule builder and run to a fixpoint, checked
// against hand-computed rows and class counts, and random union sequences
// checked against a plain union-find with congruence closure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>

#include "egraph_builders.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic::bridge::backend_fixpoint_test {
namespace {

using testing::Rows;
using testing::var;

constexpr BaseValueId kInt{1};

//! Terms over a leaf function Leaf(k) (k a base value), a unary F and a binary G,
//! and a relation Eq(x, y) whose rows a rule turns into unions.
struct TermGraph {
    explicit TermGraph(size_t threads = 1) : b(BackendEGraph::with_num_threads(threads)) {}
    BackendEGraph b;
    FunctionId leaf = b.add_table(FunctionSpec{{ColumnTy::base_of(kInt), ColumnTy::id()}, DefaultValue::new_id(),
                                               MergeExpr::union_ids(), "Leaf", false});
    FunctionId f = testing::constructor(b, "F", 1);
    FunctionId g = testing::constructor(b, "G", 2);
    FunctionId eq = b.add_table(FunctionSpec{{ColumnTy::id(), ColumnTy::id(), ColumnTy::base_of(kInt)},
                                             DefaultValue::none(), MergeExpr::old_value(), "Eq", false});

    struct Term {
        char head;             //!< 'L', 'F' or 'G'
        std::vector<int> kids; //!< term indices ('L': the leaf's number)
    };

    //! One rule without atoms that makes every term and writes the equalities
    //! into Eq, and one that unites the two sides of every Eq row.
    std::vector<RuleId> rules(const std::vector<Term>& terms, const std::vector<std::pair<int, int>>& eqs) {
        RuleBuilder init = b.new_rule("init", true);
        std::vector<Variable> vars;
        auto no_row = [] { return std::string("no row"); };
        for (const Term& t : terms) {
            std::vector<QueryEntry> key;
            FunctionId func = t.head == 'L' ? leaf : t.head == 'F' ? f : g;
            if (t.head == 'L') {
                key.push_back(QueryEntry::constant(Value(t.kids[0]), ColumnTy::base_of(kInt)));
            } else {
                for (int k : t.kids) key.push_back(var(vars[k]));
            }
            vars.push_back(init.lookup(func, key, testing::id_const(0), no_row));
        }
        for (auto [l, r] : eqs)
            init.set(eq, std::vector<QueryEntry>{var(vars[l]), var(vars[r]),
                                                 QueryEntry::constant(Value(0), ColumnTy::base_of(kInt))});
        RuleId init_id = std::move(init).build();

        RuleBuilder unions = b.new_rule("unions", true);
        Variable x = unions.new_var(ColumnTy::id()), y = unions.new_var(ColumnTy::id());
        Variable u = unions.new_var(ColumnTy::base_of(kInt));
        EXPECT_TRUE(unions.query_table(eq, std::vector<QueryEntry>{var(x), var(y), var(u)}, std::nullopt).ok());
        unions.union_(var(x), var(y));
        return {init_id, std::move(unions).build()};
    }

    //! The class of every term, read back from the tables.
    std::vector<uint32_t> classes(const std::vector<Term>& terms) {
        std::vector<uint32_t> out;
        for (const Term& t : terms) {
            std::vector<Value> key;
            FunctionId func = t.head == 'L' ? leaf : t.head == 'F' ? f : g;
            if (t.head == 'L') {
                key.push_back(Value(t.kids[0]));
            } else {
                for (int k : t.kids) key.push_back(Value(out[k]));
            }
            std::optional<Value> v = testing::find(b, func, key);
            EXPECT_TRUE(v.has_value());
            out.push_back(v ? v->rep : 0xFFFFFFFFu);
        }
        return out;
    }
};

size_t distinct(std::vector<uint32_t> v) {
    std::sort(v.begin(), v.end());
    return std::unique(v.begin(), v.end()) - v.begin();
}

struct CongruenceCase {
    const char* name;
    std::vector<TermGraph::Term> terms;
    std::vector<std::pair<int, int>> eqs;
    size_t classes, f_rows, g_rows;
};

TEST(CongruenceClosure, HandComputedExamples) {
    using T = TermGraph::Term;
    const std::vector<CongruenceCase> cases = {
        // a, f(a) .. f^5(a); f^3(a) = a and f^5(a) = a give f(a) = a.
        {"f3a=a,f5a=a", {T{'L', {0}}, T{'F', {0}}, T{'F', {1}}, T{'F', {2}}, T{'F', {3}}, T{'F', {4}}},
         {{3, 0}, {5, 0}}, 1, 1, 0},
        // a = b gives f(a) = f(b) and then g(f(a), a) = g(f(b), b).
        {"a=b lifts", {T{'L', {0}}, T{'L', {1}}, T{'F', {0}}, T{'F', {1}}, T{'G', {2, 0}}, T{'G', {3, 1}}},
         {{0, 1}}, 3, 1, 1},
        // Without equalities nothing merges.
        {"no equalities", {T{'L', {0}}, T{'L', {1}}, T{'F', {0}}, T{'F', {1}}}, {}, 4, 2, 0},
        // f(a) = b and f(b) = a give f(f(a)) = a; the two F rows stay.
        {"swap", {T{'L', {0}}, T{'L', {1}}, T{'F', {0}}, T{'F', {1}}, T{'F', {2}}}, {{2, 1}, {3, 0}}, 2, 2, 0},
        // g(a, b) = c and a = b make g(b, a) equal to c as well.
        {"g(a,b)=c", {T{'L', {0}}, T{'L', {1}}, T{'L', {2}}, T{'G', {0, 1}}, T{'G', {1, 0}}}, {{0, 1}, {3, 2}}, 2, 0,
         1},
    };
    for (size_t threads : {1, 2})
    for (const CongruenceCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
        TermGraph tg(threads);
        EXPECT_EQ(tg.b.num_threads(), threads);
        std::vector<RuleId> rules = tg.rules(c.terms, c.eqs);
        testing::saturate(tg.b, rules);
        std::vector<uint32_t> cls = tg.classes(c.terms);
        EXPECT_EQ(distinct(cls), c.classes);
        EXPECT_EQ(tg.b.table_size(tg.f), c.f_rows);
        EXPECT_EQ(tg.b.table_size(tg.g), c.g_rows);
    }
}

TEST(CongruenceClosure, ChainCollapsesToOneSelfLoop) {
    using T = TermGraph::Term;
    TermGraph tg;
    std::vector<T> terms = {T{'L', {0}}, T{'F', {0}}, T{'F', {1}}, T{'F', {2}}, T{'F', {3}}, T{'F', {4}}};
    std::vector<RuleId> rules = tg.rules(terms, {{3, 0}, {5, 0}});
    testing::saturate(tg.b, rules);
    // Ids are drawn in term order, so the leaf is 0 and the smallest id of the class.
    EXPECT_EQ(testing::rows(tg.b, tg.f), (Rows{{0, 0}}));
    EXPECT_EQ(testing::rows(tg.b, tg.leaf), (Rows{{0, 0}}));
    EXPECT_EQ(testing::rows(tg.b, tg.eq), (Rows{{0, 0, 0}}));
}

// Associativity and commutativity of Add over n distinct leaves, to saturation,
// starting from the left-nested sum ((l0 + l1) + l2) + ... The sum of every
// subset of two or more leaves is one class, and a subset S holds one Add row
// per ordered split of S into two non-empty parts (2^|S| - 2 rows).
TEST(Saturation, AssociativityAndCommutativity) {
    struct Case {
        uint32_t leaves;
        size_t add_classes, add_rows;
    };
    const std::vector<Case> cases = {
        {2, 1, 2},    // {a,b}: a+b, b+a
        {3, 4, 12},   // three pairs of 2 rows, the whole sum with 6
        {4, 11, 50},  // six pairs (12), four triples (24), the whole sum (14)
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(std::to_string(cs.leaves) + " leaves");
        BackendEGraph b = BackendEGraph::with_num_threads(1);
        FunctionId leaf = b.add_table(FunctionSpec{{ColumnTy::base_of(kInt), ColumnTy::id()}, DefaultValue::new_id(),
                                                   MergeExpr::union_ids(), "Leaf", false});
        FunctionId add = testing::constructor(b, "Add", 2);
        auto no_row = [] { return std::string("no row"); };
        auto lit = [](uint32_t k) { return QueryEntry::constant(Value(k), ColumnTy::base_of(kInt)); };

        RuleBuilder init = b.new_rule("init", true);
        Variable sum = init.lookup(leaf, std::vector<QueryEntry>{lit(0)}, testing::id_const(0), no_row);
        for (uint32_t k = 1; k < cs.leaves; ++k) {
            Variable next = init.lookup(leaf, std::vector<QueryEntry>{lit(k)}, testing::id_const(0), no_row);
            sum = init.lookup(add, std::vector<QueryEntry>{var(sum), var(next)}, testing::id_const(0), no_row);
        }
        RuleId init_id = std::move(init).build();

        // Add(x, y) = z  =>  z = Add(y, x)
        RuleBuilder comm = b.new_rule("comm", true);
        Variable x = comm.new_var(ColumnTy::id()), y = comm.new_var(ColumnTy::id()), z = comm.new_var(ColumnTy::id());
        ASSERT_TRUE(comm.query_table(add, std::vector<QueryEntry>{var(x), var(y), var(z)}, std::nullopt).ok());
        Variable yx = comm.lookup(add, std::vector<QueryEntry>{var(y), var(x)}, testing::id_const(0), no_row);
        comm.union_(var(z), var(yx));
        RuleId comm_id = std::move(comm).build();

        // Add(Add(x, y), z) = w  =>  w = Add(x, Add(y, z))
        RuleBuilder assoc = b.new_rule("assoc", true);
        Variable ax = assoc.new_var(ColumnTy::id()), ay = assoc.new_var(ColumnTy::id());
        Variable xy = assoc.new_var(ColumnTy::id()), az = assoc.new_var(ColumnTy::id()), w = assoc.new_var(ColumnTy::id());
        ASSERT_TRUE(assoc.query_table(add, std::vector<QueryEntry>{var(ax), var(ay), var(xy)}, std::nullopt).ok());
        ASSERT_TRUE(assoc.query_table(add, std::vector<QueryEntry>{var(xy), var(az), var(w)}, std::nullopt).ok());
        Variable yz = assoc.lookup(add, std::vector<QueryEntry>{var(ay), var(az)}, testing::id_const(0), no_row);
        Variable xyz = assoc.lookup(add, std::vector<QueryEntry>{var(ax), var(yz)}, testing::id_const(0), no_row);
        assoc.union_(var(w), var(xyz));
        RuleId assoc_id = std::move(assoc).build();

        RuleId all[] = {init_id, comm_id, assoc_id};
        testing::saturate(b, all);

        std::set<uint32_t> add_classes, leaf_ids;
        b.for_each_row(add, [&](const FunctionRow& r) { add_classes.insert(r.values[2].rep); });
        b.for_each_row(leaf, [&](const FunctionRow& r) { leaf_ids.insert(r.values[1].rep); });
        EXPECT_EQ(add_classes.size(), cs.add_classes);
        EXPECT_EQ(b.table_size(add), cs.add_rows);
        EXPECT_EQ(leaf_ids.size(), cs.leaves);
        // Every argument is canonical: a leaf or the output of some Add row.
        for (const auto& r : testing::rows(b, add))
            for (int i = 0; i < 2; ++i) EXPECT_TRUE(add_classes.count(r[i]) || leaf_ids.count(r[i]));
    }
}

// Shortest and longest distances in a small DAG: dist(n) with a min or max merge.
TEST(MergeFunctions, MinAndMaxCostsOverAGraph) {
    struct Case {
        const char* name;
        bool use_min;
        std::map<uint32_t, uint32_t> expected;  // node -> distance
    };
    // Edges of a DAG: 0->1 (4), 0->2 (1), 2->1 (2), 1->3 (1), 2->3 (5), 3->4 (3).
    const std::vector<std::array<uint32_t, 3>> edges = {{0, 1, 4}, {0, 2, 1}, {2, 1, 2}, {1, 3, 1}, {2, 3, 5}, {3, 4, 3}};
    const std::vector<Case> cases = {
        {"min", true, {{0, 0}, {1, 3}, {2, 1}, {3, 4}, {4, 7}}},
        {"max", false, {{0, 0}, {1, 4}, {2, 1}, {3, 6}, {4, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackendEGraph b = BackendEGraph::with_num_threads(1);
        bool use_min = c.use_min;
        ExternalFunctionId pick = b.db().add_external_function(make_external_function(
            [use_min](ExecutionState&, std::span<const Value> a) -> std::optional<Value> {
                return use_min ? std::min(a[0], a[1]) : std::max(a[0], a[1]);
            }));
        ExternalFunctionId plus = b.db().add_external_function(
            make_external_function([](ExecutionState&, std::span<const Value> a) -> std::optional<Value> {
                return Value(a[0].rep + a[1].rep);
            }));
        ColumnTy num = ColumnTy::base_of(kInt);
        FunctionId edge = b.add_table(
            FunctionSpec{{num, num, num}, DefaultValue::none(), MergeExpr::illegal(), "edge", false});
        FunctionId dist = b.add_table(FunctionSpec{
            {num, num}, DefaultValue::none(),
            MergeExpr::call(pick, {MergeExpr::old_value(), MergeExpr::new_value()}), "dist", false});

        RuleBuilder init = b.new_rule("init", true);
        for (auto [from, to, w] : edges)
            init.set(edge, std::vector<QueryEntry>{QueryEntry::constant(Value(from), num),
                                                   QueryEntry::constant(Value(to), num),
                                                   QueryEntry::constant(Value(w), num)});
        init.set(dist, std::vector<QueryEntry>{QueryEntry::constant(Value(0), num), QueryEntry::constant(Value(0), num)});
        RuleId init_id = std::move(init).build();

        // dist(a) = d, edge(a, b, w)  =>  dist(b) := d + w (merged with the stored one)
        RuleBuilder step = b.new_rule("step", true);
        Variable a = step.new_var(num), d = step.new_var(num), to = step.new_var(num), w = step.new_var(num);
        ASSERT_TRUE(step.query_table(dist, std::vector<QueryEntry>{var(a), var(d)}, std::nullopt).ok());
        ASSERT_TRUE(step.query_table(edge, std::vector<QueryEntry>{var(a), var(to), var(w)}, std::nullopt).ok());
        Variable sum = step.call_primitive(plus, std::vector<QueryEntry>{var(d), var(w)}, num,
                                           [] { return std::string("plus failed"); });
        step.set(dist, std::vector<QueryEntry>{var(to), var(sum)});
        RuleId step_id = std::move(step).build();

        RuleId all[] = {init_id, step_id};
        testing::saturate(b, all);
        Rows expected;
        for (auto [n, dd] : c.expected) expected.insert({n, dd});
        EXPECT_EQ(testing::rows(b, dist), expected);
    }
}

// A run that stops with an error still leaves canonical tables behind.
TEST(RunErrors, UnionsOfAPanickedRunAreRebuilt) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId a = testing::constructor(b, "A", 0), c = testing::constructor(b, "C", 0);
    FunctionId f = testing::constructor(b, "F", 1);
    Value va = testing::term(b, a, {}), vc = testing::term(b, c, {});
    testing::term(b, f, {va.rep});
    testing::term(b, f, {vc.rep});
    ASSERT_EQ(b.table_size(f), 2u);

    RuleBuilder rb = b.new_rule("unite and fail", false);
    Variable x = rb.new_var(ColumnTy::id()), y = rb.new_var(ColumnTy::id());
    ASSERT_TRUE(rb.query_table(a, std::vector<QueryEntry>{var(x)}, std::nullopt).ok());
    ASSERT_TRUE(rb.query_table(c, std::vector<QueryEntry>{var(y)}, std::nullopt).ok());
    rb.union_(var(x), var(y));
    rb.panic("stop here");
    RuleId id = std::move(rb).build();
    RuleId ids[] = {id};

    Result<RuleRunReport, BackendError> r = b.run_rules(ids);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().panic(), nullptr);
    EXPECT_EQ(r.error().message(), "Panic: stop here");
    // The union staged before the stop has been rebuilt: F(a) and F(c) are one row.
    EXPECT_EQ(b.table_size(f), 1u);
    EXPECT_EQ(testing::rows(b, f), (Rows{{0, 2}}));
    // The panic slot is empty again: a run without failures succeeds.
    RuleId none[] = {};
    EXPECT_TRUE(b.run_rules(std::span<const RuleId>(none, 0)).ok());
}

// ---- oracle: random unions against a plain union-find with congruence ----

struct PlainUnionFind {
    std::vector<int> parent;
    explicit PlainUnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    bool unite(int a, int b) {
        a = find(a), b = find(b);
        if (a == b) return false;
        parent[std::max(a, b)] = std::min(a, b);
        return true;
    }
    //! Unites terms with one head and equal children's classes until nothing changes.
    void close(const std::vector<TermGraph::Term>& terms) {
        for (bool changed = true; changed;) {
            changed = false;
            std::map<std::pair<char, std::vector<int>>, int> seen;
            for (size_t i = 0; i < terms.size(); ++i) {
                if (terms[i].head == 'L') continue;
                std::vector<int> kids;
                for (int k : terms[i].kids) kids.push_back(find(k));
                auto [it, fresh] = seen.emplace(std::make_pair(terms[i].head, kids), static_cast<int>(i));
                if (!fresh) changed |= unite(it->second, static_cast<int>(i));
            }
        }
    }
    //! Distinct (head, children's classes) among the terms of one head.
    size_t nodes(const std::vector<TermGraph::Term>& terms, char head) {
        std::set<std::vector<int>> s;
        for (const auto& t : terms) {
            if (t.head != head) continue;
            std::vector<int> kids;
            for (int k : t.kids) kids.push_back(find(k));
            s.insert(kids);
        }
        return s.size();
    }
};

//! Random terms and random batches of unions on a backend of `threads` threads,
//! checked after every rebuild against a plain union-find with congruence.
void check_random_unions(size_t threads) {
    using T = TermGraph::Term;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
        std::vector<T> terms;
        for (int k = 0; k < 5; ++k) terms.push_back(T{'L', {k}});
        while (terms.size() < 40) {
            if (pick(2) == 0) {
                terms.push_back(T{'F', {pick(terms.size())}});
            } else {
                terms.push_back(T{'G', {pick(terms.size()), pick(terms.size())}});
            }
        }
        TermGraph tg(threads);
        RuleId init = tg.rules(terms, {})[0];
        RuleId init_only[] = {init};
        ASSERT_TRUE(tg.b.run_rules(init_only).ok());
        std::vector<uint32_t> ids = tg.classes(terms);

        PlainUnionFind oracle(terms.size());
        oracle.close(terms);
        for (int round = 0; round < 8; ++round) {
            // One to three unions staged together, then merged and rebuilt.
            int batch = 1 + pick(3);
            {
                ExecutionState state = tg.b.db().new_state();
                Value ts = Value::from_index(tg.b.current_timestamp().index());
                for (int i = 0; i < batch; ++i) {
                    int l = pick(terms.size()), r = pick(terms.size());
                    oracle.unite(l, r);
                    Value row[3] = {Value(ids[l]), Value(ids[r]), ts};
                    state.stage_insert(tg.b.uf_table(), row);
                }
            }
            tg.b.flush_updates();
            oracle.close(terms);

            std::vector<uint32_t> now = tg.classes(terms);
            for (size_t i = 0; i < terms.size(); ++i)
                for (size_t j = i + 1; j < terms.size(); ++j)
                    ASSERT_EQ(now[i] == now[j], oracle.find(i) == oracle.find(j)) << "terms " << i << ", " << j;
            EXPECT_EQ(tg.b.table_size(tg.f), oracle.nodes(terms, 'F'));
            EXPECT_EQ(tg.b.table_size(tg.g), oracle.nodes(terms, 'G'));
            // The smallest id of a class is its representative.
            std::map<int, uint32_t> least;
            for (size_t i = 0; i < terms.size(); ++i) {
                auto [it, fresh] = least.emplace(oracle.find(i), ids[i]);
                if (!fresh) it->second = std::min(it->second, ids[i]);
            }
            for (size_t i = 0; i < terms.size(); ++i) EXPECT_EQ(now[i], least[oracle.find(i)]);
        }
    }
}

TEST(Oracle, RandomUnionsMatchPlainUnionFindWithCongruence) { check_random_unions(1); }

// The same on four threads with every cut-off lowered: merges, removals,
// compactions and rebuilds of the tables take their parallel forms.
TEST(Oracle, RandomUnionsOnFourThreadsWithEveryCutOffCrossed) {
    const ScopedParallelCutoffs lowered(cutoffs_at(2));
    check_random_unions(4);
}

// ---- pooled runs: the serial run's database --------------------------------

//! The rows of K in the table's order after one run of a rule that, for every
//! row (x, t) of a source table, looks up K(t), which misses and gets K's
//! default of constants, and sets K(x) := 1. The t are 16 keys that every batch
//! of matches meets; the x of 1000 to 1015 are the same keys, set by later
//! matches than the first that looks them up.
std::vector<std::vector<uint32_t>> defaults_of_constants(size_t threads) {
    BackendEGraph b = BackendEGraph::with_num_threads(threads);
    const ColumnTy num = ColumnTy::base_of(kInt);
    FunctionId src = b.add_table(
        FunctionSpec{{num, num, num}, DefaultValue::constant(Value(0)), MergeExpr::old_value(), "src", false});
    FunctionId k = b.add_table(
        FunctionSpec{{num, num}, DefaultValue::constant(Value(42)), MergeExpr::old_value(), "K", false});
    {
        ExecutionState state = b.db().new_state();
        for (uint32_t x = 0; x < 4000; ++x) {
            Value key[2] = {Value(x), Value(1000 + x % 16)};
            b.table_action(src).lookup_or_default(state, key);
        }
    }
    b.flush_updates();
    RuleBuilder rb = b.new_rule("probe", false);
    Variable x = rb.new_var(num), t = rb.new_var(num), u = rb.new_var(num);
    EXPECT_TRUE(rb.query_table(src, std::vector<QueryEntry>{var(x), var(t), var(u)}, std::nullopt).ok());
    (void)rb.lookup(k, std::vector<QueryEntry>{var(t)}, testing::id_const(0), [] { return std::string("no row"); });
    rb.set(k, std::vector<QueryEntry>{var(x), QueryEntry::constant(Value(1), num)});
    RuleId probe[] = {std::move(rb).build()};
    Result<RuleRunReport, BackendError> r = b.run_rules(probe);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().chain());
    std::vector<std::vector<uint32_t>> rows;
    b.for_each_row(k, [&](const FunctionRow& row) {
        std::vector<uint32_t> values;
        for (Value v : row.values) values.push_back(v.rep);
        rows.push_back(std::move(values));
    });
    return rows;
}

// Every batch of a pooled run misses the same keys of K, and its tasks meet
// them in whatever order they happen to run: the default row must still be
// staged by the batch that comes first in the serial order, where the serial
// run stages it, or the rows land elsewhere in K and the keys that a later
// match sets keep 1 instead of 42 (the merge keeps the older value).
TEST(Oracle, DefaultRowsOfConstantsLandWhereTheSerialRunPutsThem) {
    ParallelCutoffs lowered = cutoffs_at(2);
    lowered.action_batch_size = 16;
    const ScopedParallelCutoffs scope(lowered);
    const std::vector<std::vector<uint32_t>> serial = defaults_of_constants(1);
    ASSERT_EQ(serial.size(), 4000u);
    for (const std::vector<uint32_t>& row : serial) {
        if (row[0] >= 1000 && row[0] < 1016) {
            EXPECT_EQ(row[1], 42u) << "K(" << row[0] << ")";
        }
    }
    for (size_t threads : {2, 4, 8})
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(defaults_of_constants(threads), serial) << threads << " threads, round " << round;
}

}  // namespace
}  // namespace tovelin::zarnic::bridge::backend_fixpoint_test
