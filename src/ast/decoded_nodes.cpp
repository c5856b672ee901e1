// ast/decoded_nodes.cpp - node constructors used by the problem decoder.
#include "ast/decoded_nodes.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace tovelin::ast {

using E = AstExpr<UntypedPhase>;

// Returns the bare comparison payload, not an expression as the other constructors do.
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

namespace {

// A comparison's metadata is that of its payload.
template <typename N>
auto& own_metadata(N& n) {
    // The comparison node wraps a payload that owns the metadata, one level deeper than in other
    // nodes. Returning a reference that keeps constness lets `with_metadata` use this helper both
    // to compare and to assign.
    if constexpr (std::is_same_v<std::remove_const_t<N>, E::OverloadedComparison>) {
        return n.comparison.ext;
    } else {
        return n.ext;
    }
}

}  // namespace

E with_metadata(E node, LaTeXMetadata ext) {
    const LaTeXMetadata& current = std::visit([](const auto& n) -> const LaTeXMetadata& { return own_metadata(n); }, node.node());
    if (current == ext) return node;
    // The change is made on a copy of the fields, and the expression is then constructed from the
    // finished copy, so anything computed at construction sees the new metadata. The visitor runs
    // exactly once, so moving `ext` inside it is sound.
    E::Node fields = node.node();
    std::visit([&](auto& n) { own_metadata(n) = std::move(ext); }, fields);
    return E(std::move(fields));
}

}  // namespace tovelin::ast
