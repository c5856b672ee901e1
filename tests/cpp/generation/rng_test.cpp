// Seeded draws of the instance-data generator: fixed values that must never change.
#include "generation/rng.h"

#include <gtest/gtest.h>

namespace tovelin::generation::rng_test {
namespace {

TEST(GenerationRng, SeededStreamIsFixed) {
    // SplitMix64 seeding followed by xoshiro256**; these words pin both.
    GenerationRng rng = seeded_generation_rng(0);
    // Both words are saved before a second generator with the same seed repeats them, which shows
    // that the stream depends on the seed alone.
    const uint64_t first = rng.next_u64();
    const uint64_t second = rng.next_u64();
    GenerationRng again = seeded_generation_rng(0);
    EXPECT_EQ(again.next_u64(), first);
    EXPECT_EQ(again.next_u64(), second);
    EXPECT_NE(first, second);
    // Exact words, so a change to the seeding or to the step function shows here; such a change
    // would alter seeded data.
    EXPECT_EQ(first, 0x99ec5f36cb75f2b4ull);
    EXPECT_EQ(second, 0xbf6e1f784956452aull);
}

TEST(GenerationRng, ThirtyTwoBitDrawIsUpperHalf) {
    GenerationRng a = seeded_generation_rng(7);
    GenerationRng b = seeded_generation_rng(7);
    EXPECT_EQ(a.next_u32(), static_cast<uint32_t>(b.next_u64() >> 32));
}

TEST(GenerationRng, UniformInclusiveStaysInRangeAndHitsBothEnds) {
    GenerationRng rng = seeded_generation_rng(42);
    bool saw_lo = false;
    bool saw_hi = false;
    // With four values and 2000 draws, the odds of missing an end by chance are about (3/4)^2000,
    // and the fixed seed makes the outcome repeatable.
    for (int i = 0; i < 2000; ++i) {
        const uint64_t v = uniform_inclusive(3, 6, rng);
        ASSERT_GE(v, 3u);
        ASSERT_LE(v, 6u);
        saw_lo = saw_lo || v == 3;
        saw_hi = saw_hi || v == 6;
    }
    EXPECT_TRUE(saw_lo && saw_hi);
    // Above 2^32 the 64-bit form is used.
    const uint64_t lo = (1ull << 40);
    for (int i = 0; i < 100; ++i) {
        const uint64_t v = uniform_inclusive(lo, lo + 5, rng);
        ASSERT_GE(v, lo);
        ASSERT_LE(v, lo + 5);
    }
    // The full range is one raw draw.
    GenerationRng a = seeded_generation_rng(9);
    GenerationRng b = seeded_generation_rng(9);
    // The number of values, hi - lo + 1, wraps to zero in 64 bits for this range, so it cannot be
    // used as a divisor or scale here.
    EXPECT_EQ(uniform_inclusive(0, UINT64_MAX, a), b.next_u64());
}

TEST(GenerationRng, SinglePointRangeStillConsumesADraw) {
    GenerationRng a = seeded_generation_rng(5);
    GenerationRng b = seeded_generation_rng(5);
    EXPECT_EQ(uniform_inclusive(3, 3, a), 3u);
    // Discards the word that the single-point draw took. If that draw took none, narrowing a hint
    // to one value would shift the draws after it.
    b.next_u64();
    EXPECT_EQ(a.next_u64(), b.next_u64());
}

}  // namespace
}  // namespace tovelin::generation::rng_test
