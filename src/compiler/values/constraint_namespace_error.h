// compiler/values/constraint_namespace_error.h - failures of the constraint namespace.
//
// Codes CE 300 to 303. Subscripts and origins are held as the texts the
// messages show.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/error_code.h"
#include "common/exception_kind.h"
#include "common/special_members.h"

namespace tovelin::compiler {

struct ConstraintNamespaceError {
    struct UnknownId {
        uint64_t id;
    };
    struct UnknownName {
        std::string name;
    };
    struct ConflictingDefinition {
        std::string name;
        std::string subscript;  //!< the subscript's components joined by ", "
        std::string existing;   //!< the text of the existing definition's origin
        std::string new_;       //!< the text of the refused definition's origin
    };
    struct SubscriptSizeError {
        std::string name;
        uint64_t expected;
        uint64_t got;
        std::string subscript;
    };
    std::variant<UnknownId, UnknownName, ConflictingDefinition, SubscriptSizeError> error;

    template <typename V>
        requires std::is_constructible_v<decltype(error), V&&> && (!std::is_same_v<std::decay_t<V>, ConstraintNamespaceError>)
    ConstraintNamespaceError(V&& v) : error(std::forward<V>(v)) {}
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ConstraintNamespaceError);

    ErrorCode code() const;
    std::string message() const;
    bool is_internal() const;
    //! UnknownName is the user's mistake (ModelingError); the others are CompileErrors.
    ExceptionKind exception_kind() const;
};

}  // namespace tovelin::compiler
