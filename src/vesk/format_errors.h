// vesk/format_errors.h - errors of the wider exchange-format vocabulary.
//
// Substitution, solution, sample-set and quadratic-parse errors belong to the
// exchange format as a whole. This library never raises them itself; they can
// be carried as the cause of a parse error and have fixed texts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "vesk/ids.h"

namespace tovelin::vesk {

struct SubstitutionError {
    enum class Variant : uint8_t {
        RecursiveAssignment,
        CyclicAssignmentDetected,
        ParameterSubstitution,
        UndefinedSubstitutionVariable,
    };
    Variant variant;
    VariableID id;  //!< var_id, parameter or variable

    std::string text() const;
    std::string debug() const;
};

struct QuadraticParseError {
    enum class Variant : uint8_t { RowLengthMismatch, ColumnLengthMismatch };
    Variant variant;
    uint64_t length = 0;  //!< row or column length
    uint64_t value = 0;   //!< value length

    std::string text() const;
    std::string debug() const;
};

struct UnknownSampleIDError {
    SampleID id;
    std::string text() const { return "Unknown sample ID: " + id.debug(); }
    std::string debug() const { return "UnknownSampleIDError { id: " + id.debug() + " }"; }
};

#define TOVELIN_VESK_SOLUTION_ERRORS(X) \
    X(InconsistentFeasibility)          \
    X(InconsistentFeasibilityRelaxed)   \
    X(InconsistentVariableValue)        \
    X(MissingVariableValue)             \
    X(ParameterizedVariable)            \
    X(ParameterizedConstraint)          \
    X(DuplicateSubscript)               \
    X(UnknownConstraintID)              \
    X(UnknownVariableName)              \
    X(UnknownConstraintName)            \
    X(UnknownNamedFunctionID)           \
    X(UnknownNamedFunctionName)         \
    X(ParameterizedNamedFunction)       \
    X(MissingRequiredField)             \
    X(InconsistentDecisionVariableID)   \
    X(InconsistentConstraintID)         \
    X(UndefinedVariableInConstraint)    \
    X(InconsistentNamedFunctionID)

//! The fields a variant uses are listed with its text in format_errors.cpp.
struct SolutionError {
    enum class Variant : uint8_t {
#define TOVELIN_X(name) name,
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

#define TOVELIN_VESK_SAMPLE_SET_ERRORS(X) \
    X(InconsistentFeasibility)            \
    X(InconsistentFeasibilityRelaxed)     \
    X(InconsistentSampleIDs)              \
    X(DuplicateSubscripts)                \
    X(UnknownVariableName)                \
    X(UnknownConstraintName)              \
    X(ParameterizedVariable)              \
    X(ParameterizedConstraint)            \
    X(UnknownSampleIDError)               \
    X(NoFeasibleSolution)                 \
    X(NoFeasibleSolutionRelaxed)          \
    X(UnknownNamedFunctionName)           \
    X(ParameterizedNamedFunction)         \
    X(MissingRequiredField)               \
    X(InconsistentDecisionVariableID)     \
    X(InconsistentConstraintID)           \
    X(InconsistentNamedFunctionID)

struct SampleSetError {
    enum class Variant : uint8_t {
#define TOVELIN_X(name) name,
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
    std::string debug() const;
};

}  // namespace tovelin::vesk
