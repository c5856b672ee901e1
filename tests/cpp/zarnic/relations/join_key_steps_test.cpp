/*
 * Drives the join steps that turn an index key into log records, and the cache of start subsets,
 * over a small table with stale rows. A step appends a binding of the key, a record of the
 * narrowed rows for each scan and a closing record, or nothing when a narrowing or a probe comes
 * up empty. Once the batched keys reach the limit, the records go to the replay callback, unless
 * the stop flag is set. The log positions checked below therefore rest on three records a key for
 * one scan and four for a pair.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stops_and_rows.h"
#include "zarnic/relations/join_key_steps.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/start_subset_cache.h"

namespace tovelin::zarnic::join_key_steps_test {

namespace {

using testing::vals;

// A table of 40 rows (k, k % 4); rows with k % 10 == 3 removed, so it has stale rows.
std::unique_ptr<SortedTable> table_with_stale_rows() {
    // Rows are inserted in one merge and removed in a second, so rows 3, 13, 23 and 33 keep their
    // offsets as stale entries: the table still spans offsets 0 to 40 with 36 live rows.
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

struct Stage {
    std::unique_ptr<SortedTable> table = table_with_stale_rows();
    BindingLog log;
    SubsetCache cache;
    std::vector<ColumnConstraint> cs;
    StageScan scan() {
        // Built anew on each call, so a change a test makes to cs takes effect in its next step.
        return {AtomId(1), ColumnId(1), cs, table.get(), table->may_have_stale_rows(), &cache, 2};
    }
    KeyStepContext ctx(size_t limit) { return {&log, Variable(4), limit, nullptr}; }
};

TEST(JoinKeySteps, SmallViewsAreNarrowedDirectly) {
    Stage st;
    int replays = 0;
    auto run = [&](std::vector<BindingRecord>) { ++replays; };
    // A dense view of 10 live rows without constraints is recorded as its range.
    on_index_key(st.ctx(256), st.scan(), Value(1), Subset::dense(20, 30).as_ref(), false, run);
    ASSERT_EQ(st.log.records().size(), 3u);
    EXPECT_EQ(st.log.records()[0].kind, BindingRecord::Kind::BindVar);
    EXPECT_EQ(st.log.records()[1].kind, BindingRecord::Kind::SetRange);
    // With the flag false the range goes in as given, without a look at single rows.
    EXPECT_EQ(st.log.records()[1].range, (OffsetRange{RowId(20), RowId(30)}));
    EXPECT_EQ(st.log.batched(), 1u);

    // Flagged views over a table with stale rows keep only live rows (row 23 is stale).
    on_index_key(st.ctx(256), st.scan(), Value(1), Subset::dense(20, 30).as_ref(), true, run);
    ASSERT_EQ(st.log.records().size(), 6u);
    EXPECT_EQ(st.log.records()[4].kind, BindingRecord::Kind::SetShared);
    // The second key fills records 3 to 5, so its rows are at 4: the ten offsets 20 to 29 less
    // stale row 23 leave nine.
    EXPECT_EQ(st.log.records()[4].subset->subset.size(), 9u);

    // A key whose narrowing is empty leaves the log as it was.
    st.cs = {ColumnConstraint::eq_const(ColumnId(1), Value(9))};
    // Column 1 holds k % 4, so no row has 9 there. The key's binding must not stay behind either,
    // hence both the record and the committed counts are checked.
    on_index_key(st.ctx(256), st.scan(), Value(1), Subset::dense(20, 30).as_ref(), true, run);
    EXPECT_EQ(st.log.records().size(), 6u);
    EXPECT_EQ(st.log.committed(), 6u);
    EXPECT_EQ(st.log.batched(), 2u);
    EXPECT_EQ(replays, 0);
}

TEST(JoinKeySteps, LargeViewsGoThroughTheCache) {
    Stage st;
    st.cs = {ColumnConstraint::eq_const(ColumnId(1), Value(2))};
    auto run = [](std::vector<BindingRecord>) {};
    on_index_key(st.ctx(256), st.scan(), Value(2), Subset::dense(0, 16).as_ref(), true, run);
    EXPECT_EQ(st.cache.size(), 0u);  // 16 rows: direct
    // One row more than the direct case takes the cached path. Asking again with the same view and
    // constraint finds that entry instead of adding one.
    on_index_key(st.ctx(256), st.scan(), Value(2), Subset::dense(0, 17).as_ref(), true, run);
    EXPECT_EQ(st.cache.size(), 1u);
    on_index_key(st.ctx(256), st.scan(), Value(2), Subset::dense(0, 17).as_ref(), true, run);
    EXPECT_EQ(st.cache.size(), 1u);
    const auto& r = st.log.records();
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[4].subset, r[7].subset);  // the same shared record
    EXPECT_EQ(r[4].subset->subset.to_vector(), (std::vector<RowId>{RowId(2), RowId(6), RowId(10), RowId(14)}));
}

TEST(JoinKeySteps, BatchesReplayAtTheLimitUnlessStopped) {
    Stage st;
    std::vector<size_t> replayed;
    auto run = [&](std::vector<BindingRecord> recs) { replayed.push_back(recs.size()); };
    for (int i = 0; i < 3; ++i) on_index_key(st.ctx(4), st.scan(), Value(1), Subset::dense(0, 2).as_ref(), false, run);
    EXPECT_TRUE(replayed.empty());
    // The fourth key reaches the limit of 4 and replays 4 * 3 = 12 records in one call, leaving
    // the log empty for the next batch.
    on_index_key(st.ctx(4), st.scan(), Value(1), Subset::dense(0, 2).as_ref(), false, run);
    EXPECT_EQ(replayed, (std::vector<size_t>{12}));
    EXPECT_EQ(st.log.batched(), 0u);
    EXPECT_EQ(st.log.committed(), 0u);

    std::atomic<bool> stop{true};
    KeyStepContext stopped{&st.log, Variable(4), 2, &stop};
    // With stop set, five keys pass a limit of 2 and simply pile up; the one replay counted is the
    // earlier one.
    for (int i = 0; i < 5; ++i) on_index_key(stopped, st.scan(), Value(1), Subset::dense(0, 2).as_ref(), false, run);
    EXPECT_EQ(st.log.batched(), 5u);
    EXPECT_EQ(replayed.size(), 1u);
}

TEST(JoinKeySteps, PairStepRecordsNothingWhenTheProbeMisses) {
    Stage st;
    Stage second;
    auto run = [](std::vector<BindingRecord>) {};
    auto miss = [](Value) { return std::optional<std::pair<SubsetRef, bool>>(); };
    // The first scan alone would have rows to record, but a missed probe of the second drops the
    // whole key, binding included.
    on_index_key_pair(st.ctx(256), st.scan(), second.scan(), Value(1), Subset::dense(0, 2).as_ref(), false, miss, run);
    EXPECT_TRUE(st.log.records().empty());
    Subset other = Subset::dense(5, 7);
    auto hit = [&](Value) { return std::optional<std::pair<SubsetRef, bool>>({other.as_ref(), false}); };
    on_index_key_pair(st.ctx(256), st.scan(), second.scan(), Value(1), Subset::dense(0, 2).as_ref(), false, hit, run);
    EXPECT_EQ(st.log.records().size(), 4u);  // BindVar, two scans, RunNext
}

TEST(StartSubsetCache, SharedKeysAreComputedOnce) {
    auto t = table_with_stale_rows();
    ConstraintGroup a{{ColumnConstraint::ge_const(ColumnId(1), Value(10)), ColumnConstraint::eq_const(ColumnId(0), Value(2))},
                      Subset::dense(0, 20), AtomId(0)};
    // Same constraints as the first group in another order and for another atom: the keys must
    // still compare equal, or the two atoms would not share a subset.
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
    // The range is the groups' own dense subset. No row has 10 or more in column 1, so the
    // constraints are not applied to the rows at this point.
    EXPECT_EQ((*first)->subset.range(), (OffsetRange{RowId(0), RowId(20)}));
    auto l1 = cached_start_subset(cache.get(), TableId(3), t.get(), gl);
    auto l2 = cached_start_subset(cache.get(), TableId(3), t.get(), gl);
    EXPECT_NE(*l1, *l2);  // not shared: computed each time
    auto all = cached_start_subset(cache.get(), TableId(3), t.get(), {});
    // Without constraint groups the subset spans every offset, stale rows included.
    EXPECT_EQ((*all)->subset.range(), (OffsetRange{RowId(0), RowId(40)}));

    ConstraintGroup empty{{ColumnConstraint::eq_const(ColumnId(0), Value(99))}, Subset::dense(7, 7), AtomId(4)};
    const ConstraintGroup* ge[] = {&empty};
    EXPECT_EQ(cached_start_subset(nullptr, TableId(3), t.get(), ge), std::nullopt);
    // A null table throws even for a group whose subset is empty, which with a table just yields
    // nullopt.
    EXPECT_THROW(cached_start_subset(nullptr, TableId(9), nullptr, ge), InternalError);

    // No key occurs twice here, so there is nothing to share and no cache is made; callers may
    // pass that null on, as the calls above do.
    StartSubsetKey unique_keys[] = {keys[0], keys[2]};
    EXPECT_EQ(StartSubsetCache::for_atoms(unique_keys), nullptr);
}

}  // namespace
}  // namespace tovelin::zarnic::join_key_steps_test
