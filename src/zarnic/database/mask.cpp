// zarnic/database/mask.cpp - batch masks in pooled storage.
#include "zarnic/database/mask.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {
namespace {

// Rounds up to whole 128-bit blocks of two words each: 1 or 128 bits give 2 words, 129 give 4.
// any_live reads words in pairs and needs the even count.
size_t words_for(size_t bits) { return ((bits + 127) / 128) * 2; }

}  // namespace

void throw_walk_index(size_t index, size_t len) {
    throw InternalError(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

Mask::~Mask() {
    // A mask without storage, such as a default-constructed one, has nothing to hand back to the
    // pool.
    if (m_words.capacity() == 0) return;
    std::fill(m_words.begin(), m_words.end(), 0);
    m_words.clear();
    release_mask_words(std::move(m_words));
}

Mask::Mask(const Mask& o) : m_words(take_mask_words()), m_len(o.m_len) {
    m_words.assign(o.m_words.begin(), o.m_words.end());
}

Mask& Mask::operator=(const Mask& o) {
    if (this != &o) {
        m_words.assign(o.m_words.begin(), o.m_words.end());
        m_len = o.m_len;
    }
    return *this;
}

// The receiver's old words end up in `o`, whose destructor returns them to the pool.
Mask& Mask::operator=(Mask&& o) noexcept {
    std::swap(m_words, o.m_words);
    std::swap(m_len, o.m_len);
    return *this;
}

Mask Mask::take_mask_range(size_t a, size_t b) {
    Mask m;
    m.m_words = take_mask_words();
    if (a > b) throw InternalError(fmt::format("range {}..{} out of bounds for a bit set of length {}", a, b, m.m_len));
    m.grow_to(b);
    // Whole words at once: the bits of [a, b) in each word they cover.
    for (size_t w = a >> 6; w < ((b + 63) >> 6); ++w) {
        // For [3, 70), word 0 gets lo 3 and hi 64, and word 1 gets lo 0 and hi 6, which sets bits
        // 64 to 69.
        const size_t lo = std::max(a, w << 6) - (w << 6);
        const size_t hi = std::min(b, (w + 1) << 6) - (w << 6);
        // Shifting a 64-bit value by 64 is undefined, so a word covered to its end takes the
        // all-ones case.
        const uint64_t upto = hi == 64 ? ~uint64_t(0) : (uint64_t(1) << hi) - 1;
        m.m_words[w] |= upto & ~((uint64_t(1) << lo) - 1);
    }
    return m;
}

// Never shrinks; rows gained start out not live.
void Mask::grow_to(size_t len) {
    if (len <= m_len) return;
    size_t need = words_for(len);
    if (m_words.size() < need) m_words.resize(need, 0);
    m_len = len;
}

void Mask::clear_row(size_t i) {
    if (i >= m_len) throw_walk_index(i, m_len);
    m_words[i >> 6] &= ~(uint64_t(1) << (i & 63));
}

bool Mask::any_live() const {
    for (size_t w = 0; w < m_words.size(); w += 2)
        if ((m_words[w] | m_words[w + 1]) != 0) return true;
    return false;
}

size_t Mask::count_live() const {
    size_t n = 0;
    for (uint64_t w : m_words) n += static_cast<size_t>(std::popcount(w));
    return n;
}

// A row live in both masks ends up clear, and rows past the other's length keep their bits.
void Mask::xor_with(const Mask& other) {
    grow_to(other.m_len);
    for (size_t w = 0; w < other.m_words.size(); ++w) m_words[w] ^= other.m_words[w];
}

void Mask::union_with(const Mask& other) {
    grow_to(other.m_len);
    for (size_t w = 0; w < other.m_words.size(); ++w) m_words[w] |= other.m_words[w];
}

}  // namespace tovelin::zarnic
