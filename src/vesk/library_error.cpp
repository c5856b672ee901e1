// vesk/library_error.cpp - the owning error of the exchange library.
#include "vesk/library_error.h"

#if __has_include(<execinfo.h>)
#include <execinfo.h>
// Defined only where the header exists; elsewhere `capture` does nothing and the backtrace stays
// empty.
#define TOVELIN_HAVE_EXECINFO 1
#endif

namespace tovelin::vesk {

LibraryError::LibraryError(InstanceError e) : m_payload(std::move(e)) { capture(); }
LibraryError::LibraryError(ParseError e) : m_payload(std::move(e)) { capture(); }
LibraryError::LibraryError(std::string message) : m_payload(std::move(message)) { capture(); }

// Called from each constructor that takes a payload, so the recorded stack includes the frames of
// the error's own construction.
void LibraryError::capture() {
#ifdef TOVELIN_HAVE_EXECINFO
    // Deeper stacks are cut to 32 addresses. The test on `n` keeps the end of the range from
    // falling before its start.
    void* frames[32];
    int n = ::backtrace(frames, 32);
    m_backtrace.assign(frames, frames + (n > 0 ? n : 0));
#endif
}

std::string LibraryError::text() const {
    if (auto* e = std::get_if<InstanceError>(&m_payload)) return e->text();
    if (auto* e = std::get_if<ParseError>(&m_payload)) return e->text();
    return std::get<std::string>(m_payload);
}

}  // namespace tovelin::vesk
