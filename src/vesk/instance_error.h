// vesk/instance_error.h - why a set of instance parts is not a consistent instance.
//
// These errors have no code; their list (common/error_texts.h) gives each
// variant with its fields and message template, and generates the variant
// enumeration and the texts. Ids print in their debug form (VariableID(3)),
// except the plain value id of InconsistentParameterID.
#pragma once

#include <cstdint>
#include <string>

#include "vesk/ids.h"

namespace tovelin::vesk {

//! The text every record of the format shows for a required field that is missing.
#define TOVELIN_VESK_MISSING_FIELD_ERROR(X) X(MissingRequiredField, ("field"), "Required field is missing: {field}")

// X(variant, (field names), message template)
#define TOVELIN_VESK_INSTANCE_ERRORS(X)                                                                                \
    X(DuplicatedVariableID, ("id"), "Duplicated variable ID is found in definition: {id}")                             \
    X(DuplicatedConstraintID, ("id"), "Duplicated constraint ID is found in definition: {id}")                         \
    X(UndefinedVariableID, ("id"), "Undefined variable ID is used: {id}")                                              \
    X(UndefinedConstraintID, ("id"), "Undefined constraint ID is used: {id}")                                          \
    X(NonUniqueVariableID, ("id"), "Non-unique variable ID is found where uniqueness is required: {id}")               \
    X(NonUniqueConstraintID, ("id"), "Non-unique constraint ID is found where uniqueness is required: {id}")           \
    X(DependentVariableUsed, ("id"), "Dependent variable cannot be used in objectives or constraints: {id}")           \
    X(DuplicatedNamedFunctionID, ("id"), "Duplicated named function ID is found in definition: {id}")                  \
    X(FixedAndDependentVariable, ("id"), "Variable {id} cannot be both fixed (substituted_value set) and dependent")   \
    X(FixedVariableUsed, ("id"),                                                                                       \
      "Fixed variable {id} (substituted_value set) cannot be used in objectives or constraints")                       \
    TOVELIN_VESK_MISSING_FIELD_ERROR(X)                                                                                \
    X(OverlappingConstraintID, ("id"),                                                                                 \
      "Constraint ID {id} is in both constraints and removed_constraints, but they must be disjoint")                  \
    X(UndefinedDependentVariableID, ("id"),                                                                            \
      "Variable ID {id} in decision_variable_dependency is not in decision_variables")                                 \
    X(InconsistentDecisionVariableID, ("key", "value_id"),                                                             \
      "Decision variable map key {key} does not match value's id {value_id}")                                          \
    X(InconsistentConstraintID, ("key", "value_id"), "Constraint map key {key} does not match value's id {value_id}")  \
    X(InconsistentRemovedConstraintID, ("key", "value_id"),                                                            \
      "Removed constraint map key {key} does not match value's id {value_id}")                                         \
    X(InconsistentParameterID, ("key", "value_id"), "Parameter map key {key} does not match value's id {value_id}")    \
    X(InconsistentNamedFunctionID, ("key", "id"), "Named function map key {key} does not match value's id {id}")

struct InstanceError {
    enum class Variant : uint8_t {
#define TOVELIN_X(name, ...) name,
        TOVELIN_VESK_INSTANCE_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    };

    Variant variant;
    uint64_t id = 0;               //!< the id, or the map key of the Inconsistent* variants
    uint64_t other = 0;            //!< the value's id of the Inconsistent* variants
    const char* field = "";        //!< MissingRequiredField

    static InstanceError with_id(Variant v, uint64_t id) { return {v, id, 0, ""}; }
    static InstanceError mismatch(Variant v, uint64_t key, uint64_t value_id) { return {v, key, value_id, ""}; }
    static InstanceError missing_field(const char* field) { return {Variant::MissingRequiredField, 0, 0, field}; }

    std::string text() const;
    //! UndefinedVariableID { id: VariableID(3) }
    std::string debug() const;

    friend bool operator==(const InstanceError& a, const InstanceError& b) {
        return a.variant == b.variant && a.id == b.id && a.other == b.other && std::string(a.field) == b.field;
    }
};

}  // namespace tovelin::vesk
