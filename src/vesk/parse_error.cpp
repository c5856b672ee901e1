// vesk/parse_error.cpp - texts of parse errors and their causes.
#include "vesk/parse_error.h"

#include <fmt/format.h>

#include "common/debug_text.h"
#include "common/visit.h"

namespace tovelin::vesk {

TOVELIN_DEFINE_SPECIAL_MEMBERS(ParseError)

std::string ParseContext::debug() const {
    return "ParseContext { message: " + debug_quote(message) + ", field: " + debug_quote(field) + " }";
}

std::string parse_error_cause_text(const ParseErrorCause& cause) {
    return std::visit(
        Overloaded{
            [](const UnsupportedV1Function&) -> std::string {
                return "Unsupported vesk.v1.Function is found. It is created by a newer version of VESK SDK.";
            },
            [](const UnsupportedFormatVersion& e) -> std::string {
                return fmt::format(
                    "Unsupported vesk format version: data has format_version={}, but this SDK supports up to {}. "
                    "Please upgrade the VESK SDK.",
                    e.data_version, e.accepted_version);
            },
            [](const MissingField& e) -> std::string { return fmt::format("Field {} in {} is missing.", e.field, e.message); },
            [](const UnknownEnumValue& e) -> std::string {
                return fmt::format(
                    "Unknown or unsupported enum value {} for {}. This may be due to an unspecified value or a newer "
                    "version of the protocol.",
                    e.value, e.enum_name);
            },
            [](const CoefficientError& e) -> std::string { return std::string(coefficient_error_text(e)); },
            [](const DuplicatedSampleID& e) -> std::string { return "Duplicated sample ID: " + e.id.debug(); },
            [](const wire::DecodeError& e) -> std::string { return "Cannot decode as a Protobuf Message: " + e.message; },
            [](const auto& e) -> std::string { return e.text(); },
        },
        cause);
}

std::string parse_error_cause_debug(const ParseErrorCause& cause) {
    return std::visit(
        Overloaded{
            [](const UnsupportedV1Function&) -> std::string { return "UnsupportedV1Function"; },
            [](const UnsupportedFormatVersion& e) -> std::string {
                return fmt::format("UnsupportedFormatVersion {{ data_version: {}, accepted_version: {} }}", e.data_version,
                                   e.accepted_version);
            },
            [](const MissingField& e) -> std::string {
                return "MissingField { message: " + debug_quote(e.message) + ", field: " + debug_quote(e.field) + " }";
            },
            [](const UnknownEnumValue& e) -> std::string {
                return "UnknownEnumValue { enum_name: " + debug_quote(e.enum_name) + ", value: " +
                       std::to_string(e.value) + " }";
            },
            [](const InstanceError& e) -> std::string { return "InstanceError(" + e.debug() + ")"; },
            [](const SolutionError& e) -> std::string { return "SolutionError(" + e.debug() + ")"; },
            [](const SampleSetError& e) -> std::string { return "SampleSetError(" + e.debug() + ")"; },
            [](const SubstitutionError& e) -> std::string { return "SubstitutionError(" + e.debug() + ")"; },
            [](const CoefficientError& e) -> std::string {
                return "InvalidCoefficient(" + std::string(coefficient_error_debug(e)) + ")";
            },
            [](const QuadraticParseError& e) -> std::string { return "QuadraticParseError(" + e.debug() + ")"; },
            [](const BoundError& e) -> std::string { return "InvalidBound(" + e.debug() + ")"; },
            [](const DecisionVariableError& e) -> std::string { return "InvalidDecisionVariable(" + e.debug() + ")"; },
            [](const DuplicatedSampleID& e) -> std::string { return "DuplicatedSampleID { id: " + e.id.debug() + " }"; },
            [](const wire::DecodeError& e) -> std::string { return "DecodeError(" + debug_quote(e.message) + ")"; },
        },
        cause);
}

std::string ParseError::text() const {
    std::string out = "Traceback for VESK Message parse error:\n";
    size_t line = 0;
    for (auto it = context.rbegin(); it != context.rend(); ++it, ++line) {
        out.append(2 * line, ' ');
        out += "\u2514\u2500";
        out += it->message;
        out += '[';
        out += it->field;
        out += "]\n";
    }
    out += parse_error_cause_text(error);
    out += '\n';
    return out;
}

std::string ParseError::debug() const {
    std::string out = "ParseError { context: [";
    for (size_t i = 0; i < context.size(); ++i) {
        if (i) out += ", ";
        out += context[i].debug();
    }
    return out + "], error: " + parse_error_cause_debug(error) + " }";
}

}  // namespace tovelin::vesk
