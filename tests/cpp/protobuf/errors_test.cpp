/*
 * Pins what callers can see of the serialisation errors: codes, titles, messages, variant names,
 * the internal flag and the kind of exception raised. One test scans the global code registry; the
 * others build error values directly and query them. Their recurring point is that an outer error
 * may wrap one from another layer, and then some answers come from the wrapped error and others
 * from the wrapper.
 */
#include "protobuf/errors.h"

#include <gtest/gtest.h>

#include "common/error_code.h"

namespace tovelin::protobuf::errors_test {
namespace {

TEST(SerialisationErrors, CatalogueRows) {
    struct Row {
        const char* enum_name;
        const char* variant;
        uint32_t number;
        bool internal;
    };
    // Numbers are part of the printed code, as 1 gives E-PE0001; decoding errors run from 0 to 10
    // and encoding errors from 100 to 102.
    const Row rows[] = {
        {"DecodeError", "InvalidExpressionReference", 0, false}, {"DecodeError", "UnsupportedSchemaVersion", 1, false},
        {"DecodeError", "UnspecifiedVariant", 2, false},         {"DecodeError", "MissingField", 3, false},
        {"DecodeError", "InvalidVariant", 4, false},             {"DecodeError", "NoObjectiveFunction", 5, false},
        {"DecodeError", "EmptyBody", 6, false},                  {"DecodeError", "InvalidProtobufMessage", 7, false},
        {"DecodeError", "ConflictingAxesFields", 8, false},      {"DecodeError", "InvalidAxisExpression", 9, false},
        {"DecodeError", "IllScopedExpression", 10, false},       {"EncodeError", "SerializationUnsupported", 100, true},
        {"EncodeError", "DependencyCycle", 101, false},          {"EncodeError", "InsufficientBufferCapacity", 102, true},
    };
    for (const Row& row : rows) {
        // Counting matches instead of stopping at the first makes both a missing row and a number
        // used twice fail. A PE entry whose number is not in the table goes unnoticed.
        int found = 0;
        for (const ErrorCodeEntry& e : ErrorCodeRegistry::all()) {
            // The string_view makes this a comparison of characters, not of addresses.
            if (std::string_view(e.prefix) != "PE" || e.number != row.number) continue;
            ++found;
            EXPECT_STREQ(e.enum_name, row.enum_name);
            EXPECT_STREQ(e.variant_name, row.variant);
            EXPECT_EQ(e.internal, row.internal) << row.variant;
        }
        EXPECT_EQ(found, 1) << row.variant;
    }
}

TEST(SerialisationErrors, MessagesAndCodes) {
    struct Case {
        DecodeError error;
        const char* code;
        std::string message;
    };
    // An empty message means that only the code is checked, as for the wrapped namespace error,
    // which answers with its own E-MD0101 and not a PE code.
    const Case cases[] = {
        {DecodeError{DecodeError::UnsupportedSchemaVersion{7, 1, 2}}, "E-PE0001",
         "Unsupported schema version 7: this Tovelin supports versions 1 to 2.\n\nPossible fix: if the version is "
         "above the supported range, update tovelin; otherwise re-export the model with a supported Tovelin "
         "release."},
        {invalid_reference(12), "E-PE0000",
         "Invalid internal expression reference (node id `12`).\n\nThe serialized model is corrupted or was "
         "produced by an incompatible Tovelin version."},
        {DecodeError{DecodeError::InvalidAxisExpression{"x + 1"}}, "E-PE0009",
         "Invalid axis expression: expected a literal natural number, but got `x + 1`"},
        {DecodeError{model::NamespaceError{
             model::NamespaceError::ConflictingName{Symbol("x"), model::DeclarationKind::Placeholder, {}}}},
         "E-MD0101", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.code().text(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(c.error.message(), c.message);
        }
        EXPECT_FALSE(c.error.is_internal());
    }
    // A wrapped internal type error is internal, also inside a modelling error.
    typing::TypeErrorMessage impossible(typing::te::Impossible{"x"});
    EXPECT_TRUE((DecodeError{impossible}.is_internal()));
    // Here the type error sits two wrappers deep, so is_internal has to pass the question on
    // through both.
    EXPECT_TRUE((DecodeError{model::ModelErrorMessage(impossible)}.is_internal()));
    EXPECT_EQ((DecodeError{impossible}.code().text()), "E-TE0022");

    // The arguments are the required and then the remaining capacity, 10 and 3 in the message
    // below.
    EncodeError capacity{EncodeError::InsufficientBufferCapacity{10, 3}};
    EXPECT_EQ(capacity.code().text(), "E-PE0102");
    EXPECT_TRUE(capacity.is_internal());
    EXPECT_EQ(capacity.message(),
              "Internal error: failed to encode the protobuf message: failed to encode Protobuf message; insufficient "
              "buffer capacity (required: 10, remaining: 3).");
    // Both encoding messages open with "Internal error", in line with the internal flag in their
    // catalogue rows.
    EncodeError sig{EncodeError::SerializationUnsupported{"Expression::Sig"}};
    EXPECT_EQ(sig.message(),
              "Internal error: cannot serialize `Expression::Sig` to protobuf.\n\nThis construct is not supported by "
              "Tovelin's protobuf serialization.");
}

TEST(SerialisationErrors, WrappedErrorsAnswerForThemselvesAndAreRaisedAsProtobufErrors) {
    struct Case {
        DecodeError error;
        const char* variant;
        const char* code;
        const char* title;
    };
    // The variant names the wrapper's own case, such as TypeError, while code and title come from
    // the error inside, such as E-TE0021 and "Duplicate axis". The first case wraps nothing and
    // answers for itself throughout.
    const Case cases[] = {
        {missing_field("objective", "Problem"), "MissingField", "E-PE0003",
         "Required field missing from serialized model"},
        {model::ModelErrorMessage(model::ModelErrorMessage::NestedConstraintNotSupported{}), "ModelingError",
         "E-MD0003", "Nested comparison in a constraint"},
        {model::NamespaceError{model::NamespaceError::UndefinedCategoryLabel{Symbol("L"), {}}}, "NamespaceError",
         "E-MD0102", "Undefined category label"},
        {typing::TypeErrorMessage(typing::te::DuplicateAxis{1, {}}), "TypeError", "E-TE0021", "Duplicate axis"},
        {ast::ConversionError{ast::ConversionError::DivideByZero{"x"}}, "ConversionError", "E-TE0508",
         "Division by zero"},
    };
    // Every error of reading is raised as a ProtobufError, also the wrapped conversion
    // error (a built-in ValueError on its own).
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.variant_name(), c.variant);
        EXPECT_EQ(c.error.code().text(), c.code) << c.variant;
        EXPECT_EQ(c.error.title(), c.title) << c.variant;
        EXPECT_EQ(c.error.exception_kind(), ExceptionKind::ProtobufError) << c.variant;
    }
    // The encoding side is held to the same exception kind, though nothing is wrapped here.
    EXPECT_EQ(EncodeError{EncodeError::DependencyCycle{}}.exception_kind(), ExceptionKind::ProtobufError);
    EXPECT_EQ(EncodeError{EncodeError::DependencyCycle{}}.variant_name(), "DependencyCycle");
}

}  // namespace
}  // namespace tovelin::protobuf::errors_test
