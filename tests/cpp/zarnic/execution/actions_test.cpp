#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "../database/database_builders.h"
#include "zarnic/database/external_function.h"
#include "zarnic/database/shared_default_rows.h"
#include "zarnic/execution/actions.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::actions_test {
namespace {

using testing::expect_stop;
using testing::fill;
using testing::rows_of;
using testing::vals;
using Rows = std::set<std::vector<uint32_t>>;

constexpr Variable X{0}, OUT{5};

// f(x) = x + 100 for x in {0, 2, 4}; g(x, y) = nothing; a counter at 10; "half"
// answers even arguments only, "neg" answers everything.
struct Fixture {
    Database db;
    TableId f = db.add_table(testing::sorted(1, 2), "f");
    TableId g = db.add_table(testing::sorted(2, 3), "g");
    CounterId counter = db.add_counter();
    ExternalFunctionId half, neg;

    Fixture() {
        fill(db, f, {{0, 100}, {2, 102}, {4, 104}});
        for (int i = 0; i < 10; ++i) db.inc_counter(counter);
        half = db.add_external_function(make_external_function([](ExecutionState&, std::span<const Value> a) {
            return a[0].rep % 2 == 0 ? std::optional<Value>(Value(a[0].rep / 2)) : std::nullopt;
        }));
        neg = db.add_external_function(make_external_function(
            [](ExecutionState&, std::span<const Value> a) { return std::optional<Value>(Value(1000 - a[0].rep)); }));
    }

    //! Runs one instruction over a batch binding X to `xs`; returns (column of OUT or empty, live bits).
    std::pair<std::vector<uint32_t>, std::vector<int>> run(ExecutionState& st, const ActionInstr& in,
                                                          std::vector<uint32_t> xs, std::vector<int> live = {}) {
        Bindings b(16);
        std::vector<Value> col;
        for (uint32_t x : xs) col.push_back(Value(x));
        b.insert(X, col);
        Mask m = Mask::new_all_live(xs.size());
        for (size_t i = 0; i < live.size(); ++i)
            if (!live[i]) m.clear_row(i);
        run_action_instrs(st, m, in, b);
        std::vector<uint32_t> out;
        if (b.is_bound(OUT))
            for (Value v : b.get(OUT)) out.push_back(v.rep);
        std::vector<int> bits;
        for (size_t i = 0; i < m.len(); ++i) bits.push_back(m.is_live(i));
        return {out, bits};
    }
};

ActionInstr lookup(TableId t, ActionKind kind = ActionKind::Lookup) {
    ActionInstr in;
    in.kind = kind;
    in.table = t;
    in.args = {AtomArg::var(X)};
    in.col = ColumnId(1);
    in.dst_var = OUT;
    return in;
}

constexpr uint32_t P = 0xFFFFFFFF;

TEST(Actions, LookupsAndCalls) {
    Fixture fx;
    ExecutionState st = fx.db.new_state();
    struct Case {
        const char* name;
        ActionInstr instr;
        std::vector<uint32_t> xs;
        std::vector<uint32_t> out;
        std::vector<int> live;
    };
    ActionInstr with_default = lookup(fx.f, ActionKind::LookupWithDefault);
    with_default.default_arg = AtomArg::constant(Value(7));
    ActionInstr or_call = lookup(fx.f, ActionKind::LookupOrCallExternal);
    or_call.func = fx.half;
    or_call.call_args = {AtomArg::var(X)};
    ActionInstr call;
    call.kind = ActionKind::CallExternal;
    call.func = fx.half;
    call.args = {AtomArg::var(X)};
    call.dst_var = OUT;
    ActionInstr fallback = call;
    fallback.kind = ActionKind::CallExternalWithFallback;
    fallback.fallback = fx.neg;
    fallback.fallback_args = {AtomArg::var(X)};
    ActionInstr nullary = call;
    nullary.args = {};
    nullary.func = fx.neg;  // called with no arguments it would read past them; use a constant function
    nullary.func = fx.db.add_external_function(
        make_external_function([](ExecutionState&, std::span<const Value>) { return std::optional<Value>(Value(9)); }));
    const Case cases[] = {
        {"lookup drops misses", lookup(fx.f), {0, 1, 2, 3, 4}, {100, P, 102, P, 104}, {1, 0, 1, 0, 1}},
        {"lookup with default keeps every row", with_default, {0, 1, 2}, {100, 7, 102}, {1, 1, 1}},
        {"lookup or call: table first, then the function", or_call, {0, 6, 7}, {100, 3, P}, {1, 1, 0}},
        {"call drops rows without result", call, {2, 3, 8}, {1, P, 4}, {1, 0, 1}},
        {"call with fallback", fallback, {3, 2, 5}, {997, 1, 995}, {1, 1, 1}},
        {"nullary call runs once per live row", nullary, {0, 0, 0}, {9, 9, 9}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        auto [out, live] = fx.run(st, c.instr, c.xs);
        EXPECT_EQ(out, c.out) << c.name;
        EXPECT_EQ(live, c.live) << c.name;
    }
    // Masked rows stay masked and get placeholders.
    auto [out, live] = fx.run(st, lookup(fx.f), {0, 2}, {0, 1});
    EXPECT_EQ(out, (std::vector<uint32_t>{P, 102}));
    EXPECT_EQ(live, (std::vector<int>{0, 1}));
}

// A lookup with a default over a sorted table reads its keys by the batch
// lookup; it must give what the row-by-row lookup gives: the row's value where
// the key has one, the default (a constant or another column's value) where it
// has none, the masked rows untouched and masked. Batches past one word and
// one lookup chunk, with a key of a variable and a constant, and masks that
// leave rows out.
TEST(Actions, LookupWithDefaultGivesWhatTheRowByRowLookupGives) {
    Fixture fx;
    const TableId h = fx.db.add_table(testing::sorted(2, 3), "h");
    fill(fx.db, h, {{0, 1, 50}, {3, 1, 53}, {5, 2, 55}, {6, 1, 56}});
    ExecutionState st = fx.db.new_state();
    constexpr Variable Y{1};
    struct Case {
        const char* name;
        TableId table;
        std::vector<AtomArg> args;
        AtomArg fallback;
        size_t n;
        size_t masked_every;  // 0: every row live
    };
    const Case cases[] = {
        {"one key, constant default", fx.f, {AtomArg::var(X)}, AtomArg::constant(Value(7)), 5, 0},
        {"one key, default from a column", fx.f, {AtomArg::var(X)}, AtomArg::var(Y), 70, 0},
        {"one key, masked rows", fx.f, {AtomArg::var(X)}, AtomArg::var(Y), 300, 3},
        {"key of a variable and a constant", h, {AtomArg::var(X), AtomArg::constant(Value(1))},
         AtomArg::constant(Value(9)), 600, 5},
        {"nothing found", h, {AtomArg::var(X), AtomArg::constant(Value(4))}, AtomArg::var(Y), 130, 2},
        {"one row", fx.f, {AtomArg::var(X)}, AtomArg::var(Y), 1, 0},
        {"one short of a word", fx.f, {AtomArg::var(X)}, AtomArg::var(Y), 63, 4},
        {"one word", h, {AtomArg::var(X), AtomArg::constant(Value(1))}, AtomArg::var(Y), 64, 0},
        {"one past a word", fx.f, {AtomArg::var(X)}, AtomArg::constant(Value(7)), 65, 2},
        {"one chunk", h, {AtomArg::var(X), AtomArg::constant(Value(1))}, AtomArg::var(Y), 256, 3},
        {"one past a chunk", fx.f, {AtomArg::var(X)}, AtomArg::var(Y), 257, 0},
    };
    for (const Case& c : cases) {
        std::vector<Value> xs, ys;
        for (size_t i = 0; i < c.n; ++i) {
            xs.push_back(Value(static_cast<uint32_t>(i % 7)));
            ys.push_back(Value(static_cast<uint32_t>(1000 + i)));
        }
        auto batch = [&](Bindings& b, Mask& m) {
            b.insert(X, xs);
            b.insert(Y, ys);
            m = Mask::new_all_live(c.n);
            if (c.masked_every != 0)
                for (size_t i = 0; i < c.n; i += c.masked_every) m.clear_row(i);
        };
        ActionInstr in;
        in.kind = ActionKind::LookupWithDefault;
        in.table = c.table;
        in.args = c.args;
        in.col = ColumnId(static_cast<uint32_t>(c.args.size()));
        in.default_arg = c.fallback;
        in.dst_var = OUT;
        Bindings batched(16), by_row(16);
        Mask batched_mask = Mask::new_all_live(0), by_row_mask = Mask::new_all_live(0);
        batch(batched, batched_mask);
        batch(by_row, by_row_mask);
        run_action_instrs(st, batched_mask, in, batched);
        st.entry(c.table).table.view().lookup_with_default_vectorized(by_row_mask, by_row, in.args, in.col,
                                                                      in.default_arg, OUT);
        ASSERT_TRUE(batched.is_bound(OUT)) << c.name;
        const std::span<const Value> got = batched.get(OUT), want = by_row.get(OUT);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        size_t found = 0;
        for (size_t i = 0; i < c.n; ++i) {
            EXPECT_EQ(batched_mask.is_live(i), by_row_mask.is_live(i)) << c.name << " row " << i;
            if (!by_row_mask.is_live(i)) continue;
            EXPECT_EQ(got[i].rep, want[i].rep) << c.name << " row " << i;
            const uint32_t fallback = c.fallback.is_var() ? ys[i].rep : c.fallback.value().rep;
            found += want[i].rep != fallback;
        }
        // The cases that can find rows do.
        if (std::string_view(c.name) != "nothing found") {
            EXPECT_GT(found, 0u) << c.name;
        }
    }
}

TEST(Actions, FiltersInsertsAndCounters) {
    Fixture fx;
    ExecutionState st = fx.db.new_state();
    auto assert_of = [](ActionKind k, AtomArg l, AtomArg r) {
        ActionInstr in;
        in.kind = k;
        in.l = l;
        in.r = r;
        return in;
    };
    ActionInstr any_ne;
    any_ne.kind = ActionKind::AssertAnyNe;
    any_ne.args = {AtomArg::var(X), AtomArg::constant(Value(1)), AtomArg::constant(Value(2)), AtomArg::constant(Value(1))};
    any_ne.split = 2;
    ActionInstr any_ne_empty = any_ne;
    any_ne_empty.split = 0;
    struct Case {
        const char* name;
        ActionInstr instr;
        std::vector<int> live;
    };
    const Case cases[] = {
        {"eq of different constants clears all", assert_of(ActionKind::AssertEq, AtomArg::constant(Value(3)), AtomArg::constant(Value(4))), {0, 0, 0}},
        {"ne of different constants keeps all", assert_of(ActionKind::AssertNe, AtomArg::constant(Value(3)), AtomArg::constant(Value(4))), {1, 1, 1}},
        {"eq of a variable and a constant", assert_of(ActionKind::AssertEq, AtomArg::var(X), AtomArg::constant(Value(2))), {0, 1, 0}},
        {"ne of two variables", assert_of(ActionKind::AssertNe, AtomArg::var(X), AtomArg::var(X)), {0, 0, 0}},
        {"any-ne drops rows where every pair is equal", any_ne, {1, 0, 1}},
        {"any-ne with no pairs drops every row", any_ne_empty, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(fx.run(st, c.instr, {1, 2, 3}).second, c.live) << c.name;

    // Inserts stage once per live row; InsertIfEq of equal constants is Insert, of different ones nothing.
    ActionInstr ins;
    ins.kind = ActionKind::Insert;
    ins.table = fx.g;
    ins.args = {AtomArg::var(X), AtomArg::constant(Value(9)), AtomArg::var(X)};
    fx.run(st, ins, {1, 2, 3}, {1, 0, 1});
    fx.run(st, ins, {4, 5});  // every row live
    ActionInstr if_eq = ins;
    if_eq.kind = ActionKind::InsertIfEq;
    if_eq.l = AtomArg::var(X);
    if_eq.r = AtomArg::constant(Value(7));
    fx.run(st, if_eq, {7, 8});
    if_eq.l = AtomArg::constant(Value(1));
    if_eq.r = AtomArg::constant(Value(2));
    auto kept = fx.run(st, if_eq, {5});
    EXPECT_EQ(kept.second, (std::vector<int>{1}));
    ActionInstr rm;
    rm.kind = ActionKind::Remove;
    rm.table = fx.f;
    rm.args = {AtomArg::var(X)};
    fx.run(st, rm, {0});
    EXPECT_TRUE(st.changed());

    ActionInstr rc;
    rc.kind = ActionKind::ReadCounter;
    rc.counter = fx.counter;
    rc.dst_var = OUT;
    auto [out, live] = fx.run(st, rc, {1, 2}, {1, 0});
    EXPECT_EQ(out, (std::vector<uint32_t>{10, 10}));  // also at rows no longer live
    EXPECT_EQ(fx.db.read_counter(fx.counter), 10u);

    {
        ExecutionState done = std::move(st);
    }
    fx.db.merge_all();
    EXPECT_EQ(rows_of(fx.db, fx.g), (Rows{{1, 9, 1}, {3, 9, 3}, {4, 9, 4}, {5, 9, 5}, {7, 9, 7}}));
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{2, 102}, {4, 104}}));
}

// Equality filters over a batch of several mask words, against a constant and
// between two operands: the rows already dead stay dead, and each live row is
// kept by its values.
TEST(Actions, EqualityFiltersKeepDeadRowsDeadOverSeveralWords) {
    Fixture fx;
    ExecutionState st = fx.db.new_state();
    const size_t n = 150;
    std::vector<uint32_t> xs(n);
    std::vector<int> live(n);
    for (size_t i = 0; i < n; ++i) {
        xs[i] = static_cast<uint32_t>(i % 3);
        live[i] = i % 7 != 0;
    }
    struct Case {
        ActionKind kind;
        AtomArg r;
        bool (*keeps)(uint32_t x);
    };
    const Case cases[] = {
        {ActionKind::AssertEq, AtomArg::constant(Value(1)), [](uint32_t x) { return x == 1; }},
        {ActionKind::AssertNe, AtomArg::constant(Value(1)), [](uint32_t x) { return x != 1; }},
        {ActionKind::AssertEq, AtomArg::var(X), [](uint32_t) { return true; }},
        {ActionKind::AssertNe, AtomArg::var(X), [](uint32_t) { return false; }},
    };
    for (const Case& c : cases) {
        ActionInstr in;
        in.kind = c.kind;
        in.l = AtomArg::var(X);
        in.r = c.r;
        std::vector<int> want(n);
        for (size_t i = 0; i < n; ++i) want[i] = live[i] && c.keeps(xs[i]);
        EXPECT_EQ(fx.run(st, in, xs, live).second, want);
    }
}

ActionInstr insert_default(TableId t, std::vector<DefaultVal> defaults) {
    ActionInstr in = lookup(t, ActionKind::LookupOrInsertDefault);
    in.defaults = std::move(defaults);
    return in;
}

TEST(DefaultRows, MissingKeysGetOneStagedRowEach) {
    Fixture fx;
    ExecutionState st = fx.db.new_state();
    ActionInstr in = insert_default(fx.f, {DefaultVal::of_counter(fx.counter)});
    // Rows 1 and 3 miss with different keys: counter values in row order; the
    // same missing key twice shares one row and one number.
    auto [out, live] = fx.run(st, in, {0, 7, 2, 9, 7});
    EXPECT_EQ(out, (std::vector<uint32_t>{100, 10, 102, 11, 10}));
    EXPECT_EQ(live, (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(fx.db.read_counter(fx.counter), 12u);
    // The next batch through the same state finds the staged rows.
    EXPECT_EQ(fx.run(st, in, {9}).first, (std::vector<uint32_t>{11}));
    EXPECT_EQ(st.lookup_or_stage(fx.f, vals({7}), {}), vals({7, 10}));
    // A copy of the state (another task) makes its own row.
    ExecutionState other(st);
    EXPECT_FALSE(other.changed());
    EXPECT_EQ(fx.run(other, in, {9}).first, (std::vector<uint32_t>{12}));
    // Every key stored: nothing staged, the counter untouched.
    EXPECT_EQ(fx.run(st, in, {0, 4}).first, (std::vector<uint32_t>{100, 104}));
    EXPECT_EQ(fx.db.read_counter(fx.counter), 13u);
    {
        ExecutionState first = std::move(st);  // published first: its row for 9 stays
    }
    {
        ExecutionState second = std::move(other);
    }
    fx.db.merge_all();
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{0, 100}, {2, 102}, {4, 104}, {7, 10}, {9, 11}}));
}

// Remembered rows are found by table and whole key: many of them in one state
// (more than a batch), the same key values in another table or as part of a
// longer key, and a row whose building failed leave each other's rows alone.
TEST(DefaultRows, ManyKeysAndTablesKeepTheirOwnRows) {
    Fixture fx;
    TableId h = fx.db.add_table(testing::sorted(1, 2), "h");
    ExecutionState st = fx.db.new_state();
    std::vector<uint32_t> xs, want_f, want_h;
    for (uint32_t i = 0; i < 600; ++i) {
        xs.push_back(1000 + i);
        want_f.push_back(10 + i);
        want_h.push_back(610 + i);
    }
    EXPECT_EQ(fx.run(st, insert_default(fx.f, {DefaultVal::of_counter(fx.counter)}), xs).first, want_f);
    EXPECT_EQ(fx.run(st, insert_default(h, {DefaultVal::of_counter(fx.counter)}), xs).first, want_h);
    // g(x, 7) with a key of two columns whose first is one of f's keys.
    ActionInstr in_g;
    in_g.kind = ActionKind::LookupOrInsertDefault;
    in_g.table = fx.g;
    in_g.args = {AtomArg::var(X), AtomArg::constant(Value(7))};
    in_g.defaults = {DefaultVal::of_counter(fx.counter)};
    in_g.col = ColumnId(2);
    in_g.dst_var = OUT;
    EXPECT_EQ(fx.run(st, in_g, {1000, 1599}).first, (std::vector<uint32_t>{1210, 1211}));
    // A row that fails to build is not remembered: the key gets a whole row later.
    in_g.args = {AtomArg::var(X), AtomArg::constant(Value(8))};
    in_g.defaults = {DefaultVal::copy_column(3)};
    EXPECT_THROW(fx.run(st, in_g, {1000}), InternalError);
    in_g.defaults = {DefaultVal::of_arg(AtomArg::constant(Value(55)))};
    EXPECT_EQ(fx.run(st, in_g, {1000}).first, (std::vector<uint32_t>{55}));
    // Every remembered row is found again, in any order.
    EXPECT_EQ(fx.run(st, insert_default(h, {DefaultVal::of_counter(fx.counter)}), {1599, 1000, 1300}).first,
              (std::vector<uint32_t>{1209, 610, 910}));
    EXPECT_EQ(st.lookup_or_stage(fx.f, vals({1300}), {}), vals({1300, 310}));
    EXPECT_EQ(fx.db.read_counter(fx.counter), 1212u);
    {
        ExecutionState done = std::move(st);
    }
    fx.db.merge_all();
    EXPECT_EQ(rows_of(fx.db, fx.f).size(), 603u);
    EXPECT_EQ(rows_of(fx.db, h).size(), 600u);
    EXPECT_EQ(rows_of(fx.db, fx.g), (Rows{{1000, 7, 1210}, {1599, 7, 1211}, {1000, 8, 55}}));
}

// A batch reserves numbers for all its missing rows at once and hands back
// the rest only while nobody took a number after it; a gap is left otherwise.
TEST(DefaultRows, ReservedCounterNumbersGoBackOnlyWhenTakenLast) {
    Fixture fx;
    Counters counters;
    CounterId c = counters.add();
    EXPECT_EQ(counters.reserve(c, 5), 0u);
    counters.give_back(c, 5, 2);
    EXPECT_EQ(counters.read(c), 2u);
    EXPECT_EQ(counters.reserve(c, 4), 2u);
    EXPECT_EQ(counters.inc(c), 6u);  // taken after the reservation
    counters.give_back(c, 6, 3);
    EXPECT_EQ(counters.read(c), 7u);

    // Through a batch: four missing rows of which two share a key take three
    // numbers, and the counter ends where stepping once per row leaves it.
    ExecutionState st = fx.db.new_state();
    ActionInstr in = insert_default(fx.f, {DefaultVal::of_counter(fx.counter)});
    EXPECT_EQ(fx.run(st, in, {5, 7, 5, 9, 2}).first, (std::vector<uint32_t>{10, 11, 10, 12, 102}));
    EXPECT_EQ(fx.db.read_counter(fx.counter), 13u);
}

TEST(DefaultRows, ArgumentsCopiesAndStops) {
    Fixture fx;
    ExecutionState st = fx.db.new_state();
    // g(x, 5) = the copy of column 0 (x itself).
    ActionInstr in;
    in.kind = ActionKind::LookupOrInsertDefault;
    in.table = fx.g;
    in.args = {AtomArg::var(X), AtomArg::constant(Value(5))};
    in.defaults = {DefaultVal::copy_column(0)};
    in.col = ColumnId(2);
    in.dst_var = OUT;
    EXPECT_EQ(fx.run(st, in, {3, 4}).first, (std::vector<uint32_t>{3, 4}));
    in.defaults = {DefaultVal::of_arg(AtomArg::var(X))};
    in.args = {AtomArg::var(X), AtomArg::constant(Value(6))};
    EXPECT_EQ(fx.run(st, in, {8}).first, (std::vector<uint32_t>{8}));
    in.args = {AtomArg::var(X), AtomArg::constant(Value(7))};
    in.defaults = {DefaultVal::copy_column(2)};  // not built yet
    EXPECT_THROW(fx.run(st, in, {1}), InternalError);

    // lookup_or_stage: a stored key stages nothing; a missing one sets `changed`.
    ExecutionState fresh = fx.db.new_state();
    EXPECT_EQ(fresh.lookup_or_stage(fx.f, vals({2}), {}), vals({2, 102}));
    EXPECT_FALSE(fresh.changed());
    DefaultColumn d[] = {DefaultColumn::counter(fx.counter)};
    EXPECT_EQ(fresh.lookup_or_stage(fx.f, vals({8}), d), vals({8, 10}));
    EXPECT_TRUE(fresh.changed());
    EXPECT_EQ(fx.run(fresh, insert_default(fx.f, {DefaultVal::of_counter(fx.counter)}), {8}).first,
              (std::vector<uint32_t>{10}));

    // A table whose key has no columns: every missing row shares one default row.
    TableId unit = fx.db.add_table(testing::sorted(0, 1));
    ExecutionState s2 = fx.db.new_state();
    ActionInstr u;
    u.kind = ActionKind::LookupOrInsertDefault;
    u.table = unit;
    u.defaults = {DefaultVal::of_counter(fx.counter)};
    u.col = ColumnId(0);
    u.dst_var = OUT;
    EXPECT_EQ(fx.run(s2, u, {1, 2, 3}).first, (std::vector<uint32_t>{11, 11, 11}));
}

// The states of one rule-set run share their default rows: a key missed by
// two batches gets one row and one fresh number; a row is shared only when its
// columns other than the fresh ones agree.
TEST(DefaultRows, StatesOfOneRunShareTheirRows) {
    Fixture fx;
    SharedDefaultRows shared(false);
    ExecutionState base = fx.db.new_state();
    base.share_default_rows(&shared);
    ExecutionState a(base), b(base);
    ActionInstr in = insert_default(fx.f, {DefaultVal::of_counter(fx.counter)});
    EXPECT_EQ(fx.run(a, in, {7, 9, 7}).first, (std::vector<uint32_t>{10, 11, 10}));
    EXPECT_EQ(fx.run(b, in, {9, 8, 2, 7}).first, (std::vector<uint32_t>{11, 12, 102, 10}));
    EXPECT_EQ(fx.db.read_counter(fx.counter), 13u);
    // A lookup through a table action's path finds them as well.
    DefaultColumn d[] = {DefaultColumn::counter(fx.counter)};
    ExecutionState c(base);
    EXPECT_EQ(c.lookup_or_stage(fx.f, vals({8}), d), vals({8, 12}));
    EXPECT_FALSE(c.changed());
    EXPECT_EQ(c.lookup_or_stage(fx.f, vals({30}), d), vals({30, 13}));
    EXPECT_TRUE(c.changed());

    // g(x, 1) = (fresh, constant): another constant is another row, a copy of
    // the fresh column is fresh too, and the same key of another table is not
    // the same row.
    ActionInstr in_g;
    in_g.kind = ActionKind::LookupOrInsertDefault;
    in_g.args = {AtomArg::var(X)};
    in_g.defaults = {DefaultVal::of_counter(fx.counter), DefaultVal::of_arg(AtomArg::constant(Value(5)))};
    in_g.col = ColumnId(1);
    in_g.dst_var = OUT;
    const TableId g1 = fx.db.add_table(testing::sorted(1, 3), "g1");
    in_g.table = g1;
    EXPECT_EQ(fx.run(a, in_g, {7}).first, (std::vector<uint32_t>{14}));
    EXPECT_EQ(fx.run(b, in_g, {7}).first, (std::vector<uint32_t>{14}));
    in_g.defaults[1] = DefaultVal::of_arg(AtomArg::constant(Value(6)));
    EXPECT_EQ(fx.run(b, in_g, {7}).first, (std::vector<uint32_t>{15}));
    in_g.defaults = {DefaultVal::of_counter(fx.counter), DefaultVal::copy_column(1)};
    EXPECT_EQ(fx.run(a, in_g, {40, 40}).first, (std::vector<uint32_t>{16, 16}));
    EXPECT_EQ(fx.run(b, in_g, {40}).first, (std::vector<uint32_t>{16}));
    EXPECT_EQ(shared.size(), 7u);
    for (ExecutionState* done : {&a, &b, &c}) ExecutionState published(std::move(*done));
    fx.db.merge_all();
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{0, 100}, {2, 102}, {4, 104}, {7, 10}, {8, 12}, {9, 11}, {30, 13}}));
    EXPECT_EQ(rows_of(fx.db, g1), (Rows{{7, 14, 5}, {40, 16, 16}}));  // the row published first stays

    // The next run starts with none.
    shared.reset(false);
    EXPECT_EQ(shared.size(), 0u);
    ExecutionState next = fx.db.new_state();
    next.share_default_rows(&shared);
    EXPECT_EQ(fx.run(next, in, {7, 50}).first, (std::vector<uint32_t>{10, 17}));
}

// A batch looked up among a serial run's shared rows gives what the state's
// own remembered rows give: the same column, numbers and staged rows, for
// rows of every shape of default (a fresh number, a copy of it, an operand, a
// copy of a key column, a constant) across the mask's words, with dead rows,
// stored keys and keys repeated within the batch and from an earlier batch.
TEST(DefaultRows, SharedRowsOfASerialRunAreTheRowsAStateBuildsAlone) {
    struct Case {
        const char* name;
        std::vector<uint32_t> xs;
        std::vector<int> live;
        size_t col;
    };
    std::vector<Case> cases;
    {
        Case c{"three words, repeats, every fifth row dead", {}, {}, 2};
        for (uint32_t i = 0; i < 150; ++i) {
            c.xs.push_back((i * 7) % 41);
            c.live.push_back(i % 5 != 3);
        }
        cases.push_back(c);
    }
    cases.push_back({"one row", {5}, {}, 3});
    cases.push_back({"every key stored", {0, 2, 4, 2}, {}, 2});
    {
        Case c{"a word's last row live alone", std::vector<uint32_t>(64, 3), std::vector<int>(64, 0), 4};
        c.xs[63] = 11;
        c.live[63] = 1;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint32_t>> outs;
        std::vector<Rows> merged;
        std::vector<uint32_t> counters;
        for (const bool shared_rows : {false, true}) {
            Fixture fx;
            // h(x, 3) = (number, its copy, x, x, 9); x = 0, 2, 4 stored.
            const TableId h = fx.db.add_table(testing::sorted(2, 7), "h");
            fill(fx.db, h, {{0, 3, 50, 50, 0, 0, 9}, {2, 3, 52, 52, 2, 2, 9}, {4, 3, 54, 54, 4, 4, 9}});
            ActionInstr in;
            in.kind = ActionKind::LookupOrInsertDefault;
            in.table = h;
            in.args = {AtomArg::var(X), AtomArg::constant(Value(3))};
            in.defaults = {DefaultVal::of_counter(fx.counter), DefaultVal::copy_column(2),
                           DefaultVal::of_arg(AtomArg::var(X)), DefaultVal::copy_column(0),
                           DefaultVal::of_arg(AtomArg::constant(Value(9)))};
            in.col = ColumnId::from_index(c.col);
            in.dst_var = OUT;
            SharedDefaultRows shared(false);
            ExecutionState st = fx.db.new_state();
            if (shared_rows) st.share_default_rows(&shared);
            // An earlier batch of the run misses 40 and 7.
            fx.run(st, in, {40, 7});
            std::vector<uint32_t> out = fx.run(st, in, c.xs, c.live).first;
            for (size_t i = 0; i < c.live.size(); ++i)
                if (!c.live[i]) out[i] = P;  // not written at dead rows
            outs.push_back(out);
            counters.push_back(fx.db.read_counter(fx.counter));
            {
                ExecutionState done = std::move(st);
            }
            fx.db.merge_all();
            merged.push_back(rows_of(fx.db, h));
        }
        EXPECT_EQ(outs[1], outs[0]);
        EXPECT_EQ(counters[1], counters[0]);
        EXPECT_EQ(merged[1], merged[0]);
    }
}

// The one-pass lookup of a serial run's numbered rows keeps, numbers and
// hands back what the row by row lookup of laid-out rows does: the same rows
// kept in the same order with the same numbers, the same values read for the
// rows found, and the counter left at the same place. Rows of each width the
// one pass has a loop of its own for, and a wider one; keys repeated within a
// batch and from an earlier one, rows that differ outside their key only,
// and a fresh column copied.
TEST(DefaultRows, NumberedRowsAreTheRowsARowByRowLookupKeeps) {
    using Column = SharedDefaultRows::NumberedColumn;
    struct Case {
        const char* name;
        size_t key_len;
        // Per tail column: 'n' the number, 'c' a copy of the number (the
        // column before), 'k' a constant, 'x' the match's first key column.
        const char* tail;
        size_t result_col;
    };
    const Case cases[] = {
        {"one key column, a number and a constant", 1, "nk", 1},
        {"two key columns, a number, a copy", 2, "nc", 3},
        {"a relation's row: key, number, constants", 2, "nkk", 2},
        {"key, number, a match column, a constant", 3, "nxk", 4},
        {"a wide row", 3, "kncxk", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t tail_len = std::strlen(c.tail);
        const size_t width = c.key_len + tail_len;
        uint64_t fresh = 0;
        for (size_t j = 0; j < tail_len; ++j)
            if (c.tail[j] == 'n' || c.tail[j] == 'c') fresh |= uint64_t(1) << j;
        const TableId table(4);
        SharedDefaultRows numbered(false), by_row(false);
        Counters counters;
        const CounterId one = counters.add(), other = counters.add();
        counters.reserve(one, 40);
        counters.reserve(other, 40);
        for (uint32_t batch = 0; batch < 3; ++batch) {
            SCOPED_TRACE(batch);
            // 300 matches, keys (i * 7 % 97 + batch * 50, ...): repeats within
            // a batch and across batches; the last key column holds the
            // constant, so that keys differ in their first column only, and
            // the rows of odd batches differ from the others in a constant.
            const size_t n_rows = 300;
            std::vector<std::vector<Value>> key_cols(c.key_len, std::vector<Value>(n_rows));
            for (size_t i = 0; i < n_rows; ++i) {
                key_cols[0][i] = Value(static_cast<uint32_t>(i * 7 % 97 + batch * 50));
                for (size_t k = 1; k < c.key_len; ++k) key_cols[k][i] = Value(static_cast<uint32_t>(k));
            }
            const Value constant(batch % 2 == 0 ? 900 : 901);
            std::vector<Column> columns(width);
            for (size_t k = 0; k < c.key_len; ++k) columns[k].column = key_cols[k].data();
            for (size_t j = 0; j < tail_len; ++j) {
                Column& col = columns[c.key_len + j];
                switch (c.tail[j]) {
                    case 'n': break;
                    case 'c': col.copy = static_cast<uint32_t>(c.key_len + j - 1); break;
                    case 'k': col.value = constant; break;
                    default: col.column = key_cols[0].data(); break;
                }
            }
            // Every third match is not looked up.
            std::vector<uint32_t> at;
            for (uint32_t i = 0; i < n_rows; ++i)
                if (i % 3 != 1) at.push_back(i);
            std::vector<uint64_t> key_hashes(n_rows);
            std::vector<Value> key(c.key_len);
            for (size_t i = 0; i < n_rows; ++i) {
                for (size_t k = 0; k < c.key_len; ++k) key[k] = key_cols[k][i];
                key_hashes[i] = hash_values(key);
            }
            // The row by row lookup of the laid-out rows, numbered from
            // `other` as a batch's lookups number them.
            const size_t n = at.size();
            std::vector<Value> laid(n * width, Value(0));
            std::vector<uint64_t> hashes(n);
            for (size_t g = 0; g < n; ++g) {
                Value* row = laid.data() + g * width;
                for (size_t col = 0; col < width; ++col)
                    if (columns[col].column != nullptr) {
                        row[col] = columns[col].column[at[g]];
                    } else if (col < c.key_len || ((fresh >> (col - c.key_len)) & 1) == 0) {
                        row[col] = columns[col].value;
                    }
                hashes[g] = SharedDefaultRows::hash_of_key_hash(table, key_hashes[at[g]]);
            }
            uint64_t next = 0, end = 0;
            auto complete = [&](std::span<Value> row) {
                if (next == end) {
                    next = counters.reserve(other, n);
                    end = next + n;
                }
                const Value number = Value::from_index(next++);
                for (size_t j = 0; j < tail_len; ++j)
                    if (c.tail[j] == 'n') row[c.key_len + j] = number;
                    else if (c.tail[j] == 'c') row[c.key_len + j] = row[c.key_len + j - 1];
            };
            std::vector<uint8_t> added(n);
            by_row.find_or_add_batch(table, c.key_len, width, laid, hashes, fresh, complete, added);
            if (next != end) counters.give_back(other, end, next);
            // The one pass, numbered from `one`.
            std::vector<Value> kept(n * width), result(n_rows, Value(7));
            size_t n_kept = 0;
            numbered.find_or_add_numbered(table, c.key_len, columns, fresh, at, key_hashes.data(), counters, one,
                                          kept.data(), n_kept, result.data(), c.result_col);
            std::vector<Value> expected_kept;
            std::vector<Value> expected_result(n_rows, Value(7));
            for (size_t g = 0; g < n; ++g) {
                const Value* row = laid.data() + g * width;
                if (added[g]) expected_kept.insert(expected_kept.end(), row, row + width);
                expected_result[at[g]] = row[c.result_col];
            }
            EXPECT_GT(n_kept, 0u);
            EXPECT_LT(n_kept, n);
            EXPECT_EQ(std::vector<Value>(kept.begin(), kept.begin() + n_kept * width), expected_kept);
            EXPECT_EQ(result, expected_result);
            EXPECT_EQ(counters.read(one), counters.read(other));
            EXPECT_EQ(numbered.size(), by_row.size());
        }
    }
}

// Threads of a parallel run that miss the same keys in different orders get
// one row and one number per key.
TEST(DefaultRows, ThreadsOfOneRunShareTheirRows) {
    Fixture fx;
    SharedDefaultRows shared(true);
    ExecutionState base = fx.db.new_state();
    base.share_default_rows(&shared);
    const ActionInstr in = insert_default(fx.f, {DefaultVal::of_counter(fx.counter)});
    constexpr uint32_t kKeys = 3000;
    std::vector<std::vector<uint32_t>> seen(4, std::vector<uint32_t>(kKeys));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            // A different order of the same keys on each thread.
            constexpr uint32_t kStride[] = {1, 7, 11, 13};
            std::vector<uint32_t> keys(kKeys);
            for (uint32_t k = 0; k < kKeys; ++k) keys[k] = 1000 + (k * kStride[t] + 17 * t) % kKeys;
            for (uint32_t at = 0; at < kKeys; at += 16) {
                ExecutionState batch(base);
                std::vector<uint32_t> xs(keys.begin() + at, keys.begin() + std::min(kKeys, at + 16));
                std::vector<uint32_t> out = fx.run(batch, in, xs).first;
                for (size_t i = 0; i < xs.size(); ++i) seen[t][xs[i] - 1000] = out[i];
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<uint32_t> ids(seen[0].begin(), seen[0].end());
    EXPECT_EQ(ids.size(), kKeys);
    for (size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    EXPECT_EQ(shared.size(), kKeys);
    fx.db.merge_all();
    EXPECT_EQ(rows_of(fx.db, fx.f).size(), 3 + kKeys);
}

// The rows of a table in the order it lists them.
std::vector<std::vector<uint32_t>> listed_rows(const Database& db, TableId t) {
    std::vector<std::vector<uint32_t>> out;
    db.entry(t).table.view().dispatch([&](const auto& table) {
        table.scan_generic(table.all().as_ref(), [&](RowId, std::span<const Value> row) {
            std::vector<uint32_t> r;
            for (Value v : row) r.push_back(v.rep);
            out.push_back(r);
        });
    });
    return out;
}

TEST(Actions, InsertsStageTheLiveRowsInTheBatchsOrder) {
    // g(x, 9, y) for batches across the mask's 64-row words, a row in three
    // not live and the keys repeated: the first live row of a key is the one
    // the table keeps, and the table lists its rows in the batch's order.
    constexpr Variable Y{1};
    for (size_t n : {3, 64, 65, 150}) {
        Fixture fx;
        std::vector<Value> xs, ys;
        for (size_t i = 0; i < n; ++i) {
            xs.push_back(Value(static_cast<uint32_t>(i * 7 % (n / 2 + 1))));
            ys.push_back(Value(static_cast<uint32_t>(1000 + i)));
        }
        Bindings b(16);
        b.insert(X, xs);
        b.insert(Y, ys);
        Mask m = Mask::new_all_live(n);
        for (size_t i = 1; i < n; i += 3) m.clear_row(i);
        ActionInstr ins;
        ins.kind = ActionKind::Insert;
        ins.table = fx.g;
        ins.args = {AtomArg::var(X), AtomArg::constant(Value(9)), AtomArg::var(Y)};
        {
            ExecutionState st = fx.db.new_state();
            run_action_instrs(st, m, ins, b);
        }
        fx.db.merge_all();
        std::vector<std::vector<uint32_t>> expect;
        std::set<uint32_t> keys;
        for (size_t i = 0; i < n; ++i)
            if (m.is_live(i) && keys.insert(xs[i].rep).second) expect.push_back({xs[i].rep, 9, ys[i].rep});
        EXPECT_EQ(listed_rows(fx.db, fx.g), expect) << n;
    }
}

// The states of a pooled run carry their place in the serial order. A state
// that finds a row another state built stages it as well, so that the merge
// lists it where the state that comes first in that order puts it, as the
// serial run does, whichever state built it first: here the third state builds
// key 7's row, then the first finds it in a batch and the second by a lookup.
TEST(DefaultRows, APooledRunListsASharedRowWhereTheSerialRunDoes) {
    Fixture fx;
    SharedDefaultRows shared(true);
    ExecutionState base = fx.db.new_state();
    base.share_default_rows(&shared);
    ExecutionState first(base), second(base), third(base);
    first.set_publish_order({0});
    second.set_publish_order({1});
    third.set_publish_order({2});
    const ActionInstr in = insert_default(fx.f, {DefaultVal::of_counter(fx.counter)});
    EXPECT_EQ(fx.run(third, in, {9, 7}).first, (std::vector<uint32_t>{10, 11}));
    EXPECT_EQ(fx.run(first, in, {7, 8}).first, (std::vector<uint32_t>{11, 12}));
    DefaultColumn d[] = {DefaultColumn::counter(fx.counter)};
    EXPECT_EQ(second.lookup_or_stage(fx.f, vals({9}), d), vals({9, 10}));
    EXPECT_EQ(shared.size(), 3u);
    for (ExecutionState* done : {&third, &second, &first}) ExecutionState published(std::move(*done));
    fx.db.merge_all();
    EXPECT_EQ(listed_rows(fx.db, fx.f),
              (std::vector<std::vector<uint32_t>>{{0, 100}, {2, 102}, {4, 104}, {7, 11}, {8, 12}, {9, 10}}));
    EXPECT_EQ(fx.db.read_counter(fx.counter), 13u);
}

// A reset forgets every row of the run before, whether that run filled its
// slots densely or left most of them empty after a larger run: runs of many
// rows, of a few and of none, in turn, each keep every key they miss (with
// the run's own number) and find it again, and find no row of an earlier run.
TEST(DefaultRows, AResetForgetsTheRowsOfLargeAndSmallRuns) {
    for (bool concurrent : {false, true}) {
        SCOPED_TRACE(concurrent ? "parallel run" : "serial run");
        SharedDefaultRows shared(concurrent);
        const TableId table(3);
        uint32_t next = 1;
        auto complete = [&](std::span<Value> r) { r[1] = Value(next++); };
        const std::vector<size_t> runs = {5000, 3, 0, 5000, 40, 1, 2000, 2};
        for (size_t run = 0; run < runs.size(); ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            shared.reset(concurrent);
            EXPECT_EQ(shared.size(), 0u);
            const size_t n = runs[run];
            // Rows (key, fresh): the keys every run looks up, by one lookup
            // each in even runs and as one batch in odd ones.
            std::vector<Value> rows;
            for (uint32_t k = 0; k < n; ++k) rows.insert(rows.end(), {Value(7 * k), Value(0)});
            std::vector<uint64_t> hashes(n);
            for (size_t i = 0; i < n; ++i)
                hashes[i] = SharedDefaultRows::hash_of(table, std::span<const Value>(&rows[2 * i], 1));
            const uint32_t first = next;
            std::vector<uint8_t> added(n);
            if (run % 2 == 0) {
                for (size_t i = 0; i < n; ++i)
                    added[i] = shared.find_or_add_hashed(hashes[i], table, 1, std::span<Value>(&rows[2 * i], 2), 0b1,
                                                         complete);
            } else {
                shared.find_or_add_batch(table, 1, 2, rows, hashes, 0b1, complete, added);
            }
            EXPECT_EQ(std::count(added.begin(), added.end(), 1), static_cast<ptrdiff_t>(n));
            EXPECT_EQ(next, first + n);
            EXPECT_EQ(shared.size(), n);
            // Found again, with this run's numbers.
            for (size_t i = 0; i < n; ++i) {
                Value again[2] = {rows[2 * i], Value(0)};
                EXPECT_FALSE(shared.find_or_add_hashed(hashes[i], table, 1, again, 0b1, complete)) << "row " << i;
                EXPECT_EQ(again[1], rows[2 * i + 1]) << "row " << i;
                EXPECT_GE(again[1].rep, first) << "row " << i;
            }
            EXPECT_EQ(next, first + n);
        }
    }
}

// A parallel run looks a batch's rows up shard by shard, a serial run in their
// order: rows of one key meet in their order (the second takes the first's
// row), a row whose other columns differ is a row of its own, and only the
// rows kept are marked added.
TEST(DefaultRows, ABatchOfAParallelRunIsLookedUpShardByShard) {
    for (bool concurrent : {true, false}) {
        SCOPED_TRACE(concurrent ? "parallel run" : "serial run");
        SharedDefaultRows shared(concurrent);
        const TableId table(2);
        // Rows (key, constant, fresh): keys 0..999 with constant 1, then key 5 again
        // with constant 1 and with constant 2.
        std::vector<Value> rows;
        for (uint32_t k = 0; k < 1000; ++k) rows.insert(rows.end(), {Value(k), Value(1), Value(0)});
        rows.insert(rows.end(), {Value(5), Value(1), Value(0), Value(5), Value(2), Value(0)});
        const size_t n = rows.size() / 3;
        std::vector<uint64_t> hashes(n);
        for (size_t i = 0; i < n; ++i) hashes[i] = SharedDefaultRows::hash_of(table, std::span<const Value>(&rows[3 * i], 1));
        uint32_t next = 5000;
        auto complete = [&](std::span<Value> r) { r[2] = Value(next++); };
        std::vector<uint8_t> added(n);
        const std::vector<Value> laid_out = rows;
        shared.find_or_add_batch(table, 1, 3, rows, hashes, 0b10, complete, added);
        std::set<uint32_t> fresh;
        for (size_t i = 0; i < 1000; ++i) {
            EXPECT_TRUE(added[i]) << "row " << i;
            fresh.insert(rows[3 * i + 2].rep);
        }
        EXPECT_FALSE(added[1000]);
        EXPECT_EQ(rows[3 * 1000 + 2], rows[3 * 5 + 2]);
        EXPECT_TRUE(added[1001]);
        fresh.insert(rows[3 * 1001 + 2].rep);
        EXPECT_EQ(fresh.size(), 1001u);
        EXPECT_EQ(next, 5000u + 1001u);
        EXPECT_EQ(shared.size(), 1001u);

        // The same rows again: every one is found, with the numbers of the first time.
        std::vector<Value> again = laid_out;
        std::vector<uint8_t> added_again(n);
        shared.find_or_add_batch(table, 1, 3, again, hashes, 0b10, complete, added_again);
        EXPECT_EQ(again, rows);
        EXPECT_EQ(std::count(added_again.begin(), added_again.end(), 1), 0);
        EXPECT_EQ(next, 5000u + 1001u);
    }
}

// A `complete` may look up a batch of its own, on other shared rows: the
// batch it is called from goes on with its own rows, each looked up once. The
// inner batches are of several sizes, larger and smaller than the outer one.
TEST(DefaultRows, ABatchLookedUpFromAnotherBatchsCompleteKeepsItsOwnRows) {
    SharedDefaultRows outer(true), inner(true);
    const TableId table(3);
    auto batch_of = [&](uint32_t n, uint32_t first_key, std::vector<Value>& rows, std::vector<uint64_t>& hashes) {
        rows.clear();
        for (uint32_t k = 0; k < n; ++k) rows.insert(rows.end(), {Value(first_key + k), Value(0)});
        hashes.resize(n);
        for (size_t i = 0; i < n; ++i) hashes[i] = SharedDefaultRows::hash_of(table, std::span<const Value>(&rows[2 * i], 1));
    };
    std::vector<Value> rows;
    std::vector<uint64_t> hashes;
    batch_of(600, 0, rows, hashes);
    const uint32_t inner_sizes[] = {1, 50, 3000};
    uint32_t calls = 0, inner_kept = 0;
    auto complete = [&](std::span<Value> r) {
        r[1] = Value(10000 + r[0].rep);
        std::vector<Value> in_rows;
        std::vector<uint64_t> in_hashes;
        batch_of(inner_sizes[calls % 3], 100000 * (calls + 1), in_rows, in_hashes);
        ++calls;
        std::vector<uint8_t> in_added(in_hashes.size());
        inner.find_or_add_batch(table, 1, 2, in_rows, in_hashes, 0b1, [](std::span<Value> x) { x[1] = Value(1); },
                                in_added);
        inner_kept += static_cast<uint32_t>(std::count(in_added.begin(), in_added.end(), 1));
    };
    std::vector<uint8_t> added(600);
    outer.find_or_add_batch(table, 1, 2, rows, hashes, 0b1, complete, added);
    EXPECT_EQ(calls, 600u);
    EXPECT_EQ(outer.size(), 600u);
    EXPECT_EQ(inner.size(), inner_kept);
    EXPECT_EQ(inner_kept, 200u * (1 + 50 + 3000));
    for (uint32_t i = 0; i < 600; ++i) {
        EXPECT_TRUE(added[i]) << "row " << i;
        EXPECT_EQ(rows[2 * i], Value(i)) << "row " << i;
        EXPECT_EQ(rows[2 * i + 1], Value(10000 + i)) << "row " << i;
    }
}

// A batch stopped by a row's `complete` still marks the rows kept before it
// (which the state then stages); the row that stopped is not kept.
TEST(DefaultRows, ABatchStoppedByARowMarksTheRowsKeptBeforeIt) {
    for (bool concurrent : {true, false}) {
        SCOPED_TRACE(concurrent ? "parallel run" : "serial run");
        SharedDefaultRows shared(concurrent);
        const TableId table(4);
        std::vector<Value> rows;
        for (uint32_t k = 0; k < 40; ++k) rows.insert(rows.end(), {Value(k), Value(0)});
        std::vector<uint64_t> hashes(40);
        for (size_t i = 0; i < 40; ++i) hashes[i] = SharedDefaultRows::hash_of(table, std::span<const Value>(&rows[2 * i], 1));
        uint32_t calls = 0;
        auto stop_third = [&](std::span<Value> r) {
            if (++calls == 3) throw std::runtime_error("stop");
            r[1] = Value(100 + r[0].rep);
        };
        std::vector<uint8_t> added(40, 1);
        EXPECT_THROW(shared.find_or_add_batch(table, 1, 2, rows, hashes, 0b1, stop_third, added), std::runtime_error);
        EXPECT_EQ(std::count(added.begin(), added.end(), 1), 2);
        EXPECT_EQ(shared.size(), 2u);
        for (size_t i = 0; i < 40; ++i) {
            Value row[] = {Value(static_cast<uint32_t>(i)), Value(0)};
            const bool again = shared.find_or_add_hashed(hashes[i], table, 1, row, 0b1,
                                                         [](std::span<Value> r) { r[1] = Value(7); });
            EXPECT_EQ(again, !added[i]) << "row " << i;
            EXPECT_EQ(row[1].rep, added[i] ? 100 + i : 7u) << "row " << i;
        }
    }
}

// Each row of a parallel run remembers the place of a state that stages it,
// the first of those that looked it up: a state further on in the serial order
// (a longer place after its prefix), or the same state again, finds a copy the
// merge drops. A place too deep for an id compares all the same, but is not
// remembered.
TEST(DefaultRows, AFoundCopyIsFirstOnlyBeforeEveryStateThatStagesIt) {
    using F = SharedDefaultRows::Found;
    SharedDefaultRows shared(true);
    const TableId table(5);
    const std::vector<uint32_t> deep(8, 0);  // {0, 0, ..., 0}: too deep for an id
    struct Step {
        uint32_t key;
        std::vector<uint32_t> place;
        F found;
    };
    const std::vector<Step> steps = {
        {1, {2}, F::kKept},
        {1, {1}, F::kFirstCopy},
        {1, {2}, F::kLaterCopy},
        {1, {1, 0}, F::kLaterCopy},
        {1, deep, F::kFirstCopy},  // before {1}, which stays remembered
        {1, {0, 9}, F::kFirstCopy},
        {1, {1}, F::kLaterCopy},
        {1, {0, 9}, F::kLaterCopy},
        {1, {0}, F::kFirstCopy},
        {1, deep, F::kLaterCopy},
        {2, deep, F::kKept},  // kept by no place remembered
        {2, {5}, F::kFirstCopy},
        {2, {6}, F::kLaterCopy},
        {2, {4, 1}, F::kFirstCopy},
        {2, {5}, F::kLaterCopy},
    };
    std::map<std::vector<uint32_t>, uint32_t> ids;
    uint32_t next = 500;
    auto complete = [&](std::span<Value> r) { r[1] = Value(next++); };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        auto [at, made] = ids.try_emplace(step.place, 0);
        if (made) at->second = shared.place_id(step.place);
        EXPECT_EQ(at->second == SharedDefaultRows::kNoPlace, step.place.size() == deep.size()) << "step " << i;
        Value row[] = {Value(step.key), Value(0)};
        const uint64_t hash = SharedDefaultRows::hash_of(table, std::span<const Value>(row, 1));
        uint8_t found = 0;
        shared.find_or_add_placed(table, 1, 2, row, std::span<const uint64_t>(&hash, 1), 0b1, complete,
                                  std::span<uint8_t>(&found, 1), step.place, at->second);
        EXPECT_EQ(found, step.found) << "step " << i;
        EXPECT_EQ(row[1].rep, step.key == 1 ? 500u : 501u) << "step " << i;
    }
    // Two rows of one key in one batch: the second is the state's own copy.
    Value rows[] = {Value(3), Value(0), Value(3), Value(0)};
    const uint64_t hash = SharedDefaultRows::hash_of(table, std::span<const Value>(rows, 1));
    const uint64_t both[] = {hash, hash};
    uint8_t found[2] = {};
    const std::vector<uint32_t> place = {7};
    shared.find_or_add_placed(table, 1, 2, rows, both, 0b1, complete, found, place, shared.place_id(place));
    EXPECT_EQ(found[0], F::kKept);
    EXPECT_EQ(found[1], F::kLaterCopy);
    EXPECT_EQ(rows[3], rows[1]);
    // The next run numbers its places from 0 again and forgets the rows.
    shared.reset(true);
    EXPECT_EQ(shared.place_id(place), 0u);
    EXPECT_EQ(shared.size(), 0u);
}

// A pooled state's batch stopped by a row's `complete` stages the rows it
// reached, kept or found, and none of those it did not reach, whose fresh
// columns still hold the placeholder 0: the staged writes of a failed run stay
// for the next merge.
TEST(DefaultRows, APooledBatchStoppedByARowStagesOnlyTheRowsItReached) {
    Fixture fx;
    SharedDefaultRows shared(true);
    ExecutionState base = fx.db.new_state();
    base.share_default_rows(&shared);
    ExecutionState earlier(base), stopped(base);
    earlier.set_publish_order({1});
    stopped.set_publish_order({0});
    const ActionInstr in = insert_default(fx.f, {DefaultVal::of_counter(fx.counter)});
    std::vector<uint32_t> found_keys;
    for (uint32_t k = 1000; k < 1040; k += 4) found_keys.push_back(k);
    const std::vector<uint32_t> found_ids = fx.run(earlier, in, found_keys).first;
    ASSERT_EQ(found_ids.size(), found_keys.size());
    std::vector<Value> rows;
    for (uint32_t k = 1000; k < 1040; ++k) rows.insert(rows.end(), {Value(k), Value(0)});
    std::vector<uint64_t> hashes(40);
    for (size_t i = 0; i < 40; ++i) hashes[i] = SharedDefaultRows::hash_of(fx.f, std::span<const Value>(&rows[2 * i], 1));
    uint32_t calls = 0;
    auto stop_fifth = [&](std::span<Value> r) {
        if (++calls == 5) throw std::runtime_error("stop");
        r[1] = stopped.fresh_counter_value(fx.counter);
    };
    std::vector<uint8_t> added(40);
    EXPECT_THROW(stopped.shared_default_rows(fx.f, 1, 2, rows, hashes, 0b1, stop_fifth, added), std::runtime_error);
    EXPECT_EQ(std::count(added.begin(), added.end(), 1), 4);
    Rows reached = rows_of(fx.db, fx.f);
    for (size_t i = 0; i < found_keys.size(); ++i) reached.insert({found_keys[i], found_ids[i]});
    size_t unreached = 0;
    for (size_t i = 0; i < 40; ++i) {
        if (rows[2 * i + 1].rep == 0) {
            ++unreached;
        } else {
            reached.insert({rows[2 * i].rep, rows[2 * i + 1].rep});
        }
    }
    EXPECT_GT(unreached, 0u);
    for (ExecutionState* done : {&earlier, &stopped}) ExecutionState published(std::move(*done));
    fx.db.merge_all();
    EXPECT_EQ(rows_of(fx.db, fx.f), reached);
}

// Threads of a parallel run whose batches of a few thousand rows each (with
// rows left out and keys repeated) meet in the same shards get one row and one
// number per key, each state staging the rows it kept.
TEST(DefaultRows, ThreadsLookingUpLargeBatchesShareTheirRows) {
    Fixture fx;
    SharedDefaultRows shared(true);
    ExecutionState base = fx.db.new_state();
    base.share_default_rows(&shared);
    const ActionInstr in = insert_default(fx.f, {DefaultVal::of_counter(fx.counter)});
    constexpr uint32_t kKeys = 6000, kBatch = 2500;
    std::vector<std::vector<uint32_t>> seen(4, std::vector<uint32_t>(kKeys, P));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            constexpr uint32_t kStride[] = {1, 7, 11, 13};
            std::vector<uint32_t> keys(kKeys);
            for (uint32_t k = 0; k < kKeys; ++k) keys[k] = 1000 + (k * kStride[t] + 17 * t) % kKeys;
            for (uint32_t at = 0; at < kKeys; at += kBatch) {
                ExecutionState batch(base);
                std::vector<uint32_t> xs(keys.begin() + at, keys.begin() + std::min(kKeys, at + kBatch));
                // Every row twice, and every third row left out (its twin is not).
                std::vector<uint32_t> twice;
                std::vector<int> live;
                for (size_t i = 0; i < xs.size(); ++i) {
                    twice.insert(twice.end(), {xs[i], xs[i]});
                    live.insert(live.end(), {i % 3 != 0, 1});
                }
                std::vector<uint32_t> out = fx.run(batch, in, twice, live).first;
                for (size_t i = 0; i < xs.size(); ++i) {
                    if (i % 3 != 0) {
                        EXPECT_EQ(out[2 * i], out[2 * i + 1]) << "key " << xs[i];
                    }
                    seen[t][xs[i] - 1000] = out[2 * i + 1];
                }
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<uint32_t> ids(seen[0].begin(), seen[0].end());
    EXPECT_EQ(ids.size(), kKeys);
    EXPECT_FALSE(ids.contains(P));
    for (size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    EXPECT_EQ(shared.size(), kKeys);
    fx.db.merge_all();
    Rows stored = rows_of(fx.db, fx.f);
    EXPECT_EQ(stored.size(), 3 + kKeys);
    for (uint32_t k = 0; k < kKeys; ++k) EXPECT_TRUE(stored.contains({1000 + k, seen[0][k]})) << "key " << 1000 + k;
}

// A parallel run of many rows forgets them on the pool when the next one
// starts: every shard is empty then, and the same keys are new again.
TEST(DefaultRows, ALargeParallelRunIsForgottenOnThePool) {
    SharedDefaultRows shared(true);
    constexpr uint32_t kKeys = 100000;
    const TableId table(3);
    auto find_or_add = [&](uint32_t key, uint32_t fresh) {
        Value row[] = {Value(key), Value(0)};
        const bool added = shared.find_or_add_hashed(SharedDefaultRows::hash_of(table, std::span<const Value>(row, 1)),
                                                     table, 1, row, 1, [&](std::span<Value> r) { r[1] = Value(fresh); });
        return std::pair<bool, uint32_t>(added, row[1].rep);
    };
    ThreadPool pool(4);
    InstalledPool installed(pool);
    for (uint32_t round = 0; round < 2; ++round) {
        for (uint32_t k = 0; k < kKeys; ++k) ASSERT_EQ(find_or_add(k, k + round), std::pair(true, k + round));
        for (uint32_t k = 0; k < kKeys; k += 997) EXPECT_EQ(find_or_add(k, 0), std::pair(false, k + round));
        EXPECT_EQ(shared.size(), kKeys);
        shared.reset(true);
        EXPECT_EQ(shared.size(), 0u);
    }
}

// Runs of many rows and runs of few take turns, as the steps of a program's
// rules and the small steps after them do: whatever the run before kept (its
// slots and rows grown, and kept or given back at the reset), the next run
// finds none of its rows, and its own rows once each, with their numbers.
TEST(DefaultRows, EveryRunForgetsTheRowsOfTheRunBefore) {
    struct Run {
        uint32_t rows;
        uint32_t times;
    };
    // A run as large as the one before it clears the slots that run filled and
    // keeps its rows in them again.
    const Run runs[] = {{20000, 1}, {3, 1}, {20000, 2}, {40, 70}, {20000, 1}, {2500, 1}, {1, 1}, {700, 3}};
    // Runs all serial, all parallel, and (as a rule set's rounds may be) one
    // parallel, the next serial and so on, whose rows are kept in the shards
    // of either form.
    enum Form { kSerial, kParallel, kTurnAbout };
    for (Form form : {kSerial, kParallel, kTurnAbout}) {
        SCOPED_TRACE(form == kSerial ? "serial runs" : form == kParallel ? "parallel runs" : "runs of both forms");
        bool concurrent = form == kParallel;
        SharedDefaultRows shared(concurrent);
        const TableId table(4);
        auto find_or_add = [&](uint32_t key, uint32_t fresh) {
            Value row[] = {Value(key), Value(7), Value(0)};
            const bool added =
                shared.find_or_add_hashed(SharedDefaultRows::hash_of(table, std::span<const Value>(row, 1)), table, 1,
                                          row, 0b10, [&](std::span<Value> r) { r[2] = Value(fresh); });
            return std::pair<bool, uint32_t>(added, row[2].rep);
        };
        auto holds = [&](uint32_t key) {
            const Value row[] = {Value(key), Value(7), Value(0)};
            return shared.holds(SharedDefaultRows::hash_of(table, std::span<const Value>(row, 1)), table, 1, row, 0b10);
        };
        // Every run keeps the keys [0, rows) again, with numbers of its own.
        uint32_t last = 0, number = 0;
        for (const Run& run : runs) {
            for (uint32_t time = 0; time < run.times; ++time) {
                if (form == kTurnAbout) concurrent = !concurrent;
                shared.reset(concurrent);
                EXPECT_EQ(shared.concurrent(), concurrent);
                ++number;
                for (uint32_t k = 0; k < last; ++k) ASSERT_FALSE(holds(k)) << "key " << k << " of run " << number;
                for (uint32_t k = 0; k < run.rows; ++k)
                    ASSERT_EQ(find_or_add(k, number * 100000 + k), std::pair(true, number * 100000 + k))
                        << "key " << k << " of run " << number;
                for (uint32_t k = 0; k < run.rows; k += 7)
                    EXPECT_EQ(find_or_add(k, 0), std::pair(false, number * 100000 + k)) << "key " << k;
                EXPECT_EQ(shared.size(), run.rows);
                last = run.rows;
            }
        }
    }
}

TEST(RunActions, StopsWhenNoRowIsLiveAndRunsUnboundBatchesOnce) {
    Fixture fx;
    ExecutionState st = fx.db.new_state();
    ActionInstr never;
    never.kind = ActionKind::AssertEq;
    never.l = AtomArg::constant(Value(1));
    never.r = AtomArg::constant(Value(2));
    ActionInstr bad;  // would stop: reads an unbound variable
    bad.kind = ActionKind::Insert;
    bad.table = fx.g;
    bad.args = {AtomArg::var(Variable(9)), AtomArg::var(Variable(9)), AtomArg::var(Variable(9))};
    Bindings b(4);
    b.insert(X, vals({1, 2}));
    ActionInstr list[] = {never, bad};
    EXPECT_EQ(run_actions(st, list, b), 0u);

    // A batch of three matches that bind no variable runs its actions once.
    Bindings none(4);
    std::vector<Value> no_values;
    std::vector<uint8_t> no_bound;
    for (int i = 0; i < 3; ++i) none.push_match(no_values, no_bound, {});
    ActionInstr ins;
    ins.kind = ActionKind::Insert;
    ins.table = fx.f;
    ins.args = {AtomArg::constant(Value(50)), AtomArg::constant(Value(51))};
    ActionInstr once[] = {ins};
    EXPECT_EQ(run_actions(st, once, none), 1u);
}

// An on-demand lookup-or-insert runs where an insert of missing keys needs
// it: for the rows whose key that insert finds without a stored row, once per
// row however many inserts need it, in the order the inserts run. A row every
// insert finds stored builds nothing.
TEST(RunActions, OnDemandLookupsRunOnlyForRowsWhoseKeyAnInsertMisses) {
    Fixture fx;
    TableId terms = fx.db.add_table(testing::sorted(1, 2), "terms");
    TableId wraps = fx.db.add_table(testing::sorted(1, 2), "wraps");
    TableId h = fx.db.add_table(testing::sorted(1, 2), "h");
    fill(fx.db, h, {{1, 1}, {4, 1}, {5, 1}});
    constexpr Variable T{1}, W{2};
    ActionInstr term = insert_default(terms, {DefaultVal::of_counter(fx.counter)});
    term.dst_var = T;
    term.on_demand = true;
    ActionInstr wrap = term;
    wrap.table = wraps;
    wrap.args = {AtomArg::var(T)};
    wrap.dst_var = W;
    ActionInstr into_f;  // f(x) = wrap(term(x)); f holds 0, 2 and 4
    into_f.kind = ActionKind::InsertMissing;
    into_f.table = fx.f;
    into_f.args = {AtomArg::var(X), AtomArg::var(W)};
    into_f.split = 1;
    into_f.needs = {0, 1};
    ActionInstr into_h = into_f;  // h(x) = term(x); h holds 1, 4 and 5
    into_h.table = h;
    into_h.args = {AtomArg::var(X), AtomArg::var(T)};
    into_h.needs = {0};
    ActionInstr program[] = {term, wrap, into_f, into_h};
    ExecutionState st = fx.db.new_state();
    Bindings b(8);
    b.insert(X, vals({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(run_actions(st, program, b), 6u);
    EXPECT_EQ(fx.db.read_counter(fx.counter), 18u);
    // An insert with nothing to build, run on its own, stages the missing keys alone.
    ActionInstr constant = into_f;
    constant.args = {AtomArg::var(X), AtomArg::constant(Value(7))};
    constant.needs.clear();
    EXPECT_EQ(fx.run(st, constant, {2, 6}).second, (std::vector<int>{1, 1}));
    // Run on its own, an insert that needs instructions of its program stops.
    EXPECT_THROW(fx.run(st, into_f, {9}), InternalError);
    {
        ExecutionState done = std::move(st);
    }
    fx.db.merge_all();
    // f's missing keys 1, 3 and 5 build their terms and wraps first; then h's
    // missing 0 and 2 build theirs, and its 3 reuses the term built for f.
    EXPECT_EQ(rows_of(fx.db, terms), (Rows{{0, 16}, {1, 10}, {2, 17}, {3, 11}, {5, 12}}));
    EXPECT_EQ(rows_of(fx.db, wraps), (Rows{{10, 13}, {11, 14}, {12, 15}}));
    EXPECT_EQ(rows_of(fx.db, fx.f), (Rows{{0, 100}, {1, 13}, {2, 102}, {3, 14}, {4, 104}, {5, 15}, {6, 7}}));
    EXPECT_EQ(rows_of(fx.db, h), (Rows{{0, 16}, {1, 1}, {2, 17}, {3, 11}, {4, 1}, {5, 1}}));
}

// A rule-set run's actions that derive a term and write rows keyed by it (a
// term t = term(x, y), a step s = step(t, y) made only where needed, and
// proof(t) = s, view(x, y, t) = s, uf(t, t) = s, each kept where stored) give
// the same numbers and rows with the run's shared default rows, where the
// keys holding a term made in the run are known to be missing, as with the
// rows a state keeps alone, which looks every key up. The batches mix stored
// terms (one whose rows are all stored, one missing its view and uf rows),
// new terms, a new term repeated within a batch and from the batch before.
TEST(RunActions, KeysHoldingNumbersOfTheRunAreMissingAsTheirLookupsFind) {
    struct Tables {
        Database db;
        TableId term = db.add_table(testing::sorted(2, 3), "term");
        TableId step = db.add_table(testing::sorted(2, 3), "step");
        TableId proof = db.add_table(testing::sorted(1, 2), "proof");
        TableId view = db.add_table(testing::sorted(3, 4), "view");
        TableId uf = db.add_table(testing::sorted(2, 3), "uf");
        CounterId counter = db.add_counter();
        Tables() {
            // Terms 1 and 3, with the steps 2 and 4, made before the run.
            fill(db, term, {{0, 1, 1}, {1, 2, 3}});
            fill(db, step, {{1, 1, 2}, {3, 2, 4}});
            fill(db, proof, {{1, 2}, {3, 4}});
            fill(db, view, {{0, 1, 1, 2}});
            fill(db, uf, {{1, 1, 2}});
            for (int i = 0; i < 10; ++i) db.inc_counter(counter);
        }
    };
    constexpr Variable Y{1}, T{2}, S{3};
    auto run = [&](Tables& t, bool shared_rows) {
        ActionInstr term;
        term.kind = ActionKind::LookupOrInsertDefault;
        term.table = t.term;
        term.args = {AtomArg::var(X), AtomArg::var(Y)};
        term.defaults = {DefaultVal::of_counter(t.counter)};
        term.col = ColumnId(2);
        term.dst_var = T;
        ActionInstr step = term;
        step.table = t.step;
        step.args = {AtomArg::var(T), AtomArg::var(Y)};
        step.dst_var = S;
        step.on_demand = true;
        auto keep = [S](TableId table, std::vector<AtomArg> key) {
            ActionInstr in;
            in.kind = ActionKind::InsertMissing;
            in.table = table;
            in.args = std::move(key);
            in.split = in.args.size();
            in.args.push_back(AtomArg::var(S));
            in.needs = {1};
            return in;
        };
        ActionInstr program[] = {term, step, keep(t.proof, {AtomArg::var(T)}),
                                 keep(t.view, {AtomArg::var(X), AtomArg::var(Y), AtomArg::var(T)}),
                                 keep(t.uf, {AtomArg::var(T), AtomArg::var(T)})};
        SharedDefaultRows shared(false);
        ExecutionState st = t.db.new_state();
        if (shared_rows) st.share_default_rows(&shared);
        for (const std::vector<uint32_t>& xs : {std::vector<uint32_t>{0, 1, 7, 5, 7, 9}, std::vector<uint32_t>{7, 2, 1}}) {
            Bindings b(8);
            std::vector<Value> x_col, y_col;
            for (uint32_t x : xs) {
                x_col.push_back(Value(x));
                y_col.push_back(Value(x == 7 ? 8 : x + 1));
            }
            b.insert(X, x_col);
            b.insert(Y, y_col);
            EXPECT_EQ(run_actions(st, program, b), xs.size());
        }
        {
            ExecutionState done = std::move(st);
        }
        t.db.merge_all();
    };
    Tables shared, alone;
    run(shared, true);
    run(alone, false);
    EXPECT_EQ(shared.db.read_counter(shared.counter), alone.db.read_counter(alone.counter));
    for (TableId table : {shared.term, shared.step, shared.proof, shared.view, shared.uf})
        EXPECT_EQ(rows_of(shared.db, table), rows_of(alone.db, table)) << table.rep;
    // The new terms 10, 11 and 12 get the steps 13, 14 and 15; the stored term
    // 3 finds its stored step 4 for its view and uf rows; in the second batch
    // 7 -> 8 is the first batch's term 10, and 2 -> 3 the new term 16.
    EXPECT_EQ(shared.db.read_counter(shared.counter), 18u);
    EXPECT_EQ(rows_of(shared.db, shared.term),
              (Rows{{0, 1, 1}, {1, 2, 3}, {2, 3, 16}, {5, 6, 11}, {7, 8, 10}, {9, 10, 12}}));
    EXPECT_EQ(rows_of(shared.db, shared.uf),
              (Rows{{1, 1, 2}, {3, 3, 4}, {10, 10, 13}, {11, 11, 14}, {12, 12, 15}, {16, 16, 17}}));
}

// A call that gives one of its arguments or a stored value (a built term's
// home: the term itself, or a term stored before) keeps a fresh number it
// gives known: the rows keyed by it skip their lookups, and a row keyed by
// the stored value it gives instead is looked up and found. The run's shared
// default rows give the numbers and rows that a state alone gives, which
// looks every key up; a call that does not say so keeps nothing known.
TEST(RunActions, ACallGivingAFreshArgumentKeepsItsRowsMissingAndAStoredValueFound) {
    //! home(x, t): t for odd x, else the stored term 1.
    struct Home final : ExternalFunction {
        explicit Home(bool says) : says(says) {}
        std::unique_ptr<ExternalFunction> dyn_clone() const override { return std::make_unique<Home>(says); }
        std::optional<Value> invoke(ExecutionState&, std::span<const Value> a) const override {
            return a[0].rep % 2 == 1 ? a[1] : Value(1);
        }
        bool gives_an_argument_or_stored() const override { return says; }
        bool says;
    };
    struct Tables {
        Database db;
        TableId term = db.add_table(testing::sorted(1, 2), "term");
        TableId step = db.add_table(testing::sorted(1, 2), "step");
        TableId uf = db.add_table(testing::sorted(2, 3), "uf");
        CounterId counter = db.add_counter();
        ExternalFunctionId home;
        explicit Tables(bool says) {
            // Term 1 and its union-find row, made before the run (its step 2
            // is not in the step table: a home of 1 taken for missing would
            // make a step for it).
            fill(db, term, {{0, 1}});
            fill(db, uf, {{1, 1, 2}});
            for (int i = 0; i < 10; ++i) db.inc_counter(counter);
            home = db.add_external_function(std::make_unique<Home>(says));
        }
    };
    constexpr Variable T{1}, H{2}, S{3};
    auto run = [&](Tables& t, bool shared_rows, bool fallback) {
        ActionInstr term;
        term.kind = ActionKind::LookupOrInsertDefault;
        term.table = t.term;
        term.args = {AtomArg::var(X)};
        term.defaults = {DefaultVal::of_counter(t.counter)};
        term.col = ColumnId(1);
        term.dst_var = T;
        ActionInstr step = term;  // step(home), made only where the uf row is missing
        step.table = t.step;
        step.args = {AtomArg::var(H)};
        step.dst_var = S;
        step.on_demand = true;
        ActionInstr home;
        home.kind = ActionKind::CallExternal;
        home.func = t.home;
        home.args = {AtomArg::var(X), AtomArg::var(T)};
        home.dst_var = H;
        if (fallback) {
            home.kind = ActionKind::CallExternalWithFallback;
            home.fallback = t.home;  // never called: home gives a value for every row
            home.fallback_args = {};
        }
        ActionInstr keep;  // uf(home, home) = step(home)
        keep.kind = ActionKind::InsertMissing;
        keep.table = t.uf;
        keep.args = {AtomArg::var(H), AtomArg::var(H), AtomArg::var(S)};
        keep.split = 2;
        keep.needs = {2};
        ActionInstr program[] = {term, home, step, keep};
        SharedDefaultRows shared(false);
        {
            ExecutionState st = t.db.new_state();
            if (shared_rows) st.share_default_rows(&shared);
            Bindings b(8);
            b.insert(X, vals({3, 4, 5, 3, 6, 0}));
            EXPECT_EQ(run_actions(st, program, b), 6u);
        }
        t.db.merge_all();
    };
    for (bool says : {true, false})
        for (bool fallback : {false, true}) {
            Tables shared(says), alone(says);
            run(shared, true, fallback);
            run(alone, false, fallback);
            const std::string label = std::string(says ? "says" : "silent") + (fallback ? " with fallback" : "");
            EXPECT_EQ(shared.db.read_counter(shared.counter), alone.db.read_counter(alone.counter)) << label;
            for (TableId table : {shared.term, shared.step, shared.uf})
                EXPECT_EQ(rows_of(shared.db, table), rows_of(alone.db, table)) << label << " " << table.rep;
            // The new terms 10 (x = 3, twice), 11, 12 and 13; the homes of the
            // odd x are theirs and get the steps 14 and 15, those of 4, 6 and 0
            // the stored term 1, whose uf row is found: no step is made for them.
            EXPECT_EQ(rows_of(shared.db, shared.term), (Rows{{0, 1}, {3, 10}, {4, 11}, {5, 12}, {6, 13}})) << label;
            EXPECT_EQ(rows_of(shared.db, shared.step), (Rows{{10, 14}, {12, 15}})) << label;
            EXPECT_EQ(rows_of(shared.db, shared.uf), (Rows{{1, 1, 2}, {10, 10, 14}, {12, 12, 15}})) << label;
            EXPECT_EQ(shared.db.read_counter(shared.counter), 16u) << label;
        }
}

// A call that gives its last argument where that holds a fresh number (a
// built term's home when the term is new) is made for the other rows only:
// the rows of a term the batch made take the term, the others the call's
// value, as a state alone gives them by calling at every row.
TEST(RunActions, ACallGivingItsFreshLastArgumentIsMadeOnlyForTheOtherRows) {
    //! home(x, t): t for a term made by the run (10 on), else 500 + t; counts its calls.
    struct Home final : ExternalFunction {
        explicit Home(std::shared_ptr<std::atomic<int>> calls) : calls(std::move(calls)) {}
        std::unique_ptr<ExternalFunction> dyn_clone() const override { return std::make_unique<Home>(calls); }
        std::optional<Value> invoke(ExecutionState&, std::span<const Value> a) const override {
            ++*calls;
            return a[1].rep >= 10 ? a[1] : Value(500 + a[1].rep);
        }
        bool gives_its_fresh_last_argument() const override { return true; }
        std::shared_ptr<std::atomic<int>> calls;
    };
    constexpr Variable T{1}, H{2};
    struct Ran {
        std::vector<uint32_t> homes;
        int calls = 0;
    };
    auto run = [&](bool shared_rows, bool fallback) {
        Database db;
        const TableId term = db.add_table(testing::sorted(1, 2), "term");
        const CounterId counter = db.add_counter();
        fill(db, term, {{0, 1}});
        for (int i = 0; i < 10; ++i) db.inc_counter(counter);
        auto calls = std::make_shared<std::atomic<int>>(0);
        const ExternalFunctionId home = db.add_external_function(std::make_unique<Home>(calls));
        ActionInstr make;
        make.kind = ActionKind::LookupOrInsertDefault;
        make.table = term;
        make.args = {AtomArg::var(X)};
        make.defaults = {DefaultVal::of_counter(counter)};
        make.col = ColumnId(1);
        make.dst_var = T;
        ActionInstr call;
        call.kind = fallback ? ActionKind::CallExternalWithFallback : ActionKind::CallExternal;
        call.func = home;
        call.fallback = home;
        call.args = {AtomArg::var(X), AtomArg::var(T)};
        call.dst_var = H;
        ActionInstr program[] = {make, call};
        SharedDefaultRows shared(false);
        Ran ran;
        {
            ExecutionState st = db.new_state();
            if (shared_rows) st.share_default_rows(&shared);
            Bindings b(8);
            b.insert(X, vals({3, 4, 0, 3, 5}));
            EXPECT_EQ(run_actions(st, program, b), 5u);
            for (Value v : b.get(H)) ran.homes.push_back(v.rep);
        }
        ran.calls = calls->load();
        return ran;
    };
    for (bool fallback : {false, true}) {
        const Ran shared = run(true, fallback), alone = run(false, fallback);
        EXPECT_EQ(shared.homes, (std::vector<uint32_t>{10, 11, 501, 10, 12})) << fallback;
        EXPECT_EQ(alone.homes, shared.homes) << fallback;
        EXPECT_EQ(shared.calls, 1) << fallback;  // x = 0 alone, whose term 1 is stored
        EXPECT_EQ(alone.calls, 5) << fallback;
    }
}

// A counter's value that an action reads is not handed out: a row stored
// with it holds the number the counter hands out next. A run that then makes
// a term with that number finds the row keyed by the term, with the run's
// shared default rows as with the rows a state keeps alone.
TEST(RunActions, AKeyHoldingANumberOfTheRunFindsARowStoredWithTheCountersReadValue) {
    struct Tables {
        Database db;
        TableId term = db.add_table(testing::sorted(1, 2), "term");
        TableId mark = db.add_table(testing::sorted(1, 2), "mark");
        TableId seen = db.add_table(testing::sorted(1, 2), "seen");
        CounterId counter = db.add_counter();
        Tables() {
            for (int i = 0; i < 10; ++i) db.inc_counter(counter);
        }
    };
    constexpr Variable V{1}, T{2}, W{3};
    auto run = [&](Tables& t, bool shared_rows) {
        auto batch = [&](std::span<const ActionInstr> program) {
            SharedDefaultRows shared(false);
            {
                ExecutionState st = t.db.new_state();
                if (shared_rows) st.share_default_rows(&shared);
                Bindings b(8);
                const Value x[] = {Value(1)};
                b.insert(X, x);
                EXPECT_EQ(run_actions(st, program, b), 1u);
            }
            t.db.merge_all();
        };
        // mark(counter) = 99, the counter left as it was.
        ActionInstr read;
        read.kind = ActionKind::ReadCounter;
        read.counter = t.counter;
        read.dst_var = V;
        ActionInstr keep;
        keep.kind = ActionKind::Insert;
        keep.table = t.mark;
        keep.args = {AtomArg::var(V), AtomArg::constant(Value(99))};
        const ActionInstr first[] = {read, keep};
        batch(first);
        // T = term(x), new; W = mark(T), or 7 if it had none; seen(x) = W.
        ActionInstr term = insert_default(t.term, {DefaultVal::of_counter(t.counter)});
        term.dst_var = T;
        ActionInstr marked = insert_default(t.mark, {DefaultVal::of_arg(AtomArg::constant(Value(7)))});
        marked.args = {AtomArg::var(T)};
        marked.dst_var = W;
        ActionInstr note;
        note.kind = ActionKind::Insert;
        note.table = t.seen;
        note.args = {AtomArg::var(X), AtomArg::var(W)};
        const ActionInstr second[] = {term, marked, note};
        batch(second);
    };
    Tables shared, alone;
    run(shared, true);
    run(alone, false);
    EXPECT_EQ(rows_of(alone.db, alone.term), (Rows{{1, 10}}));
    EXPECT_EQ(rows_of(alone.db, alone.seen), (Rows{{1, 99}}));
    for (TableId table : {shared.term, shared.mark, shared.seen})
        EXPECT_EQ(rows_of(shared.db, table), rows_of(alone.db, table)) << table.rep;
}

TEST(ExecutionState, StagingAndStops) {
    Fixture fx;
    ExecutionState st = fx.db.new_state();
    st.stage_insert(fx.f, vals({30, 31}));
    st.stage_insert(fx.f, vals({32, 33}));
    EXPECT_TRUE(st.changed());
    expect_stop([&] { st.stage_insert(TableId(40), vals({1})); },
                "must access a table that has been declared in this database");
    expect_stop([&] { st.call_external_func(ExternalFunctionId(40), {}); },
                "internal error: call of an external function that is not registered");
    // A row of the wrong width is refused before it is staged.
    expect_stop([&] { st.stage_insert(fx.f, vals({1})); }, "attempt to insert a row with the wrong arity");
    ActionInstr rc;
    rc.kind = ActionKind::ReadCounter;
    rc.counter = CounterId(7);
    rc.dst_var = OUT;
    EXPECT_THROW(fx.run(st, rc, {1}), InternalError);
}


namespace stored_keys {

constexpr Variable A{0}, B{1}, C{2}, NEW{7};

//! A lookup-or-insert of `key` into `t`, whose missing rows take a number of `counter`.
ActionInstr insert_default(TableId t, std::vector<AtomArg> key, CounterId counter) {
    ActionInstr in;
    in.kind = ActionKind::LookupOrInsertDefault;
    in.table = t;
    in.args = std::move(key);
    in.defaults = {DefaultVal::of_counter(counter)};
    in.col = ColumnId::from_index(in.args.size());
    in.dst_var = NEW;
    return in;
}

//! An insert of t(A, B).
ActionInstr insert_pair(TableId t) {
    ActionInstr in;
    in.kind = ActionKind::Insert;
    in.table = t;
    in.args = {AtomArg::var(A), AtomArg::var(B)};
    return in;
}

//! A lookup of t(A), which drops the matches it misses.
ActionInstr lookup_of_a(TableId t) {
    ActionInstr in = lookup(t);
    in.args = {AtomArg::var(A)};
    return in;
}

// Which programs get a filter: those whose instructions only read counters and
// look up or add rows of keys that the matches (or constants) give.
TEST(StoredKeyFilter, OnlyProgramsWhoseMatchesMayChangeNothing) {
    Database db;
    const TableId f = db.add_table(testing::sorted(1, 2), "f");
    const CounterId ids = db.add_counter();
    ActionInstr read;
    read.kind = ActionKind::ReadCounter;
    read.counter = ids;
    read.dst_var = C;
    const ActionInstr insert = insert_pair(f);
    const ActionInstr plain = lookup_of_a(f);
    struct Case {
        const char* name;
        std::vector<ActionInstr> instrs;
        bool filtered;
    };
    const Case cases[] = {
        {"a lookup-or-insert of a match's key", {insert_default(f, {AtomArg::var(A)}, ids)}, true},
        {"after a counter read, and of a constant key",
         {read, insert_default(f, {AtomArg::var(A)}, ids), insert_default(f, {AtomArg::constant(Value(3))}, ids)},
         true},
        {"no instruction", {}, false},
        {"a key the actions make", {read, insert_default(f, {AtomArg::var(C)}, ids)}, false},
        {"a staged insert beside it", {insert_default(f, {AtomArg::var(A)}, ids), insert}, false},
        {"a lookup, which drops misses", {plain}, false},
    };
    const Variable used[] = {A, B};
    for (const Case& c : cases)
        EXPECT_EQ(StoredKeyFilter::of(c.instrs, used).has_value(), c.filtered) << c.name;
}

// Which programs do over one batch what they do over consecutive batches:
// one write beside reads of stored rows and of counters the write does not
// step. Instructions run over the whole batch in turn, so a second write, or
// a counter read once for the batch while the write steps that counter, meets
// the rows in another order than batch after batch.
TEST(RunsAlikeInAnyBatches, OneWriteBesideReadsOfWhatItLeaves) {
    Database db;
    const TableId f = db.add_table(testing::sorted(1, 2), "f");
    const CounterId ids = db.add_counter(), stamps = db.add_counter();
    auto read_of = [](CounterId k) {
        ActionInstr read;
        read.kind = ActionKind::ReadCounter;
        read.counter = k;
        read.dst_var = C;
        return read;
    };
    const ActionInstr insert = insert_pair(f);
    const ActionInstr plain = lookup_of_a(f);
    ActionInstr on_demand = insert_default(f, {AtomArg::var(A)}, ids);
    on_demand.on_demand = true;
    ActionInstr remove;
    remove.kind = ActionKind::Remove;
    remove.table = f;
    remove.args = {AtomArg::var(A)};
    struct Case {
        const char* name;
        std::vector<ActionInstr> instrs;
        bool alike;
    };
    const Case cases[] = {
        {"a lookup-or-insert", {insert_default(f, {AtomArg::var(A)}, ids)}, true},
        {"an insert after a lookup and a read of another counter", {plain, read_of(stamps), insert}, true},
        {"a lookup-or-insert after a read of another counter",
         {read_of(stamps), insert_default(f, {AtomArg::var(A)}, ids)}, true},
        {"no write", {plain, read_of(ids)}, false},
        {"a read of the counter the write steps", {read_of(ids), insert_default(f, {AtomArg::var(A)}, ids)}, false},
        {"two writes", {insert_default(f, {AtomArg::var(A)}, ids), insert}, false},
        {"an on-demand write", {on_demand}, false},
        {"a removal", {remove}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(runs_alike_in_any_batches(c.instrs), c.alike) << c.name;
}

// A match is dropped only when every key it looks up has a stored row: a row
// staged by the run (here a default row of an earlier batch) is not stored
// until the merge, so a match that meets it still runs.
TEST(StoredKeyFilter, FindsTheMatchesWhoseKeysAreAllStored) {
    Database db;
    const TableId f = db.add_table(testing::sorted(1, 2), "f");
    const TableId g = db.add_table(testing::sorted(2, 3), "g");
    const CounterId ids = db.add_counter();
    fill(db, f, {{0, 100}, {2, 102}, {4, 104}});
    fill(db, g, {{0, 5, 200}, {2, 5, 201}, {3, 5, 202}, {2, 6, 203}});
    ExecutionState st = db.new_state();
    st.stage_insert(f, vals({1, 101}));
    // Matches of (A, B), laid out by variable.
    const std::vector<uint32_t> as = {0, 1, 2, 3, 4, 2};
    const std::vector<uint32_t> bs = {5, 5, 6, 5, 5, 5};
    std::vector<Value> columns;
    for (uint32_t a : as) columns.push_back(Value(a));
    for (uint32_t b : bs) columns.push_back(Value(b));
    struct Case {
        const char* name;
        std::vector<ActionInstr> instrs;
        std::vector<int> stored;
    };
    const Case cases[] = {
        {"one key column", {insert_default(f, {AtomArg::var(A)}, ids)}, {1, 0, 1, 0, 1, 1}},
        {"two tables: both keys stored",
         {insert_default(f, {AtomArg::var(A)}, ids), insert_default(g, {AtomArg::var(A), AtomArg::var(B)}, ids)},
         {1, 0, 1, 0, 0, 1}},
        {"a constant key stored", {insert_default(g, {AtomArg::var(A), AtomArg::constant(Value(5))}, ids)},
         {1, 0, 1, 1, 0, 1}},
        {"a constant key missing", {insert_default(f, {AtomArg::constant(Value(9))}, ids)}, {0, 0, 0, 0, 0, 0}},
    };
    const Variable used[] = {A, B};
    for (const Case& c : cases) {
        std::optional<StoredKeyFilter> filter = StoredKeyFilter::of(c.instrs, used);
        ASSERT_TRUE(filter.has_value()) << c.name;
        uint64_t stored[StoredKeyFilter::kMaxMatches / 64];
        const size_t n = filter->find_stored(st, columns.data(), as.size(), as.size(), stored);
        std::vector<int> bits;
        for (size_t m = 0; m < as.size(); ++m) bits.push_back(int((stored[0] >> m) & 1));
        EXPECT_EQ(bits, c.stored) << c.name;
        EXPECT_EQ(n, size_t(std::count(c.stored.begin(), c.stored.end(), 1))) << c.name;
        for (size_t w = 1; w < std::size(stored); ++w) EXPECT_EQ(stored[w], 0u) << c.name;
    }
}

}  // namespace stored_keys

}  // namespace
}  // namespace tovelin::zarnic::actions_test
