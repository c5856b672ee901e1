// compiler/values/constraint_namespace_error.cpp - catalogue rows of constraint namespace errors, their field values.
#include "compiler/values/constraint_namespace_error.h"

#include <string>
#include <utility>

namespace tovelin::compiler {

using E = ConstraintNamespaceError;

// Each row of the list expands to one constructor that builds its alternative in place; the row's
// remaining columns are ignored here. The bare row name is looked up in the class's scope, so a
// new row needs a nested struct of the same name.
#define TOVELIN_CONSTRAINT_NAMESPACE_CONSTRUCTOR(name, ...) \
    E::ConstraintNamespaceError(name message) : error(std::in_place_type<name>, std::move(message)) {}
TOVELIN_CONSTRAINT_NAMESPACE_ERRORS(TOVELIN_CONSTRAINT_NAMESPACE_CONSTRUCTOR)
#undef TOVELIN_CONSTRAINT_NAMESPACE_CONSTRUCTOR
TOVELIN_DEFINE_SPECIAL_MEMBERS(ConstraintNamespaceError)

namespace {

constexpr auto kConstraintNamespaceRows =
    TOVELIN_ERROR_ROWS("CE", "ConstraintNamespaceErrorMessage", TOVELIN_CONSTRAINT_NAMESPACE_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kConstraintNamespaceRows);

//! The values of a variant's fields, in the order its row names them.
struct ConstraintNamespaceFields {
    ErrorFieldValues operator()(const E::UnknownId& v) const { return {std::to_string(v.id)}; }
    ErrorFieldValues operator()(const E::UnknownName& v) const { return {v.name}; }
    ErrorFieldValues operator()(const E::ConflictingDefinition& v) const {
        // All four values are strings, so a swapped order would still compile and show a text
        // under the wrong field.
        return {v.name, v.subscript, v.existing, v.new_};
    }
    ErrorFieldValues operator()(const E::SubscriptSizeError& v) const {
        // The count received fills the row's unnamed field, shown by the bare `{}`: "expected 2,
        // got 3".
        return {v.name, std::to_string(v.expected), std::to_string(v.got), v.subscript};
    }
};

}  // namespace

TOVELIN_DEFINE_ERROR_ACCESSORS(ConstraintNamespaceError, kConstraintNamespaceRows, ConstraintNamespaceFields)

}  // namespace tovelin::compiler
