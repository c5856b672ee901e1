// python/boundary.h - the guard around every entry from the interpreter.
//
// Inside the module, expected failures are values or pending Python exceptions.
// A broken invariant throws (InternalError); the guard catches it where the
// interpreter called in and raises the panic exception instead, which derives from
// BaseException so that `except Exception` does not swallow it. No C++ exception
// ever reaches the interpreter.
#pragma once

#include <exception>
#include <string_view>

#include "python/python_api.h"

namespace tovelin::python {

//! The class raised for internal failures (created once per process).
PyObject* panic_exception_type();

//! Raises the panic exception with `text` as its message. Ends the process with
//! "uncaught panic at ffi boundary" if even that fails.
void raise_panic(std::string_view text) noexcept;

//! Raises the panic exception for the exception being handled in a catch block.
void raise_panic_from_current_exception() noexcept;

//! Runs `body` and returns its result; an exception thrown by it becomes the panic
//! exception and `on_failure` is returned (NULL or -1, as the slot expects).
template <typename R, typename F>
R guard(R on_failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        raise_panic_from_current_exception();
        return on_failure;
    }
}

//! For deallocation and other routines that cannot raise: an exception thrown by
//! `body` is reported through the interpreter's unraisable-error hook.
template <typename F>
void guard_unraisable(F&& body) noexcept {
    try {
        body();
    } catch (...) {
        raise_panic_from_current_exception();
        PyErr_WriteUnraisable(nullptr);
    }
}

}  // namespace tovelin::python
