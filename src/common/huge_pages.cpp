// common/huge_pages.cpp - the huge-page advice and aligned mappings for large buffers.
#include "common/huge_pages.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace tovelin {
namespace {

// Advises the whole huge pages of [start, end).
void advise_whole_pages(uintptr_t start, uintptr_t end) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t begin = (start + kHugePageAlign - 1) & ~(kHugePageAlign - 1);
    end &= ~(kHugePageAlign - 1);
    // Only the advice is asked for: a kernel that refuses it leaves the array on small pages.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)start;
    (void)end;
#endif
}

// The system's page size (a common one where it cannot say).
uintptr_t page_bytes() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uintptr_t>(page) : uintptr_t(4096);
}

}  // namespace

void advise_huge_pages(const void* data, size_t bytes) {
    if (data == nullptr || bytes < kHugePageBytes) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    advise_whole_pages(start, start + bytes);
}

void* map_pages(size_t bytes, bool huge) {
    if (!huge || bytes < kHugePageAlign) {
        void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        return pages;
    }
    // One huge page more than asked, then the unaligned head and the tail given back.
    const size_t mapped = bytes + kHugePageAlign;
    void* pages = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(pages);
    const uintptr_t begin = (start + kHugePageAlign - 1) & ~(kHugePageAlign - 1);
    if (begin > start) ::munmap(pages, begin - start);
    // The tail is given back from the page that follows the last byte asked
    // for: munmap takes only a page's start, and unmap_pages releases whole
    // pages up to that one.
    const uintptr_t step = page_bytes();
    const uintptr_t tail = (begin + bytes + step - 1) & ~(step - 1);
    const uintptr_t end = start + mapped;
    if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
    advise_whole_pages(begin, begin + bytes);
    return reinterpret_cast<void*>(begin);
}

void unmap_pages(void* data, size_t bytes) {
    if (data != nullptr) ::munmap(data, bytes);
}

void* grow_pages(void* data, size_t bytes, size_t new_bytes, bool huge) {
#if defined(__linux__) && defined(MREMAP_FIXED)
    const bool whole_pages = bytes % page_bytes() == 0;
    // Pages moved keep the advice of the mapping they came from, not that of
    // the pages they replace: one from below a huge page had none.
    auto advised = [&](void* pages) {
        if (huge && bytes < kHugePageAlign) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(pages);
            advise_whole_pages(start, start + new_bytes);
        }
        return pages;
    };
    // Grown as one mapping, in place or moved by the kernel, in one call:
    // each call that maps or unmaps holds the address space's lock against
    // every other thread's faults and mappings, and the key indexes of a
    // table's shards grow on all the workers at once. The mapping keeps its
    // advice; one that starts off a huge page boundary, where the kernel put
    // it, is moved once more into pages of map_pages.
    if (data != nullptr && whole_pages && new_bytes > bytes) {
        void* moved = ::mremap(data, bytes, new_bytes, MREMAP_MAYMOVE);
        if (moved != MAP_FAILED) {
            const bool aligned = reinterpret_cast<uintptr_t>(moved) % kHugePageAlign == 0;
            if (!huge || new_bytes < kHugePageAlign || aligned) return advised(moved);
            // Without room for the aligned pages the moved ones serve as they lie.
            void* grown = nullptr;
            try {
                grown = map_pages(new_bytes, huge);
            } catch (const std::bad_alloc&) {
                return advised(moved);
            }
            if (::mremap(moved, new_bytes, new_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, grown) != MAP_FAILED)
                return advised(grown);
            unmap_pages(grown, new_bytes);
            return advised(moved);
        }
    }
#endif
    void* grown = map_pages(new_bytes, huge);
    if (data == nullptr || bytes == 0) return grown;
#if defined(__linux__) && defined(MREMAP_FIXED)
    // The old pages replace the front of the new mapping: their page tables
    // move (2 MiB pages stay whole when both starts are aligned).
    if (whole_pages && ::mremap(data, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, grown) != MAP_FAILED)
        return advised(grown);
#endif
    std::memcpy(grown, data, bytes);
    unmap_pages(data, bytes);
    return grown;
}

}  // namespace tovelin
