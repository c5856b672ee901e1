// compiler/values/constraint_namespace_error.h - failures of the constraint namespace.
//
// Codes CE 300 to 303. Subscripts and origins are held as the texts the
// messages show.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/error_family.h"
#include "common/exception_kind.h"
#include "common/special_members.h"

namespace tovelin::compiler {

// An unknown name is the user's mistake; the others are failures of compiling.
// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_CONSTRAINT_NAMESPACE_ERRORS(X)                                                                     \
    X(UnknownId, 300, ("0"), "Internal error: unknown constraint ID {0}.", "Internal: unknown constraint ID", true, \
      CompileError)                                                                                               \
    X(UnknownName, 301, ("0"),                                                                                     \
      "Unknown constraint name `{0}`: no matching constraint was found in the compiled model",                     \
      "Unknown constraint name", false, ModelingError)                                                            \
    X(ConflictingDefinition, 302, ("name", "subscript", "existing", "new"),                                        \
      "Constraint `{name}` already has a conflicting definition for subscript {subscript}.\n\n  existing: "         \
      "{existing}\n  new: {new}",                                                                                  \
      "Conflicting constraint definition for a subscript", false, CompileError)                                   \
    X(SubscriptSizeError, 303, ("name", "expected", "", "subscript"),                                              \
      "Constraint `{name}` received an inconsistent number of subscripts: expected {expected}, got {} "            \
      "({subscript})",                                                                                             \
      "Inconsistent constraint subscript count", false, CompileError)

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
    TOVELIN_ERROR_VARIANT(TOVELIN_CONSTRAINT_NAMESPACE_ERRORS) error;

    // One constructor per alternative, defined in constraint_namespace_error.cpp.
#define TOVELIN_CONSTRAINT_NAMESPACE_CONSTRUCTOR(name, ...) ConstraintNamespaceError(name message);
    TOVELIN_CONSTRAINT_NAMESPACE_ERRORS(TOVELIN_CONSTRAINT_NAMESPACE_CONSTRUCTOR)
#undef TOVELIN_CONSTRAINT_NAMESPACE_CONSTRUCTOR
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ConstraintNamespaceError);

    TOVELIN_ERROR_ACCESSORS;
};

}  // namespace tovelin::compiler
