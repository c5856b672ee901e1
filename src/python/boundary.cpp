// python/boundary.cpp - the panic exception and the conversion of internal failures.
#include "python/boundary.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/internal_error.h"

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

void raise_panic_from_current_exception() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        raise_panic(e.what());
    } catch (...) {
        raise_panic("");
    }
}

}  // namespace tovelin::python
