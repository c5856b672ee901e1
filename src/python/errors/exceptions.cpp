// python/errors/exceptions.cpp - the module's exception classes and the raise step.
#include "python/errors/exceptions.h"

#include <string>

#include "common/internal_error.h"
#include "python/py_ref.h"
#include "python/reporting/report_settings.h"

namespace tovelin::python {

namespace {

// Each cell is filled under the interpreter lock at the first use of its accessor;
// creating the class runs no Python code, so the lock is never released meanwhile.
PyObject* exception_class(PyObject*& cell, const char* qualified_name) {
    // A failed creation leaves the cell null, so the next call tries again. The cell keeps its
    // reference for good, and callers get a borrowed one.
    if (cell == nullptr) {
        cell = PyErr_NewExceptionWithDoc(qualified_name, "", PyExc_Exception, nullptr);
        if (cell == nullptr) {
            // The failure travels on as a C++ exception, so no Python error may stay pending
            // beside it.
            PyErr_Clear();
            throw InternalError("Failed to initialize new exception type.");
        }
    }
    return cell;
}

// Best effort: a failure only costs the attribute. It clears the error indicator, so it must not
// run while an exception that matters is pending.
void set_str_attribute(PyObject* obj, const char* name, const std::string& value) {
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
    if (!text || PyObject_SetAttrString(obj, name, text.get()) != 0) PyErr_Clear();
}

}  // namespace

PyObject* modeling_error_type() {
    static PyObject* cell = nullptr;
    return exception_class(cell, "tovelin._tovelin.ModelingError");
}

// Derives from Exception and not from the built-in TypeError, so a Python handler for the built-in
// does not catch it.
PyObject* type_error_type() {
    static PyObject* cell = nullptr;
    return exception_class(cell, "tovelin._tovelin.TypeError");
}

PyObject* compile_error_type() {
    static PyObject* cell = nullptr;
    return exception_class(cell, "tovelin._tovelin.CompileError");
}

PyObject* protobuf_error_type() {
    static PyObject* cell = nullptr;
    return exception_class(cell, "tovelin._tovelin.ProtobufError");
}

// Returns a borrowed reference. The module's own classes are created on first request, so this can
// throw InternalError for them too.
PyObject* exception_type_for_kind(ExceptionKind kind) {
    switch (kind) {
        case ExceptionKind::BuiltinRuntimeError: return PyExc_RuntimeError;
        case ExceptionKind::BuiltinValueError: return PyExc_ValueError;
        case ExceptionKind::BuiltinTypeError: return PyExc_TypeError;
        case ExceptionKind::BuiltinSyntaxError: return PyExc_SyntaxError;
        case ExceptionKind::BuiltinStopIteration: return PyExc_StopIteration;
        case ExceptionKind::ModelingError: return modeling_error_type();
        case ExceptionKind::TypeError: return type_error_type();
        case ExceptionKind::CompileError: return compile_error_type();
        case ExceptionKind::ProtobufError: return protobuf_error_type();
    }
    throw InternalError("internal error: unknown exception kind");
}

void new_py_exception_with_code(PyObject* type, std::string_view message, const ErrorCode& code) {
    const std::string code_text = code.text();
    // Malformed UTF-8 becomes replacement characters, so a bad byte in the message cannot replace
    // the error with a decoding error.
    PyRef text = PyRef::steal(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    // Here and in the two checks below, the Python error of the failed step stays pending, so the
    // caller still finds an exception set.
    if (!text) return;
    PyRef args = PyRef::steal(PyTuple_Pack(1, text.get()));
    if (!args) return;
    PyRef instance = PyRef::steal(PyObject_Call(type, args.get(), nullptr));
    if (!instance) return;
    set_str_attribute(instance.get(), "error_code", code_text);
    set_str_attribute(instance.get(), "doc_url", documentation_page(code));
    // Comes last because set_str_attribute may clear the error indicator. The class is taken from
    // the instance, so the two always agree.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
}

// Leaves no error pending and returns a new reference that the caller owns, or null if nothing was
// pending.
PyObject* take_pending_exception() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    // The traceback is fetched apart from the value and would be lost with the release below; the
    // setter takes its own reference.
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

void raise_with_cause(PyObject* type, const char* message) {
    // Taken first, since setting the new error would overwrite the pending one. With nothing
    // pending, the new error is raised without a cause.
    PyRef cause = PyRef::steal(take_pending_exception());
    PyErr_SetString(type, message);
    if (!cause) return;
    PyObject *raised_type, *raised, *traceback;
    PyErr_Fetch(&raised_type, &raised, &traceback);
    // PyErr_SetString may leave just a class and a string, while a cause can only be set on an
    // instance.
    PyErr_NormalizeException(&raised_type, &raised, &traceback);
    if (raised != nullptr) PyException_SetCause(raised, cause.release());  // steals the reference
    PyErr_Restore(raised_type, raised, traceback);
}

// Keeps an error already pending; otherwise sets one, so that a failure return always comes with
// an exception.
void ensure_error_pending() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
}

bool clear_ordinary_error() {
    // KeyboardInterrupt and SystemExit are not subclasses of Exception: they stay pending and the
    // result is false. With nothing pending the result is true.
    if (PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    return true;
}

}  // namespace tovelin::python
