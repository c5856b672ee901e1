// common/special_members.h - copy, move and destruction defined once, in the library.
//
// Copying, moving or destroying a large std::variant instantiates its visiting
// machinery for every alternative, in every file that does so. A type that holds
// one declares these members in its header and defines them (defaulted) in its
// own source file, so that the machinery is instantiated once:
//
//     struct Frame {
//         std::variant<...> frame;
//         TOVELIN_DECLARE_SPECIAL_MEMBERS(Frame);
//     };
//     TOVELIN_DEFINE_SPECIAL_MEMBERS(Frame)   // in frame.cpp
//
// A type that was an aggregate stops being one; it needs a constructor from its
// variant's alternatives instead.
#pragma once

#define TOVELIN_DECLARE_SPECIAL_MEMBERS(T) \
    T(const T&);                           \
    T(T&&) noexcept;                       \
    T& operator=(const T&);                \
    T& operator=(T&&) noexcept;            \
    ~T()

#define TOVELIN_DEFINE_SPECIAL_MEMBERS(T)              \
    T::T(const T&) = default;                          \
    T::T(T&&) noexcept = default;                      \
    T& T::operator=(const T&) = default;               \
    T& T::operator=(T&&) noexcept = default;           \
    T::~T() = default;
