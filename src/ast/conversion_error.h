// ast/conversion_error.h - failures to convert a value between representations.
//
// Eleven variants with the codes TE500 to TE510, each with its catalogue row.
// Outer error enumerations wrap a ConversionError whole and show its message.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ast/constraint_sense.h"
#include "ast/operators.h"
#include "common/error_code.h"
#include "common/exception_kind.h"
#include "common/result.h"
#include "common/special_members.h"

namespace tovelin::ast {

struct ConversionError {
    struct CouldNotConvertValue {
        std::string from;
        std::string to;
        friend bool operator==(const CouldNotConvertValue&, const CouldNotConvertValue&) = default;
    };
    struct ValueOutOfRange {
        std::string value;
        std::string range;
        friend bool operator==(const ValueOutOfRange&, const ValueOutOfRange&) = default;
    };
    struct JaggedArrayDepthUndetermined {
        friend bool operator==(const JaggedArrayDepthUndetermined&, const JaggedArrayDepthUndetermined&) = default;
    };
    struct ShapeError {
        std::string message;
        friend bool operator==(const ShapeError&, const ShapeError&) = default;
    };
    struct InvalidConstraintSense {
        ComparisonOp op;
        friend bool operator==(const InvalidConstraintSense&, const InvalidConstraintSense&) = default;
    };
    struct UnsupportedComparisonOperatorOnCategoryLabel {
        ComparisonOp op;
        friend bool operator==(const UnsupportedComparisonOperatorOnCategoryLabel&,
                               const UnsupportedComparisonOperatorOnCategoryLabel&) = default;
    };
    struct CategoryLabelCannotBeConstrained {
        std::string name;
        friend bool operator==(const CategoryLabelCannotBeConstrained&,
                               const CategoryLabelCannotBeConstrained&) = default;
    };
    struct InvalidLogicalOperationInvolvingDecisionVariable {
        std::string op;
        std::string lhs;
        std::string rhs;
        friend bool operator==(const InvalidLogicalOperationInvolvingDecisionVariable&,
                               const InvalidLogicalOperationInvolvingDecisionVariable&) = default;
    };
    struct DivideByZero {
        std::string lhs;
        friend bool operator==(const DivideByZero&, const DivideByZero&) = default;
    };
    struct VeskCoefficientError {
        std::string message;
        friend bool operator==(const VeskCoefficientError&, const VeskCoefficientError&) = default;
    };
    //! A power of a function of decision variables whose expansion would pass
    //! the term cap (a step of the expansion multiplies more term pairs than `cap`).
    struct PowerExpansionTooLarge {
        uint64_t exponent;
        uint64_t cap;
        friend bool operator==(const PowerExpansionTooLarge&, const PowerExpansionTooLarge&) = default;
    };

    std::variant<CouldNotConvertValue, ValueOutOfRange, JaggedArrayDepthUndetermined, ShapeError,
                 InvalidConstraintSense, UnsupportedComparisonOperatorOnCategoryLabel,
                 CategoryLabelCannotBeConstrained, InvalidLogicalOperationInvolvingDecisionVariable, DivideByZero,
                 VeskCoefficientError, PowerExpansionTooLarge>
        error;

    template <typename V>
        requires std::is_constructible_v<decltype(error), V&&> && (!std::is_same_v<std::decay_t<V>, ConversionError>)
    ConversionError(V&& v) : error(std::forward<V>(v)) {}
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ConversionError);

    //! The code of the variant's row (TE 500 to TE 509).
    ErrorCode code() const;
    const char* variant_name() const;
    const char* title() const;
    //! The displayed message: the variant's template with its fields filled in.
    std::string message() const;
    //! Variant name and fields ("DivideByZero { lhs: \"x\" }").
    std::string debug() const;

    friend bool operator==(const ConversionError&, const ConversionError&) = default;
};

//! The exception class a ConversionError becomes at the Python boundary.
enum class ConversionErrorClass : uint8_t { ModuleTypeError, ValueError, ModelingError };
ConversionErrorClass python_class(const ConversionError& e);
//! The same class as an ExceptionKind: the one table every error that wraps a
//! ConversionError classifies it by.
ExceptionKind exception_kind(const ConversionError& e);

//! A coefficient the exchange format cannot store.
enum class CoefficientProblem : uint8_t { Zero, Infinite, NaN };
ConversionError from_coefficient_problem(CoefficientProblem p);

//! `Eql`, `Leq`, `Geq` become a constraint sense; the others an InvalidConstraintSense.
Result<ConstraintSense, ConversionError> to_constraint_sense(ComparisonOp op);

}  // namespace tovelin::ast
