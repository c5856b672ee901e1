// Row layout, table actions used through an execution state, function values,
// writes of named functions, and row iteration.
#include <gtest/gtest.h>

#include "egraph_builders.h"

namespace tovelin::zarnic::bridge::table_action_test {
namespace {

using testing::Rows;
using testing::vals;

// Column type for the plain numbers in these tables. Assertions compare the raw 32-bit reps, so no
// real base value has to exist behind it.
constexpr BaseValueId kInt{1};

// Takes a span so that one helper serves the inline vector, the heap vector and the rows handed
// out during iteration.
std::vector<uint32_t> reps(std::span<const Value> row) {
    std::vector<uint32_t> out;
    for (Value v : row) out.push_back(v.rep);
    return out;
}

TEST(SchemaMath, CompletesRowsInPlace) {
    struct Case {
        const char* name;
        // The column count covers the keys plus the output, so {3, true} means two keys, one
        // output, then timestamp and subsume flag.
        SchemaMath math;
        std::vector<uint32_t> row;
        // The tail's fields are given as timestamp, subsume flag, output, while the finished row
        // is laid out as keys, output, timestamp, flag. An absent output means the row already
        // carries its own.
        RowTail<Value> tail;
        std::vector<uint32_t> expected;
    };
    // With {2, false} and row {1}, the key 1 stays, output 5 goes to index 1 and timestamp 9 to
    // index 2. The six-column row ends at the same length, because everything past the function
    // columns is replaced by the tail.
    const std::vector<Case> cases = {
        {"keys and output, subsume", {3, true}, {1, 2, 3}, {Value(9), Value(0), std::nullopt}, {1, 2, 3, 9, 0}},
        {"output written", {2, false}, {1}, {Value(9), std::nullopt, Value(5)}, {1, 5, 9}},
        {"longer row truncated", {2, false}, {1, 2, 3, 4, 5, 6}, {Value(9), std::nullopt, Value(7)}, {1, 7, 9}},
        {"no keys", {1, false}, {}, {Value(9), std::nullopt, Value(4)}, {4, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is resized in place, so the same call is checked on a small inline container and
        // on a std::vector.
        absl::InlinedVector<Value, 8> small;
        std::vector<Value> big;
        for (uint32_t x : c.row) small.push_back(Value(x)), big.push_back(Value(x));
        c.math.write_table_row(small, c.tail);
        c.math.write_table_row(big, c.tail);
        EXPECT_EQ(reps({small.data(), small.size()}), c.expected);
        EXPECT_EQ(reps(big), c.expected);
    }
    std::vector<Value> row = vals({1, 2});
    // A flag is given although the layout has no subsume column, so the call stops rather than
    // dropping the flag.
    testing::expect_stop([&] { SchemaMath{2, false}.write_table_row(row, RowTail<Value>{Value(9), Value(1), {}}); },
                         "assertion failed: self.subsume");
    // The opposite mismatch: the layout has a subsume column but no flag came. It is not taken as
    // 0.
    testing::expect_stop([&] { SchemaMath{2, true}.write_table_row(row, RowTail<Value>{Value(9), {}, {}}); },
                         "subsume flag must be provided if subsumption is enabled");
    EXPECT_EQ((SchemaMath{3, true}).debug(), "SchemaMath { subsume: true, func_cols: 3 }");
}

TEST(TableAction, LookupsAndDefaultRows) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId c = testing::constructor(b, "c", 1);
    // The last argument turns subsumption on, so rows of k have four columns: key, output,
    // timestamp and flag. Rows of c have three.
    FunctionId k = b.add_table(FunctionSpec{{ColumnTy::id(), ColumnTy::base_of(kInt)}, DefaultValue::constant(Value(42)),
                                            MergeExpr::old_value(), "k", true});
    FunctionId n = b.add_table(
        FunctionSpec{{ColumnTy::id(), ColumnTy::id()}, DefaultValue::none(), MergeExpr::old_value(), "n"});
    const uint32_t ts = b.current_timestamp().rep;
    // Read before any lookup, because a fresh id is the counter's value at the time it is taken.
    // The row expected for key 7 is built from this number.
    uint64_t ids_before = b.db().read_counter(b.id_counter());
    {
        // This state's scope closes before merge_all, so the lookups inside work on a table that
        // has not yet received the staged rows.
        ExecutionState state = b.db().new_state();
        // A constructor's missing key gets one fresh id, however often it is asked for.
        std::optional<Value> first = b.table_action(c).lookup_or_default(state, vals({7}));
        std::optional<Value> again = b.table_action(c).lookup_or_default(state, vals({7}));
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first, again);
        // Two calls raised the counter by one, so the second call found the id promised to the
        // first.
        EXPECT_EQ(b.db().read_counter(b.id_counter()), ids_before + 1);
        // Not visible to a plain lookup before the merge.
        EXPECT_EQ(b.table_action(c).lookup(state, vals({7})), std::nullopt);
        // A constant default: that value, the current timestamp and subsume flag 0.
        EXPECT_EQ(b.table_action(k).lookup_or_default(state, vals({3})), Value(42));
        // Without a default neither form makes a row.
        EXPECT_EQ(b.table_action(n).lookup(state, vals({3})), std::nullopt);
        EXPECT_EQ(b.table_action(n).lookup_or_default(state, vals({3})), std::nullopt);
    }
    b.db().merge_all();
    // One row for key 7 despite two requests, holding the very id that was returned before the
    // merge.
    EXPECT_EQ(testing::stored_rows(b, c), (Rows{{7, static_cast<uint32_t>(ids_before), ts}}));
    EXPECT_EQ(testing::stored_rows(b, k), (Rows{{3, 42, ts, 0}}));
    // The two misses on n staged nothing either.
    EXPECT_EQ(b.table_size(n), 0u);
    ExecutionState state = b.db().new_state();
    EXPECT_EQ(b.table_action(c).lookup(state, vals({7})), Value(static_cast<uint32_t>(ids_before)));
    // A stored key's output is read from its row: no fresh id, no row staged.
    EXPECT_EQ(b.table_action(c).lookup_or_default(state, vals({7})), Value(static_cast<uint32_t>(ids_before)));
    EXPECT_EQ(b.table_action(k).lookup_or_default(state, vals({3})), Value(42));
    EXPECT_EQ(b.db().read_counter(b.id_counter()), ids_before + 1);
    // Hits must leave the state unchanged. A stray staged row would make a read look like a write.
    EXPECT_FALSE(state.changed());
    // The single key and the output give func_cols 2, and a constructor's default shows up as the
    // id counter.
    EXPECT_EQ(b.table_action(c).debug(),
              "TableAction { table: " + b.function(c).table.debug() +
                  ", table_math: SchemaMath { subsume: false, func_cols: 2 }, default: Some(Counter(" +
                  b.id_counter().debug() + ")), timestamp: " + b.timestamp_counter().debug() + ", kind: Constructor }");
}

TEST(TableAction, FunctionValuesDispatchOnKindAndMode) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    FunctionId c = testing::constructor(b, "c", 2);
    // Stored up front, so the lookups below have a hit for (1, 2). Keys (1, 5) and (1, 6) are
    // misses.
    Value existing = testing::term(b, c, {1, 2});
    // Returns a number that no other path yields, and checks that it is called without the stored
    // or the passed arguments.
    ExternalFunctionId fallback = b.db().add_external_function(
        make_external_function([](ExecutionState&, std::span<const Value> a) -> std::optional<Value> {
            EXPECT_TRUE(a.empty());
            return Value(999);
        }));
    // Appends the arguments as decimal digits, so the result shows their order: 1 then 2, 3 gives
    // 123, while a stored argument put last would give 231.
    ExternalFunctionId sum = b.db().add_external_function(
        make_external_function([](ExecutionState&, std::span<const Value> a) -> std::optional<Value> {
            uint32_t s = 0;
            for (Value v : a) s = s * 10 + v.rep;
            return Value(s);
        }));
    struct Case {
        uint8_t kind;
        uint32_t mode;
        std::vector<uint32_t> args;  // after the stored argument 1
        std::optional<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {0, 1, {2}, existing.rep},  // lookup or default: the stored row
        {0, 3, {5}, std::nullopt},  // lookup or default: a new id (checked below)
        {0, 0, {2}, 999},           // even mode: fallback
        {0, 2, {2}, 999},
        {1, 2, {2}, existing.rep},  // plain lookup
        {1, 2, {6}, std::nullopt},  // plain lookup of a missing key
        {1, 0, {2}, 999},
        {1, 1, {2}, 999},
        {2, 1, {2, 3}, 123},        // the mode's function gets stored arguments first
        {2, 0, {2}, 999},           // no function for the mode
        {2, 7, {2}, 999},           // a mode past the list
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE("kind " + std::to_string(cs.kind) + " mode " + std::to_string(cs.mode));
        // Argument 1 is stored in the value itself. The list is indexed by mode: mode 0 has an
        // empty entry, mode 1 has sum and mode 7 lies beyond the end, so both 0 and 7 end in the
        // fallback.
        FunctionValue fv{vals({1}), cs.kind, b.table_action(c), {std::nullopt, sum}, fallback};
        // Each case has its own state and nothing is merged, so the row made for the missing key
        // (1, 5) does not reach the table.
        ExecutionState state = b.db().new_state();
        std::vector<Value> args;
        for (uint32_t x : cs.args) args.push_back(Value(x));
        std::optional<Value> got = apply_function_value(fv, state, cs.mode, args);
        if (cs.expected) {
            // Covers the stored row as well as the results 999 and 123.
            EXPECT_EQ(got, Value(*cs.expected));
        } else if (cs.kind == 0) {
            // For kind 0 an empty expectation means that some new id must come back, since its
            // number is not fixed in the case list. For the other kinds it means no value at all.
            ASSERT_TRUE(got.has_value());
            EXPECT_NE(*got, existing);
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
}

TEST(TableAction, SetFunctionRow) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kInt);
    FunctionId f = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "f", true});
    // Present only to be refused: the name exists and one argument is the right count, so its kind
    // is the sole reason for the error.
    testing::constructor(b, "c", 1);
    const uint32_t ts = b.current_timestamp().rep;
    {
        ExecutionState state = b.db().new_state();
        // The table is found by name through the registry. The caller passes only the inputs and
        // the output.
        EXPECT_TRUE(set_function_row(state, *b.registry(), "f", vals({4}), Value(40)).ok());
        struct Case {
            const char* name;
            std::vector<uint32_t> args;
            const char* debug;
            const char* message;
        };
        // Each error is checked in two forms, the structured debug text and the message for users.
        const std::vector<Case> errors = {
            {"c", {1}, "WrongSubtype { name: \"c\", expected: \"function\", actual: \"constructor\" }",
             "table `c` is a constructor; this method is only valid for function tables"},
            {"f", {1, 2}, "WrongArity { table: \"f\", expected: 1, got: 2 }",
             "table `f`: expected 1 input columns, got 2"},
            {"nope", {1}, "MissingTable { name: \"nope\" }", "no table named `nope` is registered"},
        };
        for (const Case& e : errors) {
            std::vector<Value> args;
            for (uint32_t x : e.args) args.push_back(Value(x));
            Result<void, BridgeError> r = set_function_row(state, *b.registry(), e.name, args, Value(1));
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().debug(), e.debug);
            EXPECT_EQ(r.error().message(), e.message);
        }
    }
    b.db().merge_all();
    // Timestamp and flag 0 were filled in by the call. The refused write with two inputs left no
    // row in f.
    EXPECT_EQ(testing::stored_rows(b, f), (Rows{{4, 40, ts, 0}}));
}

TEST(TableAction, InsertEachStagesTheRowsThatInsertsOneByOneWould) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kInt);
    // Both tables have the same columns and merge rule, so their stored rows can be compared
    // directly.
    FunctionId each = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "each"});
    FunctionId one = b.add_table(FunctionSpec{{num, num}, DefaultValue::none(), MergeExpr::old_value(), "one"});
    const std::vector<uint32_t> keys = {5, 3, 8};
    {
        ExecutionState state = b.db().new_state();
        // With a count of zero the template row alone must not be staged.
        b.table_action(each).insert_each(state, vals({0, 0}), 0, [](size_t, std::span<Value>) {});
        EXPECT_FALSE(state.changed());  // no row, no write
        // The template supplies output 70, and the callback replaces just the key. For i = 1 the
        // row becomes 3, 70 and the timestamp.
        b.table_action(each).insert_each(state, vals({0, 70}), keys.size(), [&](size_t i, std::span<Value> row) {
            EXPECT_EQ(row.size(), 3u);  // the key, the output and the timestamp
            row[0] = Value(keys[i]);
        });
        EXPECT_TRUE(state.changed());
        for (uint32_t k : keys) b.table_action(one).insert(state, vals({k, 70}));
    }
    b.db().merge_all();
    // Without this size check, two empty tables would pass the comparison below.
    EXPECT_EQ(testing::stored_rows(b, each).size(), keys.size());
    EXPECT_EQ(testing::stored_rows(b, each), testing::stored_rows(b, one));
}

TEST(RowIteration, VisitsEveryRowOnceWithoutBookkeepingColumns) {
    BackendEGraph b = BackendEGraph::with_num_threads(1);
    ColumnTy num = ColumnTy::base_of(kInt);
    FunctionId f = b.add_table(FunctionSpec{{num, num, num}, DefaultValue::none(), MergeExpr::old_value(), "f", true});
    FunctionId empty = testing::constructor(b, "e", 1);
    size_t calls = 0;
    // The callback must not run at all for a table without rows.
    b.for_each_row(empty, [&](const FunctionRow&) { ++calls; });
    EXPECT_EQ(calls, 0u);

    // 33 rows: every fourth is subsumed.
    {
        ExecutionState state = b.db().new_state();
        for (uint32_t i = 0; i < 33; ++i) {
            // stage_insert takes the full physical row, so timestamp 1 and the flag are written by
            // hand here. The offsets of 100 show which column a value came from.
            Value row[5] = {Value(i), Value(i + 100), Value(i + 200), Value(1), Value(i % 4 == 0 ? 1 : 0)};
            state.stage_insert(b.function(f).table, row);
        }
    }
    // The staged rows have to be in the table before either iteration starts.
    b.flush_updates();
    for (int through_state = 0; through_state < 2; ++through_state) {
        SCOPED_TRACE(through_state ? "table action" : "backend");
        Rows seen;
        size_t subsumed = 0;
        // The visitor captures this counter by reference, so it is reset for the second pass.
        calls = 0;
        auto visit = [&](const FunctionRow& r) {
            ++calls;
            // ASSERT leaves only this lambda, not the test. It guards the read of values[0] and
            // shows that timestamp and flag are not passed on as values.
            ASSERT_EQ(r.values.size(), 3u);
            EXPECT_EQ(r.subsumed, r.values[0].rep % 4 == 0);
            subsumed += r.subsumed;
            seen.insert(reps(r.values));
        };
        if (through_state) {
            ExecutionState state = b.db().new_state();
            b.table_action(f).for_each_row(state, visit);
        } else {
            b.for_each_row(f, visit);
        }
        EXPECT_EQ(calls, 33u);
        EXPECT_EQ(seen.size(), 33u);
        // The flagged keys are 0, 4, 8 and so on up to 32, which makes nine.
        EXPECT_EQ(subsumed, 9u);
        // The last row staged. Its key is divisible by four, so subsumed rows are visited too.
        EXPECT_TRUE(seen.count({32, 132, 232}));
    }
}

}  // namespace
}  // namespace tovelin::zarnic::bridge::table_action_test
