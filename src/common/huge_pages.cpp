// common/huge_pages.cpp - the huge-page advice and aligned mappings for large buffers.
#include "common/huge_pages.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace tovelin {

void advise_huge_pages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (data == nullptr || bytes < kHugePageBytes) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (start + kHugePageAlign - 1) & ~(kHugePageAlign - 1);
    const uintptr_t end = (start + bytes) & ~(kHugePageAlign - 1);
    // Only the advice is asked for: a kernel that refuses it leaves the array on small pages.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void* map_pages(size_t bytes, bool huge) {
    if (!huge || bytes < kHugePageBytes) {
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
    const uintptr_t end = start + mapped;
    if (end > begin + bytes) ::munmap(reinterpret_cast<void*>(begin + bytes), end - (begin + bytes));
    advise_huge_pages(reinterpret_cast<void*>(begin), bytes);
    return reinterpret_cast<void*>(begin);
}

void unmap_pages(void* data, size_t bytes) {
    if (data != nullptr) ::munmap(data, bytes);
}

namespace {

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
constexpr int MADV_POPULATE_WRITE = 23;
#endif

//! Faults in one slice for writing, its contents kept: in one call where the
//! kernel has it, else page by page.
void prefault_slice(uint8_t* begin, uint8_t* end) {
#if defined(__linux__)
    if (::madvise(begin, static_cast<size_t>(end - begin), MADV_POPULATE_WRITE) == 0) return;
#endif
    constexpr size_t kPage = 4096;
    for (volatile uint8_t* p = begin; p < end; p += kPage) *p = *p;
}

}  // namespace

void prefault_pages(void* data, size_t bytes) {
    if (data == nullptr || bytes < kPrefaultBytes) return;
    // Whole huge pages per slice, so that no two threads fault in one.
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (start + kHugePageAlign - 1) & ~(kHugePageAlign - 1);
    const uintptr_t end = (start + bytes) & ~(kHugePageAlign - 1);
    if (end <= begin) return;
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    const size_t huge_pages = (end - begin) / kHugePageAlign;
    const size_t slices = std::min(threads, huge_pages);
    auto slice = [&](size_t k) {
        uint8_t* const from = reinterpret_cast<uint8_t*>(begin + (huge_pages * k / slices) * kHugePageAlign);
        uint8_t* const to = reinterpret_cast<uint8_t*>(begin + (huge_pages * (k + 1) / slices) * kHugePageAlign);
        prefault_slice(from, to);
    };
    std::vector<std::thread> helpers;
    size_t k = 1;
    try {
        helpers.reserve(slices - 1);
        for (; k < slices; ++k) helpers.emplace_back(slice, k);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    // Slices no helper took are this thread's.
    slice(0);
    for (size_t rest = k; rest < slices; ++rest) slice(rest);
    for (std::thread& t : helpers) t.join();
}

}  // namespace tovelin
