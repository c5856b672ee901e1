// The key index keeps every entry through growth, also a large one that grows
// in place with clusters at both ends of its slots; an index cut into shards
// probes as short as one table of all its keys, and a shard's table keeps its
// homes through copies, moves and growth. Entries keep a tag of their hash:
// keys whose hashes share it are told apart by the caller's match, and a
// shard's table that its tags cannot place any further stops with an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/huge_pages.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/row_hash_table.h"
#include "zarnic/relations/thread_pool.h"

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

//! Every kept entry is found with its row, and nothing else is: no other
//! slot holds an entry (a growth leaves no slot unset).
void expect_all_found(const RowHashTable& index, const std::vector<Kept>& kept, const char* when) {
    ASSERT_EQ(index.size(), kept.size()) << when;
    RowHashTable walked = index;
    size_t taken = 0;
    walked.for_each_mut([&](const RowHashTable::Entry&) { ++taken; });
    EXPECT_EQ(taken, kept.size()) << when;
    size_t missing = 0;
    for (const Kept& k : kept) {
        const RowHashTable::Entry* e = index.find(k.hash, [&](uint32_t row) { return row == k.row; });
        missing += e == nullptr || e->row != k.row;
    }
    EXPECT_EQ(missing, 0u) << when;
    EXPECT_EQ(index.find(hash_with_home(5, 19, 0xabcdef), [](uint32_t) { return true; }), nullptr) << when;
}

TEST(RowHashTable, ALargeIndexGrowsInPlaceWithClustersAtBothEnds) {
    // 2^19 slots are mapped pages, so the growth to 2^20 and on happens in place.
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

TEST(RowHashTable, AGrowthClearsItsFreshSlotsOnThePool) {
    // From 2^17 slots (1 MiB) up to 2^21 the fresh slots of each growth are
    // cleared in parts of a huge page on the pool's workers (from inside a
    // task of the pool, on that task's thread): a part left unset would show
    // as a stray entry of row 0 (fresh pages hold zeros).
    for (size_t workers : {0, 2, 3}) {
        for (bool in_task : {false, true}) {
            std::optional<ThreadPool> pool;
            std::optional<InstalledPool> installed;
            if (workers > 0) installed.emplace(pool.emplace(workers));
            auto grow = [&] {
                RowHashTable index;
                std::vector<Kept> kept;
                for (uint64_t r = 0; index.capacity() < (size_t(1) << 21) || kept.size() < (size_t(1) << 20); ++r) {
                    const uint32_t row = uint32_t(kept.size());
                    const uint64_t hash = (r + 1) * 0xd1b54a32d192ed03ull;
                    index.insert(hash, row);
                    kept.push_back({hash, row});
                }
                expect_all_found(index, kept, "grown");
            };
            if (in_task && workers > 0) {
                std::vector<int> one{0, 1};
                par_for_each(std::span<int>(one), [&](size_t k, int&) {
                    if (k == 0) grow();
                });
            } else {
                grow();
            }
        }
    }
}

TEST(RowHashTable, AGrowthDoesNotWaitForWorkersThatHaveNotStarted) {
    // Every worker of the pool is held by a job of its own while the index
    // grows past 2^21 slots: the calling thread clears every part itself and
    // the growth ends, the shares it asked for left called off in the queue.
    ThreadPool pool(2);
    InstalledPool installed(pool);
    std::atomic<bool> release{false};
    std::atomic<size_t> held{0};
    for (size_t w = 0; w < 2; ++w)
        pool.shared().post([&] {
            held.fetch_add(1);
            while (!release.load()) std::this_thread::yield();
        });
    while (held.load() < 2) std::this_thread::yield();
    RowHashTable index;
    std::vector<Kept> kept;
    for (uint64_t r = 0; index.capacity() < (size_t(1) << 22); ++r) {
        const uint64_t hash = (r + 1) * 0x9e3779b97f4a7c15ull;
        index.insert(hash, uint32_t(r));
        kept.push_back({hash, uint32_t(r)});
    }
    release.store(true);
    expect_all_found(index, kept, "grown while the workers were held");
}

//! The slots walked past the home slot to reach each entry, summed over
//! `index`, and whether every entry is found.
size_t displacement(const RowHashTable& index, const std::vector<Kept>& kept, bool& all_found) {
    const RowHashTable::Entry* const first = index.home_slot(0);  // hash 0 starts at slot 0
    size_t walked = 0;
    for (const Kept& k : kept) {
        const RowHashTable::Entry* e = index.find(k.hash, [&](uint32_t row) { return row == k.row; });
        if (e == nullptr || e->row != k.row) {
            all_found = false;
            continue;
        }
        walked += size_t(e - first + index.capacity() - (index.home_slot(k.hash) - first)) % index.capacity();
    }
    return walked;
}

TEST(RowHashTable, ShardsOfAnIndexProbeAsOneTableOfAllTheKeys) {
    // Keys of small integer pairs, as a relation of graph nodes holds: their
    // hashes fall on a lattice, and a shard's table that took its homes from
    // the bits that chose the shard ran into clusters many times longer.
    std::vector<uint64_t> hashes;
    for (uint32_t a = 0; a < 600; ++a)
        for (uint32_t b = 0; b < 600; b += 1 + (a + b) % 3) {
            const Value key[2] = {Value(a), Value(b)};
            hashes.push_back(hash_values(key));
        }
    auto split = [&](unsigned bits, size_t& walked, size_t& most_in_a_shard) {
        std::vector<RowHashTable> shards(size_t(1) << bits, RowHashTable(bits));
        std::vector<std::vector<Kept>> kept(shards.size());
        for (size_t i = 0; i < hashes.size(); ++i) {
            const size_t s = RowHashTable::part_of(hashes[i], bits);
            shards[s].insert(hashes[i], uint32_t(i));
            kept[s].push_back({hashes[i], uint32_t(i)});
        }
        walked = 0;
        most_in_a_shard = 0;
        bool all_found = true;
        for (size_t s = 0; s < shards.size(); ++s) {
            walked += displacement(shards[s], kept[s], all_found);
            most_in_a_shard = std::max(most_in_a_shard, kept[s].size());
        }
        EXPECT_TRUE(all_found) << bits << " shard bits";
    };
    size_t one = 0, most = 0;
    split(0, one, most);
    ASSERT_EQ(most, hashes.size());
    for (unsigned bits : {1u, 2u, 3u, 5u}) {
        size_t walked = 0;
        split(bits, walked, most);
        // Each shard holds about its share of the keys, and all of them
        // together walk about as far as the one table.
        EXPECT_LE(most, (hashes.size() >> bits) * 9 / 8) << bits << " shard bits";
        EXPECT_LE(walked, one * 5 / 4 + 100) << bits << " shard bits";
    }
}

//! `n` keys of small integer pairs, as a relation of graph nodes holds, whose
//! shard of 2^bits is `shard`, with rows numbered in order.
std::vector<Kept> keys_of_shard(unsigned bits, size_t shard, size_t n) {
    std::vector<Kept> kept;
    for (uint32_t a = 0; kept.size() < n; ++a)
        for (uint32_t b = 0; b < 1000 && kept.size() < n; ++b) {
            const Value key[2] = {Value(a), Value(b)};
            const uint64_t h = hash_values(key);
            if (RowHashTable::part_of(h, bits) == shard) kept.push_back({h, uint32_t(kept.size())});
        }
    return kept;
}

TEST(RowHashTable, AShardsTableKeepsItsHomesThroughCopiesMovesAndGrowth) {
    // A table that lost its shard bits would look for the copied entries in
    // other slots, and after growing put them all in an eighth of its slots.
    constexpr unsigned kBits = 3;
    const std::vector<Kept> kept = keys_of_shard(kBits, 5, 3000);
    const std::vector<Kept> first(kept.begin(), kept.begin() + 1000);
    RowHashTable source(kBits);
    for (const Kept& k : first) source.insert(k.hash, k.row);
    const char* const cases[] = {"copied", "moved", "copy-assigned", "move-assigned"};
    for (size_t c = 0; c < std::size(cases); ++c) {
        RowHashTable spare(source);
        std::optional<RowHashTable> made;
        switch (c) {
            case 0: made.emplace(source); break;
            case 1: made.emplace(std::move(spare)); break;
            case 2: made.emplace() = source; break;
            default: made.emplace() = std::move(spare); break;
        }
        RowHashTable& index = *made;
        expect_all_found(index, first, cases[c]);
        for (size_t i = first.size(); i < kept.size(); ++i) index.insert(kept[i].hash, kept[i].row);
        ASSERT_GT(index.capacity(), source.capacity()) << cases[c];
        expect_all_found(index, kept, cases[c]);
        bool all_found = true;
        EXPECT_LE(displacement(index, kept, all_found), 3 * kept.size()) << cases[c];
    }
}

TEST(RowHashTable, AShardsLargeTableGrowsInPlace) {
    constexpr size_t kSlots = size_t(1) << 19;  // mapped pages (see above)
    RowHashTable index(1);
    index.reserve(kSlots * 3 / 4);
    ASSERT_EQ(index.capacity(), kSlots);
    const std::vector<Kept> kept = keys_of_shard(1, 1, kSlots * 3 / 4 + 1000);
    for (const Kept& k : kept) index.insert(k.hash, k.row);
    ASSERT_EQ(index.capacity(), 2 * kSlots);
    expect_all_found(index, kept, "grown in place");
    bool all_found = true;
    EXPECT_LE(displacement(index, kept, all_found), 3 * kept.size());
}

// A walk of one of four parts of 64 slots meets, once each, the entries whose
// probe starts in the part: at home there, pushed past its end into the next
// part, or (the last part's) round into the first slots; and none of those
// the part before pushed into it.
TEST(RowHashTable, APartWalkMeetsTheEntriesWhoseProbeStartsInThePart) {
    constexpr unsigned kBits = 6, kPartBits = 2;
    RowHashTable index;
    index.reserve(40);
    ASSERT_EQ(index.capacity(), size_t(1) << kBits);
    std::vector<Kept> kept;
    auto add = [&](uint64_t home, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t row = uint32_t(kept.size());
            kept.push_back({hash_with_home(home, kBits, row + 1), row});
            index.insert(kept.back().hash, row);
        }
    };
    add(14, 5);  // slots 14 to 18: three into part 1
    add(16, 2);  // part 1's, pushed to slots 19 and 20
    add(47, 4);  // part 2's last slot: three into part 3
    add(62, 5);  // slots 62, 63 and round to 0, 1, 2
    add(0, 2);   // part 0's, pushed to slots 3 and 4
    add(30, 1);
    size_t met = 0;
    for (size_t part = 0; part < 4; ++part) {
        std::vector<uint32_t> rows, expected;
        index.for_each_of_part(part, kPartBits, [&](const RowHashTable::Entry& e) { rows.push_back(e.row); });
        for (const Kept& k : kept)
            if (RowHashTable::part_of(k.hash, kPartBits) == part) expected.push_back(k.row);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected) << "part " << part;
        met += rows.size();
    }
    EXPECT_EQ(met, kept.size());
}

TEST(RowHashTable, KeysWhoseHashesShareATagAreToldApartByTheMatch) {
    // Hashes whose spread products differ only below their top 32 bits share
    // a tag and a home: each key gets an entry of its own, is found by its key
    // and not by another's, through erasing and growing, with shard bits too.
    constexpr uint32_t kKeys = 40;
    for (unsigned bits : {0u, 3u}) {
        const uint64_t top = uint64_t(5) << 61 | uint64_t(0x1234) << 32;
        std::vector<uint64_t> hashes, keys_of_rows;
        for (uint64_t k = 0; k < 20; ++k) hashes.push_back((top | (k * 0x01000193u + 11)) * inverse(kSpread));
        // Key k hashes to hashes[k % 20]: twenty hashes of one tag, each of several keys.
        auto hash_of = [&](uint64_t key) { return hashes[key % 20]; };
        RowHashTable index(bits);
        auto add = [&](uint64_t key) {
            bool found = true;
            RowHashTable::Entry* e = index.find_or_slot(
                hash_of(key), [&](uint32_t row) { return keys_of_rows[row] == key; }, found);
            EXPECT_FALSE(found) << "key " << key;
            index.fill(e, hash_of(key), uint32_t(keys_of_rows.size()));
            keys_of_rows.push_back(key);
        };
        auto row_of = [&](uint64_t key) -> int64_t {
            const RowHashTable::Entry* e = index.find(hash_of(key), [&](uint32_t row) { return keys_of_rows[row] == key; });
            return e == nullptr ? -1 : int64_t(e->row);
        };
        for (uint64_t key = 0; key < kKeys; ++key) add(key);
        ASSERT_GT(index.capacity(), 16u) << bits << " shard bits";  // grown on the way
        for (uint64_t key = 0; key < kKeys; ++key) EXPECT_EQ(row_of(key), int64_t(key)) << bits << " shard bits";
        EXPECT_EQ(row_of(kKeys), -1) << bits << " shard bits";  // a key of a known hash, never added
        for (uint64_t key = 0; key < kKeys; key += 3)
            index.erase(index.find(hash_of(key), [&](uint32_t row) { return keys_of_rows[row] == key; }));
        for (uint64_t key = kKeys; key < 4 * kKeys; ++key) add(key);
        for (uint64_t key = 0; key < 4 * kKeys; ++key)
            EXPECT_EQ(row_of(key), key < kKeys && key % 3 == 0 ? -1 : int64_t(key)) << bits << " shard bits";
    }
}

TEST(RowHashTable, AProbeRowHintFindsAKeyPastItsHomeWithinItsReach) {
    // Three keys of home 9 (the last wraps past slot 63 when the home is 62)
    // fill a run of slots; a fourth hash of that home was never added. The
    // hint gives the row of the first entry whose tag agrees, within `reach`
    // slots, and stops at the empty slot that ends the run.
    constexpr unsigned kBits = 6;
    for (uint64_t home : {uint64_t(9), uint64_t(62)}) {
        RowHashTable index;
        index.reserve(40);
        ASSERT_EQ(index.capacity(), size_t(1) << kBits);
        std::vector<uint64_t> hashes;
        for (uint64_t t = 1; t <= 4; ++t) hashes.push_back(hash_with_home(home, kBits, t << 40));
        for (uint32_t k = 0; k < 3; ++k) index.insert(hashes[k], 100 + k);
        struct Case {
            size_t key;
            size_t reach;
            uint32_t row;
        };
        const Case cases[] = {
            {0, 1, 100}, {1, 1, RowHashTable::kEmpty}, {1, 2, 101}, {2, 2, RowHashTable::kEmpty},
            {2, 3, 102}, {2, 8, 102}, {3, 8, RowHashTable::kEmpty},
        };
        for (const Case& c : cases)
            EXPECT_EQ(index.probe_row(hashes[c.key], c.reach), c.row)
                << "home " << home << ", key " << c.key << ", reach " << c.reach;
        // The home slot alone knows only the first key.
        EXPECT_EQ(index.home_row(hashes[0]), 100u);
        EXPECT_EQ(index.home_row(hashes[2]), RowHashTable::kEmpty);
    }
    EXPECT_EQ(RowHashTable().probe_row(hash_with_home(9, kBits, 1), 4), RowHashTable::kEmpty);  // no slots
}

TEST(RowHashTable, AShardsTableThatItsTagsCannotPlaceStopsGrowing) {
    // With 28 shard bits the tags hold the homes of 16 slots: the 13th key
    // would grow the table past them, and fails leaving every entry found.
    RowHashTable index(28);
    std::vector<Kept> kept;
    for (uint32_t row = 0; row < 13; ++row) kept.push_back({hash_with_home(row, 32, 0x77), row});
    for (uint32_t row = 0; row < 12; ++row) index.insert(kept[row].hash, row);
    ASSERT_EQ(index.capacity(), 16u);
    EXPECT_THROW(index.insert(kept[12].hash, 12), std::length_error);
    bool found = true;
    EXPECT_THROW(index.find_or_slot(kept[12].hash, [](uint32_t) { return false; }, found), std::length_error);
    kept.pop_back();
    expect_all_found(index, kept, "after the growth that failed");
}

}  // namespace
}  // namespace tovelin::zarnic::row_hash_table_test
