// model/problem/namespace_error.h - the errors of looking up and declaring names in a problem (MD 100-102).
//
// A name that no declaration holds, a name declared twice, a category label
// that does not exist: each is raised as the module's ModelErrorMessage. Modelling
// errors, compiler errors and the problem reader wrap a NamespaceError whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ast/located.h"
#include "common/error_family.h"
#include "common/special_members.h"
#include "common/symbol.h"
#include "typing/typed.h"

namespace tovelin::model {

//! The kind of declaration that holds a name.
enum class DeclarationKind : uint8_t { DecisionVariable = 0, Placeholder = 1, NamedExpr = 2, CategoryLabel = 3 };
//! "decision variable", "placeholder", "named expression", "category label".
const char* kind_text(DeclarationKind k);

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_NAMESPACE_ERRORS(X)                                                                                    \
    X(UndefinedParameter, 100, ("name", "", "", "", ""),                                                               \
      "No placeholder, named expression, decision variable, or category label named `{name}` is "                      \
      "defined.\n\nCurrently defined names:\n  - decision variables: [{}]\n  - placeholders: [{}]\n  - named "         \
      "expressions: [{}]\n  - category labels: [{}]", "Undefined name in expression", false, ModelingError)            \
    X(ConflictingName, 101, ("name", "kind", ""),                                                                      \
      "The name `{name}` is already used by a {kind}{}.\n\nPossible fix: choose a different name.",                    \
      "Name already in use", false, ModelingError)                                                                     \
    X(UndefinedCategoryLabel, 102, ("name", ""), "Undefined category label `{name}`; available category labels: [{}]", \
      "Undefined category label", false, ModelingError)

struct NamespaceError {
    //! The defined names are listed sorted in the message.
    struct UndefinedParameter {
        Symbol name;
        std::vector<Symbol> decision_vars, placeholders, named_exprs, category_labels;
    };
    struct ConflictingName {
        Symbol name;
        DeclarationKind kind;
        std::optional<ast::Located<TType>> type_;  //!< the existing declaration's type, when it has one
    };
    struct UndefinedCategoryLabel {
        Symbol name;
        std::vector<Symbol> labels;
    };

    TOVELIN_ERROR_VARIANT(TOVELIN_NAMESPACE_ERRORS) error;

#define TOVELIN_NAMESPACE_CONSTRUCTOR(name, ...) NamespaceError(name e);
    TOVELIN_NAMESPACE_ERRORS(TOVELIN_NAMESPACE_CONSTRUCTOR)
#undef TOVELIN_NAMESPACE_CONSTRUCTOR
    TOVELIN_DECLARE_SPECIAL_MEMBERS(NamespaceError);

    TOVELIN_ERROR_ACCESSORS;
};

}  // namespace tovelin::model
