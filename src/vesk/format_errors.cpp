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

//! "No <what> with name '<name>' found".
Rendered unknown_name(const char* what, const std::string& name) {
    return {"No " + std::string(what) + " with name '" + name + "' found", "name: " + debug_quote(name)};
}

//! A map entry whose key differs from the id its value carries.
template <typename Id>
Rendered key_mismatch(const char* what, uint64_t key, uint64_t value_id) {
    const std::string k = Id(key).debug();
    const std::string v = Id(value_id).debug();
    return {std::string(what) + " key " + k + " does not match value's id " + v, "key: " + k + ", value_id: " + v};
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
        case V::UnknownVariableName: return unknown_name("decision variables", e.name);
        case V::UnknownConstraintName: return unknown_name("constraint", e.name);
        case V::UnknownNamedFunctionID:
            return {"Unknown named function ID: " + NamedFunctionID(e.id).debug(),
                    "id: " + NamedFunctionID(e.id).debug()};
        case V::UnknownNamedFunctionName: return unknown_name("named function", e.name);
        case V::ParameterizedNamedFunction: return {"Named function with parameters is not supported", ""};
        case V::MissingRequiredField: return {"Required field is missing: " + e.name, "field: " + debug_quote(e.name)};
        case V::InconsistentDecisionVariableID:
            return key_mismatch<VariableID>("Decision variable", e.id, e.other);
        case V::InconsistentConstraintID:
            return key_mismatch<ConstraintID>("Constraint", e.id, e.other);
        case V::UndefinedVariableInConstraint:
            return {"Variable ID " + VariableID(e.id).debug() + " used in constraint " + ConstraintID(e.other).debug() +
                        " is not in decision_variables",
                    "id: " + VariableID(e.id).debug() + ", constraint_id: " + ConstraintID(e.other).debug()};
        case V::InconsistentNamedFunctionID:
            return key_mismatch<NamedFunctionID>("Named function", e.id, e.other);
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
                    "name: " + debug_quote(e.name) + ", subscripts: " + list_debug(e.subscripts)};
        case V::UnknownVariableName: return unknown_name("decision variables", e.name);
        case V::UnknownConstraintName: return unknown_name("constraint", e.name);
        case V::ParameterizedVariable: return {"Decision variable with parameters is not supported", ""};
        case V::ParameterizedConstraint: return {"Constraint with parameters is not supported", ""};
        case V::UnknownSampleIDError: {
            UnknownSampleIDError inner{SampleID(e.sample_id)};
            return {inner.text(), inner.debug()};
        }
        case V::NoFeasibleSolution: return {"No feasible solution found", ""};
        case V::NoFeasibleSolutionRelaxed: return {"No feasible solution found in relaxed problem", ""};
        case V::UnknownNamedFunctionName: return unknown_name("named function", e.name);
        case V::ParameterizedNamedFunction: return {"Named function with parameters is not supported", ""};
        case V::MissingRequiredField: return {"Required field is missing: " + e.name, "field: " + debug_quote(e.name)};
        case V::InconsistentDecisionVariableID:
            return key_mismatch<VariableID>("Decision variable", e.key, e.value_id);
        case V::InconsistentConstraintID:
            return key_mismatch<ConstraintID>("Constraint", e.key, e.value_id);
        case V::InconsistentNamedFunctionID:
            return key_mismatch<NamedFunctionID>("Named function", e.key, e.value_id);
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
