// ast/decoded_nodes.h - node constructors for trees rebuilt from stored data.
//
// Each builds one untyped node with default metadata and an operator without
// a span; the children keep their own spans and metadata. The problem reader
// still builds its nodes itself.
#pragma once

#include "ast/expr.h"

namespace tovelin::ast {

Comparison<UntypedPhase> new_comparison(ComparisonOp op, UExprBox first, UExprBox second);
AstExpr<UntypedPhase> new_map(UExprBox first, UExprBox second);
AstExpr<UntypedPhase> new_flat_map(UExprBox first, UExprBox second);
AstExpr<UntypedPhase> new_filter(UExprBox first, UExprBox second);
AstExpr<UntypedPhase> new_shape(UExprBox child);
AstExpr<UntypedPhase> new_rows(UExprBox child);
AstExpr<UntypedPhase> new_indices(UExprBox child);
AstExpr<UntypedPhase> new_to_stream(UExprBox child);

}  // namespace tovelin::ast
