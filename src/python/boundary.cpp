// python/boundary.cpp - the panic exception and the conversion of internal failures.
#include "python/boundary.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "ast/text_sink.h"
#include "common/allocation_failure.h"
#include "common/interrupt.h"
#include "common/internal_error.h"
#include "python/errors/type_error_converters.h"

namespace tovelin::python {

namespace {

[[noreturn]] void abort_uncaught() noexcept {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
}

}  // namespace

PyObject* panic_exception_type() {
    // Filled under the interpreter lock; creating the class never releases it.
    static PyObject* cell = nullptr;
    if (cell == nullptr) {
        cell = PyErr_NewExceptionWithDoc("tovelin._tovelin.PanicException",
                                         "An internal failure of tovelin: a bug, please report it.",
                                         PyExc_BaseException, nullptr);
    }
    return cell;
}

void raise_panic(std::string_view text) noexcept {
    try {
        // An error left pending by the failed operation is set aside (it becomes the
        // panic's context): creating objects with an error pending is not allowed.
        PyObject *pending_type, *pending, *pending_tb;
        PyErr_Fetch(&pending_type, &pending, &pending_tb);
        PyObject* type = panic_exception_type();
        if (type == nullptr) abort_uncaught();
        if (text.empty()) text = "internal failure without a message";
        PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
        if (message == nullptr) abort_uncaught();
        PyErr_SetObject(type, message);
        Py_DECREF(message);
        if (pending_type != nullptr) {
            PyErr_NormalizeException(&pending_type, &pending, &pending_tb);
            PyObject *panic_type, *panic, *panic_tb;
            PyErr_Fetch(&panic_type, &panic, &panic_tb);
            PyErr_NormalizeException(&panic_type, &panic, &panic_tb);
            if (pending != nullptr && pending_tb != nullptr) PyException_SetTraceback(pending, pending_tb);
            if (panic != nullptr && pending != nullptr) {
                PyException_SetContext(panic, pending);  // steals the reference
                pending = nullptr;
            }
            Py_XDECREF(pending);
            Py_XDECREF(pending_type);
            Py_XDECREF(pending_tb);
            PyErr_Restore(panic_type, panic, panic_tb);
        }
    } catch (...) {
        abort_uncaught();
    }
}

static bool signal_handler_raised() {
    // Runs on the thread that called in, which holds the interpreter's lock (the
    // module never releases it); the interpreter runs handlers only on its main
    // thread and answers 0 on any other.
    return PyErr_CheckSignals() != 0;
}

void prepare_thread() noexcept {
    // Reading a thread-local of the module allocates the module's block; the
    // runtime's is allocated when its exception state is first read. The
    // runtime declares that read free of side effects, so its result goes to a
    // volatile: a discarded result would let the compiler drop the call.
    thread_local bool prepared = false;
    if (prepared) return;
    volatile int uncaught = std::uncaught_exceptions();
    static_cast<void>(uncaught);
    prepared = true;
}

void install_interrupt_check() { set_interrupt_check(&signal_handler_raised); }

void raise_from_current_exception() noexcept {
    try {
        throw;
    } catch (const Interrupted&) {
        // The signal handler's exception (KeyboardInterrupt for Ctrl-C) is pending.
        if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const ast::TextTooLarge& e) {
        PyErr_Clear();
        pyerr_from_conversion_error(ast::ConversionError{ast::ConversionError::TextTooLarge{e.form(), e.limit()}});
    } catch (const std::overflow_error& e) {
        // A size beyond what the libraries can count (a domain of more than 2^64 elements).
        PyErr_Clear();
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        if (is_allocation_failure(e)) {
            PyErr_Clear();
            PyErr_NoMemory();
            return;
        }
        raise_panic(e.what());
    } catch (...) {
        raise_panic("");
    }
}

}  // namespace tovelin::python
