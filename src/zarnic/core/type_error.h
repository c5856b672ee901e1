// zarnic/core/type_error.h - the errors of type checking.
//
// Every failure of the type checker is one TypeError; its message is the text a
// user of the rule language sees (the engine wraps it unchanged). Messages that
// name a place begin with the span's printed form and a line feed.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "common/box.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/sort.h"
#include "zarnic/frontend/expr.h"

namespace tovelin::zarnic::core {

class TypeError;

namespace type_errors {

//! A call with the wrong number of arguments; `expected` counts inputs only.
struct Arity {
    Expr expr;
    size_t expected = 0;
};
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
struct SortAlreadyBound : NamedAt {};
struct PrimitiveAlreadyBound : NamedAt {};
struct FunctionTypeMismatch {
    SortRef expected_output;
    std::vector<SortRef> expected_inputs;
    SortRef actual_output;
    std::vector<SortRef> actual_inputs;
};
struct PresortNotFound : NamedAt {};
struct BadPresortArguments : NamedAt {};
struct InferenceFailure {
    Expr expr;
};
struct AlreadyDefined : NamedAt {};
struct ConstructorOutputNotSort : NamedAt {};
struct LookupInRuleDisallowed : NamedAt {};
struct SetConstructorDisallowed : NamedAt {};
struct AllAlternativeFailed {
    std::vector<TypeError> errors;
};
struct SortAt {
    SortRef sort;
    RuleSpan span;
};
struct NonEqsortUnion : SortAt {};
struct NonUnionableSort : SortAt {};
struct TermConstructorNoInputs : NamedAt {};
struct NonGlobalPrefixed : NamedAt {};
struct GlobalMissingPrefix : NamedAt {};
struct PrimitiveAt {
    std::string name;
    PrimitiveContext ctx = PrimitiveContext::Pure;
    RuleSpan span;
};
struct AmbiguousPrimitive : PrimitiveAt {};
struct UnresolvedPrimitive : PrimitiveAt {};

}  // namespace type_errors

class TypeError {
public:
    using Variant =
        std::variant<type_errors::Arity, type_errors::Mismatch, type_errors::Unbound, type_errors::Ungrounded,
                     type_errors::UndefinedSort, type_errors::UnboundFunction,
                     type_errors::ProveExistsRequiresConstructor, type_errors::FunctionAlreadyBound,
                     type_errors::SortAlreadyBound, type_errors::PrimitiveAlreadyBound,
                     type_errors::FunctionTypeMismatch, type_errors::PresortNotFound,
                     type_errors::BadPresortArguments, type_errors::InferenceFailure, type_errors::AlreadyDefined,
                     type_errors::ConstructorOutputNotSort, type_errors::LookupInRuleDisallowed,
                     type_errors::SetConstructorDisallowed, type_errors::AllAlternativeFailed,
                     type_errors::NonEqsortUnion, type_errors::NonUnionableSort,
                     type_errors::TermConstructorNoInputs, type_errors::NonGlobalPrefixed,
                     type_errors::GlobalMissingPrefix, type_errors::AmbiguousPrimitive,
                     type_errors::UnresolvedPrimitive>;

    template <typename U, typename = std::enable_if_t<!std::is_same_v<std::decay_t<U>, TypeError> &&
                                                      std::is_constructible_v<Variant, U&&>>>
    TypeError(U&& error) : m_error(std::make_shared<Variant>(std::forward<U>(error))) {}

    const Variant& variant() const { return *m_error; }
    template <typename U>
    const U* get_if() const { return std::get_if<U>(m_error.get()); }

    //! The message the user sees.
    std::string message() const;

private:
    // Shared: errors are immutable and nest inside AllAlternativeFailed.
    std::shared_ptr<const Variant> m_error;
};

}  // namespace tovelin::zarnic::core
