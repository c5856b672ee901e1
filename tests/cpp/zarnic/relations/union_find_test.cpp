/*
 * Checks id types, the two id-keyed maps and the union-find through small worked cases whose
 * results can be followed by hand. The id cases pin the 32-bit limit. The map cases pin which
 * calls grow storage and which slot comes next. The union-find cases compare find, which reserves
 * and shortens paths, with find_naive, which only reads, so the order of calls matters wherever
 * raw parents are inspected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stops_and_rows.h"
#include "zarnic/relations/ids.h"
#include "zarnic/relations/union_find.h"

namespace tovelin::zarnic::union_find_test {
namespace {

using testing::expect_stop;

TEST(NumericId, FromIndexChecksThirtyTwoBits) {
    // 4294967295 is 2^32 - 1, the largest index that fits; one more must stop instead of wrapping
    // to 0.
    EXPECT_EQ(Value::from_index(4294967295ull).rep, 4294967295u);
    expect_stop([] { Value::from_index(4294967296ull); },
                "overflowing id type Value (represented as u32) with index 4294967296");
    expect_stop([] { RowId::from_index(1ull << 40); },
                "overflowing id type RowId (represented as u32) with index 1099511627776");
    EXPECT_EQ(Value(5).debug(), "Value(5)");
    EXPECT_EQ(TableId(3).debug(), "TableId(3)");
}

TEST(DenseIdMap, GrowsToTheIdAndHandsOutTheNextSlot) {
    DenseIdMap<TableId, std::string> m;
    int made = 0;
    m.get_or_insert(TableId(10), [&] { ++made; return std::string("ten"); });
    m.get_or_insert(TableId(10), [&] { ++made; return std::string("again"); });
    EXPECT_EQ(made, 1);
    // Storing at id 10 creates slots 0 to 10, so the count includes the ten empty ones and the
    // next id is 11.
    EXPECT_EQ(m.slot_count(), 11u);
    EXPECT_EQ(m.next_id(), TableId(11));
    // Id 3 lies in an empty slot and id 50 past the end; both give null, and the lookup must not
    // grow the map.
    EXPECT_EQ(m.get(TableId(3)), nullptr);
    EXPECT_EQ(m.get(TableId(50)), nullptr);
    EXPECT_EQ(m.slot_count(), 11u);
    EXPECT_EQ(m.push("eleven"), TableId(11));
    // Overwriting an occupied slot hands back the previous value and leaves the slot count alone.
    EXPECT_EQ(m.insert(TableId(11), "new"), std::optional<std::string>("eleven"));
    EXPECT_EQ(m.slot_count(), 12u);

    std::vector<std::pair<uint32_t, std::string>> seen;
    m.for_each([&](TableId id, const std::string& v) { seen.emplace_back(id.rep, v); });
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, std::string>>{{10, "ten"}, {11, "new"}}));

    EXPECT_THROW(m.take(TableId(20)), InternalError);
    EXPECT_EQ(m.slot_count(), 21u);  // grown before stopping
    EXPECT_EQ(m.take(TableId(10)), "ten");
    EXPECT_EQ(m.get(TableId(10)), nullptr);
}

TEST(RecyclingIdMap, ReusesFreedIdsLastFirst) {
    RecyclingIdMap<RuleId, int> m;
    for (int i = 0; i < 3; ++i) m.insert(m.reserve_slot(), i);
    // Freed in the order 0, 2, so reservations return 2, then 0, and only then the fresh id 3.
    EXPECT_EQ(m.take(RuleId(0)), 0);
    EXPECT_EQ(m.take(RuleId(2)), 2);
    EXPECT_EQ(m.take(RuleId(2)), std::nullopt);  // empty: not freed twice
    EXPECT_EQ(m.reserve_slot(), RuleId(2));
    EXPECT_EQ(m.reserve_slot(), RuleId(0));
    EXPECT_EQ(m.reserve_slot(), RuleId(3));
}

std::vector<uint32_t> parents_of(const UnionFind& uf) { return uf.parents(); }

TEST(UnionFind, FindReservesAndNaiveOnlyReads) {
    UnionFind uf;
    EXPECT_EQ(uf.find(Value(5)), Value(5));
    EXPECT_EQ(parents_of(uf), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    // Must stay at six entries: an id beyond the end is its own root without being reserved.
    EXPECT_EQ(uf.find_naive(Value(1000)), Value(1000));
    EXPECT_EQ(uf.size(), 6u);
    EXPECT_EQ(uf.find(Value(1000)), Value(1000));
    EXPECT_EQ(uf.size(), 1001u);
}

TEST(UnionFind, SmallestRootWinsAndPathsHalve) {
    UnionFind uf;
    auto u = uf.union_(Value(7), Value(3));
    EXPECT_EQ(u.root, Value(3));
    EXPECT_EQ(u.absorbed, Value(7));
    EXPECT_EQ(uf.parents()[7], 3u);
    u = uf.union_(Value(3), Value(7));
    EXPECT_EQ(u.root, Value(3));
    // Already in one class, so absorbed equals root; that is how a caller can tell nothing was
    // merged.
    EXPECT_EQ(u.absorbed, Value(3));

    UnionFind g;
    g.union_(Value(4), Value(2));
    g.union_(Value(9), Value(4));
    EXPECT_EQ(g.find_naive(Value(9)), Value(2));
    // Links root 2 under 1 and leaves 9 pointing at 2, giving the path 9 -> 2 -> 1 that the next
    // find shortens.
    g.union_(Value(1), Value(9));
    EXPECT_EQ(g.find_naive(Value(9)), Value(1));
    EXPECT_EQ(g.parents()[9], 2u);
    EXPECT_EQ(g.find(Value(9)), Value(1));
    EXPECT_EQ(g.parents()[9], 1u);  // halved to its grandparent

    std::vector<Value> slice{Value(9), Value(1), Value(50)};
    EXPECT_TRUE(g.canonicalize_slice(slice));
    EXPECT_EQ(slice, (std::vector<Value>{Value(1), Value(1), Value(50)}));
    // The result reports whether any element changed, so a second pass over canonical ids gives
    // false.
    EXPECT_FALSE(g.canonicalize_slice(slice));
}

TEST(UnionFind, AdversarialChainAgreesWithReference) {
    // union(n, n-1), union(n-1, n-2), ... builds a chain; every id ends in class 0.
    UnionFind uf;
    const uint32_t n = 5000;
    for (uint32_t i = n; i > 0; --i) uf.union_(Value(i), Value(i - 1));
    // Runs before find, while the chain is still long. Naive walks cost up to n steps each, so
    // only every 97th id is sampled.
    for (uint32_t i = 0; i <= n; i += 97) EXPECT_EQ(uf.find_naive(Value(i)), Value(0));
    for (uint32_t i = 0; i <= n; ++i) EXPECT_EQ(uf.find(Value(i)), Value(0));
    // Holds because the smaller root wins: a parent is never larger than its child.
    for (uint32_t i = 0; i <= n; ++i) EXPECT_LE(uf.parents()[i], i);
}

}  // namespace
}  // namespace tovelin::zarnic::union_find_test
