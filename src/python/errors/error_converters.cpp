// python/errors/error_converters.cpp - turning error values into raised Python exceptions.
#include "python/errors/error_converters.h"

#include <string>

#include "python/errors/call_site.h"
#include "python/errors/exceptions.h"
#include "python/errors/terminal.h"
#include "python/py_ref.h"

namespace tovelin::python {

namespace {

// Builds the message for an error value and leaves it pending as a Python exception. Converters
// pass through raise_catalogue_error to the plain layout, errors with frames take the call stack
// layout, and both end here with the bare ones. The note functions at the end work on an exception
// that is already pending, so they have to run after a raise.
void raise_with_message(ExceptionKind kind, const ErrorCode& code, std::string_view message) {
    PyObject* type = exception_type_for_kind(kind);
    if (type == nullptr) return;
    new_py_exception_with_code(type, message, code);
}

// An error of the Python layer's own families, in the plain layout.
template <typename Table>
void raise_catalogue_error(const CatalogueError<Table>& error, std::optional<std::string_view> snippet = std::nullopt) {
    // Kind, code, text and the internal flag are all read from the error, so a converter has at
    // most a snippet to add.
    raise_plain_error(error.exception_kind(), error.code(), error.message(), snippet, error.is_internal());
}

}  // namespace

void raise_plain_error(ExceptionKind kind, const ErrorCode& code, std::string_view message,
                       std::optional<std::string_view> snippet, bool internal) {
    raise_with_message(kind, code, format_error_message(code, message, snippet, internal, current_terminal_style()));
}

void raise_error_with_call_stack(ExceptionKind kind, const ErrorCode& code, std::string_view message,
                                 std::span<const TracebackFrame> frames, bool internal) {
    std::string located_source;
    // Must come before the raise: read_source_line clears Python errors it meets, which would drop
    // an exception already pending.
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
    if (location) snippet = source_range_text(*location) + ":\n\n" + read_source_line(*location);
    // The view points into the local string, which outlives the call; with no location the error
    // is raised without a snippet.
    raise_catalogue_error(error, snippet ? std::optional<std::string_view>(*snippet) : std::nullopt);
}

void pyerr_from_argument_error(const ArgumentErrorMessage& error) { raise_catalogue_error(error); }

void pyerr_from_eval_input_error(const EvalInputErrorMessage& error) { raise_catalogue_error(error); }

void pyerr_from_generation_hint_error(const GenerationHintErrorMessage& error) {
    raise_catalogue_error(error);
}

void pyerr_from_frontend_internal_error(const FrontendInternalErrorMessage& error) {
    raise_catalogue_error(error);
}

void add_note(const std::string& text) {
    PyObject *type, *value, *traceback;
    // Takes the exception out of the error indicator, so the calls below run with none pending and
    // the PyErr_Clear for a failed note cannot discard it.
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return;
    // The value may not be an exception instance yet, and add_note needs one.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        PyRef note = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        PyRef done = note ? PyRef::steal(PyObject_CallMethod(value, "add_note", "O", note.get())) : PyRef();
        if (!done) PyErr_Clear();
    }
    // Gives the three references back, so none is released here.
    PyErr_Restore(type, value, traceback);
}

// `name` must not be null. Notes accumulate: calls for "a" and then "b" on one exception leave two
// notes in that order.
void add_argument_note(const char* name) { add_note(std::string("while processing '") + name + "'"); }

}  // namespace tovelin::python
