// zarnic/core/type_error.h - the errors of type checking.
//
// Every failure of the type checker is one TypeError; its message is the text a
// user of the rule language sees (the engine wraps it unchanged). These errors
// have no code; their list (common/error_texts.h) generates the variant and the
// texts.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "common/box.h"
#include "common/error_texts.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/sort.h"
#include "zarnic/frontend/expr.h"

namespace tovelin::zarnic::core {

// Holds the type checker's failures as small structs, one per kind, behind a single value type.
// Many kinds add nothing to a shared base such as NamedAt, so each is its own alternative of the
// variant while code that formats them can handle the base once. The list macro pairs each struct
// with its field names and message template, and TypeError expands that list into its variant and
// its constructors. The forward declaration is needed because AllAlternativeFailed holds a vector
// of TypeError, and TypeError in turn holds that struct.
class TypeError;

namespace type_errors {

//! A call with the wrong number of arguments; `expected` counts inputs only.
struct Arity {
    Expr expr;
    size_t expected = 0;
};
// `expected` is the sort demanded of the expression and `actual` the one it already held;
// typecheck_expr_against also raises it when the finished expression's sort has another name.
struct Mismatch {
    Expr expr;
    SortRef expected;
    SortRef actual;
};
//! A name and the span where it was met; the variants below differ only in meaning.
struct NamedAt {
    std::string name;
    RuleSpan span;
};
struct Unbound : NamedAt {};
struct Ungrounded : NamedAt {};
struct UndefinedSort : NamedAt {};
struct UnboundFunction : NamedAt {};
struct ProveExistsRequiresConstructor : NamedAt {};
struct FunctionAlreadyBound : NamedAt {};
// Raised for a second sort or presort of a name, and also for a function declared under the name
// of a sort.
struct SortAlreadyBound : NamedAt {};
// Also covers names that a presort merely reserves, since typecheck_function asks is_primitive,
// which counts both.
struct PrimitiveAlreadyBound : NamedAt {};
// Carries no span, so its message starts with the text itself. FunctionMismatch points at one of
// these, which solve_error_to_type_error copies out.
struct FunctionTypeMismatch {
    SortRef expected_output;
    std::vector<SortRef> expected_inputs;
    SortRef actual_output;
    std::vector<SortRef> actual_inputs;
};
struct PresortNotFound : NamedAt {};
struct BadPresortArguments : NamedAt {};
// Stands for a term to which no constraint gave a sort; the expression is the variable or literal
// rebuilt from it.
struct InferenceFailure {
    Expr expr;
};
struct AlreadyDefined : NamedAt {};
struct ConstructorOutputNotSort : NamedAt {};
// Raised for rules that typecheck_rule treats as pure; the name is that of the function called,
// the span that of the call.
struct LookupInRuleDisallowed : NamedAt {};
struct SetConstructorDisallowed : NamedAt {};
// One entry per failed alternative, in the order the solver lists them. An entry can be an
// AllAlternativeFailed itself, so the errors form a tree.
struct AllAlternativeFailed {
    std::vector<TypeError> errors;
};
// Base of the two union errors: the sort is held by reference and its name is read when the
// message is made.
struct SortAt {
    SortRef sort;
    RuleSpan span;
};
struct NonEqsortUnion : SortAt {};
struct NonUnionableSort : SortAt {};
struct TermConstructorNoInputs : NamedAt {};
struct NonGlobalPrefixed : NamedAt {};
struct GlobalMissingPrefix : NamedAt {};
// The context is part of the error because an implementation is registered for some contexts and
// not for others, so the same call may resolve in one and fail in another.
struct PrimitiveAt {
    std::string name;
    PrimitiveContext ctx = PrimitiveContext::Pure;
    RuleSpan span;
};
struct AmbiguousPrimitive : PrimitiveAt {};
struct UnresolvedPrimitive : PrimitiveAt {};

}  // namespace type_errors

// A message that names a place begins with the span's printed form and a line feed.
// X(variant, (field names), message template)
#define TOVELIN_ZARNIC_TYPE_ERRORS(X)                                                                                  \
    X(Arity, ("span", "expected", "expr"), "{span}\nArity mismatch, expected {expected} args: {expr}")                 \
    X(Mismatch, ("span", "expr", "expected", "actual"),                                                                \
      "{span}\n Expect expression {expr} to have type {expected}, but get type {actual}")                              \
    X(Unbound, ("span", "name"), "{span}\nUnbound symbol {name}")                                                      \
    X(Ungrounded, ("span", "name"),                                                                                    \
      "{span}\nVariable {name} is ungrounded. A variable is grounded when it appears as an argument to a constructor " \
      "or function in the query, not just under primitives or equalities.")                                            \
    X(UndefinedSort, ("span", "name"), "{span}\nUndefined sort {name}")                                                \
    X(UnboundFunction, ("span", "name"), "{span}\nUnbound function {name}")                                            \
    X(ProveExistsRequiresConstructor, ("span", "name"),                                                                \
      "{span}\nprove-exists requires constructor function, but {name} is not a constructor")                          \
    X(FunctionAlreadyBound, ("span", "name"), "{span}\nFunction already bound {name}")                                 \
    X(SortAlreadyBound, ("span", "name"), "{span}\nSort {name} already declared.")                                     \
    X(PrimitiveAlreadyBound, ("span", "name"), "{span}\nPrimitive {name} already declared.")                           \
    X(FunctionTypeMismatch, ("expected_inputs", "expected_output", "actual_inputs", "actual_output"),                  \
      "Function type mismatch: expected {expected_inputs} => {expected_output}, actual {actual_inputs} => "            \
      "{actual_output}")                                                                                               \
    X(PresortNotFound, ("span", "name"), "{span}\nPresort {name} not found.")                                          \
    X(BadPresortArguments, ("span", "name"), "{span}\nInvalid arguments to sort constructor `{name}`")                 \
    X(InferenceFailure, ("span", "expr"), "{span}\nFailed to infer a type for: {expr}")                                \
    X(AlreadyDefined, ("span", "name"), "{span}\nVariable {name} was already defined")                                 \
    X(ConstructorOutputNotSort, ("span", "name"),                                                                      \
      "{span}\nThe output type of constructor function {name} must be sort")                                           \
    X(LookupInRuleDisallowed, ("span", "name"),                                                                        \
      "{span}\nValue lookup of non-constructor function {name} in rule is disallowed.")                                \
    X(SetConstructorDisallowed, ("span", "name"),                                                                      \
      "{span}\nCannot set constructor {name}. Use `union` instead or declare {name} as a function.")                   \
    X(AllAlternativeFailed, ("errors"), "All alternative definitions considered failed\n{errors}")                     \
    X(NonEqsortUnion, ("span", "sort"), "{span}\nCannot union values of sort {sort}")                                  \
    X(NonUnionableSort, ("span", "sort"),                                                                              \
      "{span}\nCannot union values of sort {sort} because it is marked as non-unionable (e.g. from a relation)")       \
    X(TermConstructorNoInputs, ("span", "name"),                                                                       \
      "{span}\nView table {name} with :internal-term-constructor must have at least one input (the e-class).")         \
    X(NonGlobalPrefixed, ("span", "name"), "{span}\nNon-global variable `{name}` must not start with `$`.")            \
    X(GlobalMissingPrefix, ("span", "name"), "{span}\nGlobal `{name}` must start with `$`.")                           \
    X(AmbiguousPrimitive, ("span", "name", "ctx"),                                                                     \
      "{span}\nAmbiguous primitive resolution for `{name}` in {ctx} context: multiple registered primitives match "    \
      "the same signature.")                                                                                           \
    X(UnresolvedPrimitive, ("span", "name", "ctx"), "{span}\nNo resolution for `{name}` in {ctx} context.")

// Copying one shares the held variant instead of copying its strings and expressions. The
// constructors are not explicit, so a variant's struct converts to a TypeError where one is
// expected.
class TypeError {
public:
#define TOVELIN_ZARNIC_TYPE_ERROR_ALTERNATIVE(name, ...) , type_errors::name
    //! The variants in list order.
    using Variant = TOVELIN_ERROR_TEXT_VARIANT(TOVELIN_ZARNIC_TYPE_ERRORS, TOVELIN_ZARNIC_TYPE_ERROR_ALTERNATIVE);
#undef TOVELIN_ZARNIC_TYPE_ERROR_ALTERNATIVE

    // One constructor per variant, defined in type_error.cpp.
#define TOVELIN_ZARNIC_TYPE_ERROR_CONSTRUCTOR(name, ...) TypeError(type_errors::name error);
    // Each constructor takes its exact struct: an Unbound is stored as Unbound, not as its base
    // NamedAt.
    TOVELIN_ZARNIC_TYPE_ERRORS(TOVELIN_ZARNIC_TYPE_ERROR_CONSTRUCTOR)
#undef TOVELIN_ZARNIC_TYPE_ERROR_CONSTRUCTOR

    const Variant& variant() const { return *m_error; }
    // Null when another variant is held. U has to be a listed struct: get_if<NamedAt> does not
    // compile, since the base is not an alternative. The pointer is valid as long as some
    // TypeError still shares the variant.
    template <typename U>
    const U* get_if() const { return std::get_if<U>(m_error.get()); }

    //! The message the user sees.
    std::string message() const;

private:
    // Shared: errors are immutable and nest inside AllAlternativeFailed.
    std::shared_ptr<const Variant> m_error;
};

}  // namespace tovelin::zarnic::core
