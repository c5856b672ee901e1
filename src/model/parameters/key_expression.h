// model/parameters/key_expression.h - key specifications derived from types and expressions.
#pragma once

#include "model/parameters/declarations.h"
#include "model/problem/namespace.h"
#include "model/problem/checker_typing.h"

namespace tovelin::model {

//! The key type of a partial dictionary for a key type of the language:
//! strings, literal strings, category labels, static binary, natural or
//! integer scalars, and ranges of naturals.
Result<PartialKeyType, typing::TypeErrorMessage> partial_key_type_from(const TType& t);

//! The expression itself when its type is the static natural scalar or a
//! subtype of it (a bound of natural keys); a TypeMismatch otherwise.
typing::TypingResult<TExprBox> check_key_bound_type(TExprBox bound);

//! The keys of a dictionary given by an expression: its elements (a stream),
//! with the key type derived from their type.
typing::TypingResult<ast::DictKeyExpression> make_key_expression(const Namespace& ns, const UExprBox& keys);

}  // namespace tovelin::model
