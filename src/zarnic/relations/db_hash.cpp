// zarnic/relations/db_hash.cpp - byte-string reduction and default shard counts.
#include "zarnic/relations/db_hash.h"

#include <cstring>

#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic {
namespace {

// Reads through memcpy because p may be unaligned, and swaps on big-endian hosts so the same bytes
// give the same word everywhere.
uint64_t le64(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

uint32_t le32(const unsigned char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return w;
}

// Multiplies to 128 bits and xors the halves, so the high bits of the product also reach the
// result.
uint64_t fold(uint64_t a, uint64_t b) {
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

}  // namespace

uint64_t reduce_bytes(std::span<const unsigned char> bytes) {
    const unsigned char* b = bytes.data();
    size_t n = bytes.size();
    uint64_t s0 = 0x243f6a8885a308d3ull;
    uint64_t s1 = 0x13198a2e03707344ull;
    if (n <= 16) {
        if (n >= 8) {
            s0 ^= le64(b);
            // The two reads overlap below 16 bytes: for n = 10 they start at 0 and 2, covering
            // every byte without reading past the end.
            s1 ^= le64(b + n - 8);
        } else if (n >= 4) {
            s0 ^= le32(b);
            s1 ^= le32(b + n - 4);
        } else if (n >= 1) {
            s0 ^= b[0];
            s1 ^= (uint64_t(b[n - 1]) << 8) | b[n / 2];
        }
    } else {
        // Stops with 1 to 16 bytes left, which the tail reads below cover: n = 33 runs blocks 0
        // and 16, then reads bytes 17 to 32.
        for (size_t off = 0; off < n - 16; off += 16) {
            uint64_t x = le64(b + off);
            uint64_t y = le64(b + off + 8);
            uint64_t t = fold(s0 ^ x, 0xa4093822299f31d0ull ^ y);
            s0 = s1;
            s1 = t;
        }
        s0 ^= le64(b + n - 16);
        s1 ^= le64(b + n - 8);
    }
    // The length separates inputs whose overlapping reads load equal words, such as four and five
    // equal bytes.
    return fold(s0, s1) ^ n;
}

void DbHasher::write_bytes(std::span<const unsigned char> bytes) { write_word(reduce_bytes(bytes)); }

void DbHasher::write_constraints(std::span<const ColumnConstraint> cs) {
    write_word(cs.size());
    for (const ColumnConstraint& c : cs) {
        write_word(static_cast<uint64_t>(c.kind));
        write_word(c.col.rep);
        write_word(c.arg);
    }
}

uint32_t default_log2_shards() {
    size_t w = current_num_threads();
    if (w <= 1) return 0;
    // Three workers give target 6, hence b = 3 and 8 shards.
    size_t target = 2 * w;
    uint32_t b = 0;
    while ((size_t(1) << b) < target) ++b;
    return b;
}

}  // namespace tovelin::zarnic
