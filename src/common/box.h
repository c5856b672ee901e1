// common/box.h - a heap-held value with value semantics.
//
// Box<T> owns exactly one T on the heap (never null): copying a Box copies the
// value, comparing two Boxes compares the values. Used for recursive members.
#pragma once

#include <memory>
#include <utility>

namespace tovelin {

template <typename T>
class Box {
public:
    Box() : m_ptr(std::make_unique<T>()) {}
    Box(const T& value) : m_ptr(std::make_unique<T>(value)) {}
    Box(T&& value) : m_ptr(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : m_ptr(std::make_unique<T>(*other.m_ptr)) {}
    // A moved-from Box may only be assigned to or destroyed.
    Box(Box&& other) noexcept : m_ptr(std::move(other.m_ptr)) {}
    Box& operator=(const Box& other) {
        if (this != &other) m_ptr = std::make_unique<T>(*other.m_ptr);
        return *this;
    }
    Box& operator=(Box&& other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    T& operator*() { return *m_ptr; }
    const T& operator*() const { return *m_ptr; }
    T* operator->() { return m_ptr.get(); }
    const T* operator->() const { return m_ptr.get(); }
    T& get() { return *m_ptr; }
    const T& get() const { return *m_ptr; }

    friend bool operator==(const Box& a, const Box& b) { return *a.m_ptr == *b.m_ptr; }

private:
    std::unique_ptr<T> m_ptr;
};

}  // namespace tovelin
