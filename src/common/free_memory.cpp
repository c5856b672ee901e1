// common/free_memory.cpp - handing heap memory back to the system, and readying the heap for growth.
#include "common/free_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#include "common/huge_pages.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// Under the sanitizers their own allocator serves malloc: a block it was
// given back may be unmapped or mapped again for something else, so no block
// is handed out to be populated.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVELIN_FOREIGN_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVELIN_FOREIGN_MALLOC 1
#endif
#endif

namespace tovelin {

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

HeapBlock reserve_heap_growth(size_t bytes) {
#if defined(__GLIBC__) && defined(__linux__)
    if (bytes < kHugePageBytes) return {};
    // The first block is mapped on its own and never touched: freeing it
    // raises the mapping threshold, so the second is carved from the heap's
    // top, which grows by it in one step. (Where the heap already serves
    // blocks this large, both come from the top.)
    void* mapped = std::malloc(bytes);
    if (mapped == nullptr) return {};
    std::free(mapped);
    void* top = std::malloc(bytes);
    if (top == nullptr) return {};
    advise_huge_pages(top, bytes);
    // Back into the top block, which keeps the advice: the top is below the
    // raised trim threshold, so the heap does not shrink again.
    std::free(top);
#if defined(TOVELIN_FOREIGN_MALLOC)
    return {};
#else
    return HeapBlock{top, bytes};
#endif
#else
    (void)bytes;
    return {};
#endif
}

bool populate_heap_block(HeapBlock block) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (block.data == nullptr || block.bytes == 0) return false;
    // The whole pages inside the block: the partial ones at its ends are
    // shared with the heap's other blocks and get backed as they are used.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    const uintptr_t mask = static_cast<uintptr_t>(page) - 1;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block.data);
    const uintptr_t begin = (start + mask) & ~mask;
    const uintptr_t end = (start + block.bytes) & ~mask;
    if (end <= begin) return false;
    // At most one huge page per call: the kernel holds the address space's
    // lock for reading while it backs a range, so a thread that maps, unmaps
    // or protects memory meanwhile (the compile's large buffers, a heap that
    // grows) waits for the call to end; it takes the lock between two calls.
    for (uintptr_t at = begin; at < end;) {
        const uintptr_t next = std::min(end, (at + kHugePageAlign) & ~(kHugePageAlign - 1));
        if (::madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE) != 0) return false;
        at = next;
    }
    return true;
#else
    (void)block;
    return false;
#endif
}

}  // namespace tovelin
