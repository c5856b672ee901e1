/*
 * Tests a dictionary built from a map with composite keys: the order in which keys are listed,
 * exact lookup, and independence of copies. Keys are vectors of integers or texts, so both the
 * length of a key and the type of each component take part in matching.
 */
#include "model/containers/delayed_dict.h"

#include <gtest/gtest.h>

#include <string>

namespace tovelin::model::delayed_dict_test {
namespace {

//! A key component: an integer or a text; 1 and "1" differ.
using Component = std::variant<int64_t, std::string>;
using Key = std::vector<Component>;
struct KeyHash {
    size_t operator()(const Key& k) const {
        // Starting from the length and multiplying at each step makes the hash depend on component
        // order; equal keys still hash alike, as lookup requires.
        size_t h = k.size();
        for (const auto& c : k) h = h * 31 + std::hash<Component>{}(c);
        return h;
    }
};
using Dict = DelayedDict<Key, double, KeyHash>;

TEST(DelayedDict, KeysInInsertionOrderAndExactMembership) {
    Dict::Map m;
    m.insert({Key{int64_t{2}}, 0.5});
    m.insert({Key{int64_t{1}}, 1.5});
    m.insert({Key{int64_t{1}, int64_t{2}}, 2.5});
    Dict d = Dict::from_map(std::move(m));
    auto keys = d.keys().to_array();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys.at({0}), Key{int64_t{2}});
    EXPECT_EQ(keys.at({1}), Key{int64_t{1}});
    EXPECT_TRUE(d.contains(Key{int64_t{1}}));
    EXPECT_FALSE(d.contains(Key{std::string("1")}));
    EXPECT_FALSE(d.contains(Key{int64_t{1}, int64_t{3}}));
    EXPECT_EQ(d.get(Key{int64_t{1}, int64_t{2}}), 2.5);
    // get() throws for a missing key, so contains() is the way to probe.
    EXPECT_THROW((void)d.get(Key{int64_t{9}}), InternalError);
}

TEST(DelayedDict, CopiesOutliveTheOriginal) {
    std::optional<Dict> original = Dict::from_map(Dict::Map{{Key{std::string("a")}, 1.0}});
    Dict copy = *original;
    // Destroying the source first shows that the copy keeps its own hold on the entries.
    original.reset();
    EXPECT_TRUE(copy.contains(Key{std::string("a")}));
    EXPECT_EQ(copy.get(Key{std::string("a")}), 1.0);
    Dict empty = Dict::from_map({});
    EXPECT_EQ(empty.keys().shape(), Shape{0});
    EXPECT_FALSE(empty.contains(Key{int64_t{0}}));
}

}  // namespace
}  // namespace tovelin::model::delayed_dict_test
