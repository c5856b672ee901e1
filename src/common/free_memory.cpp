// common/free_memory.cpp - handing heap memory back to the system, and readying the heap for growth.
#include "common/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#include "common/huge_pages.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tovelin {

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void reserve_heap_growth(size_t bytes) {
#if defined(__GLIBC__) && defined(__linux__)
    if (bytes < kHugePageBytes) return;
    // The first block is mapped on its own and never touched: freeing it
    // raises the mapping threshold, so the second is carved from the heap's
    // top, which grows by it in one step. (Where the heap already serves
    // blocks this large, both come from the top.)
    void* mapped = std::malloc(bytes);
    if (mapped == nullptr) return;
    std::free(mapped);
    void* top = std::malloc(bytes);
    if (top == nullptr) return;
    advise_huge_pages(top, bytes);
    // Back into the top block, which keeps the advice: the top is below the
    // raised trim threshold, so the heap does not shrink again.
    std::free(top);
#else
    (void)bytes;
#endif
}

}  // namespace tovelin
