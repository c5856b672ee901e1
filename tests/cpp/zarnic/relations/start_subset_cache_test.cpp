#include <gtest/gtest.h>

#include <vector>

#include "stops_and_rows.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/start_subset_cache.h"

namespace tovelin::zarnic::start_subset_cache_test {

namespace {

using testing::vals;

// A table of 40 rows (k, k % 4); rows with k % 10 == 3 removed, so it has stale rows.
std::unique_ptr<SortedTable> table_with_stale_rows() {
    auto t = std::make_unique<SortedTable>(1, 2, std::nullopt, std::vector<ColumnId>{}, nullptr);
    {
        auto b = t->new_buffer();
        for (uint32_t k = 0; k < 40; ++k) b->stage_insert(vals({k, k % 4}));
    }
    t->merge(nullptr);
    {
        auto b = t->new_buffer();
        for (uint32_t k = 3; k < 40; k += 10) b->stage_remove(vals({k}));
    }
    t->merge(nullptr);
    return t;
}

TEST(StartSubsetCache, SharedKeysAreComputedOnce) {
    auto t = table_with_stale_rows();
    ConstraintGroup a{{ColumnConstraint::ge_const(ColumnId(1), Value(10)), ColumnConstraint::eq_const(ColumnId(0), Value(2))},
                      Subset::dense(0, 20), AtomId(0)};
    ConstraintGroup b{{ColumnConstraint::eq_const(ColumnId(0), Value(2)), ColumnConstraint::ge_const(ColumnId(1), Value(10))},
                      Subset::dense(0, 20), AtomId(1)};
    ConstraintGroup lone{{ColumnConstraint::lt_const(ColumnId(0), Value(5))}, Subset::dense(0, 5), AtomId(2)};
    const ConstraintGroup* ga[] = {&a};
    const ConstraintGroup* gb[] = {&b};
    const ConstraintGroup* gl[] = {&lone};
    StartSubsetKey keys[] = {StartSubsetKey::of(TableId(3), ga), StartSubsetKey::of(TableId(3), gb),
                             StartSubsetKey::of(TableId(3), gl), StartSubsetKey::of(TableId(3), {}),
                             StartSubsetKey::of(TableId(3), {})};
    EXPECT_EQ(keys[0], keys[1]);
    auto cache = StartSubsetCache::for_atoms(keys);
    ASSERT_NE(cache, nullptr);
    auto first = cached_start_subset(cache.get(), TableId(3), t.get(), ga);
    auto second = cached_start_subset(cache.get(), TableId(3), t.get(), gb);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ((*first)->subset.range(), (OffsetRange{RowId(0), RowId(20)}));
    auto l1 = cached_start_subset(cache.get(), TableId(3), t.get(), gl);
    auto l2 = cached_start_subset(cache.get(), TableId(3), t.get(), gl);
    EXPECT_NE(*l1, *l2);  // not shared: computed each time
    auto all = cached_start_subset(cache.get(), TableId(3), t.get(), {});
    EXPECT_EQ((*all)->subset.range(), (OffsetRange{RowId(0), RowId(40)}));

    ConstraintGroup empty{{ColumnConstraint::eq_const(ColumnId(0), Value(99))}, Subset::dense(7, 7), AtomId(4)};
    const ConstraintGroup* ge[] = {&empty};
    EXPECT_EQ(cached_start_subset(nullptr, TableId(3), t.get(), ge), std::nullopt);
    EXPECT_THROW(cached_start_subset(nullptr, TableId(9), nullptr, ge), InternalError);

    StartSubsetKey unique_keys[] = {keys[0], keys[2]};
    EXPECT_EQ(StartSubsetCache::for_atoms(unique_keys), nullptr);
}

}  // namespace
}  // namespace tovelin::zarnic::start_subset_cache_test
