// typing/newtypes/lambda_expression.h - the parts of a typed lambda bound, and
// the lambda opened with named variables.
//
// A LambdaExpression holds a lambda abstraction whose type is an arrow; the
// accessors check both and stop with an internal error when either is broken.
#pragma once

#include <vector>

#include "typing/newtypes/bounds.h"

namespace tovelin::typing {

//! The lambda's pattern.
const TPattern& lambda_pattern(const LambdaExpression& lambda);
//! The lambda's body.
const TExprBox& lambda_body(const LambdaExpression& lambda);
//! The domain of the lambda's arrow type.
const TLocatedType& lambda_domain(const LambdaExpression& lambda);

//! The body with the lambda's own variables replaced by free variables named
//! `names`, each typed with its part of the domain: the i-th component of a
//! tuple domain (a variable without a name is "__dangling_<i>"), or the whole
//! domain for a lambda of one argument, one variable per name.
TExprBox open_lambda_with_names(const LambdaExpression& lambda, const std::vector<BinderName>& names);

}  // namespace tovelin::typing
