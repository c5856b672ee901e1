// vesk/parse_error.h - why a v1 message cannot be read, and where in the message tree.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

using ParseErrorCause =
    std::variant<UnsupportedV1Function, UnsupportedFormatVersion, MissingField, UnknownEnumValue, InstanceError,
                 SolutionError, SampleSetError, SubstitutionError, CoefficientError, QuadraticParseError, BoundError,
                 DecisionVariableError, DuplicatedSampleID, wire::DecodeError>;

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
