// common/interrupt.h - letting the user stop long loops.
//
// Loops whose length the input decides (the values of a stream, the variables
// of a large domain) call `poll_interrupt()` once per element. Every few
// thousand calls it runs the check that the embedding program installed; when
// the check asks to stop, `poll_interrupt` throws `Interrupted`, which unwinds
// the operation like any other exception and leaves every object usable. The
// Python layer installs a check that runs the interpreter's signal handlers, so
// Ctrl-C raises KeyboardInterrupt out of a long compile.
#pragma once

#include <cstdint>
#include <exception>

namespace tovelin {

//! Thrown when the installed check asked to stop. Whoever installed the check
//! knows why (the Python layer leaves the raised exception pending).
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override;
};

//! Returns true when the running operation must stop.
using InterruptCheck = bool (*)();

//! Installs `check` (nullptr: none, the default). Installed at start-up, before
//! any loop polls. It runs on the threads that call into the libraries, never on
//! the helper threads they start themselves (see below).
void set_interrupt_check(InterruptCheck check);

//! For threads the libraries start for their own work (stack segments, worker
//! pools): their polls never run the check, which may need state that only the
//! calling thread holds (the interpreter's lock).
void never_check_interrupts_on_this_thread();

namespace interrupt_detail {
inline constexpr uint32_t kPollPeriod = 1u << 14;
extern thread_local uint32_t countdown;
extern thread_local bool checks_allowed;
void poll_slow();
}  // namespace interrupt_detail

//! Counts one element; every kPollPeriod-th call runs the check.
inline void poll_interrupt() {
    if (--interrupt_detail::countdown == 0) [[unlikely]]
        interrupt_detail::poll_slow();
}

//! Counts `elements` elements at once, for loops that work through a block of
//! them between polls: the check runs when the count passes a period's end,
//! as it would have with one call per element (once, however many periods the
//! block spans).
inline void poll_interrupt(uint64_t elements) {
    if (elements >= interrupt_detail::countdown) [[unlikely]] {
        interrupt_detail::poll_slow();
    } else {
        interrupt_detail::countdown -= static_cast<uint32_t>(elements);
    }
}

}  // namespace tovelin
