// vesk/instance_error.h - why a set of instance parts is not a consistent instance.
#pragma once

#include <cstdint>
#include <string>

#include "vesk/ids.h"

namespace tovelin::vesk {

// X(variant, text template). Ids print in their debug form (VariableID(3)),
// except the plain value id of InconsistentParameterID.
#define TOVELIN_VESK_INSTANCE_ERRORS(X)                                                                           \
    X(DuplicatedVariableID, "Duplicated variable ID is found in definition: {}")                                  \
    X(DuplicatedConstraintID, "Duplicated constraint ID is found in definition: {}")                              \
    X(UndefinedVariableID, "Undefined variable ID is used: {}")                                                   \
    X(UndefinedConstraintID, "Undefined constraint ID is used: {}")                                               \
    X(NonUniqueVariableID, "Non-unique variable ID is found where uniqueness is required: {}")                    \
    X(NonUniqueConstraintID, "Non-unique constraint ID is found where uniqueness is required: {}")                \
    X(DependentVariableUsed, "Dependent variable cannot be used in objectives or constraints: {}")                \
    X(DuplicatedNamedFunctionID, "Duplicated named function ID is found in definition: {}")                       \
    X(FixedAndDependentVariable, "Variable {} cannot be both fixed (substituted_value set) and dependent")        \
    X(FixedVariableUsed, "Fixed variable {} (substituted_value set) cannot be used in objectives or constraints") \
    X(MissingRequiredField, "Required field is missing: {}")                                                      \
    X(OverlappingConstraintID,                                                                                    \
      "Constraint ID {} is in both constraints and removed_constraints, but they must be disjoint")               \
    X(UndefinedDependentVariableID, "Variable ID {} in decision_variable_dependency is not in decision_variables") \
    X(InconsistentDecisionVariableID, "Decision variable map key {} does not match value's id {}")                \
    X(InconsistentConstraintID, "Constraint map key {} does not match value's id {}")                             \
    X(InconsistentRemovedConstraintID, "Removed constraint map key {} does not match value's id {}")              \
    X(InconsistentParameterID, "Parameter map key {} does not match value's id {}")                               \
    X(InconsistentNamedFunctionID, "Named function map key {} does not match value's id {}")

struct InstanceError {
    enum class Variant : uint8_t {
#define TOVELIN_X(name, text) name,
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
