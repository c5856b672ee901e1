// protobuf/errors.cpp - catalogue rows of the serialisation errors, their field values and accessors.
#include "protobuf/errors.h"

#include <string>
#include <string_view>
#include <utility>

namespace tovelin::protobuf {

// Turns the error lists of the header into catalogue rows, constructors and accessors. Each list
// expands into a row table and again into constructors, and a visitor supplies the values for the
// placeholders of a variant's message. Errors wrapped by DecodeError have no row in these tables
// and are handled on a separate path. Both tables use the prefix PE, with numbers 0 to 10 and 100
// to 102, so no code occurs twice.
TOVELIN_DEFINE_SPECIAL_MEMBERS(DecodeError)
TOVELIN_DEFINE_SPECIAL_MEMBERS(EncodeError)

namespace {

constexpr auto kDecodeRows = TOVELIN_ERROR_ROWS("PE", "DecodeError", TOVELIN_DECODE_ERRORS);
constexpr auto kEncodeRows = TOVELIN_ERROR_ROWS("PE", "EncodeError", TOVELIN_ENCODE_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kDecodeRows);
TOVELIN_REGISTER_ERROR_ROWS(kEncodeRows);

using Values = ErrorFieldValues;

//! The values of a variant's fields, in the order its row names them.
struct DecodeFieldValues {
    using D = DecodeError;
    Values operator()(const D::InvalidExpressionReference& v) const { return {std::to_string(v.id)}; }
    Values operator()(const D::UnsupportedSchemaVersion& v) const {
        // The order must be that of the field names in the row, as the compiler cannot notice two
        // swapped strings. Version 9 with limits 1 and 3 gives "9", "1", "3" and reads
        // "Unsupported schema version 9: this Tovelin supports versions 1 to 3."
        return {std::to_string(v.version), std::to_string(v.minimum), std::to_string(v.maximum)};
    }
    Values operator()(const D::UnspecifiedVariant& v) const { return {v.enum_name, v.message_name}; }
    Values operator()(const D::MissingField& v) const { return {v.expected_field_name, v.message_name}; }
    Values operator()(const D::InvalidVariant& v) const { return {v.enum_type, v.variant, v.expected}; }
    Values operator()(const D::InvalidAxisExpression& v) const { return {v.actual}; }
    // Names the variants without fields one by one, so a new variant that has fields but no
    // overload fails to compile rather than losing its values. tovelin::OneOf is a concept here,
    // not the one-of type of the messages.
    template <typename V>
        requires tovelin::OneOf<V, D::NoObjectiveFunction, D::EmptyBody, D::InvalidProtobufMessage, D::ConflictingAxesFields,
                       D::IllScopedExpression>
    Values operator()(const V&) const {
        return {};
    }
};

struct EncodeFieldValues {
    using E = EncodeError;
    Values operator()(const E::SerializationUnsupported& v) const { return {v.construct}; }
    Values operator()(const E::DependencyCycle&) const { return {}; }
    Values operator()(const E::InsufficientBufferCapacity& v) const {
        return {std::to_string(v.required), std::to_string(v.remaining)};
    }
};

// The names of the wrapped errors' variants.
std::string_view wrapped_name(const BoxedError<model::ModelErrorMessage>&) { return "ModelingError"; }
std::string_view wrapped_name(const BoxedError<model::NamespaceError>&) { return "NamespaceError"; }
std::string_view wrapped_name(const BoxedError<typing::TypeErrorMessage>&) { return "TypeError"; }
std::string_view wrapped_name(const BoxedError<ast::ConversionError>&) { return "ConversionError"; }

}  // namespace

// Uses only the variant's name from each row and ignores the other columns. `name` is found as a
// nested struct because the parameter list is already looked up in the class's scope.
#define TOVELIN_DECODE_CONSTRUCTOR(name, ...) \
    DecodeError::DecodeError(name e) : error(std::move(e)) {}
TOVELIN_DECODE_ERRORS(TOVELIN_DECODE_CONSTRUCTOR)
#undef TOVELIN_DECODE_CONSTRUCTOR
DecodeError::DecodeError(model::ModelErrorMessage e) : error(BoxedError<model::ModelErrorMessage>(std::move(e))) {}
// The caller passes a plain error, and the box is made here.
DecodeError::DecodeError(model::NamespaceError e) : error(BoxedError<model::NamespaceError>(std::move(e))) {}
DecodeError::DecodeError(typing::TypeErrorMessage e) : error(BoxedError<typing::TypeErrorMessage>(std::move(e))) {}
DecodeError::DecodeError(ast::ConversionError e) : error(BoxedError<ast::ConversionError>(std::move(e))) {}

TOVELIN_DEFINE_ERROR_ACCESSORS_BUT_KIND(DecodeError, kDecodeRows, DecodeFieldValues)

ExceptionKind DecodeError::exception_kind() const {
    // A variant of the reader's own takes the kind from its row. A wrapped error has no row here
    // and reports ProtobufError whatever its own kind is, which is why this accessor is written by
    // hand.
    return visit_error_row(
        kDecodeRows, error, [](const ErrorCodeEntry& row, const auto&) { return row.exception_kind; },
        [](const auto&) { return ExceptionKind::ProtobufError; });
}

#define TOVELIN_ENCODE_CONSTRUCTOR(name, ...) \
    EncodeError::EncodeError(name e) : error(std::move(e)) {}
TOVELIN_ENCODE_ERRORS(TOVELIN_ENCODE_CONSTRUCTOR)
#undef TOVELIN_ENCODE_CONSTRUCTOR

TOVELIN_DEFINE_ERROR_ACCESSORS(EncodeError, kEncodeRows, EncodeFieldValues)

DecodeError invalid_message() { return DecodeError{DecodeError::InvalidProtobufMessage{}}; }
DecodeError missing_field(std::string field, std::string message) {
    return DecodeError{DecodeError::MissingField{std::move(field), std::move(message)}};
}
DecodeError unspecified_variant(std::string enum_name, std::string message) {
    return DecodeError{DecodeError::UnspecifiedVariant{std::move(enum_name), std::move(message)}};
}
DecodeError invalid_reference(uint64_t id) { return DecodeError{DecodeError::InvalidExpressionReference{id}}; }

}  // namespace tovelin::protobuf
