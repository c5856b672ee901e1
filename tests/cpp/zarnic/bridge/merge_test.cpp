// Merge functions on conflicting writes: the merged row, the staged unions and
// default rows, and the messages of failed merges.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "egraph_builders.h"

namespace tovelin::zarnic::bridge::merge_test {
namespace {

using testing::Rows;

// Checks how a function's merge expression settles two conflicting rows with the same key. A
// fixture holds a one-thread backend, a few functions and external functions; the expression is
// resolved against it with merge_fn and then applied through MergeClosure, eval_merge or real
// inserts. Unions and default rows that a merge causes are only staged in an ExecutionState, so
// the tests flush and merge before they read a table. A failed merge leaves its message in the
// backend's panic slot, which is read afterwards.
struct MergeFixture {
    // Member order matters here: the initializers below run in declaration order and use b, and
    // the counted function captures calls, so b has to come first and calls before counted.
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId g = testing::constructor(b, "g", 1);
    FunctionId h = b.add_table(
        FunctionSpec{{ColumnTy::id(), ColumnTy::id()}, DefaultValue::none(), MergeExpr::old_value(), "h"});
    // Shared with the lambda in counted, which holds its own copy of the pointer, so the tests can
    // read the number of calls through the fixture.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    ExternalFunctionId max = b.db().add_external_function(
        make_external_function([](ExecutionState&, std::span<const Value> a) -> std::optional<Value> {
            return std::max(a[0], a[1]);
        }));
    // Gives no value for any arguments, which a merge has to report as a failed primitive call.
    ExternalFunctionId nothing = b.db().add_external_function(make_external_function(
        [](ExecutionState&, std::span<const Value>) -> std::optional<Value> { return std::nullopt; }));
    // Returns its first argument, so counted(old, new) would keep the old value. A different
    // result shows that the value came from somewhere else, such as a pair function.
    ExternalFunctionId counted = b.db().add_external_function(
        make_external_function([c = calls](ExecutionState&, std::span<const Value> a) -> std::optional<Value> {
            ++*c;
            return a[0];
        }));

    // Reads whole union-find rows, timestamp included. Uniting 7 with 3 at timestamp 9 gives {7,
    // 3, 9}: the larger id comes first, whichever of the two was stored.
    Rows uf_rows() const {
        Rows out;
        TableView::of(b.db().get_table(b.uf_table())).dispatch([&](const auto& t) {
            t.scan_generic(t.all().as_ref(), [&](RowId, std::span<const Value> row) {
                std::vector<uint32_t> r;
                for (Value v : row) r.push_back(v.rep);
                out.insert(r);
            });
        });
        return out;
    }
};

struct MergeCase {
    const char* name;
    // Takes the fixture because a call or lookup needs ids that exist only once the case's own
    // backend has been set up.
    std::function<MergeExpr(const MergeFixture&)> expr;
    bool can_subsume;
    // Full rows as the table holds them: key, output, timestamp and, with can_subsume, the flag.
    // {1, 5, 2, 0} is f(1) = 5 written at timestamp 2 and not subsumed.
    std::vector<uint32_t> stored, written;
    std::optional<std::vector<uint32_t>> merged;  //!< none: the stored row stays
    Rows uf;                                      //!< union-find rows afterwards
    // The message expected in the panic slot after the merge; none means that the slot must be
    // empty.
    std::optional<std::string> panic;
};

std::optional<Value> pair_min(Value a, Value b) { return std::min(a, b); }
std::optional<Value> pair_without_value(Value, Value) { return std::nullopt; }

//! `e` given the pair function `fn`.
MergeExpr with_pair(MergeExpr e, MergeExpr::PairFn fn) {
    // Only the pair function is added; the call keeps its external function and its arguments,
    // whose values are what fn receives.
    e.pair = fn;
    return e;
}

TEST(Merge, RowMergesByExpression) {
    using E = MergeExpr;
    // A replaced row takes the written row's timestamp, 9 in these cases, and the larger of the
    // two flags. If neither the output nor the flag changes, the stored row stays with its
    // timestamp 2, even though the write came later.
    const std::vector<MergeCase> cases = {
        {"illegal, equal", [](auto&) { return E::illegal(); }, false, {1, 5, 2}, {1, 5, 9}, std::nullopt, {}, std::nullopt},
        {"illegal, different", [](auto&) { return E::illegal(); }, false, {1, 5, 2}, {1, 6, 9}, std::nullopt, {},
         "Illegal merge attempted for function f"},
        {"union 7 with 3", [](auto&) { return E::union_ids(); }, false, {1, 7, 2}, {1, 3, 9},
         std::vector<uint32_t>{1, 3, 9}, {{7, 3, 9}}, std::nullopt},
        {"union 3 with 7", [](auto&) { return E::union_ids(); }, false, {1, 3, 2}, {1, 7, 9}, std::nullopt, {{7, 3, 9}},
         std::nullopt},
        {"union of equal ids", [](auto&) { return E::union_ids(); }, false, {1, 3, 2}, {1, 3, 9}, std::nullopt, {},
         std::nullopt},
        {"union of equal ids, flag grows", [](auto&) { return E::union_ids(); }, true, {1, 3, 2, 0}, {1, 3, 9, 1},
         std::vector<uint32_t>{1, 3, 9, 1}, {}, std::nullopt},
        {"old value", [](auto&) { return E::old_value(); }, false, {1, 5, 2}, {1, 6, 9}, std::nullopt, {}, std::nullopt},
        {"new value", [](auto&) { return E::new_value(); }, false, {1, 5, 2}, {1, 6, 9},
         std::vector<uint32_t>{1, 6, 9}, {}, std::nullopt},
        {"new value, the same", [](auto&) { return E::new_value(); }, false, {1, 5, 2}, {1, 5, 9}, std::nullopt, {},
         std::nullopt},
        {"constant", [](auto&) { return E::constant(Value(4)); }, false, {1, 5, 2}, {1, 6, 9},
         std::vector<uint32_t>{1, 4, 9}, {}, std::nullopt},
        {"max keeps old", [](auto& f) { return E::call(f.max, {E::old_value(), E::new_value()}); }, false, {1, 5, 2},
         {1, 3, 9}, std::nullopt, {}, std::nullopt},
        {"max takes new", [](auto& f) { return E::call(f.max, {E::old_value(), E::new_value()}); }, false, {1, 5, 2},
         {1, 8, 9}, std::vector<uint32_t>{1, 8, 9}, {}, std::nullopt},
        {"primitive without value", [](auto& f) { return E::call(f.nothing, {}); }, false, {1, 5, 2}, {1, 8, 9},
         std::nullopt, {}, "Merge function for f primitive call failed"},
        // A call with a pair function takes its value from the function, not
        // from the external function (which would keep the old value here).
        {"pair function takes new",
         [](auto& f) { return with_pair(E::call(f.counted, {E::old_value(), E::new_value()}), pair_min); }, false,
         {1, 5, 2}, {1, 3, 9}, std::vector<uint32_t>{1, 3, 9}, {}, std::nullopt},
        {"pair function keeps old",
         [](auto& f) { return with_pair(E::call(f.counted, {E::new_value(), E::old_value()}), pair_min); }, false,
         {1, 5, 2}, {1, 8, 9}, std::nullopt, {}, std::nullopt},
        {"pair function without value",
         [](auto& f) { return with_pair(E::call(f.counted, {E::old_value(), E::new_value()}), pair_without_value); },
         false, {1, 5, 2}, {1, 8, 9}, std::nullopt, {}, "Merge function for f primitive call failed"},
        {"pair function over a constant",
         [](auto& f) { return with_pair(E::call(f.counted, {E::constant(Value(4)), E::new_value()}), pair_min); },
         false, {1, 5, 2}, {1, 8, 9}, std::vector<uint32_t>{1, 4, 9}, {}, std::nullopt},
        {"lookup of a missing key without default", [](auto& f) { return E::lookup(f.h, {E::new_value()}); }, false,
         {1, 5, 2}, {1, 8, 9}, std::nullopt, {}, "Lookup on h failed in the merge function for f"},
        {"lookup of equal values", [](auto& f) { return E::lookup(f.h, {E::new_value()}); }, false, {1, 5, 2},
         {1, 5, 9}, std::nullopt, {}, std::nullopt},
        {"subsume flag grows", [](auto&) { return E::old_value(); }, true, {1, 5, 2, 0}, {1, 5, 9, 1},
         std::vector<uint32_t>{1, 5, 9, 1}, {}, std::nullopt},
        {"subsume flag never shrinks", [](auto&) { return E::new_value(); }, true, {1, 5, 2, 1}, {1, 6, 9, 0},
         std::vector<uint32_t>{1, 6, 9, 1}, {}, std::nullopt},
        {"same value, lower flag", [](auto&) { return E::old_value(); }, true, {1, 5, 2, 1}, {1, 5, 9, 0}, std::nullopt,
         {}, std::nullopt},
    };
    // The cases whose stored row the table keeps by itself, without calling
    // merge_rows (MergeClosure::keeps): a leaf or a pair function over the
    // two values, or a union, lookup or illegal merge of two equal values,
    // the stored value won and the subsume flag not grown.
    const std::set<std::string> told = {"old value", "new value, the same", "pair function keeps old",
                                         "same value, lower flag", "illegal, equal", "union of equal ids",
                                         "lookup of equal values"};
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps union-find rows and panic messages of one case from
        // showing up in the next.
        MergeFixture fx;
        // The 2 counts the key and output columns, so the timestamp sits at index 2 and the
        // subsume flag, if there is one, at index 3.
        MergeClosure closure{std::make_shared<const ResolvedMerge>(fx.b.merge_fn(c.expr(fx), "f")), 2, c.can_subsume};
        std::vector<Value> stored, written, out;
        for (uint32_t x : c.stored) stored.push_back(Value(x));
        for (uint32_t x : c.written) written.push_back(Value(x));
        // This must hold in both directions. "max keeps old" and "union 3 with 7" also keep the
        // stored row, yet keeps_current has to be false for them: the first needs its external
        // function called, the second still has a union to stage.
        EXPECT_EQ(closure.keeps().keeps_current(stored.data(), written.data()), told.contains(c.name));
        bool replaced;
        {
            // The state ends with this block, before merge_all, so the unions staged by merge_rows
            // are in the union-find table when uf_rows reads it.
            ExecutionState state = fx.b.db().new_state();
            replaced = closure.merge_rows(state, stored, written, out);
        }
        fx.b.db().merge_all();
        EXPECT_EQ(replaced, c.merged.has_value());
        if (c.merged) {
            std::vector<uint32_t> got;
            for (Value v : out) got.push_back(v.rep);
            EXPECT_EQ(got, *c.merged);
        } else {
            // When merge_rows returns false it must not have written a partial row, so the output
            // buffer is still empty.
            EXPECT_TRUE(out.empty());
        }
        EXPECT_EQ(fx.uf_rows(), c.uf);
        // Checked for the cases without a panic too. A failed merge does not throw here:
        // merge_rows returns false, the stored row stays and the message waits in the slot.
        EXPECT_EQ(fx.b.panic_slot()->take(), c.panic);
    }
}

TEST(Merge, LookupsRunOnlyWhenTheValuesDiffer) {
    using E = MergeExpr;
    MergeFixture fx;
    ResolvedMerge root = fx.b.merge_fn(E::lookup(fx.g, {E::new_value()}), "f");
    ExecutionState state = fx.b.db().new_state();
    // Equal values: the result is old and g gets no default row.
    EXPECT_EQ(eval_merge(root, state, Value(5), Value(5), Value(9)), Value(5));
    // The state is used again below and so stays alive; its buffers have to be flushed by hand
    // before merge_all can apply them. Without that, an empty g would prove nothing.
    state.flush_buffers();
    fx.b.db().merge_all();
    EXPECT_EQ(fx.b.table_size(fx.g), 0u);
    // Different values: g(new) is made with a fresh id, which is the result.
    Value fresh = eval_merge(root, state, Value(5), Value(6), Value(9));
    // The fresh id is known as soon as the merge is evaluated, but the row (6, fresh) that belongs
    // to it is still staged and reaches g only through these two calls.
    state.flush_buffers();
    fx.b.db().merge_all();
    EXPECT_EQ(testing::rows(fx.b, fx.g), (Rows{{6, fresh.rep}}));
}

TEST(Merge, PrimitiveArgumentsAreEvaluatedEvenForEqualValues) {
    using E = MergeExpr;
    MergeFixture fx;
    // Evaluates max(counted(old), new). With 5 and 5 the result is 5 either way, so only the call
    // counter can tell whether the inner call ran.
    ResolvedMerge root = fx.b.merge_fn(E::call(fx.max, {E::call(fx.counted, {E::old_value()}), E::new_value()}), "f");
    ExecutionState state = fx.b.db().new_state();
    EXPECT_EQ(eval_merge(root, state, Value(5), Value(5), Value(9)), Value(5));
    // Skipping the arguments because old equals new, as a lookup does, would leave the counter at
    // 0.
    EXPECT_EQ(*fx.calls, 1);
}

TEST(Merge, LookupArityMustMatch) {
    using E = MergeExpr;
    MergeFixture fx;
    // g has one key and the expression passes two. The mismatch is found while the expression is
    // resolved, before any row is merged.
    testing::expect_stop([&] { fx.b.merge_fn(E::lookup(fx.g, {E::old_value(), E::new_value()}), "f"); },
                         "Merge function for f must match function arity for g");
    // The tables a merge writes are entered into the database's dependency graph:
    // a lookup writes the looked-up table, a union or a primitive the union-find table.
    FunctionId f = fx.b.add_table(FunctionSpec{{ColumnTy::id(), ColumnTy::id()}, DefaultValue::none(),
                                               E::lookup(fx.g, {E::new_value()}), "f"});
    FunctionId k = fx.b.add_table(FunctionSpec{{ColumnTy::id(), ColumnTy::id()}, DefaultValue::none(),
                                               E::call(fx.max, {E::old_value(), E::new_value()}), "k"});
    const DependencyGraph& deps = fx.b.db().dependency_graph();
    auto writes = [&](FunctionId fn) {
        std::span<const TableId> w = deps.write_deps(fx.b.function(fn).table);
        return std::vector<TableId>(w.begin(), w.end());
    };
    // The exact list is compared: f writes g's table and nothing else, so the union-find table
    // must not appear even though g's own merge writes to it.
    EXPECT_EQ(writes(f), std::vector<TableId>{fx.b.function(fx.g).table});
    EXPECT_EQ(writes(k), std::vector<TableId>{fx.b.uf_table()});
    EXPECT_EQ(writes(fx.g), std::vector<TableId>{fx.b.uf_table()});
    // Keeping the old value writes to no other table, so h has no write dependencies.
    EXPECT_TRUE(writes(fx.h).empty());
}

TEST(Merge, DeepMergeFunctionsAreRefused) {
    using E = MergeExpr;
    MergeFixture fx;
    // The limit itself has to be accepted, and a depth far beyond it refused without trouble in
    // building or measuring the expression.
    for (size_t depth : {kMaxMergeDepth, size_t{100000}}) {
        SCOPED_TRACE(depth);
        E e = E::old_value();
        // Starts at 1 because old_value alone already has depth 1. Depth 3 is max(max(old, new),
        // new).
        for (size_t i = 1; i < depth; ++i) {
            E next = E::call(fx.max, {});
            // Moving the nest built so far into the new level avoids copying it each time, which
            // would be quadratic at depth 100000.
            next.args.push_back(std::move(e));
            next.args.push_back(E::new_value());
            e = std::move(next);
        }
        EXPECT_EQ(merge_depth(e), depth);
        FunctionSpec spec{{ColumnTy::id(), ColumnTy::id()}, DefaultValue::none(), std::move(e), "deep"};
        if (depth <= kMaxMergeDepth) {
            FunctionId f = fx.b.add_table(std::move(spec));
            // A conflict runs through every level: max(...max(old, new)..., new).
            for (uint32_t v : {5u, 7u}) {
                {
                    ExecutionState state = fx.b.db().new_state();
                    Value row[3] = {Value(1), Value(v), Value::from_index(fx.b.current_timestamp().index())};
                    state.stage_insert(fx.b.function(f).table, row);
                }
                // Flushing inside the loop puts (1, 5) into the table first, so the write of (1,
                // 7) meets a stored row and the merge runs, giving 7.
                fx.b.flush_updates();
            }
            EXPECT_EQ(testing::rows(fx.b, f), (Rows{{1, 7}}));
        } else {
            testing::expect_stop([&] { fx.b.add_table(std::move(spec)); },
                                 "the merge function of deep nests deeper than 1000");
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::bridge::merge_test
