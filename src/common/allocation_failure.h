// common/allocation_failure.h - telling a failed allocation from other exceptions.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>

namespace tovelin {

//! True for a failed allocation: std::bad_alloc, or std::length_error from a
//! container asked for more elements than it can hold. Both mean the input
//! needs more memory than there is, not that the program is wrong.
inline bool is_allocation_failure(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) != nullptr || dynamic_cast<const std::length_error*>(&e) != nullptr;
}

}  // namespace tovelin
