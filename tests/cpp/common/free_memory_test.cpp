// The heap's reserve for a burst of allocations (kept free at the heap's top, advised for huge pages),
// and its free pages given back once enough was freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/free_memory.h"
#include "common/huge_pages.h"
#include "support/huge_pages_probe.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tovelin::free_memory_test {
namespace {

using ::tovelin::testing::thp_eligible;
using ::tovelin::testing::thp_mode;

TEST(FreedBytes, SaysToLookOnceTheBytesSinceTheLastLookReachTheLimit) {
    constexpr size_t kLook = 1000;
    struct Case {
        const char* what;
        std::vector<size_t> adds;
        std::vector<bool> looks;
    };
    const std::vector<Case> cases = {
        {"below the limit", {1, 998}, {false, false}},
        {"reaching it exactly", {400, 600}, {false, true}},
        {"past it, then a new sum from zero", {999, 2, 998, 2}, {false, true, false, true}},
        {"one add past it at once", {5000, 1}, {true, false}},
        {"nothing added", {0, 0}, {false, false}},
        {"an add that would overflow the sum", {999, SIZE_MAX, 999}, {false, true, false}},
    };
    for (const Case& c : cases) {
        FreedBytes freed(kLook);
        std::vector<bool> looks;
        for (size_t bytes : c.adds) looks.push_back(freed.add(bytes));
        EXPECT_EQ(looks, c.looks) << c.what;
    }
}

TEST(FreedBytes, AddsFromSeveralThreadsLookOncePerLimit) {
    // Every byte added counts once: 4 threads adding 1000 bytes each in
    // steps of 10 give exactly 4 looks at a limit of 1000.
    FreedBytes freed(1000);
    std::atomic<int> looks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) looks += freed.add(10) ? 1 : 0;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(looks.load(), 4);
}

// Under the sanitizers their own allocator serves malloc, and glibc's heap is not the one grown.
#if defined(__GLIBC__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

//! The bytes the heap has taken from the system, and those of them free.
struct HeapBytes {
    size_t system = 0;
    size_t free = 0;
};

HeapBytes heap_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return HeapBytes{info.arena, info.fordblks};
}

TEST(ReserveHeapGrowth, SmallBlocksAfterTheReserveDoNotGrowTheHeap) {
    constexpr size_t kReserve = size_t(16) << 20;
    // Below the smallest reserve nothing changes; the reserve itself leaves
    // its bytes free in the heap, and the blocks that follow are carved from
    // them without the heap taking more from the system.
    const HeapBytes before = heap_bytes();
    const HeapBlock none = reserve_heap_growth(kHugePageBytes / 2);
    EXPECT_EQ(none.data, nullptr);
    const HeapBytes unchanged = heap_bytes();
    EXPECT_EQ(unchanged.system, before.system);

    const HeapBlock block = reserve_heap_growth(kReserve);
    ASSERT_NE(block.data, nullptr);
    EXPECT_EQ(block.bytes, kReserve);
    const HeapBytes reserved = heap_bytes();
    EXPECT_GE(reserved.free, kReserve);
    std::vector<void*> blocks;
    for (size_t made = 0; made < kReserve / 2; made += 256) blocks.push_back(std::malloc(256));
    EXPECT_EQ(heap_bytes().system, reserved.system);
    // The blocks are carved from the reserve the call returned.
    const auto* begin = static_cast<const char*>(block.data);
    for (void* b : {blocks.front(), blocks.back()}) {
        EXPECT_GE(static_cast<const char*>(b), begin);
        EXPECT_LT(static_cast<const char*>(b), begin + block.bytes);
    }
    for (void* b : blocks) std::free(b);
}

TEST(ReserveHeapGrowth, TheReserveStartsOnAHugePageAndTheNextBlocksComeFromItsStart) {
    // On a thread of its own, as a detection run reserves: the thread's heap
    // starts with its header, so its top is not on a huge page boundary.
    std::thread([] {
        std::free(std::malloc(64));
        HeapBlock block = reserve_heap_growth(size_t(8) << 20);
        ASSERT_NE(block.data, nullptr);
        const auto start = reinterpret_cast<uintptr_t>(block.data);
        EXPECT_EQ(start % kHugePageAlign, 0u);
        ASSERT_NE(block.padding, nullptr);
        const auto padding = reinterpret_cast<uintptr_t>(block.padding);
        EXPECT_LT(padding, start);
        std::vector<char*> blocks;
        for (size_t n : {size_t(40), size_t(4000), size_t(100000)}) {
            blocks.push_back(static_cast<char*>(std::malloc(n)));
            ASSERT_NE(blocks.back(), nullptr);
        }
        // In allocation order from the reserve's first bytes (each block a
        // chunk header past the end of the one before).
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks.front()), start);
        for (size_t i = 1; i < blocks.size(); ++i) EXPECT_GT(blocks[i], blocks[i - 1]);
        EXPECT_LT(reinterpret_cast<uintptr_t>(blocks.back()), start + block.bytes);
        // Releasing the padding frees its bytes (up to the reserve) in the heap, once.
        const size_t free_before = heap_bytes().free;
        release_heap_padding(block);
        EXPECT_EQ(block.padding, nullptr);
        EXPECT_EQ(heap_bytes().free - free_before, start - padding);
        release_heap_padding(block);
        for (char* b : blocks) std::free(b);
    }).join();
}

TEST(ReserveHeapGrowth, TheReserveIsAdvisedForHugePages) {
    std::optional<std::string> mode = thp_mode();
    if (!mode || *mode != "madvise") GTEST_SKIP() << "transparent huge pages are not advised";
    reserve_heap_growth(size_t(16) << 20);
    // A block carved from the reserve's start spans one of its whole 2 MiB pages.
    char* block = static_cast<char*>(std::malloc(size_t(6) << 20));
    ASSERT_NE(block, nullptr);
    std::optional<bool> eligible = thp_eligible(block + (size_t(4) << 20));
    std::free(block);
    if (!eligible) GTEST_SKIP() << "the kernel does not report huge page eligibility";
    EXPECT_TRUE(*eligible);
}

//! The whole pages of [data, data + bytes) that are not resident, or nullopt where mincore fails.
std::optional<size_t> missing_pages(const void* data, size_t bytes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const uintptr_t mask = static_cast<uintptr_t>(page) - 1;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + mask) & ~mask;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~mask;
    std::vector<unsigned char> in_core((end - begin) / static_cast<uintptr_t>(page));
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, in_core.data()) != 0) return std::nullopt;
    size_t n = 0;
    for (unsigned char c : in_core) n += (c & 1) == 0 ? 1 : 0;
    return n;
}

TEST(ReserveHeapGrowth, PopulatingTheReserveBacksItWhileBlocksCarvedFromItKeepTheirBytes) {
    constexpr size_t kReserve = size_t(8) << 20;
    // The reserve is populated on a thread of its own while this one carves
    // blocks from it and writes them (as a detection run declares its engine);
    // afterwards every block holds what was written and every page is backed.
    const HeapBlock block = reserve_heap_growth(kReserve);
    ASSERT_NE(block.data, nullptr);
    bool populated = false;
    std::thread populate([&] { populated = populate_heap_block(block); });
    std::vector<unsigned char*> blocks;
    for (size_t made = 0; made < kReserve / 2; made += 4096) {
        auto* b = static_cast<unsigned char*>(std::malloc(4000));
        ASSERT_NE(b, nullptr);
        std::memset(b, static_cast<int>(blocks.size() % 251), 4000);
        blocks.push_back(b);
    }
    populate.join();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const unsigned char want = static_cast<unsigned char>(i % 251);
        bool same = true;
        for (size_t j = 0; j < 4000; ++j) same = same && blocks[i][j] == want;
        EXPECT_TRUE(same) << "block " << i;
    }
    if (populated) {
        std::optional<size_t> missing = missing_pages(block.data, block.bytes);
        ASSERT_TRUE(missing.has_value());
        EXPECT_EQ(*missing, 0u);
    }
    for (unsigned char* b : blocks) std::free(b);
    // Nothing to back: no block, no call.
    EXPECT_FALSE(populate_heap_block(HeapBlock{}));
}

TEST(ReserveHeapGrowth, ReservesPastTheFirstHeapOfAThreadStayMapped) {
    // A thread's heap holds 64 MiB: the third reserve of 24 MiB, each nearly
    // filled by one block, no longer fits in it and starts a heap of its own.
    // Every reserve stays mapped, starts on a huge page boundary and serves
    // the next large block.
    constexpr size_t kReserve = size_t(24) << 20;
    std::thread([] {
        std::vector<HeapBlock> reserves;
        std::vector<void*> blocks;
        for (int i = 0; i < 4; ++i) {
            HeapBlock& block = reserves.emplace_back(reserve_heap_growth(kReserve));
            ASSERT_NE(block.data, nullptr) << "reserve " << i;
            EXPECT_TRUE(missing_pages(block.data, block.bytes).has_value()) << "reserve " << i << " is unmapped";
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data) % kHugePageAlign, 0u) << "reserve " << i;
            char* b = static_cast<char*>(std::malloc(size_t(20) << 20));
            ASSERT_NE(b, nullptr);
            blocks.push_back(b);
            const auto* begin = static_cast<const char*>(block.data);
            EXPECT_GE(b, begin) << "reserve " << i;
            EXPECT_LT(b, begin + block.bytes) << "reserve " << i;
            b[0] = 1;
        }
        for (void* b : blocks) std::free(b);
        for (HeapBlock& block : reserves) release_heap_padding(block);
    }).join();
}

TEST(HeapAhead, AThreadThatOutgrowsItsBlockGetsAnotherAdvisedForHugePages) {
    std::optional<std::string> mode = thp_mode();
    if (!mode || *mode != "madvise") GTEST_SKIP() << "transparent huge pages are not advised";
    constexpr size_t kBlock = size_t(8) << 20;
    // On a thread of its own, as a detection run grows its engine: small
    // blocks written one after another, the heap readied between every MiB.
    std::thread([&] {
        // Without a HeapAhead on the thread the call readies nothing.
        const size_t before = heap_bytes().system;
        keep_heap_ahead();
        EXPECT_EQ(heap_bytes().system, before);
        const HeapAhead ahead(kBlock);
        // Nor with one before the thread has faulted anything in.
        keep_heap_ahead();
        EXPECT_EQ(heap_bytes().system, before);
        // Blocks written past what the heap had backed fault small pages in;
        // once a MiB of them has, the next call grows the heap by a block.
        std::vector<char*> blocks;
        bool grown = false;
        for (size_t made = 0; made < (size_t(256) << 20) && !grown; made += 4096) {
            char* b = static_cast<char*>(std::malloc(4000));
            ASSERT_NE(b, nullptr);
            std::memset(b, 1, 4000);
            blocks.push_back(b);
            if (made % (size_t(1) << 20) != 0) continue;
            const size_t system = heap_bytes().system;
            keep_heap_ahead();
            grown = heap_bytes().system >= system + kBlock;
        }
        ASSERT_TRUE(grown);
        // A block carved from the new one's start spans one of its whole 2 MiB pages.
        char* next = static_cast<char*>(std::malloc(size_t(6) << 20));
        ASSERT_NE(next, nullptr);
        std::optional<bool> eligible = thp_eligible(next + (size_t(4) << 20));
        std::free(next);
        for (char* b : blocks) std::free(b);
        if (!eligible) GTEST_SKIP() << "the kernel does not report huge page eligibility";
        EXPECT_TRUE(*eligible);
    }).join();
}

TEST(ReleaseFreedMemory, FreePagesGoBackOnceEnoughFreedBytesAreNoted) {
    // 80 MiB of small blocks, written, then freed but for the last: free
    // heap inside the heap, its pages resident until the heap is trimmed.
    constexpr size_t kBlock = size_t(32) << 10;
    constexpr size_t kFreed = size_t(80) << 20;
    std::vector<char*> blocks;
    for (size_t made = 0; made < kFreed; made += kBlock) {
        char* b = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(b, nullptr);
        std::memset(b, 1, kBlock);
        blocks.push_back(b);
    }
    char* const kept = blocks.back();
    blocks.pop_back();
    // A note worth a look first, so that the next notes' sum starts from zero.
    release_freed_memory(kLookBytes);
    for (char* b : blocks) std::free(b);
    auto missing = [&]() {
        size_t n = 0;
        for (char* b : blocks) n += missing_pages(b, kBlock).value_or(0);
        return n;
    };
    const size_t before = missing();
    // Less than a look's worth: the heap is not looked at, the pages stay.
    release_freed_memory(kLookBytes / 2);
    EXPECT_EQ(missing(), before);
    // The rest of it: the heap is looked at and its free pages go back.
    release_freed_memory(kLookBytes / 2);
    const size_t pages = kFreed / static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_GT(missing(), before + pages / 2);
    std::free(kept);
}

#endif

}  // namespace
}  // namespace tovelin::free_memory_test
