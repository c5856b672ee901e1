// common/error_code.h - stable error codes and the catalogue of registered errors.
//
// Every error variant that can reach a user has an ErrorCode (family prefix and
// number) and one ErrorCodeEntry, its catalogue row: the only place its message
// text is written. An error enumeration lists its rows once in an X-macro table,
// builds them into a constant array with TOVELIN_ERROR_ROW, registers that array
// in the process-wide catalogue with TOVELIN_REGISTER_ERROR_ROWS, and renders each
// message and code from its own row:
//
//   // X(variant, number, (field names), template, title, internal)
//   #define MY_ERRORS(X) X(Missing, 3, ("name"), "No `{name}` here", "Missing name", false)
//   #define ROW(n, num, f, tmpl, title, internal) TOVELIN_ERROR_ROW("MD", "MyError", n, num, f, tmpl, title, internal),
//   constexpr ErrorCodeEntry kRows[] = {MY_ERRORS(ROW)};
//   TOVELIN_REGISTER_ERROR_ROWS(kRows);
//   kRows[0].render(values);  // values {"x"}: "No `x` here"; kRows[0].code().text() is "E-MD0003"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/exception_kind.h"
#include "common/registry.h"

namespace tovelin {

enum class Severity : uint8_t { Error = 0, Warning = 1 };

struct ErrorCode {
    const char* prefix = "";  //!< family: PE, CE, IG, MD, IE, TE, SE
    uint32_t number = 0;
    Severity severity = Severity::Error;

    //! "E-TE0501": severity letter, "-", prefix, number padded to four digits.
    std::string text() const;

    friend bool operator==(const ErrorCode& a, const ErrorCode& b) {
        return std::string_view(a.prefix) == b.prefix && a.number == b.number && a.severity == b.severity;
    }
};

//! The most fields one message template may have.
inline constexpr size_t kMaxErrorFields = 6;

struct ErrorCodeEntry {
    const char* prefix;
    const char* enum_name;
    const char* variant_name;
    const char* message_template;  //!< fields as {name}; "{{" and "}}" are literal braces
    const char* title;
    const char* extra_text;  //!< empty in every entry
    uint32_t number;
    Severity severity;
    bool internal;
    //! The template's fields in the order their values are given: each "{name}"
    //! once, and "" for each bare "{}" in order of appearance; unused slots null.
    std::array<const char*, kMaxErrorFields> fields;
    //! The Python class the error is raised as.
    ExceptionKind exception_kind = ExceptionKind::BuiltinRuntimeError;

    ErrorCode code() const { return ErrorCode{prefix, number, severity}; }
    size_t field_count() const;
    //! The message: the template with `values` (one per field, in field order) filled in.
    std::string render(std::span<const std::string> values) const;
};

using ErrorCodeRegistry = StaticRegistry<ErrorCodeEntry>;

//! One catalogue row; `fields` is a parenthesised list of names, such as ("name", "").
#define TOVELIN_ERROR_ROW(prefix, enum_name, variant, number, fields, tmpl, title, internal)                       \
    ::tovelin::ErrorCodeEntry {                                                                                    \
        prefix, enum_name, #variant, tmpl, title, "", number, ::tovelin::Severity::Error, internal,                \
            TOVELIN_ERROR_FIELDS fields                                                                            \
    }
#define TOVELIN_ERROR_FIELDS(...) {__VA_ARGS__}

//! Registers every row of a constant array of rows at load time.
#define TOVELIN_REGISTER_ERROR_ROWS(rows) \
    static const ::tovelin::ErrorCodeRegistry::Registrar TOVELIN_REGISTRY_CAT(tovelin_error_rows_, __COUNTER__)(rows)

}  // namespace tovelin
