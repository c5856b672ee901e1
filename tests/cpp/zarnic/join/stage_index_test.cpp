// Which index a join stage reads candidate rows through: the table's shared
// index or one of the candidates alone.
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

TEST(StageIndex, SharedIndexForDenseCandidatesOfMoreThanHalfTheTable) {
    TableSpec spec;
    spec.n_keys = 2;
    spec.n_vals = 1;
    spec.uncacheable_columns.insert(ColumnId(2), true);
    const std::vector<ColumnId> key{ColumnId(0)}, pair{ColumnId(0), ColumnId(1)}, marked{ColumnId(2)};
    struct Case {
        const char* what;
        Subset full, candidates;
        const std::vector<ColumnId>* cols;
        bool shared;
    };
    const Case cases[] = {
        {"the whole table", Subset::dense(0, 100), Subset::dense(0, 100), &key, true},
        {"51 of 100 rows", Subset::dense(0, 100), Subset::dense(30, 81), &key, true},
        {"50 of 100 rows", Subset::dense(0, 100), Subset::dense(30, 80), &pair, false},
        {"51 rows of a table of 101", Subset::dense(0, 101), Subset::dense(0, 51), &pair, true},
        {"a table starting above 0", Subset::dense(40, 140), Subset::dense(40, 91), &key, true},
        {"sparse candidates", Subset::dense(0, 100), every_other(50), &key, false},
        {"a table with stale rows", every_other(100), Subset::dense(0, 51), &key, true},
        {"half of such a table", every_other(100), Subset::dense(0, 50), &key, false},
        {"an uncacheable key column", Subset::dense(0, 100), Subset::dense(0, 100), &marked, false},
        {"key columns without a mark", Subset::dense(0, 100), Subset::dense(0, 100), &pair, true},
        {"an empty table", Subset::dense(0, 0), Subset::dense(0, 0), &key, false},
    };
    for (const Case& c : cases) EXPECT_EQ(stage_uses_table_index(spec, c.full, c.candidates, *c.cols), c.shared) << c.what;
}

}  // namespace
}  // namespace tovelin::zarnic::stage_index_test
