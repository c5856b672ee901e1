// vesk/format_errors.cpp - field values of the exchange format's wider error vocabulary.
#include "vesk/format_errors.h"

#include <fmt/format.h>

#include "common/error_texts.h"
#include "common/float_text.h"
#include "common/internal_error.h"

namespace tovelin::vesk {
namespace {

// Fills the message templates of the wider exchange-format errors with the values an error
// carries. The error's variant picks a row from its type's table, and field_texts or a list built
// in place supplies the values, each with one text for the message and one for the debug record.
// The row then renders the message or writes the record. The values are matched to the row's field
// names by position, so both must keep the same order.
constexpr auto kSubstitutionTexts = TOVELIN_ERROR_TEXTS(TOVELIN_VESK_SUBSTITUTION_ERRORS);
constexpr auto kQuadraticParseTexts = TOVELIN_ERROR_TEXTS(TOVELIN_VESK_QUADRATIC_PARSE_ERRORS);
constexpr auto kSolutionTexts = TOVELIN_ERROR_TEXTS(TOVELIN_VESK_SOLUTION_ERRORS);
constexpr auto kSampleSetTexts = TOVELIN_ERROR_TEXTS(TOVELIN_VESK_SAMPLE_SET_ERRORS);

// Uses the variant's number as the table index. This works because the enumeration and the table
// are generated from the same list and so share its order.
template <size_t N, typename Variant>
const ErrorText& row(const std::array<ErrorText, N>& texts, Variant v) {
    return error_text_row(texts, static_cast<size_t>(v));
}

ErrorFieldText bool_field(bool b) { return same_text(b ? "true" : "false"); }
ErrorFieldText number_field(uint64_t n) { return same_text(std::to_string(n)); }
// Of the helpers here, this is the one whose two texts differ: the message shows the positional
// form and the record the debug form.
ErrorFieldText float_field(double x) { return ErrorFieldText{float_to_positional(x), float_to_debug(x)}; }
ErrorFieldText list_field(const std::vector<int64_t>& values) {
    return same_text(fmt::format("[{}]", fmt::join(values, ", ")));
}
// A std::set iterates in ascending order, so the ids print sorted however they were added; an
// empty set gives {}.
ErrorFieldText set_field(const std::set<uint64_t>& values) {
    return same_text(fmt::format("{{{}}}", fmt::join(values, ", ")));
}
// The caller names the id type, since the raw number does not tell a variable from a constraint.
// The type's debug form then serves message and record alike.
template <typename Id>
ErrorFieldText id_field(uint64_t id) {
    return same_text(Id(id).debug());
}

// Being noreturn, it can end the field_texts functions in place of a return value. Their switches
// have no default label, which lets compilers warn when a new variant lacks a case.
[[noreturn]] void no_variant(const char* type) {
    throw InternalError(std::string("internal error: a ") + type + " of no known variant");
}

ErrorFieldTexts field_texts(const SubstitutionError& e) {
    using V = SubstitutionError::Variant;
    switch (e.variant) {
        // The one substitution variant whose message and record show the id in different forms;
        // the two cases below use the debug form for both.
        case V::RecursiveAssignment: return {ErrorFieldText{e.id.text(), e.id.debug()}};
        case V::CyclicAssignmentDetected: return {};
        case V::ParameterSubstitution:
        case V::UndefinedSubstitutionVariable: return {same_text(e.id.debug())};
    }
    no_variant("substitution error");
}

// Swapping two values in a list would put them under each other's names, so a change to a row's
// field names needs the same change here.
ErrorFieldTexts field_texts(const SolutionError& e) {
    using V = SolutionError::Variant;
    switch (e.variant) {
        case V::InconsistentFeasibility:
        case V::InconsistentFeasibilityRelaxed: return {bool_field(e.provided), bool_field(e.computed)};
        // The id goes in as a bare number in this case and the next, while the constraint,
        // function and variable cases further down use an id type's debug form.
        case V::InconsistentVariableValue:
            return {number_field(e.id), float_field(e.state_value), float_field(e.substituted_value)};
        case V::MissingVariableValue: return {number_field(e.id)};
        case V::DuplicateSubscript: return {list_field(e.subscripts)};
        case V::UnknownConstraintID: return {id_field<ConstraintID>(e.id)};
        case V::UnknownNamedFunctionID: return {id_field<NamedFunctionID>(e.id)};
        case V::UndefinedVariableInConstraint: return {id_field<VariableID>(e.id), id_field<ConstraintID>(e.other)};
        case V::UnknownVariableName:
        case V::UnknownConstraintName:
        case V::UnknownNamedFunctionName:
        case V::MissingRequiredField: return {quoted_text(e.name)};
        case V::ParameterizedVariable:
        case V::ParameterizedConstraint:
        case V::ParameterizedNamedFunction: return {};
        case V::InconsistentDecisionVariableID: return {id_field<VariableID>(e.id), id_field<VariableID>(e.other)};
        case V::InconsistentConstraintID: return {id_field<ConstraintID>(e.id), id_field<ConstraintID>(e.other)};
        case V::InconsistentNamedFunctionID:
            return {id_field<NamedFunctionID>(e.id), id_field<NamedFunctionID>(e.other)};
    }
    no_variant("solution error");
}

// Unlike the solution overload, the feasibility variants lead with the sample id, and the id
// mismatches read key and value_id instead of id and other.
ErrorFieldTexts field_texts(const SampleSetError& e) {
    using V = SampleSetError::Variant;
    switch (e.variant) {
        case V::InconsistentFeasibility:
        case V::InconsistentFeasibilityRelaxed:
            return {number_field(e.sample_id), bool_field(e.provided), bool_field(e.computed)};
        case V::InconsistentSampleIDs: return {set_field(e.expected), set_field(e.found)};
        case V::DuplicateSubscripts: return {quoted_text(e.name), list_field(e.subscripts)};
        case V::UnknownSampleIDError: return {same_text(SampleID(e.sample_id).debug())};
        case V::NoFeasibleSolution:
        case V::NoFeasibleSolutionRelaxed: return {};
        case V::UnknownVariableName:
        case V::UnknownConstraintName:
        case V::UnknownNamedFunctionName:
        case V::MissingRequiredField: return {quoted_text(e.name)};
        case V::ParameterizedVariable:
        case V::ParameterizedConstraint:
        case V::ParameterizedNamedFunction: return {};
        case V::InconsistentDecisionVariableID: return {id_field<VariableID>(e.key), id_field<VariableID>(e.value_id)};
        case V::InconsistentConstraintID: return {id_field<ConstraintID>(e.key), id_field<ConstraintID>(e.value_id)};
        case V::InconsistentNamedFunctionID:
            return {id_field<NamedFunctionID>(e.key), id_field<NamedFunctionID>(e.value_id)};
    }
    no_variant("sample-set error");
}

// Borrows the row of the sample-set table, so the template exists once and the standalone error
// reads the same as the sample-set variant.
const ErrorText& unknown_sample_row() {
    return row(kSampleSetTexts, SampleSetError::Variant::UnknownSampleIDError);
}

}  // namespace

std::string SubstitutionError::text() const { return row(kSubstitutionTexts, variant).render(field_texts(*this)); }
std::string SubstitutionError::debug() const { return row(kSubstitutionTexts, variant).record(field_texts(*this)); }

std::string QuadraticParseError::text() const {
    // One list serves both variants, because each row names the row or column length first and the
    // value length second. A RowLengthMismatch with length 3 and value 4 reads "Row length (3)
    // does not match value length (4)".
    return row(kQuadraticParseTexts, variant).render(ErrorFieldTexts{number_field(length), number_field(value)});
}
std::string QuadraticParseError::debug() const {
    return row(kQuadraticParseTexts, variant).record(ErrorFieldTexts{number_field(length), number_field(value)});
}

std::string UnknownSampleIDError::text() const {
    return unknown_sample_row().render(ErrorFieldTexts{same_text(id.debug())});
}
std::string UnknownSampleIDError::debug() const {
    return unknown_sample_row().record(ErrorFieldTexts{same_text(id.debug())});
}

std::string SolutionError::text() const { return row(kSolutionTexts, variant).render(field_texts(*this)); }
std::string SolutionError::debug() const { return row(kSolutionTexts, variant).record(field_texts(*this)); }

std::string SampleSetError::text() const { return row(kSampleSetTexts, variant).render(field_texts(*this)); }
std::string SampleSetError::debug() const {
    const ErrorText& r = row(kSampleSetTexts, variant);
    const std::string record = r.record(field_texts(*this));
    // The other variants are their own record. The unknown-sample variant instead wraps another
    // error, so its record is put in parentheses after the variant name.
    if (variant != Variant::UnknownSampleIDError) return record;
    return std::string(r.variant_name) + "(" + record + ")";
}

}  // namespace tovelin::vesk
