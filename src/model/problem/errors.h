// model/problem/errors.h - modelling errors (MD 0-9), name errors (MD 100-102) and model frames.
//
// ModelErrorMessage has ten messages of its own and four variants that wrap an
// error of another enumeration (rule engine, names, types, conversions) and
// show its message and code; a type error is the checker's own value. Errors
// travel with the model frames that were active when they arose, innermost
// first; the checker's frames come along as they are.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ast/conversion_error.h"
#include "common/box.h"
#include "common/error_code.h"
#include "common/exception_kind.h"
#include "common/special_members.h"
#include "common/with_call_stack.h"
#include "model/problem/constraint.h"
#include "typing/type_error.h"
#include "typing/type_frame.h"

namespace tovelin::model {

//! The kind of declaration that holds a name.
enum class DeclarationKind : uint8_t { DecisionVariable = 0, Placeholder = 1, NamedExpr = 2, CategoryLabel = 3 };
//! "decision variable", "placeholder", "named expression", "category label".
const char* kind_text(DeclarationKind k);

struct NamespaceError {
    struct UndefinedParameter {
        Symbol name;
        std::vector<Symbol> decision_vars, placeholders, named_exprs, category_labels;
    };
    struct ConflictingName {
        Symbol name;
        DeclarationKind kind;
        std::optional<ast::Located<TType>> type_;
    };
    struct UndefinedCategoryLabel {
        Symbol name;
        std::vector<Symbol> labels;
    };
    std::variant<UndefinedParameter, ConflictingName, UndefinedCategoryLabel> error;

    template <typename V>
        requires std::is_constructible_v<decltype(error), V&&> && (!std::is_same_v<std::decay_t<V>, NamespaceError>)
    NamespaceError(V&& v) : error(std::forward<V>(v)) {}
    TOVELIN_DECLARE_SPECIAL_MEMBERS(NamespaceError);

    //! The code and message of the variant's catalogue row.
    ErrorCode code() const;
    std::string message() const;
};

//! A failure of the rule engine's term conversion, as that layer rendered it.
struct ZarnicFailure {
    uint32_t variant_index = 5;  //!< its code is IE with this number
    std::string message;
    std::any original;
};

struct ModelErrorMessage {
    struct InconsistentDimensionAndShape {
        Symbol name;
        uint64_t dim;
        std::vector<UExprBox> shape;
    };
    struct ConflictingPlaceholderParameters {
        Symbol name;
        std::vector<std::string> dict_params, array_params;
    };
    struct ConflictingDecisionVariableParameters {
        Symbol name;
    };
    struct NestedConstraintNotSupported {};
    struct JaggedArrayConstraintNotSupported {};
    struct ConflictingConstraintDefinition {
        std::string name;
        Box<Constraint> existing;
        ast::SrcSpan existing_loc;
        Box<Constraint> new_;
        ast::SrcSpan new_loc;
    };
    struct InconsistentConstraintDimension {
        std::string name;
        uint64_t expected_dim, actual_dim;
    };
    struct ConstraintMustBeComparison {
        std::string expression;
    };
    struct NamedExprNotVeskStorable {
        std::string name, type_name;
    };
    struct InvalidNonFiniteBound {
        Symbol name;
        const char* bound;  //!< "lower" or "upper"
        std::string value;
    };
    std::variant<InconsistentDimensionAndShape, ConflictingPlaceholderParameters,
                 ConflictingDecisionVariableParameters, NestedConstraintNotSupported,
                 JaggedArrayConstraintNotSupported, ConflictingConstraintDefinition, InconsistentConstraintDimension,
                 ConstraintMustBeComparison, NamedExprNotVeskStorable, InvalidNonFiniteBound, ZarnicFailure,
                 NamespaceError, typing::TypeErrorMessage, ast::ConversionError>
        error;

    template <typename V>
        requires std::is_constructible_v<decltype(error), V&&> && (!std::is_same_v<std::decay_t<V>, ModelErrorMessage>)
    ModelErrorMessage(V&& v) : error(std::forward<V>(v)) {}
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ModelErrorMessage);

    //! A variant of its own renders its catalogue row; a wrapped error shows its own code and message.
    ErrorCode code() const;
    std::string message() const;
    //! The Python class the error raises where another layer carries it.
    ExceptionKind exception_kind() const;
};

//! One frame of a model error: a frame of the type checker, or the `+=` that added a constraint.
struct ModelFrame {
    struct Typing {
        typing::TypeFrame frame;
    };
    struct AddConstraint {
        std::string name;
        ast::SrcSpan loc;
    };
    std::variant<Typing, AddConstraint> item;

    template <typename V>
        requires std::is_constructible_v<decltype(item), V&&> && (!std::is_same_v<std::decay_t<V>, ModelFrame>)
    ModelFrame(V&& v) : item(std::forward<V>(v)) {}
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ModelFrame);

    //! "adding constraint `c`", or the typing frame's own text.
    std::string text() const;
    ast::SrcSpan span() const;
};

using ModelError = WithCallStack<ModelErrorMessage, ModelFrame>;

//! A type error as a model error: the checker's error wrapped, each of its frames wrapped.
ModelError lift_type_error(const typing::TypeError& e);
//! An error without frames.
inline ModelError model_error(ModelErrorMessage e) { return ModelError(std::move(e)); }

}  // namespace tovelin::model
