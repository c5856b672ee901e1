// The scans that atoms of one run share, the run's cache over them, and sorted column indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "../database/database_builders.h"
#include "zarnic/planning/query_builder.h"
#include "zarnic/planning/shared_scans.h"

namespace tovelin::zarnic::shared_scans_test {
namespace {

using testing::V;

constexpr uint32_t kUnshared = StartSubsetCache::kUnshared;

//! The keys of atoms over table 3: two atoms with the constraints {GeConst,
//! LtConst} in either order, one with a constraint of its own and two without
//! any, in the order given by `atoms` (indexes into those five).
std::vector<StartSubsetKey> keys_of(const std::vector<int>& atoms) {
    static const ConstraintGroup a{{ColumnConstraint::ge_const(ColumnId(1), Value(1)),
                                    ColumnConstraint::lt_const(ColumnId(0), Value(30))},
                                   Subset::dense(0, 30), AtomId(0)};
    static const ConstraintGroup b{{ColumnConstraint::lt_const(ColumnId(0), Value(30)),
                                    ColumnConstraint::ge_const(ColumnId(1), Value(1))},
                                   Subset::dense(0, 30), AtomId(1)};
    static const ConstraintGroup lone{{ColumnConstraint::lt_const(ColumnId(0), Value(5))}, Subset::dense(0, 5), AtomId(2)};
    const ConstraintGroup* ga[] = {&a};
    const ConstraintGroup* gb[] = {&b};
    const ConstraintGroup* gl[] = {&lone};
    const StartSubsetKey all[] = {StartSubsetKey::of(TableId(3), ga), StartSubsetKey::of(TableId(3), gb),
                                  StartSubsetKey::of(TableId(3), gl), StartSubsetKey::of(TableId(3), {}),
                                  StartSubsetKey::of(TableId(4), {})};
    std::vector<StartSubsetKey> out;
    for (int i : atoms) out.push_back(all[i]);
    return out;
}

// A key is shared when two or more atoms have it, whatever the order of their
// constraints; shared keys are numbered in the order of their first atoms, and
// every atom gets the number of its key or none.
TEST(SharedScans, KeysOfTwoOrMoreAtomsAreNumberedInTheOrderOfTheirFirstAtoms) {
    struct Case {
        const char* name;
        std::vector<int> atoms;
        std::vector<int> shared;  // the first atom of each shared key
        std::vector<uint32_t> slots;
    };
    const Case cases[] = {
        {"same constraints in another order", {0, 2, 1, 3, 3}, {0, 3}, {0, kUnshared, 0, 1, 1}},
        {"the later key first", {3, 0, 3, 1}, {0, 1}, {0, 1, 0, 1}},
        {"no constraints, other tables", {3, 4, 2}, {}, {}},
        {"one atom", {0}, {}, {}},
        {"no atom", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<StartSubsetKey> keys = keys_of(c.atoms);
        SharedScans scans = count_shared_scans(keys);
        std::vector<StartSubsetKey> expected;
        for (int a : c.shared) expected.push_back(keys[a]);
        EXPECT_EQ(scans.keys, expected);
        EXPECT_EQ(scans.atom_slots, c.slots);
    }
}

struct TwoRules {
    Database db;
    TableId t = db.add_table(testing::sorted(2, 2));
    TableId u = db.add_table(testing::sorted(1, 1));

    //! Two rules t(x, x), u(x), rule r's atom over t constrained by `constraints[r]`.
    RuleSet build(const std::vector<ColumnConstraint> (&constraints)[2]) {
        RuleSetBuilder rsb(db);
        for (int rule = 0; rule < 2; ++rule) {
            QueryBuilder qb(rsb);
            Variable x = qb.new_var();
            EXPECT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(x), V(x)}, constraints[rule]).ok());
            EXPECT_TRUE(qb.add_atom(u, std::vector<AtomArg>{V(x)}).ok());
            std::move(qb).build("r");
        }
        return std::move(rsb).build();
    }
};

// The keys of a run come from the atoms' fast constraints (those the tables
// answer and those pushed down through a column index), sorted; the run makes
// its cache only when some key is shared, and rule i's atoms find their slots
// at [first[i], first[i + 1]).
TEST(SharedScans, TheRunsCacheHoldsTheScansItsAtomsShare) {
    const ColumnConstraint ge = ColumnConstraint::ge_const(ColumnId(0), Value(1));
    const ColumnConstraint eq = ColumnConstraint::eq_const(ColumnId(1), Value(2));
    const ColumnConstraint other = ColumnConstraint::eq_const(ColumnId(1), Value(3));
    const ColumnConstraint lt = ColumnConstraint::lt_const(ColumnId(0), Value(9));
    struct Case {
        const char* name;
        std::vector<ColumnConstraint> constraints[2];
        size_t shared_t;  // 1 when both atoms over t share their scan
    };
    const Case cases[] = {
        {"the same constraints in another order", {{ge, eq}, {eq, ge}}, 1},
        {"other constants", {{eq}, {other}}, 0},
        {"three constraints in other orders", {{ge, eq, lt}, {lt, eq, ge}}, 1},
        {"three constraints, one other", {{ge, eq, lt}, {lt, other, ge}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoRules f;
        RuleSet set = f.build(c.constraints);
        AtomScanKeys atoms = atom_scan_keys(set);
        EXPECT_EQ(atoms.first, (std::vector<size_t>{0, 2, 4}));
        ASSERT_EQ(atoms.keys.size(), 4u);
        EXPECT_EQ(atoms.keys[0].table, f.t);
        EXPECT_EQ(atoms.keys[1].table, f.u);
        SharedScans scans = count_shared_scans(atoms.keys);
        ASSERT_EQ(scans.keys.size(), 1 + c.shared_t);
        EXPECT_EQ(scans.keys.back().table, f.u);
        std::vector<size_t> first;
        std::shared_ptr<StartSubsetCache> cache = start_subset_cache(set, first);
        EXPECT_EQ(first, atoms.first);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(cache->atom_slots().begin(), cache->atom_slots().end()), scans.atom_slots);
        // A slot per shared key (the atoms find their subsets by slot).
        EXPECT_EQ(cache->num_slots(), scans.keys.size());
    }
    // No scan shared: no cache.
    Database db;
    TableId t = db.add_table(testing::sorted(1, 1));
    RuleSetBuilder rsb(db);
    for (uint32_t value = 0; value < 2; ++value) {
        QueryBuilder qb(rsb);
        Variable x = qb.new_var();
        ASSERT_TRUE(qb.add_atom(t, std::vector<AtomArg>{V(x)}, std::vector{ColumnConstraint::eq_const(ColumnId(0), Value(value))}).ok());
        std::move(qb).build("r");
    }
    RuleSet set = std::move(rsb).build();
    std::vector<size_t> first;
    EXPECT_EQ(start_subset_cache(set, first), nullptr);
    EXPECT_EQ(first, (std::vector<size_t>{0, 1, 2}));
}

// An atom's key joins the constraints of all its groups (a run's extra rows
// and the rule's own prefilters, say), sorted: atoms whose groups hold the
// same constraints in other groups or orders share their scan.
TEST(SharedScans, AnAtomsKeyJoinsTheConstraintsOfAllItsGroups) {
    const ColumnConstraint ge = ColumnConstraint::ge_const(ColumnId(0), Value(1));
    const ColumnConstraint eq = ColumnConstraint::eq_const(ColumnId(1), Value(2));
    const ColumnConstraint lt = ColumnConstraint::lt_const(ColumnId(0), Value(9));
    const ColumnConstraint other = ColumnConstraint::eq_const(ColumnId(1), Value(3));
    using Groups = std::vector<std::vector<ColumnConstraint>>;
    struct Case {
        const char* name;
        Groups groups[2];  // the groups of each rule's atom over t
        bool shared;
    };
    const Case cases[] = {
        {"groups in the other order", {{{eq}, {ge}}, {{ge}, {eq}}}, true},
        {"split otherwise", {{{lt, eq}, {ge}}, {{ge, lt}, {eq}}}, true},
        {"one group against two", {{{ge, eq, lt}}, {{lt}, {eq, ge}}}, true},
        {"a constant of its own", {{{eq}, {ge}}, {{ge}, {other}}}, false},
        {"a constraint more", {{{eq}, {ge}}, {{ge}, {eq}, {lt}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoRules f;
        const std::vector<ColumnConstraint> none[2] = {{}, {}};
        RuleSet set = f.build(none);
        for (int rule = 0; rule < 2; ++rule) {
            std::vector<ConstraintGroup>& prefilters = set.rules[rule].plan.prefilters;
            std::erase_if(prefilters, [](const ConstraintGroup& g) { return g.atom == AtomId(0); });
            for (const std::vector<ColumnConstraint>& g : c.groups[rule])
                prefilters.push_back(ConstraintGroup{{g.begin(), g.end()}, Subset::dense(0, 2), AtomId(0)});
        }
        AtomScanKeys atoms = atom_scan_keys(set);
        ASSERT_EQ(atoms.keys.size(), 4u);
        EXPECT_EQ(atoms.keys[0] == atoms.keys[2], c.shared);
        SharedScans scans = count_shared_scans(atoms.keys);
        std::vector<size_t> first;
        std::shared_ptr<StartSubsetCache> cache = start_subset_cache(set, first);
        EXPECT_EQ(first, atoms.first);
        ASSERT_NE(cache, nullptr);  // the atoms over u share theirs in every case
        const std::vector<uint32_t> slots(cache->atom_slots().begin(), cache->atom_slots().end());
        EXPECT_EQ(slots, scans.atom_slots);
        ASSERT_EQ(slots.size(), 4u);
        EXPECT_EQ(slots[0] != kUnshared && slots[0] == slots[2], c.shared);
    }
}

// Groups found through the set's records of start rows carry the record's
// number: atoms whose groups have the same numbers (in any order) share their
// scan whatever constraints they list, and a number the set did not keep is
// read as no number (the constraints decide).
TEST(SharedScans, GroupsFoundThroughTheSetsRecordsAreToldApartByTheirNumbers) {
    const ColumnConstraint ge = ColumnConstraint::ge_const(ColumnId(0), Value(1));
    const ColumnConstraint eq = ColumnConstraint::eq_const(ColumnId(1), Value(2));
    const ColumnConstraint lt = ColumnConstraint::lt_const(ColumnId(0), Value(9));
    struct Group {
        std::vector<ColumnConstraint> constraints;
        uint32_t number;
    };
    constexpr uint32_t kNo = ConstraintGroup::kNoRowsKey;
    struct Case {
        const char* name;
        std::vector<Group> groups[2];  // the groups of each rule's atom over t
        bool shared;
    };
    const Case cases[] = {
        {"one record each, the same", {{{{ge}, 0}}, {{{ge}, 0}}}, true},
        {"one record each, others", {{{{ge}, 0}}, {{{eq}, 1}}}, false},
        {"two records in either order", {{{{ge}, 0}, {{eq}, 1}}, {{{eq}, 1}, {{ge}, 0}}}, true},
        {"two records, one other", {{{{ge}, 0}, {{eq}, 1}}, {{{ge}, 0}, {{lt}, 2}}}, false},
        {"no record, same constraints", {{{{ge}, kNo}, {{eq}, kNo}}, {{{eq}, kNo}, {{ge}, kNo}}}, true},
        {"a number the set did not keep", {{{{ge}, 7}}, {{{ge}, kNo}}}, true},
        {"three records", {{{{ge}, 0}, {{eq}, 1}, {{lt}, 2}}, {{{lt}, 2}, {{ge}, 0}, {{eq}, 1}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoRules f;
        const std::vector<ColumnConstraint> none[2] = {{}, {}};
        RuleSet set = f.build(none);
        set.start_rows_keys = 3;
        for (int rule = 0; rule < 2; ++rule) {
            std::vector<ConstraintGroup>& prefilters = set.rules[rule].plan.prefilters;
            std::erase_if(prefilters, [](const ConstraintGroup& g) { return g.atom == AtomId(0); });
            for (const Group& g : c.groups[rule])
                prefilters.push_back(ConstraintGroup{{g.constraints.begin(), g.constraints.end()},
                                                     Subset::dense(0, 2), AtomId(0), g.number});
        }
        std::vector<size_t> first;
        std::shared_ptr<StartSubsetCache> cache = start_subset_cache(set, first);
        EXPECT_EQ(first, (std::vector<size_t>{0, 2, 4}));
        ASSERT_NE(cache, nullptr);  // the atoms over u share theirs in every case
        const std::vector<uint32_t> slots(cache->atom_slots().begin(), cache->atom_slots().end());
        ASSERT_EQ(slots.size(), 4u);
        EXPECT_EQ(slots[0] != kUnshared && slots[0] == slots[2], c.shared);
        EXPECT_NE(slots[1], kUnshared);
        EXPECT_EQ(slots[1], slots[3]);
    }
}

// The builder numbers its records of start rows in the order they are kept,
// gives a key kept again its first number, and finds each key's number again.
TEST(SharedScans, TheBuildersRecordsOfStartRowsAreNumberedInTheOrderKept) {
    Database db;
    const TableId t = db.add_table(testing::sorted(2, 2));
    const TableId u = db.add_table(testing::sorted(1, 1));
    RuleSetBuilder rsb(db);
    const ColumnConstraint ge[] = {ColumnConstraint::ge_const(ColumnId(0), Value(1))};
    const ColumnConstraint lt[] = {ColumnConstraint::lt_const(ColumnId(0), Value(4))};
    const RuleSetBuilder::StartRows rows = std::make_pair(ConstraintList{ge[0]}, GroupRows(Subset::dense(0, 2)));
    // Kept as planning keeps them: the record is made, then its rows filled.
    auto keep = [&](StartRowsKey key, const RuleSetBuilder::StartRows& kept) {
        uint32_t number = kUnshared;
        bool made = false;
        RuleSetBuilder::StartRows& record = rsb.start_rows_record(key, number, made);
        if (made) record = kept;
        return number;
    };
    EXPECT_EQ(keep(StartRowsKey{t, ge}, rows), 0u);
    EXPECT_EQ(keep(StartRowsKey{u, ge}, std::nullopt), 1u);
    EXPECT_EQ(keep(StartRowsKey{t, lt}, rows), 2u);
    EXPECT_EQ(keep(StartRowsKey{t, ge}, rows), 0u);
    EXPECT_EQ(rsb.rules().start_rows_keys, 3u);
    const std::pair<StartRowsKey, uint32_t> found[] = {{{t, ge}, 0u}, {{u, ge}, 1u}, {{t, lt}, 2u}};
    for (const auto& [key, number] : found) {
        uint32_t got = kUnshared;
        bool made = true;
        const RuleSetBuilder::StartRows& record = rsb.start_rows_record(key, got, made);
        EXPECT_FALSE(made);
        EXPECT_EQ(got, number);
        EXPECT_EQ(record.has_value(), key.table == t);
    }
    // A key not seen before gets the next number.
    EXPECT_EQ(keep(StartRowsKey{u, lt}, std::nullopt), 3u);
}

//! build_sorted_column_index of `pairs` (a copy: the build reorders them).
SortedColumnIndex sorted_index(std::vector<std::pair<Value, RowId>> pairs) {
    std::vector<std::pair<Value, RowId>> scratch;
    SortedColumnIndex out;
    build_sorted_column_index(pairs, scratch, out);
    return out;
}

TEST(SortedColumnIndex, GroupsRowsByValue) {
    SortedColumnIndex idx = sorted_index({{Value(7), RowId(0)}, {Value(3), RowId(1)}, {Value(7), RowId(2)}});
    EXPECT_EQ(idx.keys, (std::vector<std::pair<Value, uint32_t>>{{Value(3), 0}, {Value(7), 1}, {Value(0), 3}}));
    EXPECT_EQ(idx.offsets, (std::vector<RowId>{RowId(1), RowId(0), RowId(2)}));
    // A few pairs are ordered by value and row.
    idx = sorted_index({{Value(5), RowId(9)}, {Value(5), RowId(2)}});
    EXPECT_EQ(idx.offsets, (std::vector<RowId>{RowId(2), RowId(9)}));
    idx = sorted_index({});
    EXPECT_EQ(idx.keys, (std::vector<std::pair<Value, uint32_t>>{{Value(0), 0}}));
    EXPECT_TRUE(idx.offsets.empty());
}

// From 64 pairs on, each value's rows keep the pairs' order, whatever bytes
// the values span; an index used again for another build holds only that one.
TEST(SortedColumnIndex, ManyPairsKeepTheirOrderWithinAValue) {
    struct Case {
        const char* name;
        size_t pairs;
        std::function<uint32_t(uint32_t)> value;  // of pair i
    };
    std::mt19937 gen{5};
    const Case cases[] = {
        {"three values", 100, [](uint32_t i) { return i % 3; }},
        {"two bytes", 3000, [&](uint32_t) { return static_cast<uint32_t>(gen() % 40000); }},
        {"four bytes, repeated", 3000, [&](uint32_t i) { return i % 7 == 0 ? 0xfedcba98u : static_cast<uint32_t>(gen()); }},
        {"low byte shared", 500, [&](uint32_t) { return static_cast<uint32_t>(gen() % 50) << 8; }},
        {"ascending with repeats", 500, [](uint32_t i) { return i / 4; }},
        {"one value", 64, [](uint32_t) { return 9u; }},
    };
    std::vector<std::pair<Value, RowId>> scratch;
    SortedColumnIndex got;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<Value, RowId>> pairs;
        for (uint32_t i = 0; i < c.pairs; ++i) pairs.emplace_back(Value(c.value(i)), RowId(static_cast<uint32_t>(gen())));
        std::vector<std::pair<Value, RowId>> expected_pairs = pairs;
        std::stable_sort(expected_pairs.begin(), expected_pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        SortedColumnIndex expected;
        for (size_t i = 0; i < expected_pairs.size(); ++i) {
            if (i == 0 || expected_pairs[i].first != expected_pairs[i - 1].first)
                expected.keys.emplace_back(expected_pairs[i].first, static_cast<uint32_t>(i));
            expected.offsets.push_back(expected_pairs[i].second);
        }
        expected.keys.emplace_back(Value(0), static_cast<uint32_t>(expected_pairs.size()));
        build_sorted_column_index(pairs, scratch, got);
        EXPECT_EQ(got.keys, expected.keys);
        EXPECT_EQ(got.offsets, expected.offsets);
    }
}

}  // namespace
}  // namespace tovelin::zarnic::shared_scans_test
