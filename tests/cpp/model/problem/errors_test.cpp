/*
 * Guards the error catalogue of the model layer: which codes are registered, what code a wrapped
 * error reports and which Python exception class it maps to. The registry test walks all
 * registered entries and filters them by enum name, whereas the others construct errors directly.
 * `ModelErrorMessage` is the common carrier, since type, conversion and namespace errors can all
 * be placed inside it and must still be recognisable from outside.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/error_code.h"
#include "model/containers/delayed_array_error.h"
#include "model/problem/errors.h"

namespace tovelin::model::errors_test {
namespace {

// Covers the entries of four error enums; those of other enums are skipped.
TEST(ErrorCatalogue, ModelEntriesAreRegisteredOnce) {
    std::set<std::string> codes;
    std::string titles;
    for (const auto& e : ErrorCodeRegistry::all()) {
        std::string family = e.enum_name;
        if (family != "ModelErrorMessage" && family != "NamespaceErrorMessage" && family != "DelayedArrayError" &&
            family != "JaggedArrayError") {
            continue;
        }
        // `insert` returns false in `second` when the code is already in the set, so two entries
        // sharing a code fail here with that code printed.
        EXPECT_TRUE(codes.insert(e.code().text()).second) << e.code().text();
        // Both conditions are needed, as the number by itself does not say which enum the entry
        // belongs to.
        if (e.number == 101 && family == "NamespaceErrorMessage") titles = e.title;
    }
    // Pins the total over the four enums, so adding or removing an entry in one of them means
    // updating this number.
    EXPECT_EQ(codes.size(), 16u);
    EXPECT_TRUE(codes.count("E-MD0007"));
    EXPECT_TRUE(codes.count("E-MD0102"));
    EXPECT_TRUE(codes.count("E-CE0500"));
    EXPECT_EQ(titles, "Name already in use");
}

// Wrapping must not replace a code: a type mismatch inside a `ModelErrorMessage` is still
// E-TE0004. Only the first row is an error of the carrier's own.
TEST(ErrorCatalogue, WrappedErrorsKeepTheirCodes) {
    struct Case {
        ModelErrorMessage error;
        const char* code;
    };
    const Case cases[] = {
        {ModelErrorMessage(ModelErrorMessage::ConstraintMustBeComparison{"x"}), "E-MD0007"},
        {ModelErrorMessage(typing::TypeErrorMessage(typing::te::TypeMismatch{"a", "b", std::nullopt, {}})), "E-TE0004"},
        {ModelErrorMessage(ast::ConversionError{ast::ConversionError::InvalidConstraintSense{ast::ComparisonOp::Neq}}), "E-TE0504"},
        {ModelErrorMessage(NamespaceError{NamespaceError::UndefinedCategoryLabel{Symbol("L"), {Symbol("b"), Symbol("a")}}}),
         "E-MD0102"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.code().text(), c.code);
    // Reads the last row by position. The labels print as `[b, a]` would not: they were given as
    // `b, a` and come out sorted.
    EXPECT_EQ(cases[3].error.message(), "Undefined category label `L`; available category labels: [a, b]");
    EXPECT_EQ(ModelErrorMessage(ModelErrorMessage::ConflictingPlaceholderParameters{Symbol("p"), {"dict_keys"}, {"shape"}}).message(),
              "Conflicting placeholder parameters for `p`.\n\nCannot specify both dict-related parameters (dict_keys) "
              "and array-related parameters (shape).");
}

TEST(ErrorCatalogue, ArrayShapeMismatch) {
    DelayedArrayError e{DelayedArrayError::ShapeMismatch{{2, 3}, {3}}};
    EXPECT_EQ(e.message(),
              "Array shape mismatch between `[2, 3]` and `[3]`.\n\nBoth operands of an elementwise operation or "
              "comparison must have the same shape.");
    EXPECT_EQ(e.code().text(), "E-CE0100");
}


// The class follows the inner variant, not the type that wraps it. The last two rows show this:
// both are conversion errors, but dividing by zero gives `BuiltinValueError` and a failed
// conversion gives `TypeError`. `TypeError` and `BuiltinTypeError` are separate kinds and not
// interchangeable.
TEST(ErrorCatalogue, PythonClassWhereAnotherLayerCarriesTheError) {
    using K = ExceptionKind;
    struct Case {
        ModelErrorMessage error;
        K kind;
    };
    const Case cases[] = {
        {ModelErrorMessage(ModelErrorMessage::NestedConstraintNotSupported{}), K::ModelingError},
        {ModelErrorMessage(ModelErrorMessage::ConflictingDecisionVariableParameters{Symbol("x")}), K::BuiltinValueError},
        {ModelErrorMessage(ModelErrorMessage::ConstraintMustBeComparison{"x"}), K::BuiltinValueError},
        {ModelErrorMessage(ModelErrorMessage::NamedExprNotVeskStorable{"f", "bool"}), K::BuiltinTypeError},
        {ModelErrorMessage(typing::TypeErrorMessage(typing::te::TypeMismatch{"a", "b", std::nullopt, {}})), K::TypeError},
        {ModelErrorMessage(NamespaceError{NamespaceError::UndefinedCategoryLabel{Symbol("L"), {}}}),
         K::ModelingError},
        {ModelErrorMessage(ast::ConversionError{ast::ConversionError::DivideByZero{"x"}}), K::BuiltinValueError},
        {ModelErrorMessage(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"a", "b"}}), K::TypeError},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.exception_kind(), c.kind) << c.error.message();
}

}  // namespace
}  // namespace tovelin::model::errors_test
