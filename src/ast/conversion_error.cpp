// ast/conversion_error.cpp - codes, titles, templates and messages of conversion errors.
#include "ast/conversion_error.h"

#include "common/debug_text.h"

namespace tovelin::ast {

// Index, variant name, message template, title, Python class; in variant order (code TE 500 + index).
#define TOVELIN_CONVERSION_ERRORS(X)                                                                                  \
    X(0, CouldNotConvertValue, "Could not convert value from {from} to {to}", "Could not convert value",              \
      ModuleTypeError)                                                                                                \
    X(1, ValueOutOfRange, "Value `{value}` is out of the valid range: {range}", "Value out of range", ValueError)     \
    X(2, JaggedArrayDepthUndetermined,                                                                                \
      "Could not determine the depth of the jagged array.\n\nPossible fix: ensure all sub-arrays have a "             \
      "consistent nesting depth.",                                                                                    \
      "Jagged array depth undetermined", ValueError)                                                                  \
    X(3, ShapeError,                                                                                                  \
      "Invalid array shape while constructing an array: {0}.\n\nPossible fix: ensure the data matches the "           \
      "declared shape.",                                                                                              \
      "Invalid array shape", ModuleTypeError)                                                                         \
    X(4, InvalidConstraintSense,                                                                                      \
      "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `{}`",                       \
      "Invalid comparison operator for a constraint", ModelingError)                                                  \
    X(5, UnsupportedComparisonOperatorOnCategoryLabel,                                                                \
      "The comparison operator `{}` is not supported for category-label values.\n\nOnly `==` and `!=` are "           \
      "allowed.",                                                                                                     \
      "Ordering comparison on category labels", ModuleTypeError)                                                      \
    X(6, CategoryLabelCannotBeConstrained, "The category label `{name}` cannot be used in a constraint",              \
      "Category label used in a constraint", ModuleTypeError)                                                         \
    X(7, InvalidLogicalOperationInvolvingDecisionVariable,                                                            \
      "Invalid comparison involving an operand of type `{lhs}`.\n\nComparison operands in this position "             \
      "must be scalar values.",                                                                                       \
      "Non-scalar comparison operand", ModuleTypeError)                                                               \
    X(8, DivideByZero, "Division by zero: `{lhs} / 0`", "Division by zero", ValueError)                               \
    X(9, VeskCoefficientError,                                                                                        \
      "Invalid coefficient for the VESK instance: {0}.\n\nThe instance format stores each coefficient as a "          \
      "finite, non-zero number.\n\nPossible fix: look for NaN or infinite values in the instance data, and "          \
      "for constant parts of the model's expressions that evaluate to NaN, infinity, or exactly zero.",               \
      "Invalid VESK coefficient", ValueError)

namespace {

struct Entry {
    const char* name;
    const char* message_template;
    const char* title;
    ConversionErrorClass python_class;
};

#define TOVELIN_ENTRY(index, name, tmpl, title, cls) Entry{#name, tmpl, title, ConversionErrorClass::cls},
constexpr Entry kEntries[] = {TOVELIN_CONVERSION_ERRORS(TOVELIN_ENTRY)};
#undef TOVELIN_ENTRY

#define TOVELIN_REGISTER_ENTRY(index, name, tmpl, title, cls) \
    TOVELIN_REGISTER_ERROR_CODE("TE", "ConversionError", #name, tmpl, title, 500 + index, false);
TOVELIN_CONVERSION_ERRORS(TOVELIN_REGISTER_ENTRY)
#undef TOVELIN_REGISTER_ENTRY

// Replaces each "{name}" of the template by the matching value, in order of appearance.
std::string fill(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    size_t i = 0;
    while (i < tmpl.size()) {
        size_t open = tmpl.find('{', i);
        if (open == std::string_view::npos) break;
        size_t close = tmpl.find('}', open);
        out.append(tmpl.substr(i, open - i));
        std::string_view key = tmpl.substr(open + 1, close - open - 1);
        bool found = false;
        for (const auto& [k, v] : values) {
            if (k == key) {
                out.append(v);
                found = true;
                break;
            }
        }
        if (!found) out.append(tmpl.substr(open, close - open + 1));
        i = close + 1;
    }
    out.append(tmpl.substr(i));
    return out;
}

}  // namespace

ErrorCode ConversionError::code() const { return ErrorCode{"TE", static_cast<uint32_t>(500 + index()), Severity::Error}; }
const char* ConversionError::variant_name() const { return kEntries[index()].name; }
const char* ConversionError::title() const { return kEntries[index()].title; }
ConversionErrorClass python_class(const ConversionError& e) { return kEntries[e.index()].python_class; }

std::string ConversionError::message() const {
    std::string_view tmpl = kEntries[index()].message_template;
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, CouldNotConvertValue>) {
                return fill(tmpl, {{"from", v.from}, {"to", v.to}});
            } else if constexpr (std::is_same_v<V, ValueOutOfRange>) {
                return fill(tmpl, {{"value", v.value}, {"range", v.range}});
            } else if constexpr (std::is_same_v<V, ShapeError> || std::is_same_v<V, VeskCoefficientError>) {
                return fill(tmpl, {{"0", v.message}});
            } else if constexpr (std::is_same_v<V, InvalidConstraintSense> ||
                                 std::is_same_v<V, UnsupportedComparisonOperatorOnCategoryLabel>) {
                return fill(tmpl, {{"", op_text(v.op)}});
            } else if constexpr (std::is_same_v<V, CategoryLabelCannotBeConstrained>) {
                return fill(tmpl, {{"name", v.name}});
            } else if constexpr (std::is_same_v<V, InvalidLogicalOperationInvolvingDecisionVariable>) {
                return fill(tmpl, {{"lhs", v.lhs}});
            } else if constexpr (std::is_same_v<V, DivideByZero>) {
                return fill(tmpl, {{"lhs", v.lhs}});
            } else {
                return std::string(tmpl);
            }
        },
        error);
}

std::string ConversionError::debug() const {
    std::string name = variant_name();
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, CouldNotConvertValue>) {
                return name + " { from: " + debug_quote(v.from) + ", to: " + debug_quote(v.to) + " }";
            } else if constexpr (std::is_same_v<V, ValueOutOfRange>) {
                return name + " { value: " + debug_quote(v.value) + ", range: " + debug_quote(v.range) + " }";
            } else if constexpr (std::is_same_v<V, ShapeError> || std::is_same_v<V, VeskCoefficientError>) {
                return name + "(" + debug_quote(v.message) + ")";
            } else if constexpr (std::is_same_v<V, InvalidConstraintSense>) {
                return name + "(" + std::string(ast::variant_name(v.op)) + ")";
            } else if constexpr (std::is_same_v<V, UnsupportedComparisonOperatorOnCategoryLabel>) {
                return name + " { operator: " + std::string(ast::variant_name(v.op)) + " }";
            } else if constexpr (std::is_same_v<V, CategoryLabelCannotBeConstrained>) {
                return name + " { name: " + debug_quote(v.name) + " }";
            } else if constexpr (std::is_same_v<V, InvalidLogicalOperationInvolvingDecisionVariable>) {
                return name + " { operator: " + debug_quote(v.op) + ", lhs: " + debug_quote(v.lhs) +
                       ", rhs: " + debug_quote(v.rhs) + " }";
            } else if constexpr (std::is_same_v<V, DivideByZero>) {
                return name + " { lhs: " + debug_quote(v.lhs) + " }";
            } else {
                return name;
            }
        },
        error);
}

ConversionError from_coefficient_problem(CoefficientProblem p) {
    switch (p) {
        case CoefficientProblem::Zero: return {ConversionError::VeskCoefficientError{"the coefficient is zero"}};
        case CoefficientProblem::Infinite:
            return {ConversionError::VeskCoefficientError{"the coefficient is infinite"}};
        case CoefficientProblem::NaN: return {ConversionError::VeskCoefficientError{"the coefficient is NaN"}};
    }
    return {ConversionError::VeskCoefficientError{"the coefficient is NaN"}};
}

Result<ConstraintSense, ConversionError> to_constraint_sense(ComparisonOp op) {
    switch (op) {
        case ComparisonOp::Eql: return ConstraintSense::Equal;
        case ComparisonOp::Leq: return ConstraintSense::LessThanEq;
        case ComparisonOp::Geq: return ConstraintSense::GreaterThanEq;
        default: return Err(ConversionError{ConversionError::InvalidConstraintSense{op}});
    }
}

}  // namespace tovelin::ast
