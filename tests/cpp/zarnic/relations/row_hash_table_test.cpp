// The key index keeps every entry through growth, also a large one that grows
// in place with clusters at both ends of its slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/huge_pages.h"
#include "zarnic/relations/row_hash_table.h"

namespace tovelin::zarnic::row_hash_table_test {
namespace {

constexpr uint64_t kSpread = 0x9e3779b97f4a7c15ull;  // the index's multiplier for home slots

//! The inverse of an odd number modulo 2^64 (Newton's iteration).
uint64_t inverse(uint64_t a) {
    uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}

//! A hash whose home slot among 2^bits slots is `home`, told apart by `tag`.
uint64_t hash_with_home(uint64_t home, unsigned bits, uint64_t tag) {
    const uint64_t spread = home << (64 - bits) | (tag & ((uint64_t(1) << (64 - bits)) - 1));
    return spread * inverse(kSpread);
}

struct Kept {
    uint64_t hash;
    uint32_t row;
};

//! Every kept entry is found with its row, and nothing else is.
void expect_all_found(const RowHashTable& index, const std::vector<Kept>& kept, const char* when) {
    ASSERT_EQ(index.size(), kept.size()) << when;
    size_t missing = 0;
    for (const Kept& k : kept) {
        const RowHashTable::Entry* e = index.find(k.hash, [&](uint32_t row) { return row == k.row; });
        missing += e == nullptr || e->row != k.row;
    }
    EXPECT_EQ(missing, 0u) << when;
    EXPECT_EQ(index.find(hash_with_home(5, 19, 0xabcdef), [](uint32_t) { return true; }), nullptr) << when;
}

TEST(RowHashTable, ALargeIndexGrowsInPlaceWithClustersAtBothEnds) {
    // 2^19 slots are the first that are mapped pages, so the growth to 2^20
    // and on happens in place.
    constexpr unsigned kBits = 19;
    constexpr size_t kSlots = size_t(1) << kBits;
    ASSERT_GE(kSlots * sizeof(RowHashTable::Entry), kHugePageBytes);
    RowHashTable index;
    index.reserve(kSlots * 3 / 4);
    ASSERT_EQ(index.capacity(), kSlots);
    std::vector<Kept> kept;
    auto add = [&](uint64_t hash) {
        const uint32_t row = uint32_t(kept.size());
        index.insert(hash, row);
        kept.push_back({hash, row});
    };
    // A cluster on the last slot wraps around to the first ones; one on slot 0
    // runs far past its home, whose new homes lie below their old slots.
    for (uint64_t t = 0; t < 300; ++t) add(hash_with_home(kSlots - 1, kBits, t * 7919));
    for (uint64_t t = 0; t < 300; ++t) add(hash_with_home(0, kBits, t * 104729));
    for (uint64_t t = 0; t < 200; ++t) add(hash_with_home(kSlots / 2, kBits, t * 31));
    for (uint64_t r = 0; kept.size() < kSlots * 3 / 4; ++r) add((r + 1) * 0xd1b54a32d192ed03ull);
    ASSERT_EQ(index.capacity(), kSlots);
    add(hash_with_home(kSlots - 2, kBits, 1));
    ASSERT_EQ(index.capacity(), 2 * kSlots);
    expect_all_found(index, kept, "after growing in place");

    // Erasing after the growth leaves the other entries reachable.
    std::vector<Kept> left;
    for (const Kept& k : kept) {
        if (k.row % 3 == 0) {
            index.erase(index.find(k.hash, [&](uint32_t row) { return row == k.row; }));
        } else {
            left.push_back(k);
        }
    }
    kept = left;
    expect_all_found(index, kept, "after erasing");

    // And one more growth in place, again with a cluster that wraps around.
    uint32_t next = 0;
    for (const Kept& k : kept) next = std::max(next, k.row + 1);
    auto add_next = [&](uint64_t hash) {
        index.insert(hash, next);
        kept.push_back({hash, next++});
    };
    for (uint64_t t = 0; t < 300; ++t) add_next(hash_with_home(2 * kSlots - 1, kBits + 1, t * 7919));
    for (uint64_t r = 1; index.capacity() == 2 * kSlots; ++r) add_next(r * 0x8cb92ba72f3d8dd7ull);
    expect_all_found(index, kept, "after the second growth");

    // A copy holds the same entries in storage of its own.
    RowHashTable copy = index;
    index.clear();
    expect_all_found(copy, kept, "in a copy");
}

}  // namespace
}  // namespace tovelin::zarnic::row_hash_table_test
