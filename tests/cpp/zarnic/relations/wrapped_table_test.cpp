#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "stops_and_rows.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::wrapped_table_test {
namespace {

using testing::vals;

// Minimal batch of the action layer's shape: bound columns and a selection mask.
struct TestBindings {
    std::map<uint32_t, std::vector<Value>> columns;
    // Returns a view into the stored column, not a copy. An unbound variable throws rather than
    // giving an empty span, which the unbound-key test relies on.
    std::span<const Value> get(Variable v) const {
        auto it = columns.find(v.rep);
        if (it == columns.end()) throw InternalError("internal error: unbound variable");
        return it->second;
    }
    // Replaces the whole column, so binding a variable again leaves none of its old values behind.
    void insert(Variable v, std::span<const Value> vals) { columns[v.rep].assign(vals.begin(), vals.end()); }
};

struct TestMask {
    std::vector<bool> bits;
    size_t len() const { return bits.size(); }
    // at() makes an index beyond the mask throw instead of reading out of bounds.
    bool is_live(size_t i) const { return bits.at(i); }
    void clear_row(size_t i) { bits.at(i) = false; }
};

// Builds 25 rows and merges them before returning, so callers can look them up at once. A key part
// of 5 or more, such as the 9 used below, is sure to miss.
SortedTable table_of_sums() {
    // f(a, b) = a + b for a, b in 0..4; key (a, b), value column 2.
    SortedTable t(2, 3, std::nullopt, {}, nullptr);
    {
        auto b = t.new_buffer();
        for (uint32_t x = 0; x < 5; ++x)
            for (uint32_t y = 0; y < 5; ++y) b->stage_insert(vals({x, y, x + y}));
    }
    t.merge(nullptr);
    return t;
}

TEST(VectorizedLookup, MissingRowsAreDeselected) {
    SortedTable t = table_of_sums();
    TableView view(t);
    TestBindings b;
    b.columns[0] = vals({1, 2, 9, 4});
    TestMask mask{{true, true, true, false}};
    AtomArg args[] = {AtomArg::var(Variable(0)), AtomArg::constant(Value(3))};
    view.lookup_row_vectorized(mask, b, args, ColumnId(2), Variable(1));
    // Keys are (1,3), (2,3), (9,3) and (4,3). The third misses; the last exists with sum 7 but its
    // row was dead on entry, so it is not looked up into the output.
    EXPECT_EQ(b.columns[1], vals({4, 5, STALE.rep, STALE.rep}));
    EXPECT_EQ(mask.bits, (std::vector<bool>{true, true, false, false}));
}

TEST(VectorizedLookup, DefaultsFillMissingRowsAndKeepTheMask) {
    SortedTable t = table_of_sums();
    TableView view(t);
    TestBindings b;
    b.columns[0] = vals({9, 2, 9});
    b.columns[5] = vals({70, 71, 72});
    TestMask mask{{true, true, false}};
    AtomArg args[] = {AtomArg::var(Variable(0)), AtomArg::var(Variable(0))};
    view.lookup_with_default_vectorized(mask, b, args, ColumnId(2), AtomArg::constant(Value(7)), Variable(1));
    // One variable fills both key columns: (9,9) misses and takes 7, (2,2) gives 4, and the dead
    // third row gets no default.
    EXPECT_EQ(b.columns[1], vals({7, 4, STALE.rep}));
    view.lookup_with_default_vectorized(mask, b, args, ColumnId(2), AtomArg::var(Variable(5)), Variable(2));
    // A variable default is read row by row, so row 0 takes 70 from column 5 while row 1 keeps its
    // found value 4.
    EXPECT_EQ(b.columns[2], vals({70, 4, STALE.rep}));
    EXPECT_EQ(mask.bits, (std::vector<bool>{true, true, false}));
}

TEST(VectorizedLookup, EmptyBatchAndUnboundVariables) {
    SortedTable t = table_of_sums();
    TableView view(t);
    TestBindings b;
    TestMask empty;
    AtomArg consts[] = {AtomArg::constant(Value(1)), AtomArg::constant(Value(1))};
    view.lookup_row_vectorized(empty, b, consts, ColumnId(2), Variable(3));
    EXPECT_TRUE(b.columns[3].empty());
    TestMask none{{false, false}};
    AtomArg unbound[] = {AtomArg::var(Variable(8)), AtomArg::constant(Value(1))};
    // Throws even though no row is live: key variables must be bound whatever the mask holds.
    EXPECT_THROW(view.lookup_row_vectorized(none, b, unbound, ColumnId(2), Variable(3)), InternalError);
    // A key of the wrong width for the table stops in the table's lookup.
    TestMask one{{true}};
    AtomArg short_key[] = {AtomArg::constant(Value(1))};
    EXPECT_THROW(view.lookup_row_vectorized(one, b, short_key, ColumnId(2), Variable(3)), InternalError);
}

TEST(VectorizedLookup, UnionFindAnswersCanonicalIdsWithoutRows) {
    DisplacedTable uf;
    {
        auto b = uf.new_buffer();
        // Joins 5 and 3, and the smaller id becomes the root.
        b->stage_insert(vals({5, 3, 1}));
    }
    uf.merge(nullptr);
    TableView view(uf);
    TestBindings b;
    b.columns[0] = vals({5, 3, 8});
    TestMask mask{{true, true, true}};
    AtomArg args[] = {AtomArg::var(Variable(0))};
    view.lookup_row_vectorized(mask, b, args, ColumnId(1), Variable(1));
    // Id 8 was never staged, yet it answers with itself, so no row counts as missing and the mask
    // stays full.
    EXPECT_EQ(b.columns[1], vals({3, 3, 8}));
    EXPECT_EQ(mask.bits, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace tovelin::zarnic::wrapped_table_test
