// common/internal_error.h - the exceptions for broken invariants and reached limits.
//
// Expected failures are values (see result.h). InternalError is thrown only when
// an invariant of the program itself does not hold; the Python boundary turns it
// into the module's internal-failure exception.
#pragma once

#include <stdexcept>
#include <string>

namespace tovelin {

class InternalError : public std::runtime_error {
public:
    explicit InternalError(const std::string& message) : std::runtime_error(message) {}
};

//! A limit of the implementation that the user's input reached (a vector too
//! long to build, a proof nested too deeply to work on): the program is sound,
//! the input asks for more than it does. Not an InternalError, so that tools
//! report it as an ordinary failure of the input.
class InputLimitError : public std::runtime_error {
public:
    explicit InputLimitError(const std::string& message) : std::runtime_error(message) {}
};

//! Throws InternalError("internal error: <what>") when `condition` is false.
#define TOVELIN_ASSERT(condition, what)                                              \
    do {                                                                             \
        if (!(condition)) throw ::tovelin::InternalError("internal error: " what);  \
    } while (0)

}  // namespace tovelin
