// common/unwritten_allocator.h - an allocator that leaves added elements unwritten.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tovelin {

//! std::allocator, except that elements added without a value (a vector's
//! resize) are left as the memory holds them: for buffers whose every element
//! the caller writes before it is read, where a fill first would be a wasted
//! pass over the memory (and would first touch its pages on the wrong
//! thread). Elements added with a value are constructed as usual.
template <typename T>
struct UnwrittenAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <typename U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U*) noexcept {
        static_assert(std::is_trivially_destructible_v<U>, "an unwritten element is never destroyed as one");
    }
    template <typename U, typename A, typename... B>
    void construct(U* p, A&& a, B&&... b) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<B>(b)...);
    }
};

}  // namespace tovelin
