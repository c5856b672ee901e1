/*
 * Checks row sets, sorted row lists and their search helpers, then the per-thread pools that
 * recycle the storage of vectors and tables. The row set tests compare the representation as well
 * as the rows, because a set can be held as a half-open range or as a sorted list. Pool tests
 * share the calling thread's PoolSet::local(), so storage left by one test would change the counts
 * of the next unless it is cleared. Two groups of pooled kinds run through common checks: a table
 * of closures for objects released by free functions, and a typed fixture for vectors that give
 * their storage back when destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stops_and_rows.h"
#include "zarnic/relations/offsets.h"
#include "zarnic/relations/start_subset_cache.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic::offsets_test {
namespace {

using testing::expect_stop;

// Keeps order and duplicates as given, which the search tests need for runs such as {1, 2, 2, 2,
// 5}.
std::vector<RowId> ids(std::vector<uint32_t> v) {
    std::vector<RowId> out;
    for (uint32_t x : v) out.push_back(RowId(x));
    return out;
}

// The numbers must be ascending, since they are pushed one by one into a sorted vector.
Subset sparse(std::vector<uint32_t> v) {
    SortedOffsetVector s;
    for (RowId r : ids(v)) s.push(r);
    return Subset::sparse(std::move(s));
}

TEST(Subset, IntersectByKinds) {
    struct Case {
        Subset a;
        Subset b;
        std::vector<uint32_t> want;
        // Whether the result must be held as a range; equal rows can come in either form, so the
        // rows alone do not show it.
        bool dense;
    };
    // Ranges exclude their end: 5..10 and 8..20 share 8 and 9. A range cut by a list becomes a
    // list, except when nothing is left, as for 60..100 with {3, 50, 150}, or when the list covers
    // the whole range.
    Case cases[] = {
        {Subset::dense(5, 10), Subset::dense(8, 20), {8, 9}, true},
        {Subset::dense(5, 10), Subset::dense(12, 20), {}, true},
        {Subset::dense(0, 100), sparse({3, 50, 150}), {3, 50}, false},
        {Subset::dense(60, 100), sparse({3, 50, 150}), {}, true},
        {Subset::dense(0, 100), sparse({}), {}, true},
        {sparse({1, 5, 9, 12}), Subset::dense(5, 12), {5, 9}, false},
        // A list that holds every row of the range leaves the range as it is.
        {Subset::dense(3, 6), sparse({1, 3, 4, 5, 9}), {3, 4, 5}, true},
        {Subset::dense(3, 6), sparse({3, 5, 6}), {3, 5}, false},
    };
    for (Case& c : cases) {
        c.a.intersect(c.b.as_ref());
        EXPECT_EQ(c.a.to_vector(), ids(c.want));
        EXPECT_EQ(c.a.is_dense(), c.dense);
    }
    // The rows of an empty range say nothing about where it lies, so its ends are compared. 5..10
    // with 12..20 gives 12..12: the larger start is kept and the end does not fall below it.
    Subset empty_dense = Subset::dense(5, 10);
    empty_dense.intersect(Subset::dense(12, 20).as_ref());
    EXPECT_EQ(empty_dense.range(), (OffsetRange{RowId(12), RowId(12)}));
    // When a list leaves nothing of a range, the result is reset to 0..0 and does not stay at 60.
    Subset zero = Subset::dense(60, 100);
    zero.intersect(sparse({3, 50, 150}).as_ref());
    EXPECT_EQ(zero.range(), (OffsetRange{RowId(0), RowId(0)}));
}

TEST(Subset, SparseStrategiesAgreeWithSetIntersection) {
    // The fixed seed makes the draws the same on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The pairs are lopsided in both directions, equal, nearly equal and empty on one side,
    // because the sizes of the two lists can decide how they are intersected.
    for (auto [n, m] : std::vector<std::pair<size_t, size_t>>{{3, 100}, {20, 5}, {20, 4}, {100, 3}, {16, 16},
                                                               {50, 60}, {0, 10}, {500, 20}}) {
        for (int round = 0; round < 20; ++round) {
            // k is an upper limit on the length: duplicates are erased, so 500 draws from 0..399
            // leave at most 400 rows. Sorting comes first because std::unique removes adjacent
            // equals only, and both std::set_intersection and sparse() need ascending input.
            auto draw = [&](size_t k, uint32_t range) {
                std::vector<uint32_t> v;
                for (size_t i = 0; i < k; ++i) v.push_back(rng() % range);
                std::sort(v.begin(), v.end());
                v.erase(std::unique(v.begin(), v.end()), v.end());
                return v;
            };
            std::vector<uint32_t> a = draw(n, 400), b = draw(m, 400), want;
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(want));
            Subset s = sparse(a);
            // The temporary list lives until the end of this statement, so the reference taken
            // from it stays valid during the call.
            s.intersect(sparse(b).as_ref());
            EXPECT_EQ(s.to_vector(), ids(want)) << n << "x" << m;
        }
    }
}

TEST(Subset, RetainRowsKeepsOrderAndDenseRuns) {
    struct Case {
        Subset in;
        uint32_t drop_below;
        uint32_t drop_multiple;  // rows divisible by this are dropped; 0 drops none
        std::vector<uint32_t> want;
        bool dense;
    };
    // Dropping rows below 5 from 2..9 leaves the single run 5..9, still a range. Dropping 3 and 6
    // opens gaps and forces a list. A set that loses all its rows keeps the form it came in.
    Case cases[] = {
        {Subset::dense(2, 9), 5, 0, {5, 6, 7, 8}, true},
        {Subset::dense(2, 9), 0, 3, {2, 4, 5, 7, 8}, false},
        {Subset::dense(2, 9), 20, 0, {}, true},
        {sparse({1, 4, 6, 9, 12}), 0, 2, {1, 9}, false},
        {sparse({1, 4, 6}), 7, 0, {}, false},
    };
    for (Case& c : cases) {
        // The input is moved out of the case, so a case can be run once; the predicate reads the
        // case's other fields, which the move leaves alone.
        Subset got = retain_rows(std::move(c.in), [&](RowId r) {
            // The test for 0 must come before the remainder, which would otherwise divide by zero.
            return r.rep >= c.drop_below && (c.drop_multiple == 0 || r.rep % c.drop_multiple != 0);
        });
        EXPECT_EQ(got.to_vector(), ids(c.want));
        EXPECT_EQ(got.is_dense(), c.dense);
    }
}

TEST(Subset, AddRowSortedKeepsRunsDense) {
    Subset s;
    for (uint32_t r : {7u, 8u, 9u}) s.add_row_sorted(RowId(r));
    EXPECT_TRUE(s.is_dense());
    EXPECT_EQ(s.range(), (OffsetRange{RowId(7), RowId(10)}));
    // 12 does not continue the run that ends at 10, so the range is turned into a list with its
    // old rows first.
    s.add_row_sorted(RowId(12));
    EXPECT_FALSE(s.is_dense());
    EXPECT_EQ(s.to_vector(), ids({7, 8, 9, 12}));
    expect_stop([&] { s.add_row_sorted(RowId(11)); },
                "assertion failed: self.0.last().is_none_or(|last| last <= &offset)");
    // A range stores its end as one past the last row. For row 4294967295 that end is 4294967296,
    // which a 32-bit id cannot hold.
    Subset top;
    expect_stop([&] { top.add_row_sorted(RowId(4294967295u)); },
                "overflowing id type RowId (represented as u32) with index 4294967296");
    // A row below the end of a range is refused, and the range is unchanged after the throw.
    Subset d = Subset::dense(3, 6);
    EXPECT_THROW(d.add_row_sorted(RowId(1)), InternalError);
    EXPECT_TRUE(d.is_dense());
    EXPECT_EQ(d.range(), (OffsetRange{RowId(3), RowId(6)}));
}

TEST(Subset, ExtendRejectsOverlap) {
    SortedOffsetVector v;
    v.extend_nonoverlapping(ids({1, 4}));
    v.extend_nonoverlapping({});
    // The new rows may begin with the value the vector ends on, so 4 after 4 is accepted. After
    // this the last row is 6, and 5 is refused.
    v.extend_nonoverlapping(ids({4, 6}));
    expect_stop([&] { v.extend_nonoverlapping(ids({5})); }, "attempting to extend with overlapping offsets");
}

// A row set reused for narrowing after narrowing switches its subset between
// a range and a list: each switch holds only the rows last given, and the
// list's storage stays with the subset instead of going back and forth.
TEST(Subset, ReusedSubsetHoldsTheLastRowsAndKeepsItsStorage) {
    Subset s = sparse({1, 5, 9, 12});
    // The list's capacity is noted before the switch to a range, to be compared after both
    // switches.
    const size_t room = s.sparse_vec().raw().capacity();
    s.assign_dense(OffsetRange{RowId(20), RowId(23)});
    EXPECT_TRUE(s.is_dense());
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.to_vector(), ids({20, 21, 22}));
    EXPECT_EQ(s.bounds(), (OffsetRange{RowId(20), RowId(23)}));
    EXPECT_GE(s.sparse_vec().raw().capacity(), room);

    // Hands out the subset's own list, emptied, for the caller to fill; the rows written must be
    // ascending, as for a list built by push.
    std::vector<RowId>& out = s.assign_sparse();
    EXPECT_TRUE(out.empty());
    out.assign({RowId(3), RowId(7)});
    EXPECT_FALSE(s.is_dense());
    EXPECT_EQ(s.to_vector(), ids({3, 7}));
    // The upper bound is one past the last row, hence 8 for a last row of 7.
    EXPECT_EQ(s.bounds(), (OffsetRange{RowId(3), RowId(8)}));
    EXPECT_GE(s.sparse_vec().raw().capacity(), room);
    Subset dense = Subset::dense(4, 9);
    s.intersect(dense.as_ref());
    EXPECT_EQ(s.to_vector(), ids({7}));

    // Without rows a list has no first or last to derive bounds from, so the result is nullopt.
    s.assign_sparse();
    EXPECT_TRUE(s.is_empty());
    EXPECT_EQ(s.bounds(), std::nullopt);
}

TEST(Subset, IterBoundedAndBounds) {
    std::vector<RowId> seen;
    auto collect = [&](RowId r) { seen.push_back(r); };
    Subset d = Subset::dense(10, 20);
    // The limits are positions in the set, not row ids: positions 0 to 3 of 10..20 are rows 10 to
    // 13. The returned 4 is the position to go on from.
    EXPECT_EQ(d.iter_bounded(0, 4, collect), std::optional<size_t>(4));
    EXPECT_EQ(seen, ids({10, 11, 12, 13}));
    seen.clear();
    // An end beyond the set is cut to its size: positions 8 and 9 are visited, and nullopt says
    // that nothing remains.
    EXPECT_EQ(d.iter_bounded(8, 100, collect), std::nullopt);
    EXPECT_EQ(seen, ids({18, 19}));
    seen.clear();
    Subset s = sparse({2, 4, 6});
    // An end equal to the size already counts as finished, so the caller needs no further call to
    // find that out.
    EXPECT_EQ(s.iter_bounded(0, 3, collect), std::nullopt);
    EXPECT_EQ(seen, ids({2, 4, 6}));
    seen.clear();
    EXPECT_EQ(s.iter_bounded(1, 2, collect), std::optional<size_t>(2));
    EXPECT_EQ(seen, ids({4}));
    // An empty window visits nothing and returns its own end, 1, since rows remain.
    EXPECT_EQ(s.iter_bounded(1, 1, collect), std::optional<size_t>(1));
    EXPECT_EQ(Subset::dense(0, 5).iter_bounded(0, SIZE_MAX, [](RowId) {}), std::nullopt);

    EXPECT_EQ(sparse({4, 9}).bounds(), (OffsetRange{RowId(4), RowId(10)}));
    EXPECT_EQ(sparse({}).bounds(), std::nullopt);
    // Unlike an empty list, an empty range still has ends to report.
    EXPECT_EQ(Subset::dense(3, 3).bounds(), (OffsetRange{RowId(3), RowId(3)}));
}

TEST(Offsets, SearchHelpers) {
    std::vector<RowId> s = ids({1, 3, 5, 7, 9, 11, 13});
    size_t cursor = 0;
    // On a hit the cursor stops one past the match: 9 is at index 4, so it becomes 5.
    EXPECT_TRUE(gallop_seek(s, cursor, RowId(9)));
    EXPECT_EQ(cursor, 5u);
    // On a miss the cursor stays at the first larger row, here 11 at index 5. For 20 there is
    // none, so it ends at the size, 7.
    EXPECT_FALSE(gallop_seek(s, cursor, RowId(10)));
    EXPECT_EQ(cursor, 5u);
    EXPECT_FALSE(gallop_seek(s, cursor, RowId(20)));
    EXPECT_EQ(cursor, 7u);

    std::vector<RowId> dup = ids({1, 2, 2, 2, 5});
    EXPECT_EQ(lower_bound(dup, RowId(2)), 1u);
    EXPECT_EQ(lower_bound(dup, RowId(3)), 4u);
    EXPECT_EQ(lower_bound(dup, RowId(9)), 5u);
    // The search starts at index 2, so the equal row at index 1 is not considered.
    EXPECT_EQ(lower_bound_from(dup, 2, RowId(2)), 2u);
    // A start equal to the size, 5, would be an empty search; 6 is beyond it and is refused.
    EXPECT_THROW(lower_bound_from(dup, 6, RowId(2)), InternalError);
    size_t c2 = 0;
    EXPECT_TRUE(gallop_seek(dup, c2, RowId(2)));
    EXPECT_EQ(c2, 2u);  // first of the equal run, plus one
}

TEST(Pools, KeepTestsBudgetAndOrder) {
    PoolSet& p = *PoolSet::local();
    p.clear();
    std::vector<Value> small;
    // 256 values of room is the largest capacity this pool declines; 257, used next, is the
    // smallest it can keep.
    small.reserve(256);
    release_value_vec(std::move(small));
    EXPECT_EQ(p.value_vecs.kept(), 0u);

    std::vector<Value> a;
    a.reserve(257);
    // Setting the held count directly tests the budget without filling the pool. 257 values take
    // 257 * 4 = 1028 bytes, one more than the 1027 left here.
    p.value_vecs.set_held_bytes_for_testing(p.value_vecs.limit() - 1027);
    release_value_vec(std::move(a));
    EXPECT_EQ(p.value_vecs.kept(), 0u);  // 1028 bytes do not fit
    std::vector<Value> b;
    b.reserve(257);
    p.value_vecs.set_held_bytes_for_testing(p.value_vecs.limit() - 1028);
    release_value_vec(std::move(b));
    EXPECT_EQ(p.value_vecs.kept(), 1u);
    EXPECT_EQ(p.value_vecs.held_bytes(), p.value_vecs.limit());
    // Also drops the count set by hand, which would otherwise leave no budget for the vectors
    // below.
    p.clear();

    std::vector<Value> x, y;
    x.reserve(300);
    y.reserve(400);
    release_value_vec(std::move(x));
    release_value_vec(std::move(y));
    // The vector released last comes out first. The third take finds the pool empty and gets a
    // vector without storage.
    EXPECT_EQ(take_value_vec().capacity(), 400u);
    EXPECT_EQ(take_value_vec().capacity(), 300u);
    EXPECT_EQ(take_value_vec().capacity(), 0u);

    RowVec big;
    big.reserve(5000);
    release_row_vec(std::move(big));
    RowVec row;
    row.reserve(10);
    // The small vector is exchanged for the pooled one with room for 5000. Its own room for 10 is
    // not kept, so the pool holds no bytes afterwards.
    clear_and_refill(row);
    EXPECT_EQ(row.capacity(), 5000u);
    EXPECT_EQ(p.row_vecs.held_bytes(), 0u);
    RowVec large;
    large.reserve(1000);
    // The pool is empty now, so the capacity of 1000 can only be the vector's own, kept through
    // the call.
    clear_and_refill(large);
    EXPECT_EQ(large.capacity(), 1000u);

    // Offset vectors have no lower threshold like that of the value vectors: room for a single row
    // is enough to be kept.
    std::vector<RowId> one;
    one.reserve(1);
    release_offset_vec(std::move(one));
    EXPECT_EQ(p.offset_vecs.kept(), 1u);
    clear_thread_pools();
    EXPECT_EQ(p.offset_vecs.kept(), 0u);
    EXPECT_EQ(p.offset_vecs.held_bytes(), 0u);
}

// The kinds beyond the plain vectors, driven through one table: each case
// releases a fresh object of a wanted capacity on the calling thread and
// reports the size it counts at, and takes one back, reporting its capacity.
struct KindCase {
    std::string name;
    size_t keep_above;  //!< the largest capacity that is never kept
    //! Releases a new object of at least `capacity` (0: without storage); its counted size.
    std::function<uint64_t(size_t capacity)> release_new;
    std::function<size_t()> take_capacity;
    // This and the closures below take the set as an argument, so that the same case can look at
    // another thread's pools.
    std::function<uint64_t(PoolSet&)> held;
    std::function<uint64_t(PoolSet&)> limit;
    std::function<size_t(PoolSet&)> kept;
    std::function<void(PoolSet&, uint64_t)> set_held;
};

// The pools are members of different types. Naming the member as a template argument lets the
// lambdas do without captures and gives the kinds one common KindCase type.
template <auto Member>
KindCase pool_case(std::string name, size_t keep_above, std::function<uint64_t(size_t)> release_new,
                   std::function<size_t()> take_capacity) {
    return {std::move(name),
            keep_above,
            std::move(release_new),
            std::move(take_capacity),
            [](PoolSet& p) { return (p.*Member).held_bytes(); },
            [](PoolSet& p) { return (p.*Member).limit(); },
            [](PoolSet& p) { return (p.*Member).kept(); },
            [](PoolSet& p, uint64_t b) { (p.*Member).set_held_bytes_for_testing(b); }};
}

std::vector<KindCase> kind_cases() {
    return {
        pool_case<&PoolSet::masks>(
            "masks", 0,
            [](size_t n) {
                std::vector<uint64_t> v;
                v.reserve(n);
                // The size is read before the release, because the move takes the storage away.
                const uint64_t s = v.capacity() * 8;
                release_mask_words(std::move(v));
                return s;
            },
            [] { return take_mask_words().capacity(); }),
        pool_case<&PoolSet::index_tables>(
            "index_tables", 0,
            [](size_t n) {
                RowHashTable t;
                // Skipped for 0, so that case releases a table that has been given no slots.
                if (n != 0) t.reserve(n);
                // Multiplying by an odd constant maps different i to different 64-bit hashes. For
                // n = 64 the table goes back with 32 entries in it.
                for (uint32_t i = 0; i < n / 2; ++i) t.insert(uint64_t(i) * 0x9e3779b97f4a7c15ull, i);
                const uint64_t s = t.capacity() * sizeof(RowHashTable::Entry);
                release_index_table(std::move(t));
                return s;
            },
            [] { return take_index_table().capacity(); }),
        pool_case<&PoolSet::index_maps>(
            "index_maps", 0,
            [](size_t n) {
                // Counted at the smaller of its entries' and its table's room.
                IndexMap m;
                m.keys.reserve(n);
                m.buffers.reserve(n + 5);
                m.direct.reserve(n);
                // One key is left in the map, so that the take below can tell whether a kept map
                // comes back emptied.
                if (n != 0) m.keys.push_back(Value(3));
                const uint64_t s = m.capacity() * IndexMap::kEntryBytes;
                release_index_map(std::move(m));
                return s;
            },
            [] {
                // This also runs on an empty pool, so the two expectations hold for a new map as
                // well as a reused one.
                IndexMap m = take_index_map();
                EXPECT_TRUE(m.keys.empty());
                EXPECT_TRUE(m.by_value);
                return m.capacity();
            }),
        pool_case<&PoolSet::run_vecs>(
            "run_vecs", 0,
            [](size_t n) {
                std::vector<InstrRun> v;
                v.reserve(n);
                const uint64_t s = v.capacity() * sizeof(InstrRun);
                release_run_vec(std::move(v));
                return s;
            },
            [] { return take_run_vec().capacity(); }),
        pool_case<&PoolSet::staging_tables>(
            "staging_tables", 0,
            [](size_t n) {
                std::vector<RowHashTable::Entry> v;
                v.reserve(n);
                const uint64_t s = v.capacity() * sizeof(RowHashTable::Entry);
                release_staging_entries(std::move(v));
                return s;
            },
            [] { return take_staging_entries().capacity(); }),
        pool_case<&PoolSet::shard_vecs>(
            "shard_vecs", 0,
            [](size_t n) {
                std::vector<RowHashTable> v;
                v.reserve(n);
                // Shards holding entries: a kept vector has freed their tables.
                v.resize(std::min<size_t>(n, 3), RowHashTable(2));
                for (RowHashTable& t : v) t.insert(12345, 1);
                // Counts the vector's elements alone; slots owned by the inner tables are not part
                // of the size charged to the budget.
                const uint64_t s = v.capacity() * sizeof(RowHashTable);
                release_shard_vec(std::move(v));
                return s;
            },
            [] {
                std::vector<RowHashTable> v = take_shard_vec();
                EXPECT_TRUE(v.empty());
                return v.capacity();
            }),
    };
}

TEST(Pools, EveryKindKeepsByItsTestBudgetAndOrder) {
    PoolSet& p = *PoolSet::local();
    for (const KindCase& k : kind_cases()) {
        SCOPED_TRACE(k.name);
        p.clear();
        // Nothing to keep at the threshold; the smallest object above it is kept.
        k.release_new(k.keep_above);
        EXPECT_EQ(k.kept(p), 0u);
        const uint64_t smallest = k.release_new(k.keep_above + 1);
        EXPECT_EQ(k.kept(p), 1u);
        EXPECT_EQ(k.held(p), smallest);
        p.clear();

        // Budget: an exact fit is kept, one byte short frees the object.
        const uint64_t s = k.release_new(64);
        ASSERT_EQ(k.kept(p), 1u);
        p.clear();
        // Leaves s - 1 bytes of budget for an object that counts s.
        k.set_held(p, k.limit(p) - s + 1);
        k.release_new(64);
        EXPECT_EQ(k.kept(p), 0u);
        k.set_held(p, k.limit(p) - s);
        k.release_new(64);
        EXPECT_EQ(k.kept(p), 1u);
        EXPECT_EQ(k.held(p), k.limit(p));
        p.clear();

        // Last in, first out; an empty pool hands out an object without storage.
        const uint64_t first = k.release_new(64);
        const uint64_t second = k.release_new(1024);
        // The order checks below tell the two objects apart by size, so the test stops here if
        // they were equal.
        ASSERT_LT(first, second);
        EXPECT_EQ(k.held(p), first + second);
        const size_t taken_second = k.take_capacity();
        EXPECT_EQ(k.held(p), first);
        const size_t taken_first = k.take_capacity();
        // The capacities are compared with each other and not with 64 and 1024, since a kind may
        // make more room than asked for.
        EXPECT_GT(taken_second, taken_first);
        EXPECT_GT(taken_first, 0u);
        EXPECT_EQ(k.held(p), 0u);
        EXPECT_EQ(k.take_capacity(), 0u);
        EXPECT_EQ(k.held(p), 0u);

        // Released on another thread: that thread's pool keeps it, ours is unchanged.
        size_t kept_there = 0;
        // PoolSet::local() depends on the calling thread, so the count is read inside this one.
        // The join makes it visible here before it is compared.
        std::thread([&] {
            k.release_new(64);
            kept_there = k.kept(*PoolSet::local());
        }).join();
        EXPECT_EQ(kept_there, 1u);
        EXPECT_EQ(k.kept(p), 0u);

        // Emptied with every other pool of the thread; the next take is new.
        k.release_new(64);
        clear_thread_pools();
        EXPECT_EQ(k.kept(p), 0u);
        EXPECT_EQ(k.held(p), 0u);
        EXPECT_EQ(k.take_capacity(), 0u);
    }
}

TEST(Pools, ATableIsKeptEmptyAtTheFullSizeOfItsSlots) {
    PoolSet& p = *PoolSet::local();
    p.clear();
    RowHashTable t;
    std::vector<uint64_t> hashes;
    for (uint32_t i = 0; i < 40; ++i) {
        // i + 1 keeps the hashes from being 0, and the odd factor keeps them distinct.
        hashes.push_back((uint64_t(i) + 1) * 0xd6e8feb86659fd93ull);
        t.insert(hashes.back(), i);
    }
    // Erases rows 0, 3, ..., 39, which is 14 of the 40, so the table is released with both live
    // and erased entries behind it.
    for (uint32_t i = 0; i < 40; i += 3)
        t.erase(t.find(hashes[i], [i](uint32_t r) { return r == i; }));
    const size_t slots = t.capacity();
    release_index_table(std::move(t));
    // The budget is charged for the table's slots, whether or not they were in use.
    EXPECT_EQ(p.index_tables.held_bytes(), slots * sizeof(RowHashTable::Entry));
    RowHashTable back = take_index_table();
    EXPECT_EQ(back.capacity(), slots);
    EXPECT_EQ(back.size(), 0u);
    // The predicate accepts whatever row it is shown, so an entry left under one of the old hashes
    // would be found.
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(back.find(hashes[i], [](uint32_t) { return true; }), nullptr);
    back.insert(hashes[1], 7);
    EXPECT_EQ(back.find(hashes[1], [](uint32_t r) { return r == 7; })->row, 7u);

    // A shard's table homes entries by other bits: it is not kept.
    RowHashTable shard(3);
    shard.insert(hashes[0], 0);
    // The take above emptied the pool, so a count of 0 afterwards speaks for this table alone.
    release_index_table(std::move(shard));
    EXPECT_EQ(p.index_tables.kept(), 0u);
}

// A slot of shards is filled with empty shards of the asked shard bits in a
// vector from the pool; the vector goes back wherever its owner drops it.
TEST(Pools, ShardSlotsAreFilledFromThePoolAndGoBack) {
    PoolSet& p = *PoolSet::local();
    p.clear();
    std::vector<RowHashTable> stored;
    stored.reserve(32);
    release_shard_vec(std::move(stored));
    ShardTables slot;
    // Asks for 8 shards of 3 bits, as 2^3 = 8. The vector with room for 32 is taken from the pool
    // although 8 would do.
    fill_lazy_slot(slot, 8, 3);
    EXPECT_EQ(p.shard_vecs.kept(), 0u);
    EXPECT_EQ(slot.size(), 8u);
    EXPECT_EQ(slot.capacity(), 32u);
    for (RowHashTable& t : slot) {
        EXPECT_EQ(t.capacity(), 0u);
        EXPECT_TRUE(t.has_shard_bits());
    }
    // The shard bits decide the part of the hash a shard homes by: 8 shards
    // made with 3 bits place a hash as part_of picks its shard.
    const uint64_t h = 0xabcdef0123456789ull;
    RowHashTable& mine = slot[RowHashTable::part_of(h, 3)];
    mine.insert(h, 4);
    EXPECT_EQ(mine.find(h, [](uint32_t r) { return r == 4; })->row, 4u);

    ShardTables copy = slot;  // from the pool (empty now), with fresh tables
    EXPECT_EQ(copy.size(), 8u);
    EXPECT_EQ(copy[RowHashTable::part_of(h, 3)].size(), 1u);
    EXPECT_EQ(copy.capacity(), 8u);
    // Asking for 0 bits gives tables without shard bits, and the vector of 8 that was in the copy
    // is handed to the pool.
    fill_lazy_slot(copy, 2, 0);  // the old vector goes back
    EXPECT_EQ(p.shard_vecs.kept(), 1u);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_FALSE(copy[1].has_shard_bits());
    {
        // Moving the slot into a variable that ends at once returns the vector with room for 32.
        ShardTables gone = std::move(slot);
    }
    EXPECT_EQ(p.shard_vecs.kept(), 2u);
    EXPECT_EQ(p.shard_vecs.held_bytes(), (8 + 32) * sizeof(RowHashTable));  // the copy's 8, the slot's 32
    p.clear();
}

// The kinds whose vectors the layers of the rule database keep by PooledVec:
// their pool, threshold and budget.
struct ConstraintKindCase {
    using Vec = ConstraintVec;
    static VecPool<ColumnConstraint>& pool(PoolSet& p) { return p.constraint_vecs; }
    // Largest room, in elements, that is not kept: 256 is freed and 257 can be kept.
    static constexpr size_t kKeepAbove = 256;
    static constexpr uint64_t kLimit = kMiB;
};
struct MergeKindCase {
    using Vec = MergeVec;
    static VecPool<MergeChunk>& pool(PoolSet& p) { return p.merge_vecs; }
    // With 0, a vector that has storage at all is large enough to keep.
    static constexpr size_t kKeepAbove = 0;
    static constexpr uint64_t kLimit = kMiB;
};
struct LazyCellsKindCase {
    using Vec = LazyCells;
    static VecPool<SharedSubsetRef>& pool(PoolSet& p) { return p.lazy_cells; }
    static constexpr size_t kKeepAbove = 0;
    static constexpr uint64_t kLimit = 4 * kMiB;
};

// Runs the same tests for each case type, which supplies the vector type, its pool, and the
// threshold and budget expected of it. The thread's pools are cleared on both sides of a test, so
// neither leftovers nor counts set by hand pass between tests.
template <typename Case>
class PooledKinds : public ::testing::Test {
protected:
    using Vec = typename Case::Vec;
    using T = typename Vec::value_type;
    void SetUp() override { clear_thread_pools(); }
    void TearDown() override { clear_thread_pools(); }
    // Looks the pool up at each call, so on another thread it names that thread's pool.
    static auto& pool() { return Case::pool(*PoolSet::local()); }
    //! A pooled vector of `cap` elements' room and `len` elements.
    static Vec with_room(size_t cap, size_t len = 0) {
        Vec v = Vec::taken();
        v.reserve(cap);
        v.resize(len);
        return v;
    }
};

using KindCases = ::testing::Types<ConstraintKindCase, MergeKindCase, LazyCellsKindCase>;
TYPED_TEST_SUITE(PooledKinds, KindCases);

TYPED_TEST(PooledKinds, KeepTestAtItsThreshold) {
    constexpr size_t k = TypeParam::kKeepAbove;
    // With a threshold of 0 there is no vector with storage that is too small, so this half is
    // left out.
    if (k > 0) {
        { auto v = this->with_room(k, 1); }
        EXPECT_EQ(this->pool().kept(), 0u);
    }
    { auto v = this->with_room(k + 1, 1); }
    EXPECT_EQ(this->pool().kept(), 1u);
    // Charged by room, not by length: the vector held one element but counts k + 1.
    EXPECT_EQ(this->pool().held_bytes(), (k + 1) * sizeof(typename TestFixture::T));
    EXPECT_EQ(this->pool().limit(), TypeParam::kLimit);
    // A vector without storage has nothing to keep.
    { typename TestFixture::Vec none; }
    EXPECT_EQ(this->pool().kept(), 1u);
}

TYPED_TEST(PooledKinds, BudgetKeepsAnExactFit) {
    constexpr size_t cap = TypeParam::kKeepAbove + 1;
    const uint64_t s = cap * sizeof(typename TestFixture::T);
    // Leaves one byte less than the vector needs.
    this->pool().set_held_bytes_for_testing(TypeParam::kLimit - s + 1);
    { auto v = this->with_room(cap); }
    EXPECT_EQ(this->pool().kept(), 0u);  // one byte over
    this->pool().set_held_bytes_for_testing(TypeParam::kLimit - s);
    { auto v = this->with_room(cap); }
    EXPECT_EQ(this->pool().kept(), 1u);
    EXPECT_EQ(this->pool().held_bytes(), TypeParam::kLimit);
}

TYPED_TEST(PooledKinds, LastReleasedIsTakenFirstAndCopiesTakeFromThePool) {
    constexpr size_t k = TypeParam::kKeepAbove;
    {
        // Locals are destroyed in reverse order, so the vector with room for k + 10 is released
        // last and must be taken first.
        auto a = this->with_room(k + 10, 3);
        auto b = this->with_room(k + 20, 3);
    }  // b dies first, then a
    EXPECT_EQ(this->pool().kept(), 2u);
    auto first = TestFixture::Vec::taken();
    EXPECT_EQ(first.capacity(), k + 10);
    EXPECT_TRUE(first.empty());
    // A copy is filled into the vector the pool holds, not into fresh storage.
    typename TestFixture::Vec src;
    // src grows in storage of its own; the pooled vector with room for k + 20 is still there for
    // the copy.
    src.resize(2);
    typename TestFixture::Vec copy(src);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.capacity(), k + 20);
    EXPECT_EQ(this->pool().kept(), 0u);
    EXPECT_EQ(this->pool().held_bytes(), 0u);
    auto empty = TestFixture::Vec::taken();
    EXPECT_EQ(empty.capacity(), 0u);
    // Moving one vector onto another gives the overwritten one's storage back.
    copy = std::move(first);
    EXPECT_EQ(this->pool().kept(), 1u);
    // For a threshold of 256 this is room for 276 elements, the storage the copy had before. The
    // room for 266 now belongs to the copy and is not counted.
    EXPECT_EQ(this->pool().held_bytes(), (k + 20) * sizeof(typename TestFixture::T));
    // Copied onto a vector without storage, a list is filled into the pool's.
    typename TestFixture::Vec target;
    target = src;
    EXPECT_EQ(target.size(), 2u);
    EXPECT_EQ(target.capacity(), k + 20);
    EXPECT_EQ(this->pool().kept(), 0u);
}

TYPED_TEST(PooledKinds, ReleaseGoesToTheReleasingThread) {
    constexpr size_t k = TypeParam::kKeepAbove;
    // Made on this thread but moved into a local of the other one, so its destructor runs there
    // and decides which pool gets the storage.
    auto v = this->with_room(k + 5, 1);
    size_t kept_there = 0;
    std::thread other([&] {
        { auto mine = std::move(v); }
        kept_there = this->pool().kept();
    });
    other.join();
    EXPECT_EQ(kept_there, 1u);
    EXPECT_EQ(this->pool().kept(), 0u);
}

TYPED_TEST(PooledKinds, ClearingTheThreadsPoolsEmptiesTheKind) {
    { auto v = this->with_room(TypeParam::kKeepAbove + 1); }
    // Without a kept vector the zero counts below would prove nothing, so the test stops here.
    ASSERT_EQ(this->pool().kept(), 1u);
    clear_thread_pools();
    EXPECT_EQ(this->pool().kept(), 0u);
    EXPECT_EQ(this->pool().held_bytes(), 0u);
    EXPECT_EQ(TestFixture::Vec::taken().capacity(), 0u);
}

TEST(Pools, KeptCellsReleaseTheirSubsets) {
    clear_thread_pools();
    auto subset = std::make_shared<const SharedSubset>(Subset::dense(0, 4));
    // Watches the subset without owning it, so it does not keep it alive.
    std::weak_ptr<const SharedSubset> watch = subset;
    {
        LazyCells cells = LazyCells::taken();
        cells.resize(3);
        // The move leaves this cell as the subset's sole owner.
        cells[1] = std::move(subset);
    }
    EXPECT_EQ(PoolSet::local()->lazy_cells.kept(), 1u);
    // The pool keeps the vector's storage but not its elements, so a pooled vector does not hold
    // subsets in memory.
    EXPECT_TRUE(watch.expired());
    clear_thread_pools();
}

// A pool of a kind that this layer cannot name: made on first use, emptied
// with the set.
TEST(Pools, ErasedSlotIsMadeOnFirstUseAndCleared) {
    struct Probe {
        int x = 0;
    };
    PoolSet& p = *PoolSet::local();
    // A pointer to the member names the slot without naming a particular thread's set.
    ErasedPoolSlot PoolSet::*slot = &PoolSet::instr_vecs;
    ASSERT_EQ(p.instr_vecs.pool, nullptr);
    // The first call makes the pool with a budget of kMiB and a threshold of 0; the second must
    // find it and return the same pointer.
    VecPool<Probe>* pool = erased_vec_pool<Probe>(slot, kMiB, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(erased_vec_pool<Probe>(slot, kMiB, 0), pool);
    std::vector<Probe> v(10);
    pool->put(std::move(v));
    EXPECT_EQ(pool->held_bytes(), 10 * sizeof(Probe));
    clear_thread_pools();
    // Clearing empties the pool but leaves the object in its slot, so the pointer may still be
    // used here.
    EXPECT_EQ(pool->kept(), 0u);
    EXPECT_EQ(pool->held_bytes(), 0u);
    // The slot holds a pool of Probe elements, a type local to this test. Removing it lets the
    // next user make one for its own type; the pointer above is invalid from here on.
    p.instr_vecs.pool.reset();
}

// An element whose destruction takes from the pool that is keeping it. Clearing
// a vector cannot fail, so the stop ends the process (how the runtime reports
// it varies between builds) instead of leaving the pool half updated; without
// the busy mark the nested take would go through.
struct Reentrant {
    VecPool<Reentrant>* pool = nullptr;
    // Destructors are noexcept by default, so without this a throw would end the process right
    // here, before reaching the code that clears the vector.
    ~Reentrant() noexcept(false) {
        // The pointer is cleared before the call, so an element makes one nested take at most.
        // Elements with a null pointer do nothing.
        if (VecPool<Reentrant>* p = std::exchange(pool, nullptr)) (void)p->get();
    }
};

TEST(PoolsDeathTest, NestedUseOfABusyPoolStops) {
    // This style starts the child by running the test binary again, which suits a process whose
    // other tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VecPool<Reentrant> pool(kMiB, 0);
    // An element without a pool pointer goes through put normally, which ties the stop below to
    // the nested take.
    pool.put(std::vector<Reentrant>(1));
    EXPECT_EQ(pool.kept(), 1u);
    // The statement runs in a child process, so the pool of this process is not changed by it.
    EXPECT_DEATH(
        {
            std::vector<Reentrant> w(1);
            w[0].pool = &pool;
            pool.put(std::move(w));
        },
        "");
}

}  // namespace
}  // namespace tovelin::zarnic::offsets_test
