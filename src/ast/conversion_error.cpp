// ast/conversion_error.cpp - catalogue rows of conversion errors, and their codes, titles and messages.
#include "ast/conversion_error.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/debug_text.h"

namespace tovelin::ast {

TOVELIN_DEFINE_SPECIAL_MEMBERS(ConversionError)

// X(variant, number, (field names), message template, title, Python class)
#define TOVELIN_CONVERSION_ERRORS(X)                                                                                   \
    X(CouldNotConvertValue, 500, ("from", "to"), "Could not convert value from {from} to {to}",                        \
      "Could not convert value", ModuleTypeError)                                                                      \
    X(ValueOutOfRange, 501, ("value", "range"), "Value `{value}` is out of the valid range: {range}",                  \
      "Value out of range", ValueError)                                                                                \
    X(JaggedArrayDepthUndetermined, 502, (),                                                                           \
      "Could not determine the depth of the jagged array.\n\nPossible fix: ensure all sub-arrays have a consistent "   \
      "nesting depth.", "Jagged array depth undetermined", ValueError)                                                 \
    X(ShapeError, 503, ("0"),                                                                                          \
      "Invalid array shape while constructing an array: {0}.\n\nPossible fix: ensure the data matches the declared "   \
      "shape.", "Invalid array shape", ModuleTypeError)                                                                \
    X(InvalidConstraintSense, 504, (""),                                                                               \
      "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `{}`",                        \
      "Invalid comparison operator for a constraint", ModelingError)                                                   \
    X(UnsupportedComparisonOperatorOnCategoryLabel, 505, (""),                                                         \
      "The comparison operator `{}` is not supported for category-label values.\n\nOnly `==` and `!=` are allowed.",   \
      "Ordering comparison on category labels", ModuleTypeError)                                                       \
    X(CategoryLabelCannotBeConstrained, 506, ("name"), "The category label `{name}` cannot be used in a constraint",   \
      "Category label used in a constraint", ModuleTypeError)                                                          \
    X(InvalidLogicalOperationInvolvingDecisionVariable, 507, ("lhs"),                                                  \
      "Invalid comparison involving an operand of type `{lhs}`.\n\nComparison operands in this position must be "      \
      "scalar values.", "Non-scalar comparison operand", ModuleTypeError)                                              \
    X(DivideByZero, 508, ("lhs"), "Division by zero: `{lhs} / 0`", "Division by zero", ValueError)                     \
    X(VeskCoefficientError, 509, ("0"),                                                                                \
      "Invalid coefficient for the VESK instance: {0}.\n\nThe instance format stores each coefficient as a finite, "   \
      "non-zero number.\n\nPossible fix: look for NaN or infinite values in the instance data, and for constant "      \
      "parts of the model's expressions that evaluate to NaN, infinity, or exactly zero.", "Invalid VESK coefficient", \
      ValueError)                                                                                                      \
    X(PowerExpansionTooLarge, 510, ("exponent", "cap"),                                                                \
      "Expanding the power `** {exponent}` of a function of decision variables would multiply more than {cap} pairs " \
      "of terms in one step.\n\nPossible fix: introduce a decision variable for the base, or use a smaller exponent.", \
      "Symbolic power too large", ValueError)

namespace {

#define TOVELIN_CONVERSION_ROW(name, number, fields, tmpl, title, cls) \
    TOVELIN_ERROR_ROW("TE", "ConversionError", name, number, fields, tmpl, title, false),
constexpr ErrorCodeEntry kRows[] = {TOVELIN_CONVERSION_ERRORS(TOVELIN_CONVERSION_ROW)};
#undef TOVELIN_CONVERSION_ROW
TOVELIN_REGISTER_ERROR_ROWS(kRows);

#define TOVELIN_CONVERSION_CLASS(name, number, fields, tmpl, title, cls) ConversionErrorClass::cls,
constexpr ConversionErrorClass kClasses[] = {TOVELIN_CONVERSION_ERRORS(TOVELIN_CONVERSION_CLASS)};
#undef TOVELIN_CONVERSION_CLASS

// The row of each variant.
enum class Row : size_t {
#define TOVELIN_CONVERSION_ROW_NAME(name, ...) name,
    TOVELIN_CONVERSION_ERRORS(TOVELIN_CONVERSION_ROW_NAME)
#undef TOVELIN_CONVERSION_ROW_NAME
};
template <typename V>
constexpr size_t kRowOf = SIZE_MAX;
#define TOVELIN_CONVERSION_ROW_OF(name, ...) \
    template <>                              \
    constexpr size_t kRowOf<ConversionError::name> = static_cast<size_t>(Row::name);
TOVELIN_CONVERSION_ERRORS(TOVELIN_CONVERSION_ROW_OF)
#undef TOVELIN_CONVERSION_ROW_OF

size_t row_index(const ConversionError& e) {
    return std::visit([](const auto& v) { return kRowOf<std::decay_t<decltype(v)>>; }, e.error);
}

using Values = std::vector<std::string>;

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    Values operator()(const ConversionError::CouldNotConvertValue& v) const { return {v.from, v.to}; }
    Values operator()(const ConversionError::ValueOutOfRange& v) const { return {v.value, v.range}; }
    Values operator()(const ConversionError::JaggedArrayDepthUndetermined&) const { return {}; }
    Values operator()(const ConversionError::ShapeError& v) const { return {v.message}; }
    Values operator()(const ConversionError::InvalidConstraintSense& v) const { return {std::string(op_text(v.op))}; }
    Values operator()(const ConversionError::UnsupportedComparisonOperatorOnCategoryLabel& v) const {
        return {std::string(op_text(v.op))};
    }
    Values operator()(const ConversionError::CategoryLabelCannotBeConstrained& v) const { return {v.name}; }
    Values operator()(const ConversionError::InvalidLogicalOperationInvolvingDecisionVariable& v) const {
        return {v.lhs};
    }
    Values operator()(const ConversionError::DivideByZero& v) const { return {v.lhs}; }
    Values operator()(const ConversionError::VeskCoefficientError& v) const { return {v.message}; }
    Values operator()(const ConversionError::PowerExpansionTooLarge& v) const {
        return {std::to_string(v.exponent), std::to_string(v.cap)};
    }
};

}  // namespace

ErrorCode ConversionError::code() const { return kRows[row_index(*this)].code(); }
const char* ConversionError::variant_name() const { return kRows[row_index(*this)].variant_name; }
const char* ConversionError::title() const { return kRows[row_index(*this)].title; }
ConversionErrorClass python_class(const ConversionError& e) { return kClasses[row_index(e)]; }

ExceptionKind exception_kind(const ConversionError& e) {
    switch (python_class(e)) {
        case ConversionErrorClass::ModuleTypeError: return ExceptionKind::TypeError;
        case ConversionErrorClass::ValueError: return ExceptionKind::BuiltinValueError;
        case ConversionErrorClass::ModelingError: return ExceptionKind::ModelingError;
    }
    return ExceptionKind::TypeError;
}

std::string ConversionError::message() const {
    return kRows[row_index(*this)].render(std::visit(FieldValues{}, error));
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
            } else if constexpr (std::is_same_v<V, PowerExpansionTooLarge>) {
                return name + " { exponent: " + std::to_string(v.exponent) + ", cap: " + std::to_string(v.cap) + " }";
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
