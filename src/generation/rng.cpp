// generation/rng.cpp - xoshiro256**, SplitMix64 seeding and Canon's integer method.
#include "generation/rng.h"

#include <stdexcept>

namespace tovelin::generation {

namespace {

// The two halves of a 128-bit product. canon64 reads hi as the drawn offset and lo as the fraction
// that decides whether a second draw is needed.
struct Wide64 {
    uint64_t hi;
    uint64_t lo;
};
Wide64 mul_wide(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
}

// Scales a 32-bit draw by the range and keeps the upper word as the offset. For 1 to 5, range is
// 5; a draw of 0x80000000 gives 2.5 * 2^32, so high is 2 and the result is 3.
uint32_t canon32(uint32_t lo, uint32_t hi, GenerationRng& rng, bool inclusive) {
    const uint32_t range = inclusive ? hi - lo + 1u : hi - lo;  // modulo 2^32
    // An inclusive span of all 2^32 values wraps to 0, and then any raw draw is a valid result.
    if (range == 0) return rng.next_u32();
    const uint64_t p = static_cast<uint64_t>(rng.next_u32()) * range;
    uint32_t high = static_cast<uint32_t>(p >> 32);
    const uint32_t low = static_cast<uint32_t>(p);
    // The second product's upper word is at most range - 1, so only a low word above this limit
    // can carry. The extra draw is taken just in that case, so one integer consumes one or two
    // generator steps.
    if (low > 0u - range) {  // 2^32 - range
        const uint32_t h2 = static_cast<uint32_t>((static_cast<uint64_t>(rng.next_u32()) * range) >> 32);
        if (static_cast<uint32_t>(low + h2) < low) high += 1;
    }
    return lo + high;
}

uint64_t canon64(uint64_t lo, uint64_t range, GenerationRng& rng) {
    if (range == 0) return rng.next_u64();
    Wide64 p = mul_wide(rng.next_u64(), range);
    if (p.lo > 0ull - range) {
        const uint64_t h2 = mul_wide(rng.next_u64(), range).hi;
        if (p.lo + h2 < p.lo) p.hi += 1;
    }
    return lo + p.hi;
}

}  // namespace

GenerationRng seeded_generation_rng(uint64_t seed) {
    std::array<uint64_t, 4> s{};
    // Word i mixes seed + i * constant, with wrapping arithmetic. The constant is odd and the mix
    // is one-to-one, so the four words differ and the state cannot be all zero, which xoshiro
    // could not leave.
    for (uint64_t i = 1; i <= 4; ++i) {
        uint64_t z = seed + i * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        s[i - 1] = z ^ (z >> 31);
    }
    return GenerationRng(Xoshiro256(s));
}

GenerationRng new_generation_rng(std::optional<uint64_t> seed) {
    // This tests for presence, not value: a seed of 0 is a real seed.
    if (seed) return seeded_generation_rng(*seed);
    std::optional<Xoshiro256> os = Xoshiro256::from_os_random();
    if (!os) throw std::runtime_error("the operating system could not supply entropy for the random generator");
    return GenerationRng(*os);
}

uint64_t uniform_inclusive(uint64_t lo, uint64_t hi, GenerationRng& rng) {
    // Both ends fit 32 bits here, so the casts lose nothing. Moving this limit would change seeded
    // results.
    if (hi < (1ull << 32)) return canon32(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), rng, true);
    return canon64(lo, hi - lo + 1, rng);
}

uint64_t uniform_below(uint64_t lo, uint64_t hi, GenerationRng& rng) {
    if (hi < (1ull << 32)) return canon32(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), rng, false);
    return canon64(lo, hi - lo, rng);
}

// Stays on 64 bits even for a small n, where uniform_below would use canon32.
uint64_t uniform_below_u64(uint64_t n, GenerationRng& rng) { return canon64(0, n, rng); }

uint32_t uniform_inclusive_u32(uint32_t lo, uint32_t hi, GenerationRng& rng) { return canon32(lo, hi, rng, true); }

}  // namespace tovelin::generation
