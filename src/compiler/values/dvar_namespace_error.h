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
#include "common/error_family.h"
#include "common/exception_kind.h"
#include "common/special_members.h"
#include "common/symbol.h"

namespace tovelin::compiler {

using SubscriptKey = std::variant<int64_t, std::string>;

// An invalid variable is a value the user gave (a bound or a fixed value); every
// other variant is a modelling mistake.
// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_DVAR_NAMESPACE_ERRORS(X)                                                                              \
    X(UnknownId, 200, ("0"), "Internal error: unknown decision variable ID {0}.",                                     \
      "Internal: unknown decision variable ID", true, ModelingError)                                                 \
    X(UnknownName, 201, ("0"),                                                                                       \
      "Unknown decision variable name `{0}`.\n\nNo decision variable with this name is registered in the compiler.", \
      "Unknown decision variable name", false, ModelingError)                                                        \
    X(AlreadyRegisteredName, 202, ("0"), "Internal error: decision variable `{0}` is registered twice.",              \
      "Internal: decision variable registered twice", true, ModelingError)                                           \
    X(SubscriptOutOfRange, 203, ("subscript", "name", "what", "shape"),                                               \
      "Subscript `{subscript}` for decision variable `{name}` is not covered by the {what} (`{shape}`)",              \
      "Decision variable subscript out of range", false, ModelingError)                                              \
    X(BoundError, 204, ("0"), "Invalid bound for a decision variable: {0}", "Invalid decision variable bound",       \
      false, ModelingError)                                                                                          \
    X(InvalidDecisionVar, 205, ("", "error"),                                                                        \
      "Invalid decision variable `{}`: {error}.\n\nPossible fix: check the declared bounds and any value given in "   \
      "`fixed_variables`.",                                                                                          \
      "Decision variable rejected by VESK", false, BuiltinValueError)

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
    TOVELIN_ERROR_VARIANT(TOVELIN_DVAR_NAMESPACE_ERRORS, ast::ConversionError) error;

    // One constructor per alternative, defined in dvar_namespace_error.cpp.
#define TOVELIN_DVAR_CONSTRUCTOR(name, ...) DVarNamespaceError(name message);
    TOVELIN_DVAR_NAMESPACE_ERRORS(TOVELIN_DVAR_CONSTRUCTOR)
#undef TOVELIN_DVAR_CONSTRUCTOR
    DVarNamespaceError(ast::ConversionError wrapped);
    TOVELIN_DECLARE_SPECIAL_MEMBERS(DVarNamespaceError);

    //! A wrapped conversion error keeps its code, text and title, and is raised as
    //! a ModelingError like the namespace's own mistakes.
    TOVELIN_ERROR_ACCESSORS;
    //! The variant with its fields: "SubscriptOutOfRange { name: ..., ... }".
    std::string debug() const;
};

}  // namespace tovelin::compiler
