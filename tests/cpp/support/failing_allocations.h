// tests/cpp/support/failing_allocations.h - a test program whose n-th allocation (or every one from the n-th) fails,
// and which counts the bytes its allocations hold.
//
// Replaces the global operator new and delete (the array and nothrow forms
// too: a sanitizer's runtime brings forms of its own that would not forward to
// the plain one, and whose blocks these deletes could not free; the library's
// temporary buffers take the nothrow form), and with glibc calloc. A
// replacement belongs to the whole program, so exactly one source file of a
// test program includes this header.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace tovelin::testing {

//! Allocations this thread may still make before one fails (negative: all succeed).
inline thread_local long allocations_left = -1;
//! Whether every allocation after the failing one fails too (memory that stays short).
inline thread_local bool allocations_keep_failing = false;

//! Fails the n-th allocation of this thread while it lives, and with
//! `keep_failing` every one after it too.
class FailingAllocation {
public:
    explicit FailingAllocation(long n, bool keep_failing = false) {
        allocations_left = n;
        allocations_keep_failing = keep_failing;
    }
    ~FailingAllocation() {
        allocations_left = -1;
        allocations_keep_failing = false;
    }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

//! Whether the C library's calloc fails on this thread (what the C library
//! itself takes memory with, registering a thread_local object's destructor
//! for one). Only where calloc can be replaced: glibc without a sanitizer.
inline thread_local bool c_allocations_fail = false;
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline constexpr bool kCAllocationsCanFail = true;
#else
inline constexpr bool kCAllocationsCanFail = false;
#endif

//! Fails every calloc of this thread while it lives.
class FailingCAllocations {
public:
    FailingCAllocations() { c_allocations_fail = true; }
    ~FailingCAllocations() { c_allocations_fail = false; }
    FailingCAllocations(const FailingCAllocations&) = delete;
    FailingCAllocations& operator=(const FailingCAllocations&) = delete;
};

//! The bytes that the blocks of operator new hold now (every thread's), and
//! the most they held since the last PeakBytesHeld began.
inline std::atomic<long> bytes_held{0};
inline std::atomic<long> most_bytes_held{0};

inline void count_allocated(void* p) {
    const long size = static_cast<long>(malloc_usable_size(p));
    const long now = bytes_held.fetch_add(size, std::memory_order_relaxed) + size;
    long most = most_bytes_held.load(std::memory_order_relaxed);
    while (now > most && !most_bytes_held.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
}
inline void count_freed(void* p) {
    if (p != nullptr) bytes_held.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

//! The most bytes that the program's blocks held above what they held when
//! it began (while no other one lives).
class PeakBytesHeld {
public:
    PeakBytesHeld() : m_start(bytes_held.load()) { most_bytes_held.store(m_start); }
    long peak() const { return most_bytes_held.load() - m_start; }

private:
    long m_start;
};

}  // namespace tovelin::testing

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_calloc(std::size_t n, std::size_t size);
extern "C" void* calloc(std::size_t n, std::size_t size) noexcept {
    if (tovelin::testing::c_allocations_fail) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(n, size);
}
#endif

void* operator new(std::size_t n) {
    long& left = tovelin::testing::allocations_left;
    if (left == 0) {
        if (!tovelin::testing::allocations_keep_failing) left = -1;
        throw std::bad_alloc();
    }
    if (left > 0) --left;
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        tovelin::testing::count_allocated(p);
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept {
    tovelin::testing::count_freed(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
