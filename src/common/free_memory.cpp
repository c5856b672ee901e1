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
#include <sys/resource.h>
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
    // Free blocks up to this many bytes stay with the heap: the next compile
    // or detection run reuses their pages instead of faulting fresh ones in,
    // and giving them back would cost more than keeping them (a detection
    // run's engine frees some 18 MiB each time).
    constexpr size_t kKeptFreeBytes = size_t{64} << 20;
    const struct mallinfo2 heap = mallinfo2();
    if (heap.fordblks <= kKeptFreeBytes) return;
    malloc_trim(0);
#endif
}

bool FreedBytes::add(size_t bytes) noexcept {
    size_t pending = m_pending.load(std::memory_order_relaxed);
    for (;;) {
        // The sum stays below m_look_bytes between two looks: no overflow.
        const size_t sum = bytes >= m_look_bytes - pending ? m_look_bytes : pending + bytes;
        const size_t next = sum >= m_look_bytes ? 0 : sum;
        if (m_pending.compare_exchange_weak(pending, next, std::memory_order_relaxed)) return sum >= m_look_bytes;
    }
}

void release_freed_memory(size_t freed_bytes) {
    static FreedBytes freed(kLookBytes);
    if (freed.add(freed_bytes)) release_free_memory();
}

HeapBlock reserve_heap_growth(size_t bytes) {
#if defined(__GLIBC__) && defined(__linux__)
    if (bytes < kHugePageBytes) return {};
    // The heap grows by one huge page more than asked, so that the block can
    // start on a huge page boundary (see below).
    const size_t grown = bytes + kHugePageAlign;
    // The first block is mapped on its own and never touched: freeing it
    // raises the mapping threshold, so the second is carved from the heap's
    // top, which grows by it in one step. (Where the heap already serves
    // blocks this large, both come from the top.)
    void* mapped = std::malloc(grown);
    if (mapped == nullptr) return {};
    std::free(mapped);
    void* top = std::malloc(grown);
    if (top == nullptr) return {};
#if defined(TOVELIN_FOREIGN_MALLOC)
    // Another allocator's block: no glibc header to read, nothing reserved.
    std::free(top);
    return {};
#else
    const uintptr_t at = reinterpret_cast<uintptr_t>(top);
    // The heap's top rarely starts on a huge page boundary (a thread's heap
    // starts with its own header), and the huge page it starts in cannot be
    // a huge one once that header is touched: the blocks carved from there
    // would fault in 4 KiB at a time, some microseconds each on a virtual
    // machine, hundreds of times before the engine is declared. A block kept
    // from the top's start up to the next boundary moves the top there: a
    // chunk starts two words below its memory and spans the request and one
    // word, rounded up to two words, so a padding chunk as long as the
    // distance ends where the top's header sits, just below the boundary.
    // The padding is the grown block shrunk in place, its tail handed back
    // to the top: a thread's heap holds 64 MiB, and a block that does not
    // fit in what is left of it starts a heap of its own, which glibc unmaps
    // the moment it is all free again; freeing the whole block first would
    // take the reserve's memory away with it. Without padding (the top starts
    // right at a boundary) the block goes back whole; a block mapped on its
    // own (it spans whole pages: some 4 KiB more usable than asked for, where
    // a block of the heap has a word or two more) reserves nothing.
    constexpr uintptr_t kChunkHeader = 2 * sizeof(size_t);
    const uintptr_t boundary = (at + kHugePageAlign - 1) & ~(kHugePageAlign - 1);
    if (malloc_usable_size(top) > grown + 4 * kChunkHeader) {
        std::free(top);
        return {};
    }
    void* padding = nullptr;
    if (boundary - at >= 4 * kChunkHeader) {
        // Shrinking never moves a block of the heap.
        padding = std::realloc(top, boundary - at - kChunkHeader / 2);
        if (padding == nullptr) {
            std::free(top);
        } else if (reinterpret_cast<uintptr_t>(padding) != at) {
            std::free(padding);
            padding = nullptr;
        }
    } else {
        // Back into the top block: the top is below the raised trim
        // threshold, so the heap does not shrink again.
        std::free(top);
    }
    void* const data = reinterpret_cast<void*>(padding != nullptr ? boundary : at);
    advise_huge_pages(data, bytes);
    return HeapBlock{data, bytes, padding};
#endif
#else
    (void)bytes;
    return {};
#endif
}

void release_heap_padding(HeapBlock& block) noexcept {
    std::free(block.padding);
    block.padding = nullptr;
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

namespace {

//! The calling thread's HeapAhead: the bytes of its blocks (0: none), the
//! thread's page faults when its last block was readied, and that block's
//! padding.
struct HeapAheadState {
    size_t bytes = 0;
    long faults = 0;
    HeapBlock last;
};
thread_local HeapAheadState t_heap_ahead;

//! Small pages faulted in since the last block before another is readied: a
//! block's own huge pages fault once per 2 MiB, and 1 MiB of small ones
//! means the heap has grown past it.
constexpr long kFaultsBeforeNextBlock = 256;

long thread_faults() noexcept {
#if defined(__linux__) && defined(RUSAGE_THREAD)
    struct rusage usage {};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
    return usage.ru_minflt;
#else
    return -1;
#endif
}

}  // namespace

HeapAhead::HeapAhead(size_t bytes) {
    if (bytes < kHugePageBytes) return;
    const long faults = thread_faults();
    if (faults < 0) return;
    t_heap_ahead = HeapAheadState{bytes, faults, {}};
}

HeapAhead::~HeapAhead() {
    release_heap_padding(t_heap_ahead.last);
    t_heap_ahead = HeapAheadState{};
}

void keep_heap_ahead() noexcept {
    HeapAheadState& s = t_heap_ahead;
    if (s.bytes == 0) return;
    const long faults = thread_faults();
    if (faults < s.faults + kFaultsBeforeNextBlock) return;
    release_heap_padding(s.last);
    s.last = reserve_heap_growth(s.bytes);
    s.faults = thread_faults();
}

}  // namespace tovelin
