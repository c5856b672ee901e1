// vesk/library_error.h - the error returned by building an instance and registering hints.
//
// It owns an instance error, a parse error or a plain message, and records the
// call stack where it was made (for debugging; it is not part of the text).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "vesk/instance_error.h"
#include "vesk/parse_error.h"

namespace tovelin::vesk {

class LibraryError {
public:
    using Payload = std::variant<InstanceError, ParseError, std::string>;

    LibraryError(InstanceError e);
    LibraryError(ParseError e);
    explicit LibraryError(std::string message);

    const Payload& payload() const { return m_payload; }
    //! The text of what it owns; a message is its own text.
    std::string text() const;
    //! Return addresses of the frames active when the error was made.
    const std::vector<void*>& backtrace() const { return m_backtrace; }

private:
    void capture();

    Payload m_payload;
    std::vector<void*> m_backtrace;
};

}  // namespace tovelin::vesk
