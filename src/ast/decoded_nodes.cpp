// ast/decoded_nodes.cpp - node constructors used by the problem decoder.
#include "ast/decoded_nodes.h"

namespace tovelin::ast {

using E = AstExpr<UntypedPhase>;

Comparison<UntypedPhase> new_comparison(ComparisonOp op, UExprBox first, UExprBox second) {
    return Comparison<UntypedPhase>{located(op), std::move(first), std::move(second), {}};
}
E new_map(UExprBox first, UExprBox second) { return E(E::Map{std::move(first), std::move(second), {}}); }
E new_flat_map(UExprBox first, UExprBox second) { return E(E::FlatMap{std::move(first), std::move(second), {}}); }
E new_filter(UExprBox first, UExprBox second) { return E(E::Filter{std::move(first), std::move(second), {}}); }
E new_shape(UExprBox child) { return E(E::OverloadedShapeOp{located(ShapeOp::shape()), std::move(child), {}}); }
E new_rows(UExprBox child) { return E(E::Rows{std::move(child), {}}); }
E new_indices(UExprBox child) { return E(E::Indices{std::move(child), {}}); }
E new_to_stream(UExprBox child) { return E(E::ToStream{std::move(child), {}}); }

}  // namespace tovelin::ast
