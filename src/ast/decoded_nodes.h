// ast/decoded_nodes.h - node constructors for trees rebuilt from stored data.
//
// Each builds one untyped node with default metadata and an operator without
// a span; the children keep their own spans and metadata. A reader that
// stored a node's metadata gives it back with with_metadata.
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

//! `node` with `ext` as its own metadata (a comparison's is its payload's);
//! its children are the same boxes. The node is rebuilt, and so hashed
//! again, only when its metadata changes.
AstExpr<UntypedPhase> with_metadata(AstExpr<UntypedPhase> node, LaTeXMetadata ext);

}  // namespace tovelin::ast
