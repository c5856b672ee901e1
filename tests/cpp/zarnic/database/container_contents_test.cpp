// Canonicalising the contents of each container kind.
#include <gtest/gtest.h>

#include <functional>

#include "zarnic/database/container_contents.h"

namespace tovelin::zarnic::container_contents_test {
namespace {

//! 5 and 9 become 2, 8 becomes 7, everything else stays.
Value canon(Value v) {
    // The results 2 and 7 map to themselves, so applying the mapping twice gives the same as once.
    if (v == Value(5) || v == Value(9)) return Value(2);
    if (v == Value(8)) return Value(7);
    return v;
}
// Has static lifetime, so it outlives every rebuilder made from it in the tests.
const std::function<Value(Value)> kCanon = canon;

// Keeps order and duplicates, which the vector and set cases depend on.
std::vector<Value> vals(std::initializer_list<uint32_t> xs) {
    std::vector<Value> out;
    for (uint32_t x : xs) out.push_back(Value(x));
    return out;
}

TEST(ContainerContents, SequencesAndSetsFollowTheirFlags) {
    ValueMapRebuilder rb(kCanon);
    struct Case {
        bool flag;
        std::vector<Value> before;
        std::vector<Value> vec_after;
        std::vector<Value> set_after;
        bool changed;
    };
    // With the flag on, `3, 5, 3` becomes `3, 2, 3` as a vector but `2, 3` as a set, which is
    // sorted again and drops repeats. With the flag off nothing is mapped, even though 5 would
    // change. The third case has the flag on but only canonical values, so no change is reported.
    const Case cases[] = {
        {true, vals({3, 5, 3}), vals({3, 2, 3}), vals({2, 3}), true},
        {false, vals({3, 5, 3}), vals({3, 5, 3}), vals({3, 5}), false},
        {true, vals({1, 3}), vals({1, 3}), vals({1, 3}), false},
        {true, vals({2, 5, 9}), vals({2, 2, 2}), vals({2}), true},
    };
    for (const Case& c : cases) {
        VecContents v{c.flag, c.before};
        EXPECT_EQ(v.rebuild_contents(rb), c.changed);
        EXPECT_EQ(v.elements, c.vec_after);
        // `of` sorts and removes duplicates before any rebuild, which is why even the case with
        // the flag off expects `3, 5`.
        SetContents s = SetContents::of(c.flag, c.before);
        EXPECT_EQ(s.rebuild_contents(rb), c.changed);
        EXPECT_EQ(s.elements, c.set_after);
    }
}

TEST(ContainerContents, MultisetCountsOfMergedElementsAddUp) {
    ValueMapRebuilder rb(kCanon);
    // One 2 and two 5s: the 5s become 2, so the entries merge into a count of 3. The total stays
    // 3, because merging adds counts and loses no element.
    MultiSetContents m{true, {{Value(2), 1}, {Value(5), 2}}, 3};
    EXPECT_TRUE(m.rebuild_contents(rb));
    EXPECT_EQ(m.counts, (std::vector<std::pair<Value, uint64_t>>{{Value(2), 3}}));
    EXPECT_EQ(m.size, 3u);
    MultiSetContents ints{false, {{Value(5), 1}}, 1};
    EXPECT_FALSE(ints.rebuild_contents(rb));
    EXPECT_EQ(ints.counts[0].first, Value(5));
}

TEST(ContainerContents, MapKeysKeepTheEntryOfTheLargestOldKey) {
    ValueMapRebuilder rb(kCanon);
    using Entries = std::vector<std::pair<Value, Value>>;
    // Keys 5 and 9 both become 2. The entry of 9, the larger old key, wins, so the value is 30 and
    // the 20 is dropped.
    MapContents keys{true, false, {{Value(1), Value(10)}, {Value(5), Value(20)}, {Value(9), Value(30)}}};
    EXPECT_TRUE(keys.rebuild_contents(rb));
    EXPECT_EQ(keys.entries, (Entries{{Value(1), Value(10)}, {Value(2), Value(30)}}));

    MapContents values{false, true, {{Value(1), Value(5)}, {Value(4), Value(8)}}};
    EXPECT_TRUE(values.rebuild_contents(rb));
    EXPECT_EQ(values.entries, (Entries{{Value(1), Value(2)}, {Value(4), Value(7)}}));

    // Both key and value would change if mapped, so this shows that each flag really holds its
    // side back.
    MapContents neither{false, false, {{Value(5), Value(9)}}};
    EXPECT_FALSE(neither.rebuild_contents(rb));
    EXPECT_EQ(neither.entries, (Entries{{Value(5), Value(9)}}));
}

TEST(ContainerContents, PairComponentsFollowTheirOwnFlags) {
    ValueMapRebuilder rb(kCanon);
    // Only the second flag is on: 5 stays although it has a canonical form, and 9 becomes 2. One
    // changed component is enough to report a change.
    PairContents p{false, true, Value(5), Value(9)};
    EXPECT_TRUE(p.rebuild_contents(rb));
    EXPECT_EQ(p.first, Value(5));
    EXPECT_EQ(p.second, Value(2));
    PairContents q{true, true, Value(1), Value(3)};
    EXPECT_FALSE(q.rebuild_contents(rb));
}

// Containers with equal elements but different flags are different values, so the flag has to
// enter both equality and the hash.
TEST(ContainerContents, FlagsTakePartInEquality) {
    EXPECT_FALSE((VecContents{true, vals({1})} == VecContents{false, vals({1})}));
    EXPECT_NE((VecContents{true, vals({1})}.hash()), (VecContents{false, vals({1})}.hash()));
    EXPECT_EQ(SetContents::of(false, vals({3, 1, 3})), SetContents::of(false, vals({1, 3})));
}

}  // namespace
}  // namespace tovelin::zarnic::container_contents_test
