// ast/conversion_error.cpp - catalogue rows of conversion errors, their field values and debug forms.
#include "ast/conversion_error.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/debug_text.h"

namespace tovelin::ast {

// Supplies the data behind a ConversionError's message and debug text, and builds such errors from
// coefficient problems and comparison operators. The variant list in the header yields the
// constructors and the catalogue rows, FieldValues yields the strings for a row's placeholders,
// and the accessor macro joins the two. The debug form is written separately and may show fields
// that the message leaves out.
TOVELIN_DEFINE_SPECIAL_MEMBERS(ConversionError)

#define TOVELIN_CONVERSION_ERROR_CONSTRUCTOR(name, ...) \
    ConversionError::ConversionError(name e) : error(std::move(e)) {}
TOVELIN_CONVERSION_ERRORS(TOVELIN_CONVERSION_ERROR_CONSTRUCTOR)
#undef TOVELIN_CONVERSION_ERROR_CONSTRUCTOR

namespace {

// The prefix joins the number in each row, so 508 is the code TE508.
constexpr auto kRows = TOVELIN_ERROR_ROWS("TE", "ConversionError", TOVELIN_CONVERSION_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kRows);

using Values = ErrorFieldValues;

//! The values of a variant's fields, in the order its row names them.
struct FieldValues {
    // Values match the row's field names by position: CouldNotConvertValue lists from, then to.
    // Swapping them here would still compile and give a wrong message.
    Values operator()(const ConversionError::CouldNotConvertValue& v) const { return {v.from, v.to}; }
    Values operator()(const ConversionError::ValueOutOfRange& v) const { return {v.value, v.range}; }
    Values operator()(const ConversionError::JaggedArrayDepthUndetermined&) const { return {}; }
    Values operator()(const ConversionError::ShapeError& v) const { return {v.message}; }
    // Messages show the operator's text, while debug() shows the enumerator's name.
    Values operator()(const ConversionError::InvalidConstraintSense& v) const { return {std::string(op_text(v.op))}; }
    Values operator()(const ConversionError::UnsupportedComparisonOperatorOnCategoryLabel& v) const {
        return {std::string(op_text(v.op))};
    }
    Values operator()(const ConversionError::CategoryLabelCannotBeConstrained& v) const { return {v.name}; }
    // The row names `lhs` alone, so `op` and `rhs` appear in debug() but not in the message.
    Values operator()(const ConversionError::InvalidLogicalOperationInvolvingDecisionVariable& v) const {
        return {v.lhs};
    }
    Values operator()(const ConversionError::DivideByZero& v) const { return {v.lhs}; }
    Values operator()(const ConversionError::VeskCoefficientError& v) const { return {v.message}; }
    Values operator()(const ConversionError::PowerExpansionTooLarge& v) const {
        return {std::to_string(v.exponent), std::to_string(v.cap)};
    }
    Values operator()(const ConversionError::TextTooLarge& v) const { return {v.form, v.limit}; }
};

}  // namespace

TOVELIN_DEFINE_ERROR_ACCESSORS(ConversionError, kRows, FieldValues)

std::string ConversionError::debug() const {
    using CE = ConversionError;
    std::string name(variant_name());
    // There is no catch-all handler: the generic lambda accepts just the two types it names. A new
    // alternative therefore fails to compile until it gets a debug form.
    return std::visit(
        Overloaded{
            [&](const CE::CouldNotConvertValue& v) {
                return name + " { from: " + debug_quote(v.from) + ", to: " + debug_quote(v.to) + " }";
            },
            [&](const CE::ValueOutOfRange& v) {
                return name + " { value: " + debug_quote(v.value) + ", range: " + debug_quote(v.range) + " }";
            },
            [&](const CE::JaggedArrayDepthUndetermined&) { return name; },
            [&]<typename V>(const V& v)
                requires OneOf<V, CE::ShapeError, CE::VeskCoefficientError>
            { return name + "(" + debug_quote(v.message) + ")"; },
            [&](const CE::InvalidConstraintSense& v) {
                // Parentheses mark variants with one unnamed value, as in
                // InvalidConstraintSense(Neq); named fields go in braces.
                return name + "(" + std::string(ast::variant_name(v.op)) + ")";
            },
            [&](const CE::UnsupportedComparisonOperatorOnCategoryLabel& v) {
                return name + " { operator: " + std::string(ast::variant_name(v.op)) + " }";
            },
            [&](const CE::CategoryLabelCannotBeConstrained& v) { return name + " { name: " + debug_quote(v.name) + " }"; },
            [&](const CE::InvalidLogicalOperationInvolvingDecisionVariable& v) {
                return name + " { operator: " + debug_quote(v.op) + ", lhs: " + debug_quote(v.lhs) +
                       ", rhs: " + debug_quote(v.rhs) + " }";
            },
            [&](const CE::DivideByZero& v) { return name + " { lhs: " + debug_quote(v.lhs) + " }"; },
            [&](const CE::PowerExpansionTooLarge& v) {
                return name + " { exponent: " + std::to_string(v.exponent) + ", cap: " + std::to_string(v.cap) + " }";
            },
            [&](const CE::TextTooLarge& v) {
                return name + " { form: " + debug_quote(v.form) + ", limit: " + debug_quote(v.limit) + " }";
            },
        },
        error);
}

ConversionError from_coefficient_problem(CoefficientProblem p) {
    switch (p) {
        // The text lands in the middle of the message, before a full stop that the template adds,
        // so it starts in lower case and has no full stop of its own.
        case CoefficientProblem::Zero: return {ConversionError::VeskCoefficientError{"the coefficient is zero"}};
        case CoefficientProblem::Infinite:
            return {ConversionError::VeskCoefficientError{"the coefficient is infinite"}};
        case CoefficientProblem::NaN: return {ConversionError::VeskCoefficientError{"the coefficient is NaN"}};
    }
    // Reached only for a value outside the enumerators, which is reported as NaN.
    return {ConversionError::VeskCoefficientError{"the coefficient is NaN"}};
}

Result<ConstraintSense, ConversionError> to_constraint_sense(ComparisonOp op) {
    switch (op) {
        case ComparisonOp::Eql: return ConstraintSense::Equal;
        case ComparisonOp::Leq: return ConstraintSense::LessThanEq;
        case ComparisonOp::Geq: return ConstraintSense::GreaterThanEq;
        // These operators leave the switch and reach the error below. They are listed instead of
        // covered by a default, so that compiler warnings can point out an operator added later.
        case ComparisonOp::Neq:
        case ComparisonOp::Lt:
        case ComparisonOp::Gt: break;
    }
    return Err(ConversionError{ConversionError::InvalidConstraintSense{op}});
}

}  // namespace tovelin::ast
