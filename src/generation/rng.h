// generation/rng.h - the random generator of instance data generation and its integer draws.
//
// The generator is xoshiro256** (common/xoshiro.h) seeded through SplitMix64, so
// that a seed gives the same numbers on every platform and standard library. Integer
// draws use Canon's widening-multiply method with one correction step, on 32 bits
// when the upper end is below 2^32 and on 64 bits otherwise. Every draw, its order
// and its arithmetic are part of the reproducibility contract of seeded runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/xoshiro.h"

namespace tovelin::generation {

//! The state of one xoshiro256** generator.
class GenerationRng {
public:
    explicit GenerationRng(Xoshiro256 state) : m_x(state) {}

    //! One 64-bit draw.
    uint64_t next_u64() { return m_x.next(); }
    //! One 32-bit draw: the upper half of one 64-bit draw.
    uint32_t next_u32() { return static_cast<uint32_t>(next_u64() >> 32); }

private:
    Xoshiro256 m_x;
};

//! The SplitMix64 filling of the four state words from a seed.
GenerationRng seeded_generation_rng(uint64_t seed);

//! A generator from `seed`, or from 32 bytes of operating-system entropy without one. Throws std::runtime_error when the
//! system has no entropy to give.
GenerationRng new_generation_rng(std::optional<uint64_t> seed);

//! A uniform integer in [lo, hi]; lo <= hi is the caller's precondition.
uint64_t uniform_inclusive(uint64_t lo, uint64_t hi, GenerationRng& rng);

//! A uniform integer in [lo, hi) (lo < hi), on 32 bits when hi < 2^32.
uint64_t uniform_below(uint64_t lo, uint64_t hi, GenerationRng& rng);

//! A uniform integer in [0, n) (n > 0), always on 64 bits.
uint64_t uniform_below_u64(uint64_t n, GenerationRng& rng);

//! A uniform integer in [lo, hi] always on 32 bits (hi < 2^32).
uint32_t uniform_inclusive_u32(uint32_t lo, uint32_t hi, GenerationRng& rng);

}  // namespace tovelin::generation
