// ast/stream_expression.h - a typed expression known to have a stream type.
//
// The type checker builds these; the expression tree only holds and prints them.
#pragma once

#include "ast/expr.h"

namespace tovelin::ast {

struct StreamExpression {
    ExprBox<TypedPhase> expr;
};

}  // namespace tovelin::ast
