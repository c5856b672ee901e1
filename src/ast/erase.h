// ast/erase.h - type erasure: typed trees back to untyped ones.
//
// Every node keeps its variant, fields, spans and LaTeX metadata; inferred
// types and overload instances are dropped. Erasure is total.
#pragma once

#include "ast/expr.h"

namespace tovelin::ast {

ExprBox<UntypedPhase> erase_types(const ExprBox<TypedPhase>& e);
AstExpr<UntypedPhase> erase_types(const AstExpr<TypedPhase>& e);
AstType<UntypedPhase> erase_types(const AstType<TypedPhase>& t);
Pattern<UntypedPhase> erase_types(const Pattern<TypedPhase>& p);

}  // namespace tovelin::ast
