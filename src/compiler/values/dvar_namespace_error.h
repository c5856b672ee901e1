// compiler/values/dvar_namespace_error.h - failures of the decision-variable namespace.
//
// Codes CE 200 to 205; the seventh variant carries a value conversion error
// and keeps its TE code. Errors that show a domain hold its message text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ast/conversion_error.h"
#include "common/error_code.h"
#include "common/exception_kind.h"
#include "common/special_members.h"
#include "common/symbol.h"

namespace tovelin::compiler {

using SubscriptKey = std::variant<int64_t, std::string>;

struct DVarNamespaceError {
    struct UnknownId {
        uint64_t id;
    };
    struct UnknownName {
        std::string name;
    };
    struct AlreadyRegisteredName {
        Symbol name;
    };
    struct SubscriptOutOfRange {
        std::string name;
        std::vector<SubscriptKey> subscript;
        std::string what;   //!< "bound given for the variable" or "variable's domain"
        std::string shape;  //!< the text of the domain that does not cover the subscript
    };
    struct BoundError {
        std::string text;
    };
    struct InvalidDecisionVar {
        Symbol name;
        std::vector<SubscriptKey> subscript;
        std::string error;
    };
    std::variant<UnknownId, UnknownName, AlreadyRegisteredName, SubscriptOutOfRange, BoundError, InvalidDecisionVar,
                 ast::ConversionError>
        error;

    template <typename V>
        requires std::is_constructible_v<decltype(error), V&&> && (!std::is_same_v<std::decay_t<V>, DVarNamespaceError>)
    DVarNamespaceError(V&& v) : error(std::forward<V>(v)) {}
    TOVELIN_DECLARE_SPECIAL_MEMBERS(DVarNamespaceError);

    ErrorCode code() const;
    std::string message() const;
    bool is_internal() const;
    ExceptionKind exception_kind() const;
    //! The variant with its fields: "SubscriptOutOfRange { name: ..., ... }".
    std::string debug() const;
};

}  // namespace tovelin::compiler
