// common/hash.h - the project's deterministic hash.
//
// An Fx-style word hash: h = (rotl(h, 5) ^ word) * K. It is never seeded, so
// anything whose order depends on hashes comes out the same in every process.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace tovelin {

class FxHasher {
public:
    static constexpr uint64_t kSeed = 0x517cc1b727220a95ull;

    constexpr FxHasher() = default;

    constexpr void add_u64(uint64_t word) { m_hash = (std::rotl(m_hash, 5) ^ word) * kSeed; }

    //! Bytes are taken 8 at a time (little-endian), then 4, 2 and 1.
    void add_bytes(const void* data, size_t size) {
        auto* p = static_cast<const unsigned char*>(data);
        while (size >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            add_u64(w);
            p += 8;
            size -= 8;
        }
        if (size >= 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            add_u64(w);
            p += 4;
            size -= 4;
        }
        if (size >= 2) {
            uint16_t w;
            std::memcpy(&w, p, 2);
            add_u64(w);
            p += 2;
            size -= 2;
        }
        if (size >= 1) add_u64(*p);
    }

    //! A string: its bytes followed by the 0xff terminator, so "a","b" != "ab".
    void add_str(std::string_view s) {
        add_bytes(s.data(), s.size());
        add_u64(0xff);
    }

    void add_f64(double v) { add_u64(std::bit_cast<uint64_t>(v)); }

    constexpr uint64_t finish() const { return m_hash; }

private:
    uint64_t m_hash = 0;
};

inline uint64_t fx_hash_u64(uint64_t word) {
    FxHasher h;
    h.add_u64(word);
    return h.finish();
}

inline uint64_t fx_hash_str(std::string_view s) {
    FxHasher h;
    h.add_str(s);
    return h.finish();
}

//! Mixes a second hash into `seed` (order matters).
inline uint64_t hash_combine(uint64_t seed, uint64_t value) {
    return (std::rotl(seed, 5) ^ value) * FxHasher::kSeed;
}

//! A hash of a run of 64-bit words for in-memory tables: each word mixed in
//! as it is added, the whole avalanched once at the end.
class WordMix {
public:
    explicit WordMix(uint64_t seed) : m_hash(seed) {}
    void add(uint64_t word) {
        m_hash ^= word;
        m_hash *= 0x9E3779B97F4A7C15ull;
        m_hash ^= m_hash >> 29;
    }
    uint64_t finish() const {
        uint64_t h = m_hash ^ (m_hash >> 32);
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    }

private:
    uint64_t m_hash;
};

//! Function object for hash containers keyed by integers, enums and strings.
struct FxHash {
    using is_transparent = void;
    template <typename T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    size_t operator()(T v) const {
        return fx_hash_u64(static_cast<uint64_t>(v));
    }
    size_t operator()(std::string_view s) const { return fx_hash_str(s); }
};

}  // namespace tovelin
