#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
    // The first two atoms share a key (slot 0), and so do the last two (slot 1).
    constexpr uint32_t kUnshared = StartSubsetCache::kUnshared;
    auto cache = std::make_shared<StartSubsetCache>(2, std::vector<uint32_t>{0, 0, kUnshared, 1, 1});
    auto first = cache->get_slot(0, t.get(), ga);
    auto second = cache->get_slot(0, t.get(), gb);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ((*first)->subset.range(), (OffsetRange{RowId(0), RowId(20)}));
    auto l1 = cache->get_slot(kUnshared, t.get(), gl);
    auto l2 = cache->get_slot(kUnshared, t.get(), gl);
    EXPECT_NE(*l1, *l2);  // not shared: computed each time
    auto all = cache->get_slot(1, t.get(), {});
    EXPECT_EQ((*all)->subset.range(), (OffsetRange{RowId(0), RowId(40)}));

    ConstraintGroup empty{{ColumnConstraint::eq_const(ColumnId(0), Value(99))}, Subset::dense(7, 7), AtomId(4)};
    const ConstraintGroup* ge[] = {&empty};
    EXPECT_EQ(start_subset(t.get(), ge), std::nullopt);
    EXPECT_THROW(start_subset(nullptr, ge), InternalError);
}

// An atom's key holds the constraints of all its groups in ascending order,
// however they are split over the groups and ordered in them: a few of them
// and more than are sorted by insertion, repeats kept.
TEST(StartSubsetCache, KeysHoldTheirGroupsConstraintsSorted) {
    struct Case {
        const char* name;
        size_t count;
    };
    const Case cases[] = {{"one", 1}, {"a few with a repeat", 5}, {"many", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ColumnConstraint> all;
        for (uint32_t i = 0; i < c.count; ++i) {
            // Columns and values out of order, every kind of constraint, and
            // the second constraint again at the end.
            const uint32_t v = (i * 7) % 11;
            all.push_back(i % 3 == 0   ? ColumnConstraint::eq_const(ColumnId(v % 4), Value(v))
                          : i % 3 == 1 ? ColumnConstraint::ge_const(ColumnId(v % 3), Value(v + 1))
                                       : ColumnConstraint::eq(ColumnId(v % 2), ColumnId(v % 5)));
        }
        if (c.count > 2) all.push_back(all[1]);
        std::vector<ColumnConstraint> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        // All in one group, reversed; then split over three groups.
        ConstraintGroup whole{ConstraintList(all.rbegin(), all.rend()), Subset::dense(0, 4), AtomId(0)};
        const ConstraintGroup* one[] = {&whole};
        ConstraintGroup parts[3];
        for (size_t i = 0; i < all.size(); ++i) parts[i % 3].constraints.push_back(all[i]);
        const ConstraintGroup* three[] = {&parts[2], &parts[0], &parts[1]};
        for (const StartSubsetKey& k : {StartSubsetKey::of(TableId(5), one), StartSubsetKey::of(TableId(5), three)}) {
            EXPECT_EQ(k.table, TableId(5));
            EXPECT_EQ(std::vector<ColumnConstraint>(k.constraints.begin(), k.constraints.end()), sorted);
        }
    }
}

TEST(StartSubsetCache, AtomsFindTheirSharedSubsetsBySlot) {
    // Keys in atom order: a, lone, a again (its constraints in another order),
    // all, all, none, none; a, all and none are shared, in slots 0, 1 and 2.
    // By slot an atom gets the subset that its key finds, a key of one atom
    // gets a subset of its own each time, and a shared key that selects no
    // row gives none each time it is asked. A cache kept to one thread (no
    // lock taken) answers as one that any thread may read.
    for (const bool one_thread : {false, true}) {
        SCOPED_TRACE(one_thread ? "kept to one thread" : "read by any thread");
        auto t = table_with_stale_rows();
        ConstraintGroup a{{ColumnConstraint::ge_const(ColumnId(1), Value(1)), ColumnConstraint::lt_const(ColumnId(0), Value(30))},
                          Subset::dense(0, 30), AtomId(0)};
        ConstraintGroup b{{ColumnConstraint::lt_const(ColumnId(0), Value(30)), ColumnConstraint::ge_const(ColumnId(1), Value(1))},
                          Subset::dense(0, 30), AtomId(2)};
        ConstraintGroup lone{{ColumnConstraint::lt_const(ColumnId(0), Value(5))}, Subset::dense(0, 5), AtomId(1)};
        const ConstraintGroup* ga[] = {&a};
        const ConstraintGroup* gb[] = {&b};
        const ConstraintGroup* gl[] = {&lone};
        ConstraintGroup none{{ColumnConstraint::eq_const(ColumnId(0), Value(99))}, Subset::dense(7, 7), AtomId(5)};
        const ConstraintGroup* gn[] = {&none};
        const std::vector<uint32_t> slots{0, StartSubsetCache::kUnshared, 0, 1, 1, 2, 2};
        auto cache = std::make_shared<StartSubsetCache>(3, slots);
        if (one_thread) cache->keep_to_one_thread();
        EXPECT_EQ(cache->get_slot(slots[5], t.get(), gn), std::nullopt);
        EXPECT_EQ(cache->get_slot(slots[6], t.get(), gn), std::nullopt);
        auto by_slot = cache->get_slot(slots[2], t.get(), gb);
        auto other = cache->get_slot(slots[0], t.get(), ga);
        ASSERT_TRUE(by_slot && other);
        EXPECT_EQ(*by_slot, *other);
        EXPECT_EQ((*by_slot)->subset.range(), (OffsetRange{RowId(0), RowId(30)}));
        auto all = cache->get_slot(slots[4], t.get(), {});
        ASSERT_TRUE(all);
        EXPECT_EQ(*all, *cache->get_slot(slots[3], t.get(), {}));
        auto l1 = cache->get_slot(slots[1], t.get(), gl);
        auto l2 = cache->get_slot(slots[1], t.get(), gl);
        ASSERT_TRUE(l1 && l2);
        EXPECT_NE(*l1, *l2);
        EXPECT_EQ(*cache->get_slot(slots[0], t.get(), ga), *by_slot);
        EXPECT_THROW(cache->get_slot(3, t.get(), {}), InternalError);  // past the run's slots
    }
}

// A start subset that comes to one group's list of rows exactly reads the list
// where the group holds it; a list met again is not intersected again; every
// other start subset is the intersection, as before.
TEST(StartSubsetCache, AListThatIsTheWholeIntersectionIsReadInPlace) {
    auto t = table_with_stale_rows();  // rows [0, 40)
    auto sparse = [](std::vector<uint32_t> rows) {
        SortedOffsetVector v;
        for (uint32_t r : rows) v.push(RowId(r));
        return GroupRows(Subset::sparse(std::move(v)));
    };
    auto rows_of = [](std::vector<uint32_t> rows) {
        std::vector<RowId> out;
        for (uint32_t r : rows) out.push_back(RowId(r));
        return out;
    };
    std::vector<uint32_t> every(40);
    for (uint32_t r = 0; r < 40; ++r) every[r] = r;
    const GroupRows inside = sparse({1, 5, 9, 39}), past = sparse({5, 9, 40, 41}), all = sparse(every),
                    other = sparse({5, 6, 9}), outside = sparse({50, 60});
    struct Case {
        const char* name;
        std::vector<GroupRows> groups;
        //! The group whose list is read in place (-1: none).
        int in_place;
        std::optional<std::vector<RowId>> expected;
        bool dense = false;
    };
    const Case cases[] = {
        {"inside", {inside}, 0, rows_of({1, 5, 9, 39})},
        {"again", {inside, inside, inside}, 0, rows_of({1, 5, 9, 39})},
        {"in a range first", {Subset::dense(1, 40), inside}, 1, rows_of({1, 5, 9, 39})},
        {"in a range after", {inside, Subset::dense(0, 40), inside}, 0, rows_of({1, 5, 9, 39})},
        {"cut by a range", {inside, Subset::dense(4, 20)}, -1, rows_of({5, 9})},
        {"range cuts it first", {Subset::dense(4, 20), inside, inside}, -1, rows_of({5, 9})},
        {"past the table", {past}, -1, rows_of({5, 9})},
        {"every row", {all}, -1, Subset::dense(0, 40).to_vector(), true},
        {"every row again", {all, all, Subset::dense(3, 6)}, -1, rows_of({3, 4, 5}), true},
        {"two lists", {inside, other, inside}, -1, rows_of({5, 9})},
        {"dense", {Subset::dense(3, 6)}, -1, rows_of({3, 4, 5}), true},
        {"outside", {outside}, -1, std::nullopt},
        {"empty range", {inside, Subset::dense(10, 20)}, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ConstraintGroup> groups;
        for (const GroupRows& rows : c.groups)
            groups.push_back(ConstraintGroup{{ColumnConstraint::eq_const(ColumnId(1), Value(1))}, rows, AtomId(0)});
        std::vector<const ConstraintGroup*> gs;
        for (const ConstraintGroup& g : groups) gs.push_back(&g);
        std::optional<SharedSubsetRef> s = start_subset(t.get(), gs);
        std::optional<Subset> computed = compute_start_subset(t.get(), gs);
        ASSERT_EQ(s.has_value(), c.expected.has_value());
        ASSERT_EQ(computed.has_value(), c.expected.has_value());
        if (!c.expected) continue;
        EXPECT_EQ((*s)->subset.to_vector(), *c.expected);
        EXPECT_EQ(computed->to_vector(), *c.expected);
        EXPECT_EQ((*s)->subset.is_dense(), c.dense);
        EXPECT_EQ(computed->is_dense(), c.dense);
        const Subset* held = c.in_place < 0 ? nullptr : c.groups[size_t(c.in_place)].sparse().get();
        if (held != nullptr) {
            EXPECT_EQ(&(*s)->subset, held);
        } else {
            for (const GroupRows& rows : c.groups) EXPECT_NE(&(*s)->subset, rows.sparse().get());
        }
    }
}

// Each atom gets its own prefilter groups, in the plan's order, whatever the
// order of the atoms among them; groups of atoms past the plan's are left out;
// plans of more atoms or groups than are kept inline are sorted out alike.
TEST(StartSubsetCache, GroupsAreSortedOutByAtomInPlanOrder) {
    struct Case {
        const char* name;
        std::vector<uint32_t> atom_of;  // per group, its atom
        size_t atoms;
    };
    std::vector<uint32_t> many_groups;
    for (uint32_t g = 0; g < 70; ++g) many_groups.push_back((g * 7) % 5);
    std::vector<uint32_t> many_atoms;
    for (uint32_t g = 0; g < 40; ++g) many_atoms.push_back(39 - g);
    const Case cases[] = {
        {"no group", {}, 3},
        {"no atom", {0, 1}, 0},
        {"atoms interleaved", {2, 0, 2, 1, 0, 2}, 3},
        {"an atom without groups", {0, 2, 0}, 3},
        {"groups past the atoms", {1, 5, 0, 3, 1}, 3},
        {"more groups than kept inline", many_groups, 5},
        {"more atoms than kept inline", many_atoms, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ConstraintGroup> groups;
        for (uint32_t a : c.atom_of)
            groups.push_back(ConstraintGroup{{}, Subset::dense(0, 1), AtomId(a)});
        const GroupsByAtom by_atom(groups, c.atoms);
        for (size_t a = 0; a < c.atoms + 2; ++a) {
            std::vector<const ConstraintGroup*> expected;
            if (a < c.atoms)
                for (const ConstraintGroup& g : groups)
                    if (g.atom.index() == a) expected.push_back(&g);
            const std::span<const ConstraintGroup* const> got = by_atom.of(a);
            EXPECT_EQ(std::vector<const ConstraintGroup*>(got.begin(), got.end()), expected) << "atom " << a;
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::start_subset_cache_test
