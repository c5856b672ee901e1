// Which index a join stage reads candidate rows through: a walk of a few rows,
// the table's shared index or one of the candidates alone.
#include <gtest/gtest.h>

#include <vector>

#include "zarnic/join/free_join.h"

namespace tovelin::zarnic::stage_index_test {
namespace {

//! Every other row of [0, 2n): n rows, not a range.
Subset every_other(size_t n) {
    Subset s;
    for (size_t r = 0; r < n; ++r) s.add_row_sorted(RowId::from_index(2 * r));
    return s;
}

TEST(StageIndex, SmallSharedOrLocalByCandidatesAndKeyColumns) {
    // Two key columns and one value column, with only column 2 marked uncacheable. Of the column
    // lists below, `key` and `pair` avoid that column and `marked` names it.
    TableSpec spec;
    spec.n_keys = 2;
    spec.n_vals = 1;
    spec.uncacheable_columns.insert(ColumnId(2), true);
    const std::vector<ColumnId> key{ColumnId(0)}, pair{ColumnId(0), ColumnId(1)}, marked{ColumnId(2)};
    using K = StageIndexKind;
    // `full` stands for the rows of the table and `candidates` for the rows the stage would read.
    // `cols` points at one of the three vectors above, so they must outlive the array.
    struct Case {
        const char* what;
        Subset full, candidates;
        const std::vector<ColumnId>* cols;
        StageIndexKind kind;
    };
    // Past the short walks, the expected kind is Shared when no key column is uncacheable and
    // twice the candidates exceed the table's rows, otherwise Local. So 51 of 101 is Shared (102 >
    // 101) while 50 of 100 is Local (100 is not above 100), and an empty table with two key
    // columns is Local because 0 is not above 0. Rows are counted, not the span of their ids:
    // `every_other(100)` reaches id 198 yet counts as 100, so 51 candidates are enough there.
    const Case cases[] = {
        {"the whole table", Subset::dense(0, 100), Subset::dense(0, 100), &key, K::Shared},
        {"51 of 100 rows", Subset::dense(0, 100), Subset::dense(30, 81), &key, K::Shared},
        {"50 of 100 rows", Subset::dense(0, 100), Subset::dense(30, 80), &pair, K::Local},
        {"51 rows of a table of 101", Subset::dense(0, 101), Subset::dense(0, 51), &pair, K::Shared},
        {"a table starting above 0", Subset::dense(40, 140), Subset::dense(40, 91), &key, K::Shared},
        {"sparse candidates", Subset::dense(0, 100), every_other(50), &key, K::Local},
        {"a table with stale rows", every_other(100), Subset::dense(0, 51), &key, K::Shared},
        {"half of such a table", every_other(100), Subset::dense(0, 50), &key, K::Local},
        {"an uncacheable key column", Subset::dense(0, 100), Subset::dense(0, 100), &marked, K::Local},
        {"key columns without a mark", Subset::dense(0, 100), Subset::dense(0, 100), &pair, K::Shared},
        {"an empty table, one key column", Subset::dense(0, 0), Subset::dense(0, 0), &key, K::Small},
        {"an empty table, two key columns", Subset::dense(0, 0), Subset::dense(0, 0), &pair, K::Local},
        // At most 8 candidates with one key column are walked, whatever the
        // table's index could serve; with two key columns never.
        {"8 rows, one key column", Subset::dense(0, 100), Subset::dense(20, 28), &key, K::Small},
        {"9 rows, one key column", Subset::dense(0, 100), Subset::dense(20, 29), &key, K::Local},
        {"8 rows, two key columns", Subset::dense(0, 100), Subset::dense(20, 28), &pair, K::Local},
        {"a whole table of 8 rows", Subset::dense(0, 8), Subset::dense(0, 8), &key, K::Small},
        {"a whole table of 9 rows", Subset::dense(0, 9), Subset::dense(0, 9), &key, K::Shared},
        {"the whole table of 8 rows, two key columns", Subset::dense(0, 8), Subset::dense(0, 8), &pair, K::Shared},
        {"8 sparse rows", Subset::dense(0, 100), every_other(8), &key, K::Small},
        {"9 sparse rows", Subset::dense(0, 100), every_other(9), &key, K::Local},
        {"8 rows of an uncacheable column", Subset::dense(0, 8), Subset::dense(0, 8), &marked, K::Small},
    };
    // A mismatch does not end the loop, so one run reports every failing case by its `what` text.
    for (const Case& c : cases) EXPECT_EQ(stage_index_kind(spec, c.full, c.candidates, *c.cols), c.kind) << c.what;
}

}  // namespace
}  // namespace tovelin::zarnic::stage_index_test
