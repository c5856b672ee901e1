// vesk/format_errors.cpp - texts of the exchange format's wider error vocabulary.
#include "vesk/format_errors.h"

#include <fmt/format.h>

#include "common/debug_text.h"
#include "common/float_text.h"

namespace tovelin::vesk {
namespace {

std::string bool_text(bool b) { return b ? "true" : "false"; }

std::string list_debug(const std::vector<int64_t>& values) {
    return fmt::format("[{}]", fmt::join(values, ", "));
}
std::string set_debug(const std::set<uint64_t>& values) {
    return fmt::format("{{{}}}", fmt::join(values, ", "));
}

// A variant's text and its debug fields, built together so they cannot drift.
struct Rendered {
    std::string text;
    std::string fields;  // "a: 1, b: 2", empty for variants without fields
};

std::string with_fields(const char* name, const std::string& fields) {
    return fields.empty() ? std::string(name) : std::string(name) + " { " + fields + " }";
}

}  // namespace

std::string SubstitutionError::text() const {
    switch (variant) {
        case Variant::RecursiveAssignment:
            return "Recursive assignment detected: variable " + id.text() +
                   " cannot be assigned to a function that depends on itself";
        case Variant::CyclicAssignmentDetected:
            return "Cyclic assignment detected: circular dependency found in variable assignments";
        case Variant::ParameterSubstitution:
            return "Cannot substitute parameter " + id.debug() + "; use with_parameters to assign parameter values";
        case Variant::UndefinedSubstitutionVariable: return "Undefined variable ID is used in substitution: " + id.debug();
    }
    return "";
}

std::string SubstitutionError::debug() const {
    switch (variant) {
        case Variant::RecursiveAssignment: return "RecursiveAssignment { var_id: " + id.debug() + " }";
        case Variant::CyclicAssignmentDetected: return "CyclicAssignmentDetected";
        case Variant::ParameterSubstitution: return "ParameterSubstitution { parameter: " + id.debug() + " }";
        case Variant::UndefinedSubstitutionVariable:
            return "UndefinedSubstitutionVariable { variable: " + id.debug() + " }";
    }
    return "";
}

std::string QuadraticParseError::text() const {
    const char* what = variant == Variant::RowLengthMismatch ? "Row" : "Column";
    return fmt::format("{} length ({}) does not match value length ({})", what, length, value);
}

std::string QuadraticParseError::debug() const {
    return variant == Variant::RowLengthMismatch
               ? fmt::format("RowLengthMismatch {{ row: {}, value: {} }}", length, value)
               : fmt::format("ColumnLengthMismatch {{ column: {}, value: {} }}", length, value);
}

namespace {

Rendered render(const SolutionError& e) {
    using V = SolutionError::Variant;
    const std::string n = debug_quote(e.name);
    switch (e.variant) {
        case V::InconsistentFeasibility:
            return {"Inconsistent feasibility for solution: provided=" + bool_text(e.provided) +
                        ", computed=" + bool_text(e.computed),
                    "provided_feasible: " + bool_text(e.provided) + ", computed_feasible: " + bool_text(e.computed)};
        case V::InconsistentFeasibilityRelaxed:
            return {"Inconsistent feasibility (relaxed) for solution: provided=" + bool_text(e.provided) +
                        ", computed=" + bool_text(e.computed),
                    "provided_feasible_relaxed: " + bool_text(e.provided) +
                        ", computed_feasible_relaxed: " + bool_text(e.computed)};
        case V::InconsistentVariableValue:
            return {fmt::format("Inconsistent value for variable {}: state={}, substituted_value={}", e.id,
                                float_to_positional(e.state_value), float_to_positional(e.substituted_value)),
                    fmt::format("id: {}, state_value: {}, substituted_value: {}", e.id, float_to_debug(e.state_value),
                                float_to_debug(e.substituted_value))};
        case V::MissingVariableValue:
            return {fmt::format("Missing value for variable {}: not found in state and no substituted_value", e.id),
                    fmt::format("id: {}", e.id)};
        case V::ParameterizedVariable: return {"Decision variable with parameters is not supported", ""};
        case V::ParameterizedConstraint: return {"Constraint with parameters is not supported", ""};
        case V::DuplicateSubscript:
            return {"Duplicate subscript: " + list_debug(e.subscripts), "subscripts: " + list_debug(e.subscripts)};
        case V::UnknownConstraintID:
            return {"Unknown constraint ID: " + ConstraintID(e.id).debug(), "id: " + ConstraintID(e.id).debug()};
        case V::UnknownVariableName: return {"No decision variables with name '" + e.name + "' found", "name: " + n};
        case V::UnknownConstraintName: return {"No constraint with name '" + e.name + "' found", "name: " + n};
        case V::UnknownNamedFunctionID:
            return {"Unknown named function ID: " + NamedFunctionID(e.id).debug(),
                    "id: " + NamedFunctionID(e.id).debug()};
        case V::UnknownNamedFunctionName: return {"No named function with name '" + e.name + "' found", "name: " + n};
        case V::ParameterizedNamedFunction: return {"Named function with parameters is not supported", ""};
        case V::MissingRequiredField: return {"Required field is missing: " + e.name, "field: " + n};
        case V::InconsistentDecisionVariableID:
            return {"Decision variable key " + VariableID(e.id).debug() + " does not match value's id " +
                        VariableID(e.other).debug(),
                    "key: " + VariableID(e.id).debug() + ", value_id: " + VariableID(e.other).debug()};
        case V::InconsistentConstraintID:
            return {"Constraint key " + ConstraintID(e.id).debug() + " does not match value's id " +
                        ConstraintID(e.other).debug(),
                    "key: " + ConstraintID(e.id).debug() + ", value_id: " + ConstraintID(e.other).debug()};
        case V::UndefinedVariableInConstraint:
            return {"Variable ID " + VariableID(e.id).debug() + " used in constraint " + ConstraintID(e.other).debug() +
                        " is not in decision_variables",
                    "id: " + VariableID(e.id).debug() + ", constraint_id: " + ConstraintID(e.other).debug()};
        case V::InconsistentNamedFunctionID:
            return {"Named function key " + NamedFunctionID(e.id).debug() + " does not match value's id " +
                        NamedFunctionID(e.other).debug(),
                    "key: " + NamedFunctionID(e.id).debug() + ", value_id: " + NamedFunctionID(e.other).debug()};
    }
    return {};
}

const char* name_of(SolutionError::Variant v) {
    switch (v) {
#define TOVELIN_X(name)                   \
    case SolutionError::Variant::name: return #name;
        TOVELIN_VESK_SOLUTION_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    }
    return "";
}

Rendered render(const SampleSetError& e) {
    using V = SampleSetError::Variant;
    const std::string n = debug_quote(e.name);
    switch (e.variant) {
        case V::InconsistentFeasibility:
            return {fmt::format("Inconsistent feasibility for sample {}: provided={}, computed={}", e.sample_id,
                                bool_text(e.provided), bool_text(e.computed)),
                    fmt::format("sample_id: {}, provided_feasible: {}, computed_feasible: {}", e.sample_id,
                                bool_text(e.provided), bool_text(e.computed))};
        case V::InconsistentFeasibilityRelaxed:
            return {fmt::format("Inconsistent feasibility (relaxed) for sample {}: provided={}, computed={}",
                                e.sample_id, bool_text(e.provided), bool_text(e.computed)),
                    fmt::format("sample_id: {}, provided_feasible_relaxed: {}, computed_feasible_relaxed: {}",
                                e.sample_id, bool_text(e.provided), bool_text(e.computed))};
        case V::InconsistentSampleIDs:
            return {"Inconsistent sample IDs: expected " + set_debug(e.expected) + ", found " + set_debug(e.found),
                    "expected: " + set_debug(e.expected) + ", found: " + set_debug(e.found)};
        case V::DuplicateSubscripts:
            return {"Duplicate subscripts for " + e.name + ": " + list_debug(e.subscripts),
                    "name: " + n + ", subscripts: " + list_debug(e.subscripts)};
        case V::UnknownVariableName: return {"No decision variables with name '" + e.name + "' found", "name: " + n};
        case V::UnknownConstraintName: return {"No constraint with name '" + e.name + "' found", "name: " + n};
        case V::ParameterizedVariable: return {"Decision variable with parameters is not supported", ""};
        case V::ParameterizedConstraint: return {"Constraint with parameters is not supported", ""};
        case V::UnknownSampleIDError: {
            UnknownSampleIDError inner{SampleID(e.sample_id)};
            return {inner.text(), inner.debug()};
        }
        case V::NoFeasibleSolution: return {"No feasible solution found", ""};
        case V::NoFeasibleSolutionRelaxed: return {"No feasible solution found in relaxed problem", ""};
        case V::UnknownNamedFunctionName: return {"No named function with name '" + e.name + "' found", "name: " + n};
        case V::ParameterizedNamedFunction: return {"Named function with parameters is not supported", ""};
        case V::MissingRequiredField: return {"Required field is missing: " + e.name, "field: " + n};
        case V::InconsistentDecisionVariableID:
            return {"Decision variable key " + VariableID(e.key).debug() + " does not match value's id " +
                        VariableID(e.value_id).debug(),
                    "key: " + VariableID(e.key).debug() + ", value_id: " + VariableID(e.value_id).debug()};
        case V::InconsistentConstraintID:
            return {"Constraint key " + ConstraintID(e.key).debug() + " does not match value's id " +
                        ConstraintID(e.value_id).debug(),
                    "key: " + ConstraintID(e.key).debug() + ", value_id: " + ConstraintID(e.value_id).debug()};
        case V::InconsistentNamedFunctionID:
            return {"Named function key " + NamedFunctionID(e.key).debug() + " does not match value's id " +
                        NamedFunctionID(e.value_id).debug(),
                    "key: " + NamedFunctionID(e.key).debug() + ", value_id: " + NamedFunctionID(e.value_id).debug()};
    }
    return {};
}

const char* name_of(SampleSetError::Variant v) {
    switch (v) {
#define TOVELIN_X(name)                    \
    case SampleSetError::Variant::name: return #name;
        TOVELIN_VESK_SAMPLE_SET_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    }
    return "";
}

}  // namespace

std::string SolutionError::text() const { return render(*this).text; }
std::string SolutionError::debug() const { return with_fields(name_of(variant), render(*this).fields); }
std::string SampleSetError::text() const { return render(*this).text; }
std::string SampleSetError::debug() const {
    // The wrapped error is a single unnamed field.
    if (variant == Variant::UnknownSampleIDError) return "UnknownSampleIDError(" + render(*this).fields + ")";
    return with_fields(name_of(variant), render(*this).fields);
}

}  // namespace tovelin::vesk
