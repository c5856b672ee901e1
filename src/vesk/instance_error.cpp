// vesk/instance_error.cpp - texts and debug forms of instance errors.
#include "vesk/instance_error.h"

#include "common/error_texts.h"
#include "common/internal_error.h"

namespace tovelin::vesk {
namespace {

using V = InstanceError::Variant;

// The rows come from the same list as the variant enumeration, so a variant's numeric value is
// also the index of its row.
constexpr auto kTexts = TOVELIN_ERROR_TEXTS(TOVELIN_VESK_INSTANCE_ERRORS);

// The template argument picks the type name that is printed: the raw number 3 becomes
// VariableID(3) or ConstraintID(3).
template <typename Id>
ErrorFieldText id_field(uint64_t id) {
    return same_text(Id(id).debug());
}

//! The fields of the error's variant, in the order its row names them: the ids
//! in the debug form of the id type the variant is about.
ErrorFieldTexts field_texts(const InstanceError& e) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a variant added to the list but not here. The throw below the switch is reached only by
    // a value outside the enumeration.
    switch (e.variant) {
        case V::DuplicatedVariableID:
        case V::UndefinedVariableID:
        case V::NonUniqueVariableID:
        case V::DependentVariableUsed:
        case V::FixedAndDependentVariable:
        case V::FixedVariableUsed:
        case V::UndefinedDependentVariableID: return {id_field<VariableID>(e.id)};
        case V::DuplicatedConstraintID:
        case V::UndefinedConstraintID:
        case V::NonUniqueConstraintID:
        case V::OverlappingConstraintID: return {id_field<ConstraintID>(e.id)};
        case V::DuplicatedNamedFunctionID: return {id_field<NamedFunctionID>(e.id)};
        case V::MissingRequiredField: return {quoted_text(e.field)};
        case V::InconsistentDecisionVariableID: return {id_field<VariableID>(e.id), id_field<VariableID>(e.other)};
        case V::InconsistentConstraintID:
        case V::InconsistentRemovedConstraintID: return {id_field<ConstraintID>(e.id), id_field<ConstraintID>(e.other)};
        // The key is shown as a variable id and the value's id as a bare number: key 3 with value
        // id 5 reads "Parameter map key VariableID(3) does not match value's id 5".
        case V::InconsistentParameterID: return {id_field<VariableID>(e.id), same_text(std::to_string(e.other))};
        case V::InconsistentNamedFunctionID:
            return {id_field<NamedFunctionID>(e.id), id_field<NamedFunctionID>(e.other)};
    }
    throw InternalError("internal error: an instance error of no known variant");
}

const ErrorText& row_of(const InstanceError& e) { return error_text_row(kTexts, static_cast<size_t>(e.variant)); }

}  // namespace

// Both forms share one row and one set of fields, so a change to `field_texts` affects this text
// and the debug form alike.
std::string InstanceError::text() const { return row_of(*this).render(field_texts(*this)); }

std::string InstanceError::debug() const { return row_of(*this).record(field_texts(*this)); }

}  // namespace tovelin::vesk
