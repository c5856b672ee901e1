// python/errors/error_converters.h - turning error values into raised Python exceptions.
//
// Each error enumeration that reaches Python has one converter. It picks the
// Python class, computes the code, builds the message in one of the two layouts
// and leaves the exception pending; the entry point then returns NULL (or -1).
// The converters of the Python layer's own enumerations live here; those of other
// subsystems build on raise_plain_error and raise_error_with_call_stack.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error_code.h"
#include "common/exception_kind.h"
#include "python/reporting/error_layout.h"
#include "python/reporting/frontend_errors.h"
#include "python/reporting/source_range.h"

namespace tovelin::python {

//! Raises with the plain layout: header, message, snippet, report request, hint.
void raise_plain_error(ExceptionKind kind, const ErrorCode& code, std::string_view message,
                       std::optional<std::string_view> snippet, bool internal);

//! Raises with the traceback layout over `frames` (stored most recent first).
void raise_error_with_call_stack(ExceptionKind kind, const ErrorCode& code, std::string_view message,
                                 std::span<const TracebackFrame> frames, bool internal);

//! Raises with the error's own text as the whole message (no header, no hint).
void raise_bare_error(ExceptionKind kind, const ErrorCode& code, std::string_view message);

//! A syntax error of the decorated-function API, with the place it was found.
void pyerr_from_syntax_error(const SyntaxErrorMessage& error, const std::optional<SourceRange>& location);
void pyerr_from_argument_error(const ArgumentErrorMessage& error);
void pyerr_from_eval_input_error(const EvalInputErrorMessage& error);
void pyerr_from_generation_hint_error(const GenerationHintErrorMessage& error);
void pyerr_from_frontend_internal_error(const FrontendInternalErrorMessage& error);

//! Attributes the pending exception to the parameter `name`: it keeps its class,
//! message, `error_code` and `doc_url` and gains the note "while processing 'name'"
//! (left out if the note cannot be added).
void add_argument_note(const char* name);
//! Adds `text` as a note to the pending exception (left out if it cannot be added).
void add_note(const std::string& text);

}  // namespace tovelin::python
