// python/interpreter_exit.h - references left to the process once the interpreter exits.
//
// When the interpreter finalises, a daemon thread still inside the module is
// ended as soon as it asks for the interpreter's lock again: its stack unwinds
// (a forced unwind, abi::__forced_unwind) through our frames, without the lock,
// while the finalising thread collects objects. The destructors that unwind
// runs must not drop references then. So once the interpreter no longer counts
// as initialised (from the moment threads are ended on), a reference is dropped
// only on the thread that finalises; on any other thread it is left to the
// process, which is ending. The exit callbacks come earlier, while other threads
// still run Python code under the lock and drop their references as ever: the
// callback only arms the check, and before it dropping costs one load more.
#pragma once

#include <atomic>

#include "python/python_api.h"

namespace tovelin::python {

namespace exit_detail {
//! Set by the main interpreter's exit callback (watch_interpreter_exit).
extern std::atomic<bool> g_interpreter_exiting;
//! False on the thread that runs the exit callback, true on every other.
bool off_the_exiting_thread() noexcept;
}  // namespace exit_detail

//! Registers the exit callback with the interpreter; run when a module object is
//! created from the definition (the interpreter's state then is a new one).
//! False with a Python exception pending on failure.
bool watch_interpreter_exit();

//! True on a thread other than the finalising one once the interpreter ends its
//! threads: such a thread holds no lock and has no thread state, so the
//! destructors it runs on its way out leave the interpreter alone (references,
//! buffers, recursion depth, the collector's switch).
inline bool interpreter_out_of_reach() noexcept {
    return exit_detail::g_interpreter_exiting.load(std::memory_order_acquire) && exit_detail::off_the_exiting_thread() &&
           Py_IsInitialized() == 0;
}

//! Drops a reference (null allowed), or leaves it to the process where the
//! interpreter is out of reach.
inline void drop_reference(PyObject* obj) noexcept {
    if (obj == nullptr || interpreter_out_of_reach()) return;
    Py_DECREF(obj);
}

//! Leaves a level of recursion that Py_EnterRecursiveCall entered, unless the
//! interpreter is out of reach.
inline void leave_recursive_call() noexcept {
    if (!interpreter_out_of_reach()) Py_LeaveRecursiveCall();
}

//! Releases a buffer view, unless the interpreter is out of reach.
inline void release_buffer(Py_buffer* view) noexcept {
    if (!interpreter_out_of_reach()) PyBuffer_Release(view);
}

}  // namespace tovelin::python
