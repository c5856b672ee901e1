// tests/cpp/common/xoshiro_test.cpp - the xoshiro256** generator.
#include "common/xoshiro.h"

#include <gtest/gtest.h>

#include <set>

namespace tovelin::xoshiro_test {
namespace {

TEST(Xoshiro256, FollowsTheReferenceSequence) {
    // The published test vector of xoshiro256** for the state {1, 2, 3, 4}.
    Xoshiro256 rng({1, 2, 3, 4});
    const uint64_t expected[] = {11520, 0, 1509978240, 1215971899390074240, 1216172134540287360};
    for (uint64_t value : expected) EXPECT_EQ(rng.next(), value);
}

TEST(Xoshiro256, ReplacesTheAllZeroState) {
    // Xoshiro never leaves an all-zero state and would return 0 forever, so the constructor has to
    // swap in another state. Eight distinct outputs show that it did.
    Xoshiro256 rng({0, 0, 0, 0});
    std::set<uint64_t> seen;
    for (int i = 0; i < 8; ++i) seen.insert(rng.next());
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Xoshiro256, SeedsDifferFromRunToRun) {
    auto a = Xoshiro256::from_os_random();
    auto b = Xoshiro256::from_os_random();
    // Both generators must exist before they are read. Two equal 64-bit first draws are possible
    // in principle but vanishingly unlikely.
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->next(), b->next());
}

}  // namespace
}  // namespace tovelin::xoshiro_test
