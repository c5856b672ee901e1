// protobuf/errors.h - the errors of reading (DecodeError) and writing (EncodeError) problems.
//
// DecodeError has eleven variants of its own (codes PE 0 to 10) and four that
// wrap the error of a model operation the reader runs; a wrapping variant
// shows, codes and classifies exactly as the error it holds. EncodeError has
// three variants (PE 100 to 102). Every message comes from the catalogue row
// of its variant.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ast/conversion_error.h"
#include "common/box.h"
#include "common/error_code.h"
#include "model/problem/errors.h"

namespace tovelin::protobuf {

struct DecodeError {
    struct InvalidExpressionReference {
        uint64_t id = 0;
    };
    struct UnsupportedSchemaVersion {
        uint64_t version = 0, minimum = 0, maximum = 0;
    };
    struct UnspecifiedVariant {
        std::string enum_name, message_name;
    };
    struct MissingField {
        std::string expected_field_name, message_name;
    };
    struct InvalidVariant {
        std::string enum_type, variant, expected;
    };
    struct NoObjectiveFunction {};
    struct EmptyBody {};
    struct InvalidProtobufMessage {};
    struct ConflictingAxesFields {};
    struct InvalidAxisExpression {
        std::string actual;
    };
    struct IllScopedExpression {};
    struct ModelingError {
        Box<model::ModelErrorMessage> error;
    };
    struct NamespaceError {
        Box<model::NamespaceError> error;
    };
    struct TypeError {
        Box<typing::TypeErrorMessage> error;
    };
    struct ConversionError {
        Box<ast::ConversionError> error;
    };

    std::variant<InvalidExpressionReference, UnsupportedSchemaVersion, UnspecifiedVariant, MissingField,
                 InvalidVariant, NoObjectiveFunction, EmptyBody, InvalidProtobufMessage, ConflictingAxesFields,
                 InvalidAxisExpression, IllScopedExpression, ModelingError, NamespaceError, TypeError,
                 ConversionError>
        error;

    //! PE 0 to 10, or the wrapped error's own code.
    ErrorCode code() const;
    //! The variant's message, or the wrapped error's.
    std::string message() const;
    //! True only for a wrapped internal type error (directly or inside a
    //! modelling error) and a wrapped rule-engine conversion error.
    bool is_internal() const;
    //! The variant's name ("MissingField").
    const char* variant_name() const;
};

struct EncodeError {
    struct SerializationUnsupported {
        std::string construct;
    };
    struct DependencyCycle {};
    struct InsufficientBufferCapacity {
        uint64_t required = 0, remaining = 0;
    };
    std::variant<SerializationUnsupported, DependencyCycle, InsufficientBufferCapacity> error;

    //! PE 100 to 102.
    ErrorCode code() const;
    std::string message() const;
    //! Every variant but DependencyCycle.
    bool is_internal() const;
    const char* variant_name() const;
};

// Small constructors for the variants used most.
DecodeError invalid_message();
DecodeError missing_field(std::string field, std::string message);
DecodeError unspecified_variant(std::string enum_name, std::string message);
DecodeError invalid_reference(uint64_t id);

}  // namespace tovelin::protobuf
