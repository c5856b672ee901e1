// protobuf/errors.h - the errors of reading (DecodeError) and writing (EncodeError) problems.
//
// DecodeError has eleven variants of its own (codes PE 0 to 10) and wraps the
// errors of the model operations the reader runs: a wrapped error shows and codes
// exactly as it does on its own. EncodeError has three variants (PE 100 to 102).
// Every message comes from the catalogue row of its variant, and every error of
// either family, wrapped ones too, is raised as the module's ProtobufError.
#pragma once

#include <cstdint>
#include <string>

#include "ast/conversion_error.h"
#include "common/boxed_error.h"
#include "common/error_family.h"
#include "common/special_members.h"
#include "model/problem/errors.h"
#include "model/problem/namespace_error.h"
#include "typing/type_error.h"

namespace tovelin::protobuf {

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_DECODE_ERRORS(X)                                                                                      \
    X(InvalidExpressionReference, 0, ("0"),                                                                           \
      "Invalid internal expression reference (node id `{0}`).\n\nThe serialized model is corrupted or was produced "   \
      "by an incompatible Tovelin version.",                                                                          \
      "Invalid internal expression reference", false, ProtobufError)                                                  \
    X(UnsupportedSchemaVersion, 1, ("version", "minimum", "maximum"),                                                 \
      "Unsupported schema version {version}: this Tovelin supports versions {minimum} to {maximum}.\n\nPossible "     \
      "fix: if the version is above the supported range, update tovelin; otherwise re-export the model with a "       \
      "supported Tovelin release.",                                                                                   \
      "Unsupported schema version", false, ProtobufError)                                                             \
    X(UnspecifiedVariant, 2, ("enum_name", "message_name"),                                                           \
      "Unspecified enum value for `{enum_name}` in the `{message_name}` message.\n\nThe serialized model is "         \
      "incomplete or corrupted.",                                                                                     \
      "Unspecified enum value in serialized model", false, ProtobufError)                                             \
    X(MissingField, 3, ("expected_field_name", "message_name"),                                                       \
      "The required field `{expected_field_name}` is missing from the `{message_name}` message.\n\nThe serialized "   \
      "model is incomplete or corrupted.",                                                                            \
      "Required field missing from serialized model", false, ProtobufError)                                           \
    X(InvalidVariant, 4, ("enum_type", "variant", "expected"),                                                        \
      "Enum `{enum_type}` has the invalid variant `{variant}`; only {expected} are valid",                            \
      "Invalid enum variant in serialized model", false, ProtobufError)                                               \
    X(NoObjectiveFunction, 5, (), "The serialized problem has no objective function",                                 \
      "Serialized problem has no objective function", false, ProtobufError)                                           \
    X(EmptyBody, 6, (),                                                                                               \
      "The serialized message has an empty body.\n\nPossible fix: ensure the bytes were produced by Tovelin's "       \
      "protobuf serialization.",                                                                                      \
      "Serialized message has an empty body", false, ProtobufError)                                                   \
    X(InvalidProtobufMessage, 7, (),                                                                                  \
      "Invalid protobuf message; the bytes are corrupted or were not produced by Tovelin",                            \
      "Invalid protobuf message", false, ProtobufError)                                                               \
    X(ConflictingAxesFields, 8, (),                                                                                   \
      "Conflicting axes fields: both `axis_ids` and `axes` are specified.\n\nPossible fix: specify `axes` only "      \
      "(`axis_ids` is deprecated).",                                                                                  \
      "Conflicting axes fields", false, ProtobufError)                                                                \
    X(InvalidAxisExpression, 9, ("actual"),                                                                           \
      "Invalid axis expression: expected a literal natural number, but got `{actual}`", "Invalid axis expression",    \
      false, ProtobufError)                                                                                           \
    X(IllScopedExpression, 10, (),                                                                                    \
      "A variable reference in the serialized model is not bound by any enclosing scope.\n\nThe serialized model "    \
      "is corrupted or was produced by an incompatible Tovelin version.",                                             \
      "Out-of-scope variable reference in serialized model", false, ProtobufError)

// The columns are those of the decoding list above. A placeholder must match a name in the row's
// field list, and "0" is the name behind `{0}`. Constructors follow from the list by themselves,
// but a new row also needs a nested struct of the same name in EncodeError and, in
// EncodeFieldValues, an overload that returns its values in the listed order.
#define TOVELIN_ENCODE_ERRORS(X)                                                                                      \
    X(SerializationUnsupported, 100, ("0"),                                                                           \
      "Internal error: cannot serialize `{0}` to protobuf.\n\nThis construct is not supported by Tovelin's protobuf "  \
      "serialization.",                                                                                               \
      "Attempted to serialize an unsupported node", true, ProtobufError)                                              \
    X(DependencyCycle, 101, (),                                                                                       \
      "Cyclic dependency between parameters in the problem namespace.\n\nThe model cannot be serialized.\n\n"         \
      "Possible fix: break the cycle by removing one of the references forming the cycle.",                           \
      "Cyclic dependency between parameters", false, ProtobufError)                                                   \
    X(InsufficientBufferCapacity, 102, ("required", "remaining"),                                                    \
      "Internal error: failed to encode the protobuf message: failed to encode Protobuf message; insufficient buffer " \
      "capacity (required: {required}, remaining: {remaining}).",                                                     \
      "Insufficient buffer capacity while encoding", true, ProtobufError)

// Holds one error at a time in `error`: a variant from the list or a boxed error of another
// module. The nested structs carry just the data their message shows, and their names must equal
// those in the list, because the macros use them as types. The constructors are not explicit, so a
// variant or a wrapped error converts to a DecodeError by itself, for example in a return
// statement.
struct DecodeError {
    struct InvalidExpressionReference {
        // Shown as a decimal number: 42 gives "(node id `42`)".
        uint64_t id = 0;
    };
    struct UnsupportedSchemaVersion {
        // The message presents both limits as supported versions, so `maximum` is the last one
        // accepted, not the first one refused.
        uint64_t version = 0, minimum = 0, maximum = 0;
    };
    struct UnspecifiedVariant {
        // The enum comes first and the message that holds it second. unspecified_variant fills the
        // struct by position, so changing the order here would swap the two names without a
        // compile error.
        std::string enum_name, message_name;
    };
    struct MissingField {
        // Filled by position in missing_field, field before message, so the order matters here as
        // well.
        std::string expected_field_name, message_name;
    };
    struct InvalidVariant {
        // `expected` lands in the phrase "only ... are valid", so it has to read as a list. With
        // `Sense`, `7` and `1 and 2` the text becomes "Enum `Sense` has the invalid variant `7`;
        // only 1 and 2 are valid".
        std::string enum_type, variant, expected;
    };
    // A variant without members has a fixed message. It must also be named in the constrained
    // overload of DecodeFieldValues, which returns no values for it.
    struct NoObjectiveFunction {};
    struct EmptyBody {};
    struct InvalidProtobufMessage {};
    struct ConflictingAxesFields {};
    struct InvalidAxisExpression {
        // The text of what stood in place of the number; it is quoted in the message as it is.
        std::string actual;
    };
    struct IllScopedExpression {};

    //! The wrapped errors are boxed: every result of the reader holds a DecodeError.
    TOVELIN_ERROR_VARIANT(TOVELIN_DECODE_ERRORS, BoxedError<model::ModelErrorMessage>,
                          BoxedError<model::NamespaceError>, BoxedError<typing::TypeErrorMessage>,
                          BoxedError<ast::ConversionError>)
    error;

// Declares a converting constructor for each variant of the list. The source file expands the same
// list to define them, so the two stay in step. The macro is removed right after use because that
// file defines the same name with a different body.
#define TOVELIN_DECODE_CONSTRUCTOR(name, ...) DecodeError(name e);
    TOVELIN_DECODE_ERRORS(TOVELIN_DECODE_CONSTRUCTOR)
#undef TOVELIN_DECODE_CONSTRUCTOR
    DecodeError(model::ModelErrorMessage e);
    // The wrapped errors are taken unboxed, so code that raises one does not deal with BoxedError.
    DecodeError(model::NamespaceError e);
    DecodeError(typing::TypeErrorMessage e);
    DecodeError(ast::ConversionError e);
    // Only declared here; the matching TOVELIN_DEFINE_SPECIAL_MEMBERS line in the source file
    // defines them.
    TOVELIN_DECLARE_SPECIAL_MEMBERS(DecodeError);

    //! PE 0 to 10, or the wrapped error's own code; internal only where a wrapped
    //! error is (an internal type error, directly or inside a modelling error).
    TOVELIN_ERROR_ACCESSORS;
};

// Built like DecodeError but without wrapped errors, so each value has a row in the catalogue and
// the exception kind needs no special case.
struct EncodeError {
    struct SerializationUnsupported {
        // Names the construct that cannot be written; the message quotes it in backticks.
        std::string construct;
    };
    // Carries no data, so the message tells that a cycle exists but not which parameters form it.
    struct DependencyCycle {};
    struct InsufficientBufferCapacity {
        // Both are plain numbers and easily swapped when filled by position: the needed size comes
        // first. With 120 and 64 the message ends in "(required: 120, remaining: 64)."
        uint64_t required = 0, remaining = 0;
    };

    // No further types follow the list, so the alternatives are just the variants listed above.
    TOVELIN_ERROR_VARIANT(TOVELIN_ENCODE_ERRORS) error;

// Works as in DecodeError: one converting constructor per listed variant, defined in the source
// file from the same list.
#define TOVELIN_ENCODE_CONSTRUCTOR(name, ...) EncodeError(name e);
    TOVELIN_ENCODE_ERRORS(TOVELIN_ENCODE_CONSTRUCTOR)
#undef TOVELIN_ENCODE_CONSTRUCTOR
    TOVELIN_DECLARE_SPECIAL_MEMBERS(EncodeError);

    //! PE 100 to 102; internal for every variant but DependencyCycle.
    TOVELIN_ERROR_ACCESSORS;
};

// Small constructors for the variants used most.
DecodeError invalid_message();
// Takes the name of the absent field first and the message that should hold it second, the order
// in which the sentence names them.
DecodeError missing_field(std::string field, std::string message);
// Takes the enum's name first, then the message's. Both are strings, so a swapped call compiles
// and yields a misleading text.
DecodeError unspecified_variant(std::string enum_name, std::string message);
// `id` is the node id that could not be resolved, not a position in the bytes.
DecodeError invalid_reference(uint64_t id);

}  // namespace tovelin::protobuf
