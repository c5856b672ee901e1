// model/problem/typing_seam.h - what the model needs of the type checker.
//
// The model stores type-checked expressions and reports type errors, but the
// checker itself lives above it. Its failures reach the model as
// TypeErrorRecord values (the code and message that the checker rendered,
// plus the original value for the Python converters) with the checker's
// frames as TypingFrameRecord values. The operations that run the checker take
// a ModelTyping, which the type checker implements.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/error_code.h"
#include "common/result.h"
#include "ast/overload_dict.h"
#include "model/problem/typed_node.h"

namespace tovelin::model {

class Namespace;
struct DecisionVarRepr;
struct DecisionVarBound;

//! A type error as the checker rendered it.
struct TypeErrorRecord {
    ErrorCode code;
    std::string message;
    std::any original;  //!< the checker's own error value, when there is one
};

//! One frame of what the checker was doing, as it rendered it.
struct TypingFrameRecord {
    std::string text;
    ast::SrcSpan span;
    std::any original;
};

//! A type error with the checker's frames, innermost first.
struct TypeFailure {
    TypeErrorRecord error;
    std::vector<TypingFrameRecord> call_stack;
};

//! "Could not match actual type `{actual}` with expected `{expected}`" and,
//! with a term, " on an expression `{term}`" (code TE 4).
TypeErrorRecord type_mismatch(std::string expected, std::string actual, const std::string* term);

class ModelTyping {
public:
    virtual ~ModelTyping() = default;
    //! Checks an untyped expression against an expected type.
    virtual Result<TExprBox, TypeFailure> check(const Namespace& ns, const UExprBox& e, const TType& expected) const = 0;
    //! Infers the type of an untyped expression.
    virtual Result<TExprBox, TypeFailure> infer(const Namespace& ns, const UExprBox& e) const = 0;
    //! 0 equivalent, 1 `a` is a supertype of `b`, -1 a subtype, -2 incomparable.
    virtual int compare(const TType& a, const TType& b) const = 0;
    //! The typed sum, difference and negation of float expressions.
    virtual TExprBox float_add(TExprBox a, TExprBox b) const = 0;
    virtual TExprBox float_sub(TExprBox a, TExprBox b) const = 0;
    virtual TExprBox float_neg(TExprBox a) const = 0;
    //! Resolves the comparison of two side types in a fresh typing context,
    //! passing both-static comparisons through the static step; a failure
    //! carries the checker's CheckComparison frame on top.
    virtual Result<ast::ComparisonDict, TypeFailure> check_constraint_comparison(const TType& left, const TType& right,
                                                                                 ast::ComparisonOp op,
                                                                                 const ast::SrcSpan& span) const = 0;
    //! Checks a decision variable's bound for its shape: a static float, a
    //! static tensor or total dictionary of the variable's shape, or a lambda
    //! of its indices.
    virtual Result<DecisionVarBound, TypeFailure> convert_bound(const Namespace& ns, const DecisionVarRepr& repr,
                                                                const UExprBox& bound) const = 0;
};

}  // namespace tovelin::model
