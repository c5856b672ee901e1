// Large row storage and key-index arrays lie in memory the kernel may back with huge pages.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/huge_pages.h"
#include "support/huge_pages_probe.h"
#include "zarnic/relations/kept_array.h"
#include "zarnic/relations/row_buffer.h"
#include "zarnic/relations/row_hash_table.h"

namespace tovelin::zarnic::huge_pages_test {
namespace {

using ::tovelin::testing::thp_eligible;
using ::tovelin::testing::thp_mode;

//! Skips the test where huge pages cannot be asked for or seen.
#define SKIP_WITHOUT_ADVISED_HUGE_PAGES()                                                         \
    do {                                                                                           \
        std::optional<std::string> mode = thp_mode();                                              \
        if (!mode || *mode != "madvise") GTEST_SKIP() << "transparent huge pages are not advised"; \
    } while (0)

TEST(HugePages, AdviceCoversOnlyLargeArrays) {
    SKIP_WITHOUT_ADVISED_HUGE_PAGES();
    struct Case {
        size_t bytes;
        bool advised;
    };
    for (const Case& c : {Case{kHugePageBytes * 4, true}, Case{kHugePageBytes / 8, false}}) {
        std::vector<char> storage;
        storage.reserve(c.bytes);
        advise_huge_pages(storage.data(), c.bytes);
        std::optional<bool> eligible = thp_eligible(storage.data() + c.bytes / 2);
        if (!eligible) GTEST_SKIP() << "the kernel does not report huge page eligibility";
        EXPECT_EQ(*eligible, c.advised) << c.bytes << " bytes";
    }
}

TEST(HugePages, LargeRowStorageIsAdvisedAndKeepsItsRows) {
    SKIP_WITHOUT_ADVISED_HUGE_PAGES();
    RowBuffer rows(3);
    for (uint32_t i = 0; i < 1000; ++i) rows.add_row(std::vector<Value>{Value(i), Value(i + 1), Value(i + 2)});
    const size_t more = 4 * kHugePageBytes / (3 * sizeof(Value));
    rows.reserve_rows(more);
    const Value* base = rows.values().data();
    std::optional<bool> eligible = thp_eligible(base + 3 * more / 2);
    if (!eligible) GTEST_SKIP() << "the kernel does not report huge page eligibility";
    EXPECT_TRUE(*eligible);
    ASSERT_EQ(rows.size(), 1000u);
    for (uint32_t i : {0u, 517u, 999u})
        EXPECT_EQ(rows.get_row(i)[2], Value(i + 2)) << "row " << i;
}

// Rows appended one by one and in blocks, past several growths of their pages,
// then cut back and appended over: every row reads back as written, in a
// buffer allowed pages of its own and in one that keeps pooled storage; a copy
// and a swap keep them too.
TEST(HugePages, RowsInPagesKeepTheirValuesThroughGrowthsCopiesAndTruncation) {
    auto value_at = [](size_t row, size_t col, uint32_t salt) { return Value(uint32_t(row * 7 + col) ^ salt); };
    // The rows of `rows` from `from` on that do not read back as written with `salt`.
    auto wrong_rows = [&](const RowBuffer& rows, size_t from, uint32_t salt) {
        size_t wrong = 0;
        for (size_t r = from; r < rows.size(); ++r)
            for (size_t c = 0; c < rows.arity(); ++c) wrong += rows.get_row(r)[c] != value_at(r, c, salt);
        return wrong;
    };
    struct Case {
        size_t arity;
        bool in_pages;
    };
    for (const Case& c : {Case{3, true}, Case{1, true}, Case{3, false}}) {
        SCOPED_TRACE(::testing::Message() << "arity " << c.arity << (c.in_pages ? ", in pages" : ", pooled"));
        // A pooled vector left by an earlier case could hold every row without a growth.
        clear_thread_pools();
        RowBuffer rows(c.arity);
        if (c.in_pages) rows.grow_in_pages();
        const size_t target = 3 * kHugePageBytes / (c.arity * sizeof(Value));
        std::vector<Value> row(c.arity);
        while (rows.size() < target) {
            // A row at a time, then a block of as many rows as are held.
            const size_t r = rows.size();
            for (size_t k = 0; k < c.arity; ++k) row[k] = value_at(r, k, 0);
            rows.add_row(row);
            const size_t block = rows.size();
            Value* out = rows.append_rows(block);
            for (size_t i = 0; i < block; ++i)
                for (size_t k = 0; k < c.arity; ++k) out[i * c.arity + k] = value_at(r + 1 + i, k, 0);
        }
        EXPECT_EQ(rows.in_pages(), c.in_pages);
        EXPECT_EQ(wrong_rows(rows, 0, 0), 0u);

        const RowBuffer copy(rows);
        EXPECT_EQ(copy.in_pages(), c.in_pages);
        EXPECT_EQ(copy.size(), rows.size());
        EXPECT_EQ(wrong_rows(copy, 0, 0), 0u);

        // Cut back to a third, then as many rows again over the dropped ones.
        const size_t kept = rows.size() / 3, more = rows.size();
        rows.truncate(kept);
        Value* out = rows.append_rows(more);
        for (size_t i = 0; i < more; ++i)
            for (size_t k = 0; k < c.arity; ++k) out[i * c.arity + k] = value_at(kept + i, k, 5);
        ASSERT_EQ(rows.size(), kept + more);
        EXPECT_EQ(wrong_rows(rows, kept, 5), 0u);
        EXPECT_EQ(copy.size(), more);
        EXPECT_EQ(wrong_rows(copy, 0, 0), 0u) << "the copy changed with its source";

        RowBuffer small(c.arity);
        for (size_t k = 0; k < c.arity; ++k) row[k] = value_at(0, k, 9);
        small.add_row(row);
        small.swap(rows);
        EXPECT_EQ(rows.size(), 1u);
        EXPECT_EQ(wrong_rows(rows, 0, 9), 0u);
        EXPECT_EQ(small.size(), kept + more);
        EXPECT_EQ(wrong_rows(small, kept, 5), 0u);
        // Appending after the swap goes to the storage each buffer now holds.
        small.add_row(row);
        EXPECT_EQ(small.get_row(kept + more)[0], value_at(0, 0, 9));
    }
}

// A kept array grown from the heap into small pages and on into huge pages,
// a value at a time and in blocks, keeps every value; a cleared one keeps its
// storage, and a move hands it over.
TEST(HugePages, AKeptArrayKeepsItsValuesThroughGrowthsAndItsStorageWhenCleared) {
    auto value_at = [](size_t i) { return uint32_t(i * 2654435761u) ^ 0x5a5a5a5au; };
    struct Case {
        size_t step;  //!< values appended at a time
    };
    for (const Case& c : {Case{1}, Case{1000}}) {
        SCOPED_TRACE(::testing::Message() << c.step << " at a time");
        KeptArray<uint32_t, size_t(64) << 10> a;
        const size_t n = 3 * kHugePageBytes / sizeof(uint32_t) + 17;
        while (a.size() < n) {
            const size_t at = a.size();
            if (c.step == 1) {
                a.push_back(value_at(at));
                continue;
            }
            uint32_t* out = a.extend(c.step);
            for (size_t k = 0; k < c.step; ++k) out[k] = value_at(at + k);
        }
        size_t wrong = 0;
        for (size_t i = 0; i < a.size(); ++i) wrong += a[i] != value_at(i);
        EXPECT_EQ(wrong, 0u);
        std::optional<bool> eligible = thp_eligible(a.data() + a.size() / 2);
        if (eligible && thp_mode() == std::optional<std::string>("madvise")) EXPECT_TRUE(*eligible);

        const uint32_t* storage = a.data();
        const size_t capacity = a.capacity();
        a.clear();
        a.reserve(capacity);
        EXPECT_EQ(a.data(), storage);
        EXPECT_EQ(a.capacity(), capacity);
        a.push_back(7);
        KeptArray<uint32_t, size_t(64) << 10> b(std::move(a));
        EXPECT_EQ(a.capacity(), 0u);
        EXPECT_EQ(b.data(), storage);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0], 7u);
    }
}

// Pushing one of a kept array's own values at the moment the push grows the
// array (on the heap, in small pages, in huge pages) appends that value.
TEST(HugePages, AKeptArrayPushOfItsOwnValueSurvivesTheGrowth) {
    KeptArray<uint32_t, size_t(64) << 10> a;
    size_t growths = 0;
    for (uint32_t i = 0; a.size() < 3 * kHugePageBytes / sizeof(uint32_t); ++i) {
        if (a.size() == a.capacity() && a.size() > 0) {
            const uint32_t first = a[0];
            a.push_back(a[0]);
            ASSERT_EQ(a[a.size() - 1], first) << "growth " << growths;
            ++growths;
            continue;
        }
        a.push_back(i + 1);
    }
    EXPECT_GE(growths, 5u);
}

TEST(HugePages, AGrownKeyIndexFindsEveryEntry) {
    // Growing past the advice size rebuilds the slots in fresh, advised storage.
    RowHashTable index;
    const uint32_t n = uint32_t(kHugePageBytes / sizeof(RowHashTable::Entry));
    for (uint32_t r = 0; r < n; ++r) index.insert(uint64_t(r) * 0x9e3779b97f4a7c15ull + 7, r);
    ASSERT_GE(index.memory_bytes(), kHugePageBytes);
    for (uint32_t r : {0u, n / 3, n - 1}) {
        const RowHashTable::Entry* e =
            index.find(uint64_t(r) * 0x9e3779b97f4a7c15ull + 7, [&](uint32_t row) { return row == r; });
        ASSERT_NE(e, nullptr) << "row " << r;
        EXPECT_EQ(e->row, r);
    }
}

TEST(HugePages, KeyIndexSlotsFromHalfAHugePageOnLieInAdvisedHugePages) {
    // An index cut into shards gives each shard a sixteenth of the keys: its
    // tables of one or a few MiB lie in huge pages, first slot to last, as
    // one table of all the keys does.
    SKIP_WITHOUT_ADVISED_HUGE_PAGES();
    struct Case {
        unsigned shard_bits;
        size_t slots;
    };
    for (const Case& c : {Case{0, size_t(1) << 17}, Case{4, size_t(1) << 17}, Case{4, size_t(1) << 18},
                          Case{4, size_t(1) << 19}}) {
        ASSERT_LT(c.slots * sizeof(RowHashTable::Entry), 2 * kHugePageBytes);
        RowHashTable index(c.shard_bits);
        index.reserve(c.slots * 3 / 4);
        ASSERT_EQ(index.capacity(), c.slots);
        const RowHashTable::Entry* const slots = index.home_slot(0);  // hash 0 starts at slot 0
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slots) % kHugePageAlign, 0u) << c.slots << " slots";
        for (const RowHashTable::Entry* at : {slots, slots + c.slots - 1}) {
            std::optional<bool> eligible = thp_eligible(at);
            if (!eligible) GTEST_SKIP() << "the kernel does not report huge page eligibility";
            EXPECT_TRUE(*eligible) << c.shard_bits << " shard bits, " << c.slots << " slots, slot " << at - slots;
        }
    }
}

TEST(HugePages, GrownPagesKeepTheirContentsAndAddZeroedOnes) {
    // Large (moved where the system can) and small (copied), aligned or not.
    for (size_t bytes : {2 * kHugePageBytes, size_t(12288)}) {
        auto* data = static_cast<uint32_t*>(map_pages(bytes, true));
        const size_t words = bytes / sizeof(uint32_t);
        for (size_t i = 0; i < words; ++i) data[i] = uint32_t(i * 2654435761u);
        auto* grown = static_cast<uint32_t*>(grow_pages(data, bytes, 2 * bytes, true));
        size_t wrong = 0;
        for (size_t i = 0; i < words; ++i) wrong += grown[i] != uint32_t(i * 2654435761u);
        for (size_t i = words; i < 2 * words; ++i) wrong += grown[i] != 0;
        EXPECT_EQ(wrong, 0u) << bytes << " bytes";
        unmap_pages(grown, 2 * bytes);
    }
}

TEST(HugePages, GrownPagesStartOnAHugePageAndAreAdvisedFirstPageToLast) {
    // Grown by the kernel in place or moved where it chose, the pages are
    // those of map_pages of the new size: from below one huge page too,
    // which map_pages neither aligns nor advises. Several mappings grow in
    // turn, so that some find the address space after them taken.
    SKIP_WITHOUT_ADVISED_HUGE_PAGES();
    {
        // Asked before any mapping is made, so that a skip leaves none behind.
        void* probe = map_pages(kHugePageAlign, true);
        const bool reported = thp_eligible(probe).has_value();
        unmap_pages(probe, kHugePageAlign);
        if (!reported) GTEST_SKIP() << "the kernel does not report huge page eligibility";
    }
    struct Case {
        size_t bytes, new_bytes;
    };
    for (const Case& c : {Case{kHugePageAlign, 2 * kHugePageAlign}, Case{2 * kHugePageAlign, 8 * kHugePageAlign},
                          Case{size_t(65536), 2 * kHugePageAlign}}) {
        std::vector<std::pair<uint32_t*, size_t>> maps;
        for (int k = 0; k < 4; ++k) maps.emplace_back(static_cast<uint32_t*>(map_pages(c.bytes, true)), c.bytes);
        for (auto& [data, bytes] : maps) {
            data[0] = 7;
            data[bytes / sizeof(uint32_t) - 1] = 9;
            data = static_cast<uint32_t*>(grow_pages(data, bytes, c.new_bytes, true));
            EXPECT_EQ(data[0], 7u);
            EXPECT_EQ(data[bytes / sizeof(uint32_t) - 1], 9u);
            bytes = c.new_bytes;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % kHugePageAlign, 0u) << c.bytes << " -> " << c.new_bytes;
            for (const uint32_t* at : {data, data + bytes / sizeof(uint32_t) - 1}) {
                std::optional<bool> eligible = thp_eligible(at);
                ASSERT_TRUE(eligible.has_value());
                EXPECT_TRUE(*eligible) << c.bytes << " -> " << c.new_bytes << ", byte "
                                       << (at - data) * sizeof(uint32_t);
            }
        }
        for (auto& [data, bytes] : maps) unmap_pages(data, bytes);
    }
}

// Aligned pages of a size that is no whole number of pages keep no mapping
// past the page of their last byte: the unaligned tail is given back, and
// unmap_pages releases all of it.
TEST(HugePages, AlignedPagesOfAnOddSizeLeaveNoTailMapped) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    auto mapped = [page](uintptr_t at) {
        unsigned char in_core = 0;
        return ::mincore(reinterpret_cast<void*>(at), page, &in_core) == 0;
    };
    for (size_t bytes : {kHugePageAlign + 100, 3 * kHugePageAlign + page / 2, 2 * kHugePageAlign - 1}) {
        auto* data = static_cast<unsigned char*>(map_pages(bytes, true));
        const uintptr_t start = reinterpret_cast<uintptr_t>(data);
        const uintptr_t last_page = (start + bytes - 1) & ~(page - 1);
        data[bytes - 1] = 1;
        EXPECT_TRUE(mapped(last_page)) << bytes << " bytes";
        EXPECT_FALSE(mapped(last_page + page)) << bytes << " bytes: the page after the last is still mapped";
        unmap_pages(data, bytes);
        EXPECT_FALSE(mapped(last_page)) << bytes << " bytes: released";
    }
}

}  // namespace
}  // namespace tovelin::zarnic::huge_pages_test
