// ast/expr_typed.cpp - construction, equality and teardown of the typed tree's expression nodes.
//
// The same bodies as the untyped tree's (ast/expr.cpp), from ast/expr_impl.h.
#include <cstdint>
#include <vector>

#include "ast/expr.h"
#include "ast/expr_impl.h"

namespace tovelin::ast {

template class AstLiteral<TypedPhase>;
template class AstExpr<TypedPhase>;
template AstExpr<TypedPhase> FieldOps<TypedPhase>::with_children(const AstExpr<TypedPhase>&,
                                                                 const ExprBox<TypedPhase>*);
template void FieldOps<TypedPhase>::push_children(const AstExpr<TypedPhase>&,
                                                  std::vector<const ExprBox<TypedPhase>*>&);
template bool FieldOps<TypedPhase>::expanded_size_exceeds(const AstExpr<TypedPhase>&, uint64_t);

}  // namespace tovelin::ast
