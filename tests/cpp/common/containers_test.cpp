/*
 * Exercises four containers by building small instances and comparing what they yield with
 * expected contents. The persistent ones are updated by taking the returned value, so the tests
 * keep earlier values and read them again after later updates. The map test runs against std::map
 * as a model, and the array test walks indices beside the stored values.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/ndarray.h"
#include "common/ordered.h"
#include "common/persistent_list.h"
#include "common/persistent_map.h"

namespace tovelin::containers_test {
namespace {

TEST(OrderedMap, IteratesInInsertionOrder) {
    OrderedMap<std::string, int> m;
    for (const char* k : {"zeta", "alpha", "mid"}) m[k] = static_cast<int>(m.size());
    // Erasing from the middle must leave the order of the rest intact, and the later "beta" goes
    // to the end rather than into the freed place.
    m.erase("alpha");
    m["beta"] = 9;
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "mid", "beta"}));
}

TEST(PersistentList, SharesTailsAndKeepsOldVersions) {
    PersistentList<int> empty;
    auto one = empty.push_front(1);
    auto two = one.push_front(2);
    auto other = one.push_front(3);
    EXPECT_EQ(std::vector<int>(two.begin(), two.end()), (std::vector<int>{2, 1}));
    EXPECT_EQ(std::vector<int>(other.begin(), other.end()), (std::vector<int>{3, 1}));
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(*two.pop_front().front(), 1);
    EXPECT_TRUE(empty.pop_front().empty());
    EXPECT_EQ(empty.front(), nullptr);
    EXPECT_TRUE(two.pop_front() == one);
}

TEST(PersistentList, LongListsDestroyWithoutDeepRecursion) {
    PersistentList<int> list;
    // The count is not the main check: leaving the scope destroys a chain of a million elements,
    // which would exhaust the stack if each one destroyed its tail recursively.
    for (int i = 0; i < 1000000; ++i) list = list.push_front(i);
    EXPECT_EQ(list.size(), 1000000u);
}

TEST(PersistentMap, MatchesStdMapUnderRandomUpdates) {
    std::mt19937 rng(7);
    PersistentMap<int, int> map;
    std::map<int, int> model;
    std::vector<std::pair<PersistentMap<int, int>, std::map<int, int>>> versions;
    for (int step = 0; step < 5000; ++step) {
        // Only 300 keys over 5000 steps, so insertions often overwrite and erasures sometimes meet
        // an absent key.
        int key = static_cast<int>(rng() % 300);
        if (rng() % 3 == 0) {
            map = map.erase(key);
            model.erase(key);
        } else {
            map = map.insert(key, step);
            model[key] = step;
        }
        // Keeps ten snapshots, at steps 0, 500 and so on to 4500, each paired with a copy of the
        // model.
        if (step % 500 == 0) versions.emplace_back(map, model);
    }
    auto check = [](const PersistentMap<int, int>& m, const std::map<int, int>& expected) {
        ASSERT_EQ(m.size(), expected.size());
        // The model iterates by ascending key, so entries() must come out sorted too.
        EXPECT_EQ(m.entries(), (std::vector<std::pair<int, int>>(expected.begin(), expected.end())));
        for (const auto& [k, v] : expected) EXPECT_EQ(*m.find(k), v);
    };
    check(map, model);
    for (const auto& [m, expected] : versions) check(m, expected);  // old versions untouched
    EXPECT_EQ(map.find(1000), nullptr);
}

TEST(NdArray, RowMajorLayoutAndWalk) {
    auto a = NdArray<int>::from_data({2, 3}, {0, 1, 2, 3, 4, 5});
    EXPECT_EQ(a.strides(), (std::vector<size_t>{3, 1}));
    EXPECT_EQ(a.at({1, 2}), 5);
    // A lookup yields null both for an index past its axis (2 on a length of 2) and, below, for
    // too few indices.
    EXPECT_EQ(a.get(std::vector<size_t>{2, 0}), nullptr);
    EXPECT_EQ(a.get(std::vector<size_t>{0}), nullptr);
    std::vector<std::vector<size_t>> seen;
    a.for_each_indexed([&](std::span<const size_t> idx, int v) {
        EXPECT_EQ(static_cast<int>(idx[0] * 3 + idx[1]), v);
        seen.emplace_back(idx.begin(), idx.end());
    });
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen.back(), (std::vector<size_t>{1, 2}));

    NdArray<double> scalar;
    EXPECT_EQ(scalar.ndim(), 0u);
    EXPECT_EQ(scalar.size(), 1u);
    NdArray<int> empty({0, 4}, 1);
    int visits = 0;
    empty.for_each_indexed([&](auto, int) { ++visits; });
    EXPECT_EQ(visits, 0);
    EXPECT_THROW(NdArray<int>::from_data({2, 2}, {1, 2, 3}), InternalError);
    // The element count, SIZE_MAX / 2 times 4, does not fit in size_t.
    EXPECT_THROW(NdArray<char>({SIZE_MAX / 2, 4}, 0), InternalError);
    // An axis of length 0 empties the array, however long the axes before it.
    EXPECT_TRUE(NdArray<int>::from_data({SIZE_MAX / 2, 4, 0}, {}).data().empty());
    EXPECT_EQ(shape_size(std::vector<size_t>{SIZE_MAX / 2, 4, 0}), 0u);
}

}  // namespace
}  // namespace tovelin::containers_test
