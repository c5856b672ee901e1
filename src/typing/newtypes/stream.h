// typing/newtypes/stream.h - typed streams and the element types that may
// index a family of constraints.
#pragma once

#include <utility>
#include <vector>

#include "typing/type_error.h"
#include "typing/typing_env.h"

namespace tovelin::typing {

//! A typed expression whose type is a stream.
class StreamExpression {
public:
    //! The expression without the conversions that pass a stream through, when
    //! its type is a stream; a mismatch expecting "Stream" otherwise.
    static TypingResult<StreamExpression> make(TExprBox expr);
    //! `expr` iterated: inferred inside a to-stream conversion.
    static TypingResult<StreamExpression> from_iterable(TypingEnv& env, const UExprBox& expr);

    const TExprBox& expr() const { return m_expr; }
    //! The element type; a type that is not a stream breaks the invariant and throws.
    const TLocatedType& element_type() const;

private:
    explicit StreamExpression(TExprBox e) : m_expr(std::move(e)) {}
    TExprBox m_expr;
};

//! Whether elements of this type may index a family of constraints: labels,
//! literal strings, ranges, static scalars, booleans, strings, and tuples and
//! arrays of them.
bool is_constraint_subscript_type(const TType& t);

//! The typed domain and body of a family of constraints.
struct TypedComparisonFamily {
    TExprBox domain;  //!< a stream of the family's elements
    TExprBox body;    //!< a comparison function of one element
};

//! Types the domain as a stream whose elements may index constraints (else
//! InstanceNotFound "Constraint subscript"), then the body as a comparison
//! function over one element of that domain.
TypingResult<TypedComparisonFamily> type_comparison_family(TypingEnv& env, const UExprBox& domain,
                                                           const UExprBox& body);

}  // namespace tovelin::typing
