// vesk/parse_error.h - why a v1 message cannot be read, and where in the message tree.
//
// A parse error's cause is one of the failures of reading a message, or an error
// of the format carried whole. The causes have no code; their list
// (common/error_texts.h) generates the cause variant and its texts.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/error_texts.h"
#include "common/protobuf_wire.h"
#include "common/special_members.h"
#include "vesk/bound.h"
#include "vesk/coefficient.h"
#include "vesk/decision_variable.h"
#include "vesk/format_errors.h"
#include "vesk/ids.h"
#include "vesk/instance_error.h"

namespace tovelin::vesk {

//! A message type and the field of it through which a reader went.
struct ParseContext {
    const char* message;
    const char* field;
    std::string debug() const;
};

struct UnsupportedV1Function {};
struct UnsupportedFormatVersion {
    uint32_t data_version;
    uint32_t accepted_version;
};
struct MissingField {
    const char* message;
    const char* field;
};
struct UnknownEnumValue {
    const char* enum_name;
    int32_t value;
};
struct DuplicatedSampleID {
    SampleID id;
};

// The causes of a parse error: those of reading a message, then the errors of the
// format carried whole, which show their own text ("{0}") and their debug form as
// the single unnamed field of their record: InstanceError(...).
// X(variant, (field names), message template, type)
#define TOVELIN_VESK_PARSE_ERROR_CAUSES(X)                                                                          \
    X(UnsupportedV1Function, (),                                                                                   \
      "Unsupported vesk.v1.Function is found. It is created by a newer version of VESK SDK.", UnsupportedV1Function) \
    X(UnsupportedFormatVersion, ("data_version", "accepted_version"),                                              \
      "Unsupported vesk format version: data has format_version={data_version}, but this SDK supports up to "       \
      "{accepted_version}. Please upgrade the VESK SDK.",                                                            \
      UnsupportedFormatVersion)                                                                                    \
    X(MissingField, ("message", "field"), "Field {field} in {message} is missing.", MissingField)                  \
    X(UnknownEnumValue, ("enum_name", "value"),                                                                    \
      "Unknown or unsupported enum value {value} for {enum_name}. This may be due to an unspecified value or a "    \
      "newer version of the protocol.",                                                                             \
      UnknownEnumValue)                                                                                            \
    X(InstanceError, ("0"), "{0}", InstanceError)                                                                  \
    X(SolutionError, ("0"), "{0}", SolutionError)                                                                  \
    X(SampleSetError, ("0"), "{0}", SampleSetError)                                                                \
    X(SubstitutionError, ("0"), "{0}", SubstitutionError)                                                          \
    X(InvalidCoefficient, ("0"), "{0}", CoefficientError)                                                          \
    X(QuadraticParseError, ("0"), "{0}", QuadraticParseError)                                                      \
    X(InvalidBound, ("0"), "{0}", BoundError)                                                                      \
    X(InvalidDecisionVariable, ("0"), "{0}", DecisionVariableError)                                                \
    X(DuplicatedSampleID, ("id"), "Duplicated sample ID: {id}", DuplicatedSampleID)                                \
    X(DecodeError, ("0"), "Cannot decode as a Protobuf Message: {0}", wire::WireError)

#define TOVELIN_VESK_CAUSE_TYPE(variant, fields, tmpl, type) , type
using ParseErrorCause = TOVELIN_ERROR_TEXT_VARIANT(TOVELIN_VESK_PARSE_ERROR_CAUSES, TOVELIN_VESK_CAUSE_TYPE);
#undef TOVELIN_VESK_CAUSE_TYPE

std::string parse_error_cause_text(const ParseErrorCause& cause);
std::string parse_error_cause_debug(const ParseErrorCause& cause);

struct ParseError {
    //! Innermost entry first; each enclosing reader appends its own.
    std::vector<ParseContext> context;
    ParseErrorCause error;

    ParseError(const char* message, const char* field, ParseErrorCause cause)
        : context{ParseContext{message, field}}, error(std::move(cause)) {}
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ParseError);

    //! Appends the entry of an enclosing reader and passes the error on.
    ParseError within(const char* message, const char* field) && {
        context.push_back(ParseContext{message, field});
        return std::move(*this);
    }

    //! The traceback lines, outermost first and indented by two blanks per
    //! level, then the text of the cause.
    std::string text() const;
    std::string debug() const;
};

}  // namespace tovelin::vesk
