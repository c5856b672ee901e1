// python/boundary.h - the guard around every entry from the interpreter.
//
// Inside the module, expected failures are values or pending Python exceptions.
// A broken invariant throws (InternalError); the guard catches it where the
// interpreter called in and raises the panic exception instead, which derives from
// BaseException so that `except Exception` does not swallow it. Three exceptions are
// not faults: a failed allocation raises MemoryError, a size beyond what the
// libraries can count (std::overflow_error) OverflowError, and a long loop stopped by
// a signal handler (`Interrupted`) lets the handler's exception, KeyboardInterrupt
// for Ctrl-C, go on. No C++ exception ever reaches the interpreter.
//
// The one unwind that passes is a thread's end: the interpreter ends a daemon
// thread that asks for its lock once it finalises, and the system then unwinds
// the thread's stack to its start (abi::__forced_unwind). A handler that kept
// it would end the process, so the guards let it through, and so must every
// catch-all on a thread that runs Python code; hence the guards are not noexcept.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <string_view>

#include "python/python_api.h"

namespace tovelin::python {

//! The class raised for internal failures (created once per process).
PyObject* panic_exception_type();

//! Raises the panic exception with `text` as its message. Ends the process with
//! "uncaught panic at ffi boundary" if even that fails.
void raise_panic(std::string_view text) noexcept;

//! Raises the Python exception for the C++ exception being handled in a catch
//! block: MemoryError, OverflowError, the signal handler's exception, or the panic
//! exception.
void raise_from_current_exception() noexcept;

//! Lets long loops of the libraries run the interpreter's signal handlers
//! (common/interrupt.h). Installed when the module is initialised.
void install_interrupt_check();

//! Gives the calling thread its state in the C++ runtime and in this module
//! before any work: both are loaded with the module, so a thread's share of
//! their thread-local storage is allocated on its first use, the runtime's on
//! the thread's first throw. Should that allocation fail (the throw being a
//! failed allocation), the dynamic loader ends the process ("cannot allocate
//! memory for thread-local data", status 127). Cheap after the first call.
void prepare_thread() noexcept;

//! Runs `body` and returns its result; an exception thrown by it becomes a Python
//! exception (raise_from_current_exception) and `on_failure` is returned (NULL or
//! -1, as the slot expects).
template <typename R, typename F>
R guard(R on_failure, F&& body) {
    prepare_thread();
    try {
        return body();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        raise_from_current_exception();
        return on_failure;
    }
}

//! For deallocation and other routines that cannot raise: an exception thrown by
//! `body` is reported through the interpreter's unraisable-error hook.
template <typename F>
void guard_unraisable(F&& body) {
    prepare_thread();
    try {
        body();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        raise_from_current_exception();
        PyErr_WriteUnraisable(nullptr);
    }
}

}  // namespace tovelin::python
