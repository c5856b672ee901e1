// The heap's reserve for a burst of allocations: kept free at the heap's top, advised for huge pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/free_memory.h"
#include "common/huge_pages.h"
#include "support/huge_pages_probe.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tovelin::free_memory_test {
namespace {

using ::tovelin::testing::thp_eligible;
using ::tovelin::testing::thp_mode;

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
    reserve_heap_growth(kHugePageBytes / 2);
    const HeapBytes unchanged = heap_bytes();
    EXPECT_EQ(unchanged.system, before.system);

    reserve_heap_growth(kReserve);
    const HeapBytes reserved = heap_bytes();
    EXPECT_GE(reserved.free, kReserve);
    std::vector<void*> blocks;
    for (size_t made = 0; made < kReserve / 2; made += 256) blocks.push_back(std::malloc(256));
    EXPECT_EQ(heap_bytes().system, reserved.system);
    for (void* b : blocks) std::free(b);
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

#endif

}  // namespace
}  // namespace tovelin::free_memory_test
