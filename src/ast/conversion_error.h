// ast/conversion_error.h - failures to convert a value between representations.
//
// Twelve variants with the codes TE500 to TE511, each with its catalogue row.
// Outer error enumerations wrap a ConversionError whole and show its message.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ast/constraint_sense.h"
#include "ast/operators.h"
#include "common/error_family.h"
#include "common/exception_kind.h"
#include "common/result.h"
#include "common/special_members.h"

namespace tovelin::ast {

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_CONVERSION_ERRORS(X)                                                                                   \
    X(CouldNotConvertValue, 500, ("from", "to"), "Could not convert value from {from} to {to}",                        \
      "Could not convert value", false, TypeError)                                                                      \
    X(ValueOutOfRange, 501, ("value", "range"), "Value `{value}` is out of the valid range: {range}",                  \
      "Value out of range", false, BuiltinValueError)                                                                                \
    X(JaggedArrayDepthUndetermined, 502, (),                                                                           \
      "Could not determine the depth of the jagged array.\n\nPossible fix: ensure all sub-arrays have a consistent "   \
      "nesting depth.", "Jagged array depth undetermined", false, BuiltinValueError)                                                 \
    X(ShapeError, 503, ("0"),                                                                                          \
      "Invalid array shape while constructing an array: {0}.\n\nPossible fix: ensure the data matches the declared "   \
      "shape.", "Invalid array shape", false, TypeError)                                                                \
    X(InvalidConstraintSense, 504, (""),                                                                               \
      "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `{}`",                        \
      "Invalid comparison operator for a constraint", false, ModelingError)                                                   \
    X(UnsupportedComparisonOperatorOnCategoryLabel, 505, (""),                                                         \
      "The comparison operator `{}` is not supported for category-label values.\n\nOnly `==` and `!=` are allowed.",   \
      "Ordering comparison on category labels", false, TypeError)                                                       \
    X(CategoryLabelCannotBeConstrained, 506, ("name"), "The category label `{name}` cannot be used in a constraint",   \
      "Category label used in a constraint", false, TypeError)                                                          \
    X(InvalidLogicalOperationInvolvingDecisionVariable, 507, ("lhs"),                                                  \
      "Invalid comparison involving an operand of type `{lhs}`.\n\nComparison operands in this position must be "      \
      "scalar values.", "Non-scalar comparison operand", false, TypeError)                                              \
    X(DivideByZero, 508, ("lhs"), "Division by zero: `{lhs} / 0`", "Division by zero", false, BuiltinValueError)                     \
    X(VeskCoefficientError, 509, ("0"),                                                                                \
      "Invalid coefficient for the VESK instance: {0}.\n\nThe instance format stores each coefficient as a finite, "   \
      "non-zero number.\n\nPossible fix: look for NaN or infinite values in the instance data, and for constant "      \
      "parts of the model's expressions that evaluate to NaN, infinity, or exactly zero.", "Invalid VESK coefficient", \
      false, BuiltinValueError)                                                                                                      \
    X(PowerExpansionTooLarge, 510, ("exponent", "cap"),                                                                \
      "Expanding the power `** {exponent}` of a function of decision variables would multiply more than {cap} pairs " \
      "of terms in one step.\n\nPossible fix: introduce a decision variable for the base, or use a smaller exponent.", \
      "Symbolic power too large", false, BuiltinValueError)                                                          \
    X(TextTooLarge, 511, ("form", "limit"),                                                                           \
      "The {form} of this object would pass the limit of {limit}: a part used in several places is written out at "   \
      "each of them.\n\nPossible fix: print a smaller part of the model.", "Text too large", false, BuiltinValueError)

// Carries one conversion failure as a variant of small structs, one for each row of the macro list
// above. That list generates the variant, its constructors and the catalogue rows, while the
// structs are written by hand and must bear the names used in the rows. A new kind of failure
// needs a row, a struct, an overload in FieldValues and a handler in debug(). The structs hold the
// raw parts of a failure, and the wording stays in the row's template.
struct ConversionError {
    // Both strings go into the message bare, so quotes around a value or type must already be in
    // them.
    struct CouldNotConvertValue {
        std::string from;
        std::string to;
        friend bool operator==(const CouldNotConvertValue&, const CouldNotConvertValue&) = default;
    };
    // The template puts `value` in backticks and leaves `range` as it is: "7" and "0 to 5" give
    // "Value `7` is out of the valid range: 0 to 5".
    struct ValueOutOfRange {
        std::string value;
        std::string range;
        friend bool operator==(const ValueOutOfRange&, const ValueOutOfRange&) = default;
    };
    // With no fields, two of these compare equal, and the debug form is the name alone.
    struct JaggedArrayDepthUndetermined {
        friend bool operator==(const JaggedArrayDepthUndetermined&, const JaggedArrayDepthUndetermined&) = default;
    };
    struct ShapeError {
        // Continues the sentence after "constructing an array:", and the template adds the full
        // stop.
        std::string message;
        friend bool operator==(const ShapeError&, const ShapeError&) = default;
    };
    // to_constraint_sense builds this for Neq, Lt and Gt. The struct itself accepts any operator,
    // so other callers must pass one that is really refused.
    struct InvalidConstraintSense {
        // Kept as an enumerator, not as text, because the message and the debug form spell it
        // differently.
        ComparisonOp op;
        friend bool operator==(const InvalidConstraintSense&, const InvalidConstraintSense&) = default;
    };
    // The message says that `==` and `!=` are allowed, so it fits just the ordering operators.
    struct UnsupportedComparisonOperatorOnCategoryLabel {
        ComparisonOp op;
        friend bool operator==(const UnsupportedComparisonOperatorOnCategoryLabel&,
                               const UnsupportedComparisonOperatorOnCategoryLabel&) = default;
    };
    // Holds the label's name without backticks, since the template adds them.
    struct CategoryLabelCannotBeConstrained {
        std::string name;
        friend bool operator==(const CategoryLabelCannotBeConstrained&,
                               const CategoryLabelCannotBeConstrained&) = default;
    };
    // The message shows `lhs` alone, so two errors can read the same and still be unequal because
    // `op` or `rhs` differs. The debug form prints all three, with `op` under the label
    // "operator".
    struct InvalidLogicalOperationInvolvingDecisionVariable {
        std::string op;
        // Shown in the message as the operand's type, so it should hold a type's text and not a
        // value.
        std::string lhs;
        std::string rhs;
        friend bool operator==(const InvalidLogicalOperationInvolvingDecisionVariable&,
                               const InvalidLogicalOperationInvolvingDecisionVariable&) = default;
    };
    // Holds the dividend only, because the template writes the divisor itself: "x" gives "Division
    // by zero: `x / 0`".
    struct DivideByZero {
        std::string lhs;
        friend bool operator==(const DivideByZero&, const DivideByZero&) = default;
    };
    // from_coefficient_problem fills this with one of three fixed texts. The message is a string,
    // so code that must tell zero from NaN should look at the CoefficientProblem before converting
    // it.
    struct VeskCoefficientError {
        std::string message;
        friend bool operator==(const VeskCoefficientError&, const VeskCoefficientError&) = default;
    };
    //! A power of a function of decision variables whose expansion would pass
    //! the term cap (a step of the expansion multiplies more term pairs than `cap`).
    struct PowerExpansionTooLarge {
        // Unsigned and whole, so a negative or fractional exponent cannot be reported through this
        // variant.
        uint64_t exponent;
        // Travels with the error so that the message can name the limit: an exponent of 12 and a
        // cap of 1000 read as "`** 12`" and "more than 1000 pairs".
        uint64_t cap;
        friend bool operator==(const PowerExpansionTooLarge&, const PowerExpansionTooLarge&) = default;
    };
    //! A printed form (text, LaTeX) past its size limit.
    struct TextTooLarge {
        // A noun that fits between "The" and "of this object", such as "text".
        std::string form;
        // Printed as given after "the limit of", so it must include its own unit.
        std::string limit;
        friend bool operator==(const TextTooLarge&, const TextTooLarge&) = default;
    };

    // Built from the same list as the rows, so a row without a struct of that name does not
    // compile.
    TOVELIN_ERROR_VARIANT(TOVELIN_CONVERSION_ERRORS) error;

    // One constructor per alternative, defined in conversion_error.cpp.
#define TOVELIN_CONVERSION_ERROR_CONSTRUCTOR(name, ...) ConversionError(name e);
    // These constructors are not explicit, which lets a function returning ConversionError return
    // an alternative in braces, as from_coefficient_problem does.
    TOVELIN_CONVERSION_ERRORS(TOVELIN_CONVERSION_ERROR_CONSTRUCTOR)
#undef TOVELIN_CONVERSION_ERROR_CONSTRUCTOR
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ConversionError);

    TOVELIN_ERROR_ACCESSORS;
    //! Variant name and fields ("DivideByZero { lhs: \"x\" }").
    std::string debug() const;

    // Compares the alternative first and then its fields, including those the message does not
    // show.
    friend bool operator==(const ConversionError&, const ConversionError&) = default;
};

//! A coefficient the exchange format cannot store.
enum class CoefficientProblem : uint8_t { Zero, Infinite, NaN };
// Gives a VeskCoefficientError for each problem: Zero, for example, becomes "the coefficient is
// zero". It has no success case, so call it only once a coefficient has been refused.
ConversionError from_coefficient_problem(CoefficientProblem p);

//! `Eql`, `Leq`, `Geq` become a constraint sense; the others an InvalidConstraintSense.
Result<ConstraintSense, ConversionError> to_constraint_sense(ComparisonOp op);

}  // namespace tovelin::ast
