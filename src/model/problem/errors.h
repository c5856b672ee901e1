// model/problem/errors.h - modelling errors (MD 0-9) and the model's frames.
//
// ModelErrorMessage has ten messages of its own and wraps, whole, the errors of
// names, type checking and conversions, which show their own code and message.
// ModelError is the message with the model frames that were active when it
// arose, innermost first; the type checker's frames come along as they are.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ast/conversion_error.h"
#include "common/box.h"
#include "common/error_family.h"
#include "common/special_members.h"
#include "common/with_call_stack.h"
#include "model/problem/constraint.h"
#include "model/problem/namespace_error.h"
#include "typing/type_error.h"
#include "typing/type_frame.h"

namespace tovelin::model {

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_MODEL_ERRORS(X)                                                                                        \
    X(InconsistentDimensionAndShape, 0, ("name", "dim", ""),                                                           \
      "Dimension mismatch: placeholder `{name}` is declared to be of dimension {dim}, but given inconsistent shape "   \
      "[{}]", "Dimension and shape mismatch", false, ModelingError)                                                    \
    X(ConflictingPlaceholderParameters, 1, ("name", "", ""),                                                           \
      "Conflicting placeholder parameters for `{name}`.\n\nCannot specify both dict-related parameters ({}) and "      \
      "array-related parameters ({}).", "Conflicting placeholder parameters", false, BuiltinValueError)                \
    X(ConflictingDecisionVariableParameters, 2, ("name"),                                                              \
      "Conflicting decision variable parameters for `{name}`.\n\nCannot specify both `dict_keys` and `shape`.",        \
      "Conflicting decision variable parameters", false, BuiltinValueError)                                            \
    X(NestedConstraintNotSupported, 3, (),                                                                             \
      "Nested comparisons are not supported in constraints yet.\n\nA constraint must be a single `<=`, `>=`, or "      \
      "`==` comparison.", "Nested comparison in a constraint", false, ModelingError)                                   \
    X(JaggedArrayConstraintNotSupported, 4, (),                                                                        \
      "Constraints comparing jagged arrays are not supported.\n\nPossible fix: compare regular arrays or scalar "      \
      "elements instead.", "Jagged array constraint not supported", false, ModelingError)                              \
    X(ConflictingConstraintDefinition, 5, ("name", "existing", "existing_loc", "new", "new_loc"),                      \
      "Constraint `{name}` has a conflicting definition.\n\n  existing: {existing}\n      defined at: "                \
      "{existing_loc}\n  new: {new}\n      defined at: {new_loc}\n\nPossible fix: use a unique name or make the "      \
      "definitions identical.", "Conflicting constraint definition", false, ModelingError)                             \
    X(InconsistentConstraintDimension, 6, ("name", "expected_dim", "actual_dim"),                                      \
      "Constraint `{name}` is defined again with a different number of subscripts.\n\nThe existing definition uses "   \
      "{expected_dim} subscript(s), but the new one uses {actual_dim}.\n\nPossible fix: give every definition of "     \
      "`{name}` the same number of subscripts, or use a different constraint name.",                                   \
      "Inconsistent constraint dimensions", false, ModelingError)                                                      \
    X(ConstraintMustBeComparison, 7, ("expression"),                                                                   \
      "A constraint must be defined by a comparison expression such as `x + y <= b`, but got "                         \
      "`{expression}`.\n\nPossible fix: write the constraint as a `<=`, `>=`, or `==` comparison.",                    \
      "Constraint expression is not a comparison", false, BuiltinValueError)                                           \
    X(NamedExprNotVeskStorable, 8, ("name", "type_name"),                                                              \
      "The named expression `{name}` has type `{type_name}`, which cannot be stored as an VESK "                       \
      "NamedFunction.\n\nOnly the following types can be stored:\n  - numeric scalars\n  - tensors of numeric "        \
      "scalars\n  - dicts of numeric scalars with a fully known key set\n\nPossible fix: pass `save_in_vesk=False` "   \
      "or change the definition to a supported type.", "Named expression cannot be saved in the VESK output",        \
      false, BuiltinTypeError)                                                                                         \
    X(InvalidNonFiniteBound, 9, ("bound", "name", "value"),                                                            \
      "The {bound} bound of decision variable `{name}` is `{value}`, which is not a valid {bound} bound.\n\n`NaN` "    \
      "is never a valid bound. `+inf` is only valid as an upper bound and `-inf` is only valid as a lower "            \
      "bound.\n\nPossible fix: use a finite {bound} bound.", "Invalid non-finite decision variable bound", false,      \
      BuiltinValueError)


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
        ast::SourceSpan existing_loc;
        Box<Constraint> new_;
        ast::SourceSpan new_loc;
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

    TOVELIN_ERROR_VARIANT(TOVELIN_MODEL_ERRORS, NamespaceError, typing::TypeErrorMessage, ast::ConversionError) error;

#define TOVELIN_MODEL_CONSTRUCTOR(name, ...) ModelErrorMessage(name e);
    TOVELIN_MODEL_ERRORS(TOVELIN_MODEL_CONSTRUCTOR)
#undef TOVELIN_MODEL_CONSTRUCTOR
    ModelErrorMessage(NamespaceError e);
    ModelErrorMessage(typing::TypeErrorMessage e);
    ModelErrorMessage(ast::ConversionError e);
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ModelErrorMessage);

    //! A variant of its own renders its catalogue row; a wrapped error shows its
    //! own code and message and is raised as its own family raises it.
    TOVELIN_ERROR_ACCESSORS;
};

//! One frame of a model error: a frame of the type checker, or the `+=` that added a constraint.
struct ModelFrame {
    struct Typing {
        typing::TypeFrame frame;
    };
    struct AddConstraint {
        std::string name;
        ast::SourceSpan loc;
    };
    std::variant<Typing, AddConstraint> item;

    ModelFrame(Typing f);
    ModelFrame(AddConstraint f);
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ModelFrame);

    //! "adding constraint `c`", or the typing frame's own text.
    std::string text() const;
    ast::SourceSpan span() const;
};

using ModelError = WithCallStack<ModelErrorMessage, ModelFrame>;

//! A type error as a model error: the checker's error wrapped, each of its frames wrapped.
ModelError lift_type_error(const typing::TypeError& e);
//! An error without frames.
inline ModelError model_error(ModelErrorMessage e) { return ModelError(std::move(e)); }

}  // namespace tovelin::model
