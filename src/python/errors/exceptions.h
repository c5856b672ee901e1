// python/errors/exceptions.h - the module's exception classes and the raise step.
//
// ModelingError, TypeError, CompileError and ProtobufError are created once per
// process, derive from Exception only (the module's TypeError is unrelated to the
// built-in one) and are shared by every module object. Every raised error, of
// these classes or of a built-in one, carries `error_code` and `doc_url`.
#pragma once

#include <string_view>

#include "common/error_code.h"
#include "common/exception_kind.h"
#include "python/python_api.h"

namespace tovelin::python {

//! Borrowed references to the module's classes; null with a Python error pending
//! when the class could not be created.
PyObject* modeling_error_type();
PyObject* type_error_type();
PyObject* compile_error_type();
PyObject* protobuf_error_type();

//! The class that `kind` names, borrowed; null with an error pending on failure.
PyObject* exception_type_for_kind(ExceptionKind kind);

//! Calls `type` with `message`, sets `error_code` and `doc_url` on the instance and
//! leaves it as the pending Python error. If the class cannot be called, the error
//! that the call raised is left pending instead.
void new_py_exception_with_code(PyObject* type, std::string_view message, const ErrorCode& code);

//! The pending exception as a value, with its traceback attached, and cleared; null
//! when none is pending.
PyObject* take_pending_exception();

//! Raises `type` with `message`, the pending exception (if any) becoming its __cause__.
void raise_with_cause(PyObject* type, const char* message);

//! Clears a pending error that only says "not this kind of value" (TypeError,
//! OverflowError, ...) and returns true. KeyboardInterrupt, or whatever else lies
//! outside `Exception` (a signal handler's exception, SystemExit), is no answer
//! about a value: it stays pending and the result is false, so that the caller
//! stops and lets it go on.
bool clear_ordinary_error();
//! For a call into the interpreter that failed without raising: raises the
//! SystemError "attempted to fetch exception but none was set" unless an error is pending.
void ensure_error_pending();

}  // namespace tovelin::python
