// typing/type_error.h - the errors of type inference and checking.
//
// TypeErrorMessage is one variant per failure, each with its row in the "TE"
// family of the catalogue (number, fields, template, title, internal flag,
// exception kind), listed once in TOVELIN_TYPE_ERRORS; codes and messages come
// from the rows. It also wraps a ConversionError whole, which keeps its own code
// and message. Text fields (`expected`, `actual`, `got`, `kind`, `message`) are
// rendered by the code that raises the error, so a message never changes
// afterwards. TypeError carries the message and the typing frames (TypeFrame).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/expr.h"
#include "ast/conversion_error.h"
#include "common/error_family.h"
#include "common/result.h"
#include "common/special_members.h"
#include "common/with_call_stack.h"
#include "typing/type_frame.h"

namespace tovelin::typing {

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_TYPE_ERRORS(X)                                                                                         \
    X(DanglingBoundVar, 0, ("bvar"),                                                                                   \
      "Internal error: dangling bound variable `{bvar}` remains in the expression during type checking.",              \
      "Dangling bound variable (internal error)", true, TypeError)                                                     \
    X(LenAtExceedsDimension, 1, ("index", "shape"),                                                                    \
      "`len_at({index})` is out of range: the array with shape {shape} has no axis {index}",                           \
      "`len_at` index exceeds array dimensions", false, TypeError)                                                     \
    X(NonZeroLenAtJagged, 2, ("index"),                                                                                \
      "`len_at({index})` is not allowed on a jagged array; only `len_at(0)` is supported.\n\nPossible fix: to get "    \
      "inner lengths, subscript the array first.", "`len_at` with non-zero index on a jagged array", false, TypeError) \
    X(ShapeNotSupportedForJagged, 3, (),                                                                               \
      "Cannot call `.shape()` on jagged arrays.\n\nPossible fix: use `.len_at(0)` to get the length of the first "     \
      "dimension.", "`shape` is not supported for jagged arrays", false, TypeError)                                    \
    X(TypeMismatch, 4, ("actual", "expected", ""),                                                                     \
      "Could not match actual type `{actual}` with expected `{expected}`{}", "Type mismatch", false, TypeError)        \
    X(UnboundVariable, 5, ("name"),                                                                                    \
      "Unbound variable `{name}`.\n\nPossible fix: define it in the problem before using it.", "Unbound variable",     \
      false, TypeError)                                                                                                \
    X(CouldNotInferType, 6, ("expr"),                                                                                  \
      "Could not infer the type of `{expr}`.\n\nPossible fix: use it in a context that determines its type (for "      \
      "example, apply the function to a concrete set or domain).", "Could not infer type", false, TypeError)           \
    X(CouldNotInferEmptyListType, 7, (),                                                                               \
      "Could not infer the element type of an empty list.\n\nPossible fix: annotate the expected type or use a "       \
      "non-empty list.", "Could not infer the element type of an empty list", false, TypeError)                        \
    X(CouldNotInferEmptyDictType, 8, (),                                                                               \
      "Could not infer the key/value types of an empty dict.\n\nPossible fix: annotate the expected type or use a "    \
      "non-empty dict.", "Could not infer the key/value types of an empty dict", false, TypeError)                     \
    X(IncompatibleTypesForList, 9, ("expr", "types"),                                                                  \
      "Elements of the list `{expr}` have incompatible types `{types}`; all elements must share a common type",        \
      "Incompatible element types in a list", false, TypeError)                                                        \
    X(IncompatibleTypesForDict, 10, ("expr", "types"),                                                                 \
      "Entries of the dict `{expr}` have incompatible types `{types}`.\n\nAll keys and all values must share common "  \
      "types.", "Incompatible entry types in a dict", false, TypeError)                                                \
    X(IncompatibleTypes, 11, ("type1", "type2"), "Incompatible types: `{type1}` and `{type2}`", "Incompatible types",  \
      false, TypeError)                                                                                                \
    X(ExpectedFunction, 12, ("got", ""),                                                                               \
      "Expected a function, but got {got}{}.\n\nPossible fix: pass a function (e.g. a lambda), or remove the extra "   \
      "argument(s).", "Expression is not a function", false, TypeError)                                                \
    X(ExpectedDict, 13, ("expression", "ty"), "Expected a dict type for `{expression}`, but got `{ty}`",               \
      "Expected a dict", false, TypeError)                                                                             \
    X(InstanceNotFound, 14, ("kind", "type_"), "`{kind}` is not supported for type `{type_}`",                         \
      "Operation not supported for this type", false, TypeError)                                                       \
    X(BinaryInstanceNotFound, 15, ("kind", "type1", "type2"),                                                          \
      "`{kind}` is not supported between types `{type1}` and `{type2}`",                                               \
      "Binary operation not supported between these types", false, TypeError)                                          \
    X(InvalidDimension, 16, ("expected", "dim"),                                                                       \
      "Invalid dimension: expected {expected} not involving decision variables, but got `{dim}`",                      \
      "Invalid dimension expression", false, TypeError)                                                                \
    X(NotSubscriptable, 17, ("type_"),                                                                                 \
      "An expression of type `{type_}` cannot be subscripted.\n\nOnly tensors, jagged arrays, tuples, and dicts "      \
      "support subscripts.", "Value is not subscriptable", false, TypeError)                                           \
    X(DimensionMismatch, 18, ("", "shape", "", "subscript"),                                                           \
      "Too many subscripts: the array has {} dimension(s) (shape `[{shape}]`), but {} subscript(s) were given "        \
      "(types: `{subscript}`).\n\nPossible fix: give the array at most one subscript per dimension.",                  \
      "Too many subscripts", false, TypeError)                                                                         \
    X(FirstDimensionMismatch, 19, ("expected", "actual"),                                                              \
      "The tensor literal must have {expected} element(s) along its first dimension, but has {actual}",                \
      "Tensor literal length differs from declared first dimension", false, TypeError)                                 \
    X(InvalidAxis, 20, ("axis", "ndim"), "Invalid axis {axis}: the array has only {ndim} dimension(s)",                \
      "Invalid axis", false, TypeError)                                                                                \
    X(DuplicateAxis, 21, ("axis"), "Axis {axis} is specified more than once", "Duplicate axis", false, TypeError)      \
    X(Impossible, 22, ("message"), "Internal error: {message}.", "Impossible state reached (internal error)", true,    \
      TypeError)                                                                                                       \
    X(CouldNotInferFunction, 23, ("domain", "codomain"),                                                               \
      "Internal error: could not infer the function supertype of `{domain} -> {codomain}` because no information "     \
      "about the argument type is available.", "Could not infer function supertype (internal error)", true, TypeError) \
    X(DanglingFVarInPattern, 24, ("name", "pattern"),                                                                  \
      "Internal error: dangling free variable `{name}` found in pattern `{pattern}`.",                                 \
      "Dangling free variable in pattern (internal error)", true, TypeError)

//! The printed expression on which a mismatch was found, with its span.
struct MismatchedTerm {
    // Kept as text, so that the same struct serves typed and untyped expressions.
    std::string rendered;
    // The span of this term, held apart from the span of the mismatch that contains it.
    ast::SourceSpan loc;
};

//! The entries of a dictionary literal, in order.
using DictEntries = std::vector<std::pair<TExprBox, TExprBox>>;
//! An expression of either phase, without its span.
using AnyPhaseExpr = std::variant<Rc<UExpr>, Rc<TExpr>>;

namespace te {
// Marked internal in its row: a bound variable should have been replaced before type checking
// reaches it. Only the binder index can be shown, for example as bvar(0).
struct DanglingBoundVar {
    ast::BoundVar bvar;
    ast::SourceSpan loc;
};
// Raised for an index with no matching axis. With two shape entries the valid indices are 0 and 1,
// so len_at(2) is the first one out of range.
struct LenAtExceedsDimension {
    uint64_t index = 0;
    // Kept as entries and turned into text only when the field values are asked for.
    ShapeEntries shape;
    ast::SourceSpan loc;
};
// The outer length, len_at(0), is the one supported on a jagged array, so the default index of 0
// is just an initial value and not a case to report.
struct NonZeroLenAtJagged {
    uint64_t index = 0;
    ast::SourceSpan loc;
};
// The message is fixed text without placeholders, so the span is all that needs to be stored.
struct ShapeNotSupportedForJagged {
    ast::SourceSpan loc;
};
// Both types are already rendered strings. In a positional initialiser expected comes first and
// actual second, the reverse of the message, and swapping them still compiles.
struct TypeMismatch {
    std::string expected;
    std::string actual;
    // Adds " on an expression ..." to the message when set; without it the message names just the
    // two types.
    std::optional<MismatchedTerm> term;
    ast::SourceSpan loc;
};
// The name is printed as written in the symbol; the span is what tells two uses of the same
// unbound name apart.
struct UnboundVariable {
    Symbol name;
    ast::SourceSpan loc;
};
// The expression may come from either phase. AnyPhaseExpr carries no span, so loc is the only
// record of where it stood.
struct CouldNotInferType {
    AnyPhaseExpr expr;
    ast::SourceSpan loc;
};
// The row has no fields, so neither member shows up in the message text; expr is there for code
// that inspects the error.
struct CouldNotInferEmptyListType {
    std::vector<TExprBox> expr;
    ast::SourceSpan loc;
};
// The counterpart for dictionaries, with entries as key and value pairs; again nothing of it is
// printed in the message.
struct CouldNotInferEmptyDictType {
    DictEntries expr;
    ast::SourceSpan loc;
};
// Expressions and types are printed as two separate lists. Nothing here ties their lengths
// together, so the code raising the error must keep them in step for the message to make sense.
struct IncompatibleTypesForList {
    std::vector<TExprBox> expr;
    std::vector<TType> types;
    ast::SourceSpan loc;
};
// Each pair in types is a key type and a value type. They stay paired because a clash may lie
// among the keys, among the values or in both.
struct IncompatibleTypesForDict {
    DictEntries expr;
    std::vector<std::pair<TType, TType>> types;
    ast::SourceSpan loc;
};
// The message treats both types alike, so their order decides only which is printed first. Where
// one side is the expected type, TypeMismatch says more.
struct IncompatibleTypes {
    TType type1;
    TType type2;
    ast::SourceSpan loc;
};
// got is placed in the message without backticks, unlike most types shown there, so the code that
// raises the error must add any quoting it wants.
struct ExpectedFunction {
    std::string got;
    std::vector<TType> arg_types;  //!< pending arguments, head (last applied) first
    ast::SourceSpan loc;
};
// The type is declared before the expression, while the message names the expression first. The
// expression is the untyped one.
struct ExpectedDict {
    TType ty;
    UExprBox expression;
    ast::SourceSpan loc;
};
// kind names the missing operation as the user should read it. to_stream fills it positionally
// with "iteration as a set", the type that failed and the span.
struct InstanceNotFound {
    std::string kind;
    TType type_;
    ast::SourceSpan loc;
};
// The form for operations on two operands. type1 and type2 are printed in that order, so they
// should follow the order of the operands.
struct BinaryInstanceNotFound {
    std::string kind;
    TType type1;
    TType type2;
    ast::SourceSpan loc;
};
// The dimension is described by its type, not by its expression.
struct InvalidDimension {
    // A noun phrase that must fit between "expected" and "not involving decision variables". With
    // "a natural number" the message reads "expected a natural number not involving decision
    // variables, but got ...".
    std::string expected;
    TType dim;
    ast::SourceSpan loc;
};
// For a type that takes no subscripts at all. Too many subscripts on an array are reported by
// DimensionMismatch instead.
struct NotSubscriptable {
    TType type_;
    ast::SourceSpan loc;
};
// No counts are stored: the message takes them from the sizes of the two vectors, so both must be
// complete and hold one entry per dimension and one type per subscript given.
struct DimensionMismatch {
    ShapeEntries shape;
    std::vector<TType> subscript;
    ast::SourceSpan loc;
};
// Both numbers count elements along the first dimension. An expected 3 with an actual 2 reads
// "must have 3 element(s) along its first dimension, but has 2". Being two integers of the same
// type, they are easily swapped in a positional initialiser.
struct FirstDimensionMismatch {
    uint64_t expected = 0;
    uint64_t actual = 0;
    ast::SourceSpan loc;
};
// Both members are unsigned, so a negative axis cannot be represented and has to be dealt with
// before this error is built. ndim is the number of dimensions the array really has.
struct InvalidAxis {
    uint64_t axis = 0;
    uint64_t ndim = 0;
    ast::SourceSpan loc;
};
// Names the repeated axis once, however often it occurs.
struct DuplicateAxis {
    uint64_t axis = 0;
    ast::SourceSpan loc;
};
// For states that the checker's own rules exclude. It has no span of its own, and the template
// adds the final full stop, so the message should be written without one.
struct Impossible {
    std::string message;
};
// An internal error without a span. Both boxes are dereferenced when the message is made and must
// not be empty.
struct CouldNotInferFunction {
    TTypeBox domain;
    TTypeBox codomain;
};
// The pattern is shared and untyped. It is dereferenced for the message, so it must be set; name
// is the free variable left over in it.
struct DanglingFVarInPattern {
    Symbol name;
    Rc<UPattern> pattern;
    ast::SourceSpan loc;
};
}  // namespace te

// Holds exactly one failure at a time, either a variant from the list or a whole conversion error.
// Code and message are derived from it on demand, so handlers can still inspect the typed fields.
struct TypeErrorMessage {
#define TOVELIN_TE_ALIAS(name, ...) using name = te::name;
    // Lets callers write TypeErrorMessage::TypeMismatch for te::TypeMismatch, for instance as the
    // argument of get_if.
    TOVELIN_TYPE_ERRORS(TOVELIN_TE_ALIAS)
#undef TOVELIN_TE_ALIAS

    TOVELIN_ERROR_VARIANT(TOVELIN_TYPE_ERRORS, ast::ConversionError) error;

#define TOVELIN_TE_CONSTRUCTOR(name, ...) TypeErrorMessage(te::name e);
    // One constructor per variant, deliberately usable as an implicit conversion: this is what
    // lets type_error(te::InstanceNotFound{...}) accept a bare te value. Marking them explicit
    // would break such calls.
    TOVELIN_TYPE_ERRORS(TOVELIN_TE_CONSTRUCTOR)
#undef TOVELIN_TE_CONSTRUCTOR
    TypeErrorMessage(ast::ConversionError e);
    // Only declared here; the definitions are expanded in the source file, and both expansions
    // have to stay in step.
    TOVELIN_DECLARE_SPECIAL_MEMBERS(TypeErrorMessage);

    // Gives null when another variant is held. V must be one of the alternatives or the call does
    // not compile; ast::ConversionError asks for the wrapped error. The pointer refers into this
    // object and ends with it or with the next assignment to error.
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&error);
    }
    //! "TE" and the variant's number, or the wrapped conversion error's own code. Every
    //! type error, a wrapped conversion error too, is raised as the module's TypeError;
    //! internal ones (codes 0, 22, 23, 24) ask the user to report the problem.
    TOVELIN_ERROR_ACCESSORS;
};

//! WithCallStack<TypeErrorMessage>: the error value of typing.
using TypeError = WithCallStack<TypeErrorMessage, TypeFrame>;

// What the inference functions return: a value, or an error whose frames are added by callers as
// it travels outwards, as convert does in to_stream.
template <typename T>
using TypingResult = Result<T, TypeError>;

//! Wraps a message with an empty call stack, ready to be returned as a Result error.
inline Err<TypeError> type_error(TypeErrorMessage message) { return Err{TypeError(std::move(message))}; }

//! The `term` of a mismatch: the typed expression printed, with the given span.
MismatchedTerm mismatched_term(const TExprBox& e, ast::SourceSpan span);
// The same for an expression that has not been typed yet; the result does not record which phase
// it came from.
MismatchedTerm mismatched_term(const UExprBox& e, ast::SourceSpan span);

}  // namespace tovelin::typing
