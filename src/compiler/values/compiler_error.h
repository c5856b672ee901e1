// compiler/values/compiler_error.h - the instance compiler's errors, with their codes and classes.
//
// CompilerErrorMessage holds one of 23 messages of its own (codes CE 0 to 22,
// each with its catalogue row: fields, template, title, internal flag and the
// Python class it raises) or an error of another layer, which keeps its own
// code, message, title and internal flag; the compiler decides the class it is
// raised as (compiler_error.cpp). Fields that show an evaluated value, a
// declaration or a variable's domain hold their text, written by the code that
// raises the error.
// A CompilerError carries the message and the compiler frames it passed
// through, innermost first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ast/conversion_error.h"
#include "common/error_family.h"
#include "common/exception_kind.h"
#include "common/special_members.h"
#include "common/with_call_stack.h"
#include "compiler/values/constraint_namespace_error.h"
#include "compiler/values/dvar_namespace_error.h"
#include "model/problem/detection_error.h"
#include "ast/zarnic_conversion_error.h"
#include "model/containers/delayed_array_error.h"
#include "model/containers/jagged_array_error.h"
#include "model/containers/nested_vec.h"
#include "model/problem/errors.h"
#include "model/problem/frames.h"
#include "model/problem/namespace.h"
#include "typing/type_error.h"

namespace tovelin::compiler {

//! One component of a decision variable's subscript: an integer or a label.
using SubscriptKey = std::variant<int64_t, std::string>;

//! A decision variable's domain as the fixed-value messages show it.
struct FixedValueDomain {
    struct Shape {
        std::vector<uint64_t> sizes;
    };
    struct Keys {
        std::string text;  //!< the key domain's text form
    };
    std::variant<Shape, Keys> domain;
    //! "shape `(2,2)`" or "keys `{text}`".
    std::string text() const;
};

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_COMPILER_ERRORS(X)                                                                                     \
    X(DanglingBoundVariable, 0, ("index"),                                                                             \
      "Internal error: dangling bound variable `{index}` found while evaluating an expression.",                       \
      "Dangling bound variable", true, BuiltinRuntimeError)                                                            \
    X(MissingPlaceholderValue, 1, ("name", "spec"),                                                                    \
      "Missing value for placeholder `{name}` (declared as {spec}).\n\nPossible fix: provide a value for it in the "   \
      "instance data.", "Missing placeholder value", false, CompileError)                                             \
    X(UndefinedInstanceValue, 2, ("name", ""), "Unknown instance data entry `{name}`; {}",                            \
      "Unknown instance data entry", false, ModelingError)                                                             \
    X(MissingCategoryLabel, 3, ("name"),                                                                               \
      "Missing value for category label `{name}`.\n\nPossible fix: provide its labels in the instance data or "        \
      "generation config.", "Missing category label values", false, CompileError)                                     \
    X(ConflictingNameWithNonPlaceholder, 4, ("name", "kind"),                                                          \
      "Instance data entry `{name}` conflicts with an existing {kind} of the same name.\n\nOnly placeholders and "     \
      "category labels can receive instance data.", "Instance data name conflicts with an existing declaration",      \
      false, ModelingError)                                                                                            \
    X(CyclicParameterDependency, 5, (""),                                                                              \
      "Cyclic dependency between model parameters: {}.\n\nPossible fix: break the cycle by removing one of the "       \
      "references forming the cycle.", "Cyclic placeholder dependency", false, ModelingError)                          \
    X(InvalidApplication, 6, ("head"),                                                                                 \
      "Internal error: cannot call `{head}` as a function because the expression did not evaluate to a function "      \
      "value.", "Calling a non-function value", true, CompileError)                                                    \
    X(Impossible, 7, ("message"), "Internal error: {message}.", "Internal invariant violation", true,                 \
      BuiltinRuntimeError)                                                                                             \
    X(IndexOutOfBound, 8, ("index", "dim", "size"), "Index {index} is out of bounds for axis {dim}, which has size {size}", \
      "Array index out of bounds", false, ModelingError)                                                               \
    X(JaggedSubscriptOutOfBound, 9, (""), "Subscript [{}] is out of bounds for the jagged array",                     \
      "Jagged array subscript out of bounds", false, ModelingError)                                                    \
    X(StepCannotBeZero, 10, ("construct"),                                                                             \
      "The step of a {construct} cannot be zero.\n\nPossible fix: use a non-zero step.",                              \
      "Step of a slice or range is zero", false, BuiltinValueError)                                                    \
    X(EmptyFold, 11, ("operator"),                                                                                     \
      "`{operator}` requires a non-empty collection.\n\nPossible fix: ensure the iterated range, set, or array is "    \
      "non-empty.", "min/max over an empty collection", false, BuiltinValueError)                                      \
    X(JsonSerializeError, 12, ("0"), "Internal error: failed to serialize to JSON: {0}.",                             \
      "Internal JSON serialization failure", true, BuiltinRuntimeError)                                                \
    X(VeskError, 13, ("0"), "Failed to build the VESK instance: {0}", "VESK rejected the built instance", false,       \
      CompileError)                                                                                                    \
    X(LenAtExceedsDimension, 14, ("index", "shape_len"),                                                               \
      "Internal error: `len_at({index})` exceeds the {shape_len} dimension(s) of the array.\n\nThis should have been " \
      "caught by the type checker.", "Internal len_at dimension check", true, BuiltinValueError)                      \
    X(PositiveLenAtOnJaggedArray, 15, ("index"),                                                                       \
      "Internal error: `len_at({index})` on a jagged array (only `len_at(0)` is allowed).\n\nThis should have been "   \
      "caught by the type checker.", "Internal len_at on jagged array check", true, BuiltinValueError)                \
    X(InvalidDictKey, 16, ("value"),                                                                                   \
      "Dict key `{value}` was not found in the dict.\n\nPossible fix: make sure an entry with this key exists in the " \
      "data.", "Dict key not found", false, BuiltinValueError)                                                         \
    X(UndefinedFixedVariable, 17, (""),                                                                                \
      "Unknown decision variable(s) in `fixed_variables`: {}.\n\nOnly variables defined in the problem can be fixed.", \
      "Unknown variable in fixed_variables", false, ModelingError)                                                     \
    X(FixedValueOutOfDomain, 18, ("value", "name", "", ""),                                                            \
      "The fixed value `{value}` is assigned to `{name}[{}]`, which is outside the {} of decision variable "           \
      "`{name}`.\n\nPossible fix: use a subscript within the variable's shape or declared keys.",                      \
      "Fixed value outside the variable domain", false, BuiltinValueError)                                             \
    X(VeskConstraintHintError, 19, ("0"), "Internal error: failed to register constraint hints on the VESK instance: {0}.", \
      "Failed to register constraint hints", true, CompileError)                                                       \
    X(ScalarFixedValueForIndexedVariable, 20, ("value", "name", ""),                                                   \
      "The scalar fixed value `{value}` is assigned to the non-scalar decision variable `{name}`, which has {}.\n\n"   \
      "Possible fix: fix each element individually.", "Scalar fixed value for an indexed variable", false,            \
      BuiltinValueError)                                                                                               \
    X(SubscriptedFixedValueForScalarVariable, 21, ("value", "name", ""),                                               \
      "The fixed value `{value}` is assigned to `{name}[{}]`, but `{name}` is a scalar decision variable.\n\n"         \
      "Possible fix: assign it to `{name}` directly.", "Subscripted fixed value for a scalar variable", false,        \
      BuiltinValueError)                                                                                               \
    X(ForeignDeclaration, 22, ("kind", "name", "how"),                                                                 \
      "The {kind} `{name}` of this problem is {how} the problem this compiler was built from.\n\nPossible fix: "       \
      "compile this problem with a compiler built from it (`Compiler.from_problem`).",                                 \
      "Declaration differs from the compiler's", false, ModelingError)

//! The messages of the compiler's own codes, one record per row.
namespace ce {
struct DanglingBoundVariable {
    uint64_t index;
    ast::SourceSpan loc;
};
struct MissingPlaceholderValue {
    Symbol name;
    std::string spec;  //!< the placeholder declaration's text form
};
struct UndefinedInstanceValue {
    Symbol name;
    std::vector<Symbol> candidates;
};
struct MissingCategoryLabel {
    Symbol name;
};
struct ConflictingNameWithNonPlaceholder {
    Symbol name;
    model::DeclarationKind kind;
};
struct CyclicParameterDependency {
    std::vector<model::ParameterId> cycle;
};
struct InvalidApplication {
    std::string head;  //!< the callee's printed value
    ast::SourceSpan loc;
};
struct Impossible {
    std::string message;
};
struct IndexOutOfBound {
    uint64_t index, dim, size;
};
struct JaggedSubscriptOutOfBound {
    std::vector<std::string> subscripts;  //!< the printed subscript values
};
struct StepCannotBeZero {
    std::string construct;
};
struct EmptyFold {
    ast::OverloadedFoldOp op;
};
struct JsonSerializeError {
    std::string message;
};
struct VeskError {
    std::string message;
};
struct LenAtExceedsDimension {
    uint64_t index, shape_len;
};
struct PositiveLenAtOnJaggedArray {
    uint64_t index;
};
struct InvalidDictKey {
    std::string value;  //!< the printed key value
};
struct UndefinedFixedVariable {
    std::vector<Symbol> names;
};
struct FixedValueOutOfDomain {
    Symbol name;
    double value;
    std::vector<SubscriptKey> subscript;
    FixedValueDomain domain;
};
struct VeskConstraintHintError {
    std::string message;
};
struct ScalarFixedValueForIndexedVariable {
    Symbol name;
    double value;
    FixedValueDomain domain;
};
struct SubscriptedFixedValueForScalarVariable {
    Symbol name;
    double value;
    std::vector<SubscriptKey> subscript;
};
//! A placeholder or named expression of a problem given to a compiler built
//! from another problem.
struct ForeignDeclaration {
    model::DeclarationKind kind;
    Symbol name;
    bool known;  //!< whether the compiler declares the name (otherwise)
};
}  // namespace ce

struct CompilerErrorMessage {
    // The own messages under their names in the list, which generates the variant.
#define TOVELIN_CE_ALIAS(name, ...) using name = ce::name;
    TOVELIN_COMPILER_ERRORS(TOVELIN_CE_ALIAS)
#undef TOVELIN_CE_ALIAS

    //! The own messages in code order, then the wrapped errors of other layers:
    //! TensorError, JaggedArrayError, NamespaceError, TypeError, ConversionError, DVarNamespaceError,
    //! ConstraintNamespaceError, ConstraintDetectionError.
    TOVELIN_ERROR_VARIANT(TOVELIN_COMPILER_ERRORS, model::DelayedArrayError, model::JaggedArrayError,
                          model::NamespaceError, typing::TypeErrorMessage, ast::ConversionError,
                          DVarNamespaceError, ConstraintNamespaceError, detection::ConstraintDetectionErrorMessage)
    error;

    // One constructor per alternative, defined in compiler_error.cpp.
#define TOVELIN_CE_CONSTRUCTOR(name, ...) CompilerErrorMessage(ce::name message);
    TOVELIN_COMPILER_ERRORS(TOVELIN_CE_CONSTRUCTOR)
#undef TOVELIN_CE_CONSTRUCTOR
    CompilerErrorMessage(model::DelayedArrayError wrapped);
    CompilerErrorMessage(model::JaggedArrayError wrapped);
    CompilerErrorMessage(model::NamespaceError wrapped);
    CompilerErrorMessage(typing::TypeErrorMessage wrapped);
    CompilerErrorMessage(ast::ConversionError wrapped);
    CompilerErrorMessage(DVarNamespaceError wrapped);
    CompilerErrorMessage(ConstraintNamespaceError wrapped);
    CompilerErrorMessage(detection::ConstraintDetectionErrorMessage wrapped);
    //! An engine term without model form: ConstraintDetectionError holding it as its ZarnicError.
    CompilerErrorMessage(engine::ZarnicConversionError wrapped);
    TOVELIN_DECLARE_SPECIAL_MEMBERS(CompilerErrorMessage);

    //! variant_name(): "DanglingBoundVariable", ..., "TensorError", "JaggedArrayError", "NamespaceError",
    //! "TypeError", "ConversionError", "DVarNamespaceError", "ConstraintNamespaceError", "ConstraintDetectionError".
    TOVELIN_ERROR_ACCESSORS;
};

//! A compiler error and its frames, innermost first.
using CompilerError = WithCallStack<CompilerErrorMessage, model::CompilerFrame>;

//! A new error with an empty call stack (the wrapping every raiser uses).
CompilerError compiler_error(CompilerErrorMessage message);

//! A detection error as ConstraintDetectionError, each of its frames, in
//! order, as one ConstraintDetectionFrame frame.
CompilerError from_detection_error(detection::ConstraintDetectionError error);

//! "Error {message: <message>, call_stack: [<frame>, <frame>]}", frames innermost first.
std::string error_display(const CompilerError& e);

}  // namespace tovelin::compiler
