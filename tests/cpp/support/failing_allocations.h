// tests/cpp/support/failing_allocations.h - a test program whose n-th allocation (or every one from the n-th) fails.
//
// Replaces the global operator new and delete (the array and nothrow forms
// too: a sanitizer's runtime brings forms of its own that would not forward to
// the plain one, and whose blocks these deletes could not free; the library's
// temporary buffers take the nothrow form). A replacement belongs to the whole
// program, so exactly one source file of a test program includes this header.
#pragma once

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

}  // namespace tovelin::testing

void* operator new(std::size_t n) {
    long& left = tovelin::testing::allocations_left;
    if (left == 0) {
        if (!tovelin::testing::allocations_keep_failing) left = -1;
        throw std::bad_alloc();
    }
    if (left > 0) --left;
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
