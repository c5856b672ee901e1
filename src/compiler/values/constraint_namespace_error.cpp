// compiler/values/constraint_namespace_error.cpp - codes, texts and classes of constraint namespace errors.
#include "compiler/values/constraint_namespace_error.h"

#include <string>
#include <type_traits>
#include <vector>

namespace tovelin::compiler {

TOVELIN_DEFINE_SPECIAL_MEMBERS(ConstraintNamespaceError)

namespace {

#define TOVELIN_CONSTRAINT_NS_ERRORS(X)                                                                            \
    X(UnknownId, 300, ("0"), "Internal error: unknown constraint ID {0}.", "Internal: unknown constraint ID", true) \
    X(UnknownName, 301, ("0"),                                                                                     \
      "Unknown constraint name `{0}`: no matching constraint was found in the compiled model",                     \
      "Unknown constraint name", false)                                                                            \
    X(ConflictingDefinition, 302, ("name", "subscript", "existing", "new"),                                        \
      "Constraint `{name}` already has a conflicting definition for subscript {subscript}.\n\n  existing: "         \
      "{existing}\n  new: {new}",                                                                                  \
      "Conflicting constraint definition for a subscript", false)                                                 \
    X(SubscriptSizeError, 303, ("name", "expected", "", "subscript"),                                              \
      "Constraint `{name}` received an inconsistent number of subscripts: expected {expected}, got {} "            \
      "({subscript})",                                                                                             \
      "Inconsistent constraint subscript count", false)

#define TOVELIN_CONSTRAINT_NS_ROW(name, number, fields, tmpl, title, internal) \
    TOVELIN_ERROR_ROW("CE", "ConstraintNamespaceErrorMessage", name, number, fields, tmpl, title, internal),
constexpr ErrorCodeEntry kRows[] = {TOVELIN_CONSTRAINT_NS_ERRORS(TOVELIN_CONSTRAINT_NS_ROW)};
#undef TOVELIN_CONSTRAINT_NS_ROW
TOVELIN_REGISTER_ERROR_ROWS(kRows);

}  // namespace

ErrorCode ConstraintNamespaceError::code() const { return kRows[error.index()].code(); }

std::string ConstraintNamespaceError::message() const {
    const ErrorCodeEntry& row = kRows[error.index()];
    return std::visit(
        [&](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, UnknownId>) {
                return row.render(std::vector<std::string>{std::to_string(v.id)});
            } else if constexpr (std::is_same_v<V, UnknownName>) {
                return row.render(std::vector<std::string>{v.name});
            } else if constexpr (std::is_same_v<V, ConflictingDefinition>) {
                return row.render(std::vector<std::string>{v.name, v.subscript, v.existing, v.new_});
            } else {
                return row.render(
                    std::vector<std::string>{v.name, std::to_string(v.expected), std::to_string(v.got), v.subscript});
            }
        },
        error);
}

bool ConstraintNamespaceError::is_internal() const { return kRows[error.index()].internal; }

ExceptionKind ConstraintNamespaceError::exception_kind() const {
    return std::holds_alternative<UnknownName>(error) ? ExceptionKind::ModelingError : ExceptionKind::CompileError;
}

}  // namespace tovelin::compiler
