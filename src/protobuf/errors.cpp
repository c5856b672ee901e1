// protobuf/errors.cpp - catalogue rows, codes and messages of the serialisation errors.
#include "protobuf/errors.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/internal_error.h"

namespace tovelin::protobuf {

// X(variant, number, (field names), template, title, internal); rows in variant order.
#define TOVELIN_DECODE_ERRORS(X)                                                                                      \
    X(InvalidExpressionReference, 0, ("0"),                                                                           \
      "Invalid internal expression reference (node id `{0}`).\n\nThe serialized model is corrupted or was produced "   \
      "by an incompatible Tovelin version.",                                                                          \
      "Invalid internal expression reference", false)                                                                 \
    X(UnsupportedSchemaVersion, 1, ("version", "minimum", "maximum"),                                                 \
      "Unsupported schema version {version}: this Tovelin supports versions {minimum} to {maximum}.\n\nPossible "     \
      "fix: if the version is above the supported range, update tovelin; otherwise re-export the model with a "       \
      "supported Tovelin release.",                                                                                   \
      "Unsupported schema version", false)                                                                            \
    X(UnspecifiedVariant, 2, ("enum_name", "message_name"),                                                           \
      "Unspecified enum value for `{enum_name}` in the `{message_name}` message.\n\nThe serialized model is "         \
      "incomplete or corrupted.",                                                                                     \
      "Unspecified enum value in serialized model", false)                                                            \
    X(MissingField, 3, ("expected_field_name", "message_name"),                                                       \
      "The required field `{expected_field_name}` is missing from the `{message_name}` message.\n\nThe serialized "   \
      "model is incomplete or corrupted.",                                                                            \
      "Required field missing from serialized model", false)                                                          \
    X(InvalidVariant, 4, ("enum_type", "variant", "expected"),                                                        \
      "Enum `{enum_type}` has the invalid variant `{variant}`; only {expected} are valid",                            \
      "Invalid enum variant in serialized model", false)                                                              \
    X(NoObjectiveFunction, 5, (), "The serialized problem has no objective function",                                 \
      "Serialized problem has no objective function", false)                                                          \
    X(EmptyBody, 6, (),                                                                                               \
      "The serialized message has an empty body.\n\nPossible fix: ensure the bytes were produced by Tovelin's "       \
      "protobuf serialization.",                                                                                      \
      "Serialized message has an empty body", false)                                                                  \
    X(InvalidProtobufMessage, 7, (),                                                                                  \
      "Invalid protobuf message; the bytes are corrupted or were not produced by Tovelin",                            \
      "Invalid protobuf message", false)                                                                              \
    X(ConflictingAxesFields, 8, (),                                                                                   \
      "Conflicting axes fields: both `axis_ids` and `axes` are specified.\n\nPossible fix: specify `axes` only "      \
      "(`axis_ids` is deprecated).",                                                                                  \
      "Conflicting axes fields", false)                                                                               \
    X(InvalidAxisExpression, 9, ("actual"),                                                                           \
      "Invalid axis expression: expected a literal natural number, but got `{actual}`", "Invalid axis expression",    \
      false)                                                                                                          \
    X(IllScopedExpression, 10, (),                                                                                    \
      "A variable reference in the serialized model is not bound by any enclosing scope.\n\nThe serialized model "    \
      "is corrupted or was produced by an incompatible Tovelin version.",                                             \
      "Out-of-scope variable reference in serialized model", false)

#define TOVELIN_ENCODE_ERRORS(X)                                                                                      \
    X(SerializationUnsupported, 100, ("0"),                                                                           \
      "Internal error: cannot serialize `{0}` to protobuf.\n\nThis construct is not supported by Tovelin's protobuf "  \
      "serialization.",                                                                                               \
      "Attempted to serialize an unsupported node", true)                                                             \
    X(DependencyCycle, 101, (),                                                                                       \
      "Cyclic dependency between parameters in the problem namespace.\n\nThe model cannot be serialized.\n\n"         \
      "Possible fix: break the cycle by removing one of the references forming the cycle.",                           \
      "Cyclic dependency between parameters", false)                                                                  \
    X(InsufficientBufferCapacity, 102, ("0"), "Internal error: failed to encode the protobuf message: {0}.",          \
      "Insufficient buffer capacity while encoding", true)

namespace {

#define TOVELIN_DECODE_ROW(variant, number, fields, tmpl, title, internal) \
    TOVELIN_ERROR_ROW("PE", "DecodeError", variant, number, fields, tmpl, title, internal),
#define TOVELIN_ENCODE_ROW(variant, number, fields, tmpl, title, internal) \
    TOVELIN_ERROR_ROW("PE", "EncodeError", variant, number, fields, tmpl, title, internal),
constexpr ErrorCodeEntry kDecodeRows[] = {TOVELIN_DECODE_ERRORS(TOVELIN_DECODE_ROW)};
constexpr ErrorCodeEntry kEncodeRows[] = {TOVELIN_ENCODE_ERRORS(TOVELIN_ENCODE_ROW)};
#undef TOVELIN_DECODE_ROW
#undef TOVELIN_ENCODE_ROW
TOVELIN_REGISTER_ERROR_ROWS(kDecodeRows);
TOVELIN_REGISTER_ERROR_ROWS(kEncodeRows);

std::string render(const ErrorCodeEntry& row, std::initializer_list<std::string> values) {
    std::vector<std::string> v(values);
    return row.render(v);
}

}  // namespace

ErrorCode DecodeError::code() const {
    return std::visit(
        [this](const auto& v) -> ErrorCode {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ModelingError> || std::is_same_v<V, NamespaceError> ||
                          std::is_same_v<V, TypeError> || std::is_same_v<V, ConversionError>) {
                return v.error->code();
            } else {
                return ErrorCode{"PE", kDecodeRows[error.index()].number, Severity::Error};
            }
        },
        error);
}

std::string DecodeError::message() const {
    const ErrorCodeEntry& row = kDecodeRows[std::min<size_t>(error.index(), std::size(kDecodeRows) - 1)];
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, ModelingError> || std::is_same_v<V, NamespaceError> ||
                          std::is_same_v<V, TypeError> || std::is_same_v<V, ConversionError>) {
                return v.error->message();
            } else if constexpr (std::is_same_v<V, InvalidExpressionReference>) {
                return render(row, {std::to_string(v.id)});
            } else if constexpr (std::is_same_v<V, UnsupportedSchemaVersion>) {
                return render(row, {std::to_string(v.version), std::to_string(v.minimum), std::to_string(v.maximum)});
            } else if constexpr (std::is_same_v<V, UnspecifiedVariant>) {
                return render(row, {v.enum_name, v.message_name});
            } else if constexpr (std::is_same_v<V, MissingField>) {
                return render(row, {v.expected_field_name, v.message_name});
            } else if constexpr (std::is_same_v<V, InvalidVariant>) {
                return render(row, {v.enum_type, v.variant, v.expected});
            } else if constexpr (std::is_same_v<V, InvalidAxisExpression>) {
                return render(row, {v.actual});
            } else {
                return render(row, {});
            }
        },
        error);
}

bool DecodeError::is_internal() const {
    if (const auto* t = std::get_if<TypeError>(&error)) return t->error->is_internal();
    const auto* m = std::get_if<ModelingError>(&error);
    if (m == nullptr) return false;
    if (std::holds_alternative<model::ZarnicFailure>(m->error->error)) return true;
    if (const auto* t = std::get_if<typing::TypeErrorMessage>(&m->error->error)) return t->is_internal();
    return false;
}

const char* DecodeError::variant_name() const {
    static constexpr const char* kWrapping[] = {"ModelingError", "NamespaceError", "TypeError", "ConversionError"};
    size_t i = error.index();
    return i < std::size(kDecodeRows) ? kDecodeRows[i].variant_name : kWrapping[i - std::size(kDecodeRows)];
}

ErrorCode EncodeError::code() const { return ErrorCode{"PE", kEncodeRows[error.index()].number, Severity::Error}; }

std::string EncodeError::message() const {
    const ErrorCodeEntry& row = kEncodeRows[error.index()];
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, SerializationUnsupported>) {
                return render(row, {v.construct});
            } else if constexpr (std::is_same_v<V, InsufficientBufferCapacity>) {
                return render(row, {fmt::format("failed to encode Protobuf message; insufficient buffer capacity "
                                                "(required: {}, remaining: {})",
                                                v.required, v.remaining)});
            } else {
                return render(row, {});
            }
        },
        error);
}

bool EncodeError::is_internal() const { return kEncodeRows[error.index()].internal; }
const char* EncodeError::variant_name() const { return kEncodeRows[error.index()].variant_name; }

DecodeError invalid_message() { return DecodeError{DecodeError::InvalidProtobufMessage{}}; }
DecodeError missing_field(std::string field, std::string message) {
    return DecodeError{DecodeError::MissingField{std::move(field), std::move(message)}};
}
DecodeError unspecified_variant(std::string enum_name, std::string message) {
    return DecodeError{DecodeError::UnspecifiedVariant{std::move(enum_name), std::move(message)}};
}
DecodeError invalid_reference(uint64_t id) { return DecodeError{DecodeError::InvalidExpressionReference{id}}; }

}  // namespace tovelin::protobuf
