// vesk/parse_error.cpp - texts of parse errors and their causes.
#include "vesk/parse_error.h"

#include "common/debug_text.h"
#include "common/error_texts.h"
#include "common/visit.h"

namespace tovelin::vesk {

TOVELIN_DEFINE_SPECIAL_MEMBERS(ParseError)

namespace {

// The rows and the alternatives of the cause variant come from one list in one order, which is
// what lets `cause_row` use the variant's index as the row number.
constexpr auto kCauseTexts = TOVELIN_ERROR_TEXTS(TOVELIN_VESK_PARSE_ERROR_CAUSES);
// The traceback: its lines, outermost reader first, then the cause's text.
constexpr ErrorText kTraceback{"ParseError", {"context", "error"},
                               "Traceback for VESK Message parse error:\n{context}{error}\n"};

ErrorFieldText number_field(uint64_t n) { return same_text(std::to_string(n)); }

//! The fields of a cause, in the order its row names them.
struct CauseFields {
    // A cause without fields still needs an overload, since the visitor must accept each
    // alternative.
    ErrorFieldTexts operator()(const UnsupportedV1Function&) const { return {}; }
    ErrorFieldTexts operator()(const UnsupportedFormatVersion& e) const {
        return {number_field(e.data_version), number_field(e.accepted_version)};
    }
    // The order follows the row's field names, message then field, although the template mentions
    // the field first; swapping them here would exchange the two in the text.
    ErrorFieldTexts operator()(const MissingField& e) const { return {quoted_text(e.message), quoted_text(e.field)}; }
    ErrorFieldTexts operator()(const UnknownEnumValue& e) const {
        // Converted directly because the value is signed: passing -1 through `number_field` would
        // print a huge unsigned number.
        return {quoted_text(e.enum_name), same_text(std::to_string(e.value))};
    }
    ErrorFieldTexts operator()(const CoefficientError& e) const {
        // Coefficient errors take their two forms from free functions, so they cannot join the
        // template below, which calls members.
        return {ErrorFieldText{std::string(coefficient_error_text(e)), std::string(coefficient_error_debug(e))}};
    }
    ErrorFieldTexts operator()(const DuplicatedSampleID& e) const { return {same_text(e.id.debug())}; }
    ErrorFieldTexts operator()(const wire::WireError& e) const { return {quoted_text(e.message)}; }
    // The accepted types are listed explicitly, so a new cause type with neither an overload nor a
    // place in this list fails to compile instead of being formatted by accident.
    template <typename E>
        requires OneOf<E, InstanceError, SolutionError, SampleSetError, SubstitutionError, QuadraticParseError,
                       BoundError, DecisionVariableError>
    ErrorFieldTexts operator()(const E& e) const {
        return {ErrorFieldText{e.text(), e.debug()}};
    }
};

const ErrorText& cause_row(const ParseErrorCause& cause) { return error_text_row(kCauseTexts, cause.index()); }

}  // namespace

std::string ParseContext::debug() const {
    return "ParseContext { message: " + debug_quote(message) + ", field: " + debug_quote(field) + " }";
}

std::string parse_error_cause_text(const ParseErrorCause& cause) {
    return cause_row(cause).render(std::visit(CauseFields{}, cause));
}

std::string parse_error_cause_debug(const ParseErrorCause& cause) {
    return cause_row(cause).record(std::visit(CauseFields{}, cause));
}

std::string ParseError::text() const {
    std::string lines;
    size_t line = 0;
    // Entries are stored innermost first, so they are walked backwards to print the outermost
    // reader on top. With B[y] stored before A[x], the first line shows A[x] and the second,
    // indented by two blanks, B[y].
    for (auto it = context.rbegin(); it != context.rend(); ++it, ++line) {
        lines.append(2 * line, ' ');
        lines += "\u2514\u2500";
        lines += it->message;
        lines += '[';
        lines += it->field;
        lines += "]\n";
    }
    // Each context line ends with a newline, so the cause's text starts on a line of its own.
    return kTraceback.render(std::vector<std::string>{std::move(lines), parse_error_cause_text(error)});
}

std::string ParseError::debug() const {
    std::string contexts = "[";
    // Keeps the stored order, innermost entry first, which is the reverse of the order in `text`.
    for (size_t i = 0; i < context.size(); ++i) {
        if (i) contexts += ", ";
        contexts += context[i].debug();
    }
    contexts += "]";
    return kTraceback.record(
        ErrorFieldTexts{same_text(std::move(contexts)), same_text(parse_error_cause_debug(error))});
}

}  // namespace tovelin::vesk
