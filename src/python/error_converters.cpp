// python/error_converters.cpp - turning error values into raised Python exceptions.
#include "python/error_converters.h"

#include <string>

#include "python/call_site.h"
#include "python/exceptions.h"
#include "python/py_ref.h"
#include "python/terminal.h"

namespace tovelin::python {

namespace {

// Turns error values into a pending Python exception. The converters pick kind, code and text, a
// layout step formats them, and the result ends here, where the kind becomes a class. These
// functions return void, so the caller still has to signal failure to the interpreter.
// reraise_as_argument_error instead starts from an exception that is already pending and replaces
// it.
void raise_with_message(ExceptionKind kind, const ErrorCode& code, std::string_view message) {
    PyObject* type = exception_type_for_kind(kind);
    if (type == nullptr) return;
    new_py_exception_with_code(type, message, code);
}

template <typename Error>
void raise_catalogue_error(const Error& error, bool internal) {
    // Errors raised this way carry no source snippet; `internal` comes from the converter, not
    // from the error.
    raise_plain_error(error.exception_kind(), error.error_code(), error.text(), std::nullopt, internal);
}

}  // namespace

void raise_plain_error(ExceptionKind kind, const ErrorCode& code, std::string_view message,
                       std::optional<std::string_view> snippet, bool internal) {
    raise_with_message(kind, code, format_error_message(code, message, snippet, internal, current_terminal_style()));
}

void raise_error_with_call_stack(ExceptionKind kind, const ErrorCode& code, std::string_view message,
                                 std::span<const TracebackFrame> frames, bool internal) {
    std::string located_source;
    // Stays empty when no frame has a range, and is read before the raise because reading source
    // may itself run Python code.
    if (const SourceRange* range = most_recent_frame_range(frames)) located_source = read_source_line(*range);
    raise_with_message(kind, code,
                       format_error_with_call_stack(code, message, frames, located_source, internal,
                                                    current_terminal_style()));
}

void raise_bare_error(ExceptionKind kind, const ErrorCode& code, std::string_view message) {
    raise_with_message(kind, code, message);
}

void pyerr_from_syntax_error(const SyntaxErrorMessage& error, const std::optional<SourceRange>& location) {
    std::optional<std::string> snippet;
    // The range text, a colon, a blank line, then the source line; `snippet` owns this string
    // while the raise below only views it.
    if (location) snippet = source_range_text(*location) + ":\n\n" + read_source_line(*location);
    raise_plain_error(error.exception_kind(), error.error_code(), error.text(),
                      snippet ? std::optional<std::string_view>(*snippet) : std::nullopt, false);
}

void pyerr_from_argument_error(const ArgumentErrorMessage& error) { raise_catalogue_error(error, false); }

void pyerr_from_eval_input_error(const EvalInputErrorMessage& error) { raise_catalogue_error(error, false); }

void pyerr_from_generation_hint_error(const GenerationHintErrorMessage& error) {
    raise_catalogue_error(error, false);
}

void pyerr_from_frontend_internal_error(const FrontendInternalErrorMessage& error) {
    raise_catalogue_error(error, true);
}

void reraise_as_argument_error(const char* name) {
    // Exceptions other than TypeError and its subclasses stay pending untouched.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // The fetch handed over all three references: `original` now owns the value, the other two are
    // released by hand.
    PyRef original = PyRef::steal(value);
    Py_XDECREF(type);
    if (traceback != nullptr) {
        // The fetch splits the traceback off, so it is put back for the original to show where it
        // was raised.
        PyException_SetTraceback(original.get(), traceback);
        Py_DECREF(traceback);
    }
    PyRef text = PyRef::steal(PyObject_Str(original.get()));
    // With name "x" and original text "expected int" this gives "argument 'x': expected int".
    PyRef message = text ? PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get())) : PyRef();
    PyRef replacement = message ? PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr)) : PyRef();
    if (!replacement) return;  // the error of the failed step stays pending
    for (const char* attribute : {"error_code", "doc_url"}) {
        PyRef v = PyRef::steal(PyObject_GetAttrString(original.get(), attribute));
        // An attribute that the original lacks is skipped, and the lookup error is cleared so that
        // the remaining steps run with none pending.
        if (!v || PyObject_SetAttrString(replacement.get(), attribute, v.get()) != 0) PyErr_Clear();
    }
    // Steals the reference, hence release(); `original` must not be read after this, so the
    // attributes are copied first.
    PyException_SetCause(replacement.get(), original.release());
    PyErr_SetObject(PyExc_TypeError, replacement.get());
}

}  // namespace tovelin::python
