// common/error_code.h - stable error codes and the catalogue of registered errors.
//
// Every error variant that can reach a user has an ErrorCode (family prefix and
// number) and one static ErrorCodeEntry in the process-wide catalogue, filled by
// static initialisers. Each area registers the entries of its own error
// enumerations with TOVELIN_REGISTER_ERROR_CODE, usually from an X-macro table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

    ErrorCode code() const { return ErrorCode{prefix, number, severity}; }
};

using ErrorCodeRegistry = StaticRegistry<ErrorCodeEntry>;

//! Registers one catalogue entry at load time.
#define TOVELIN_REGISTER_ERROR_CODE(prefix, enum_name, variant_name, message_template, title, number, internal) \
    TOVELIN_REGISTER(::tovelin::ErrorCodeEntry, {prefix, enum_name, variant_name, message_template, title, "",  \
                                                 number, ::tovelin::Severity::Error, internal})

}  // namespace tovelin
