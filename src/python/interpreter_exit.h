// python/interpreter_exit.h - references left to the process once the interpreter exits.
//
// When the interpreter finalises, a daemon thread still inside the module is
// ended as soon as it asks for the interpreter's lock again: its stack unwinds
// (a forced unwind, abi::__forced_unwind) through our frames, without the lock,
// while the finalising thread collects objects. The destructors that unwind
// runs must not drop references then. So once finalisation begins (the
// interpreter's exit callbacks run), a reference is dropped only on the thread
// that finalises; on any other thread it is left to the process, which is
// ending. Before that, dropping costs one relaxed load more.
#pragma once

#include <atomic>

#include "python/python_api.h"

namespace tovelin::python {

namespace exit_detail {
//! Set by the interpreter's exit callback (watch_interpreter_exit).
extern std::atomic<bool> g_interpreter_exiting;
//! False on the thread that runs the exit callback, true on every other.
bool off_the_exiting_thread() noexcept;
}  // namespace exit_detail

//! Registers the exit callback with the interpreter; run when a module object is
//! created from the definition (the interpreter's state then is a new one).
//! False with a Python exception pending on failure.
bool watch_interpreter_exit();

//! Drops a reference (null allowed), or leaves it once the interpreter exits on
//! a thread other than the one that finalises it.
inline void drop_reference(PyObject* obj) noexcept {
    if (obj == nullptr) return;
    if (exit_detail::g_interpreter_exiting.load(std::memory_order_acquire) && exit_detail::off_the_exiting_thread()) return;
    Py_DECREF(obj);
}

}  // namespace tovelin::python
