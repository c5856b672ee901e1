// python/interpreter_exit.cpp - the interpreter's exit callback.
#include "python/interpreter_exit.h"

#include "compiler/compile/hint_detector.h"
#include "python/boundary.h"
#include "python/py_ref.h"

namespace tovelin::python {

namespace exit_detail {

std::atomic<bool> g_interpreter_exiting{false};

namespace {
thread_local bool t_exiting_thread = false;
}  // namespace

bool off_the_exiting_thread() noexcept { return !t_exiting_thread; }

}  // namespace exit_detail

namespace {

// Runs on the thread that finalises, holding the lock, before the interpreter
// ends the threads still running. The last callback registered runs first,
// but the order does not matter: the finalising thread drops references as before.
// The detection searches still under way are stopped and waited for here (they
// never need the lock): their owners may be threads the interpreter is about to
// end or leave waiting, and the process's exit then destroys what they use.
// A sub-interpreter's end does neither: the process and its main interpreter go
// on (and a sub-interpreter ends only once it is down to its last thread).
PyObject* note_interpreter_exit(PyObject*, PyObject*) {
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) Py_RETURN_NONE;
    exit_detail::t_exiting_thread = true;
    exit_detail::g_interpreter_exiting.store(true, std::memory_order_release);
    return guard(static_cast<PyObject*>(nullptr), [] {
        compiler::stop_detection_searches_for_exit();
        Py_RETURN_NONE;
    });
}

PyMethodDef g_exit_callback = {"_note_interpreter_exit", note_interpreter_exit, METH_NOARGS, nullptr};

}  // namespace

bool watch_interpreter_exit() {
    // A new interpreter state (one made again after an earlier one finalised)
    // drops references as usual until its own exit.
    exit_detail::g_interpreter_exiting.store(false, std::memory_order_release);
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    PyRef callback = PyRef::steal(PyCFunction_New(&g_exit_callback, nullptr));
    if (!callback) return false;
    PyRef done = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", callback.get()));
    return static_cast<bool>(done);
}

}  // namespace tovelin::python
