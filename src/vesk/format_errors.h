// vesk/format_errors.h - errors of the wider exchange-format vocabulary.
//
// Substitution, solution, sample-set and quadratic-parse errors belong to the
// exchange format as a whole. This library never raises them itself; they can
// be carried as the cause of a parse error and have fixed texts. They have no
// code: each type's list (common/error_texts.h) gives its variants with their
// fields and message templates, and generates the variant enumeration and the
// texts. The debug form of a variant is its record, named after the row's fields.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "vesk/ids.h"
#include "vesk/instance_error.h"

namespace tovelin::vesk {

// X(variant, (field names), message template)
#define TOVELIN_VESK_SUBSTITUTION_ERRORS(X)                                                                        \
    X(RecursiveAssignment, ("var_id"),                                                                             \
      "Recursive assignment detected: variable {var_id} cannot be assigned to a function that depends on itself")   \
    X(CyclicAssignmentDetected, (), "Cyclic assignment detected: circular dependency found in variable assignments") \
    X(ParameterSubstitution, ("parameter"),                                                                        \
      "Cannot substitute parameter {parameter}; use with_parameters to assign parameter values")                    \
    X(UndefinedSubstitutionVariable, ("variable"), "Undefined variable ID is used in substitution: {variable}")

struct SubstitutionError {
    enum class Variant : uint8_t {
#define TOVELIN_X(name, ...) name,
        TOVELIN_VESK_SUBSTITUTION_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    };
    Variant variant;
    VariableID id;  //!< var_id, parameter or variable

    std::string text() const;
    std::string debug() const;
};

// X(variant, (field names), message template)
#define TOVELIN_VESK_QUADRATIC_PARSE_ERRORS(X)                                                          \
    X(RowLengthMismatch, ("row", "value"), "Row length ({row}) does not match value length ({value})") \
    X(ColumnLengthMismatch, ("column", "value"), "Column length ({column}) does not match value length ({value})")

struct QuadraticParseError {
    enum class Variant : uint8_t {
#define TOVELIN_X(name, ...) name,
        TOVELIN_VESK_QUADRATIC_PARSE_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    };
    Variant variant;
    uint64_t length = 0;  //!< row or column length
    uint64_t value = 0;   //!< value length

    std::string text() const;
    std::string debug() const;
};

//! A sample id that a sample set does not hold; its text is that of the
//! sample-set error of the same name.
struct UnknownSampleIDError {
    SampleID id;
    std::string text() const;
    std::string debug() const;
};

// The variants solution and sample-set errors share, with one text each.
// X(variant, (field names), message template)
#define TOVELIN_VESK_RECORD_ERRORS(X)                                                                               \
    X(UnknownVariableName, ("name"), "No decision variables with name '{name}' found")                              \
    X(UnknownConstraintName, ("name"), "No constraint with name '{name}' found")                                    \
    X(UnknownNamedFunctionName, ("name"), "No named function with name '{name}' found")                             \
    X(ParameterizedVariable, (), "Decision variable with parameters is not supported")                              \
    X(ParameterizedConstraint, (), "Constraint with parameters is not supported")                                   \
    X(ParameterizedNamedFunction, (), "Named function with parameters is not supported")                            \
    TOVELIN_VESK_MISSING_FIELD_ERROR(X)                                                                             \
    X(InconsistentDecisionVariableID, ("key", "value_id"),                                                          \
      "Decision variable key {key} does not match value's id {value_id}")                                           \
    X(InconsistentConstraintID, ("key", "value_id"), "Constraint key {key} does not match value's id {value_id}")   \
    X(InconsistentNamedFunctionID, ("key", "value_id"), "Named function key {key} does not match value's id {value_id}")

// X(variant, (field names), message template)
#define TOVELIN_VESK_SOLUTION_ERRORS(X)                                                                              \
    X(InconsistentFeasibility, ("provided_feasible", "computed_feasible"),                                          \
      "Inconsistent feasibility for solution: provided={provided_feasible}, computed={computed_feasible}")          \
    X(InconsistentFeasibilityRelaxed, ("provided_feasible_relaxed", "computed_feasible_relaxed"),                   \
      "Inconsistent feasibility (relaxed) for solution: provided={provided_feasible_relaxed}, "                     \
      "computed={computed_feasible_relaxed}")                                                                        \
    X(InconsistentVariableValue, ("id", "state_value", "substituted_value"),                                        \
      "Inconsistent value for variable {id}: state={state_value}, substituted_value={substituted_value}")           \
    X(MissingVariableValue, ("id"), "Missing value for variable {id}: not found in state and no substituted_value") \
    X(DuplicateSubscript, ("subscripts"), "Duplicate subscript: {subscripts}")                                      \
    X(UnknownConstraintID, ("id"), "Unknown constraint ID: {id}")                                                   \
    X(UnknownNamedFunctionID, ("id"), "Unknown named function ID: {id}")                                            \
    X(UndefinedVariableInConstraint, ("id", "constraint_id"),                                                       \
      "Variable ID {id} used in constraint {constraint_id} is not in decision_variables")                           \
    TOVELIN_VESK_RECORD_ERRORS(X)

struct SolutionError {
    enum class Variant : uint8_t {
#define TOVELIN_X(name, ...) name,
        TOVELIN_VESK_SOLUTION_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    };
    explicit SolutionError(Variant v) : variant(v) {}

    Variant variant;
    bool provided = false;
    bool computed = false;
    uint64_t id = 0;     //!< variable, constraint or named-function id; map key
    uint64_t other = 0;  //!< value id of the Inconsistent* variants; constraint of UndefinedVariableInConstraint
    double state_value = 0.0;
    double substituted_value = 0.0;
    std::vector<int64_t> subscripts;
    std::string name;    //!< names; the field of MissingRequiredField

    std::string text() const;
    std::string debug() const;
};

// X(variant, (field names), message template)
#define TOVELIN_VESK_SAMPLE_SET_ERRORS(X)                                                                            \
    X(InconsistentFeasibility, ("sample_id", "provided_feasible", "computed_feasible"),                             \
      "Inconsistent feasibility for sample {sample_id}: provided={provided_feasible}, computed={computed_feasible}") \
    X(InconsistentFeasibilityRelaxed, ("sample_id", "provided_feasible_relaxed", "computed_feasible_relaxed"),      \
      "Inconsistent feasibility (relaxed) for sample {sample_id}: provided={provided_feasible_relaxed}, "           \
      "computed={computed_feasible_relaxed}")                                                                        \
    X(InconsistentSampleIDs, ("expected", "found"), "Inconsistent sample IDs: expected {expected}, found {found}")   \
    X(DuplicateSubscripts, ("name", "subscripts"), "Duplicate subscripts for {name}: {subscripts}")                 \
    X(UnknownSampleIDError, ("id"), "Unknown sample ID: {id}")                                                      \
    X(NoFeasibleSolution, (), "No feasible solution found")                                                         \
    X(NoFeasibleSolutionRelaxed, (), "No feasible solution found in relaxed problem")                               \
    TOVELIN_VESK_RECORD_ERRORS(X)

struct SampleSetError {
    enum class Variant : uint8_t {
#define TOVELIN_X(name, ...) name,
        TOVELIN_VESK_SAMPLE_SET_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    };
    explicit SampleSetError(Variant v) : variant(v) {}

    Variant variant;
    uint64_t sample_id = 0;  //!< sample of the feasibility variants; unknown sample
    bool provided = false;
    bool computed = false;
    std::set<uint64_t> expected;
    std::set<uint64_t> found;
    std::string name;  //!< names; the field of MissingRequiredField
    std::vector<int64_t> subscripts;
    uint64_t key = 0;
    uint64_t value_id = 0;

    std::string text() const;
    //! The record of the variant; UnknownSampleIDError shows the wrapped error's
    //! record as its single unnamed field.
    std::string debug() const;
};

}  // namespace tovelin::vesk
