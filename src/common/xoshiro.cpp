// common/xoshiro.cpp - seeding the xoshiro256** generator.
#include "common/xoshiro.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tovelin {

// Fills the generator's four state words from getrandom, all 32 bytes or none, through the
// constructor's zero check.
Xoshiro256::Xoshiro256(std::array<uint64_t, 4> state) : m_s(state) {
    if ((m_s[0] | m_s[1] | m_s[2] | m_s[3]) == 0) {
        m_s = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 0x2545F4914F6CDD1Dull};
    }
}

std::optional<Xoshiro256> Xoshiro256::from_os_random() {
    std::array<uint8_t, 32> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        // A call may return fewer bytes than asked: after 20, the next asks for the remaining 12.
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        // A signal that arrives before any byte is a retry, not a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<size_t>(n);
    }
    std::array<uint64_t, 4> state{};
    std::memcpy(state.data(), bytes.data(), bytes.size());
    return Xoshiro256(state);
}

}  // namespace tovelin
