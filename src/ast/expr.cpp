// ast/expr.cpp - construction, equality and teardown of the untyped tree's expression nodes.
//
// The bodies are shared with the typed tree (ast/expr_typed.cpp) through
// ast/expr_impl.h; each phase is instantiated in a file of its own, so that the
// two compile side by side.
#include "ast/expr.h"

#include <cstdint>
#include <vector>

#include "ast/expr_impl.h"

namespace tovelin::ast {

template class AstLiteral<UntypedPhase>;
template class AstExpr<UntypedPhase>;
template AstExpr<UntypedPhase> FieldOps<UntypedPhase>::with_children(const AstExpr<UntypedPhase>&,
                                                                     const ExprBox<UntypedPhase>*);
template void FieldOps<UntypedPhase>::push_children(const AstExpr<UntypedPhase>&,
                                                    std::vector<const ExprBox<UntypedPhase>*>&);
template bool FieldOps<UntypedPhase>::expanded_size_exceeds(const AstExpr<UntypedPhase>&, uint64_t);

}  // namespace tovelin::ast
