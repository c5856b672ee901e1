// Row buffers: rows read back as written however their storage was reached.
#include <gtest/gtest.h>

#include <vector>

#include "zarnic/relations/pool.h"
#include "zarnic/relations/row_buffer.h"

namespace tovelin::zarnic::row_buffer_test {
namespace {

Value value_at(size_t row, size_t col, uint32_t salt) { return Value(uint32_t(row * 11 + col) ^ salt); }

//! Appends `n` rows written with `salt` (row numbers from the buffer's size),
//! one by one; the RowIds handed back are the rows' positions.
void add_rows(RowBuffer& rows, size_t n, uint32_t salt) {
    std::vector<Value> row(rows.arity());
    for (size_t i = 0; i < n; ++i) {
        const size_t r = rows.size();
        for (size_t c = 0; c < rows.arity(); ++c) row[c] = value_at(r, c, salt);
        ASSERT_EQ(rows.add_row(row), RowId::from_index(r));
    }
}

//! The rows from `from` on that do not read back as written with `salt`.
size_t wrong_rows(const RowBuffer& rows, size_t from, uint32_t salt) {
    size_t wrong = 0;
    for (size_t r = from; r < rows.size(); ++r)
        for (size_t c = 0; c < rows.arity(); ++c) wrong += rows.get_row(r)[c] != value_at(r, c, salt);
    // The flat view holds the same rows.
    if (rows.values().size() != rows.size() * rows.arity()) ++wrong;
    return wrong;
}

// A buffer is emptied and filled again (taking a larger pooled vector for its
// first row when its own is small), moved from and filled again, cut back and
// appended to by rows and by blocks: each time every row reads back as the
// last write left it, and the storage reported is what it holds.
TEST(RowBuffer, RowsReadBackThroughReuseMovesAndMixedAppends) {
    struct Case {
        size_t arity;
        size_t first;   // rows before the buffer is emptied
        size_t second;  // rows after
    };
    for (const Case& c : {Case{1, 3, 300}, Case{2, 5, 2}, Case{3, 100, 1}, Case{5, 1, 64}}) {
        SCOPED_TRACE(::testing::Message() << "arity " << c.arity << ", " << c.first << " then " << c.second);
        clear_thread_pools();
        {
            // A large vector released to the pool, for a small buffer's first row to take.
            RowBuffer large(c.arity);
            add_rows(large, 1000, 1);
        }
        RowBuffer rows(c.arity);
        add_rows(rows, c.first, 2);
        EXPECT_EQ(wrong_rows(rows, 0, 2), 0u);
        rows.clear();
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(rows.values().size(), 0u);
        add_rows(rows, c.second, 3);
        ASSERT_EQ(rows.size(), c.second);
        EXPECT_EQ(wrong_rows(rows, 0, 3), 0u);
        EXPECT_GE(rows.memory_bytes(), rows.size() * rows.arity() * sizeof(Value));

        // Rows by blocks after rows one by one, then one by one again.
        const size_t at = rows.size();
        Value* out = rows.append_rows(7);
        for (size_t i = 0; i < 7; ++i)
            for (size_t k = 0; k < c.arity; ++k) out[i * c.arity + k] = value_at(at + i, k, 3);
        add_rows(rows, 9, 3);
        EXPECT_EQ(rows.size(), at + 16);
        EXPECT_EQ(wrong_rows(rows, 0, 3), 0u);

        // Cut back, then rows over the dropped ones.
        rows.truncate(1);
        add_rows(rows, 20, 4);
        for (size_t k = 0; k < c.arity; ++k) EXPECT_EQ(rows.get_row(0)[k], value_at(0, k, 3));
        EXPECT_EQ(wrong_rows(rows, 1, 4), 0u);

        // A moved buffer keeps the rows; the one moved from takes new ones.
        RowBuffer moved(std::move(rows));
        EXPECT_EQ(moved.size(), 21u);
        EXPECT_EQ(wrong_rows(moved, 1, 4), 0u);
        EXPECT_EQ(rows.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
        add_rows(rows, c.second + 1, 5);
        EXPECT_EQ(wrong_rows(rows, 0, 5), 0u);
        EXPECT_EQ(wrong_rows(moved, 1, 4), 0u);

        // A copy holds exactly its rows, and grows apart from its source.
        RowBuffer copy(moved);
        EXPECT_EQ(copy.memory_bytes(), copy.size() * copy.arity() * sizeof(Value));
        add_rows(copy, 3, 4);
        EXPECT_EQ(copy.size(), 24u);
        EXPECT_EQ(wrong_rows(copy, 1, 4), 0u);
        EXPECT_EQ(moved.size(), 21u);
    }
}

// A tagged row is its Values then its tag, appended past growths and after a clear.
TEST(RowBuffer, TaggedRowsKeepTheirValuesAndTags) {
    TaggedRowBuffer rows(2);
    for (uint32_t round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < 200; ++i) {
            const Value row[] = {Value(i ^ round), Value(3 * i)};
            rows.add_row(RowId(1000 + i), row);
        }
        ASSERT_EQ(rows.size(), 200u);
        size_t wrong = 0;
        for (uint32_t i = 0; i < 200; ++i) {
            wrong += rows.row(i)[0] != Value(i ^ round) || rows.row(i)[1] != Value(3 * i);
            wrong += rows.tag(i) != RowId(1000 + i);
        }
        EXPECT_EQ(wrong, 0u) << "round " << round;
        rows.clear();
    }
}

}  // namespace
}  // namespace tovelin::zarnic::row_buffer_test
