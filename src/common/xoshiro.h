// common/xoshiro.h - the xoshiro256** generator, seeded from the operating system.
//
// Used where names or values must be unpredictable between runs (fresh variable
// names); never where output must be reproducible.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tovelin {

class Xoshiro256 {
public:
    //! A generator with the given state; the all-zero state (a fixed point of the
    //! generator) is replaced by a fixed non-zero one.
    explicit Xoshiro256(std::array<uint64_t, 4> state);

    //! Seeded with 32 bytes of the operating system's randomness; nothing when the
    //! system cannot supply them.
    static std::optional<Xoshiro256> from_os_random();

    uint64_t next() {
        const uint64_t result = rotl(m_s[1] * 5, 7) * 9;
        const uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = rotl(m_s[3], 45);
        return result;
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<uint64_t, 4> m_s{};
};

}  // namespace tovelin
