// latex/fold_expansion.h - folds without binders written in index notation.
//
// A fold with no conditions runs over every element of its body, and a tensor
// fold over the listed axes of its operand. When the refinement has recorded
// the index ranges of the folded value in the fold's hint, the renderer writes
// such a fold as a fold over invented index variables (i, j, ... p, then i_8,
// i_9 ...) bound in its context, with the body subscripted by them: the sum of
// x over i < N instead of the sum of x. A partial tensor fold becomes an array
// over the remaining indices whose elements are folds over the others.
//
// Each expansion rewrites the fold into an explicit one (whose hint is absent,
// so it is never expanded again), renders that in the extended context and
// returns the LaTeX; a hint of a shape that gives no index ranges gives none,
// and the renderer writes the fold its own way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "latex/builders.h"
#include "latex/context.h"

namespace tovelin::latex {

//! The name of the invented index at `position`: "i" to "p", then "i_8", "i_9" ...
Symbol fold_index_name(size_t position);
//! The leaf types of a type, tuples taken apart, in order.
std::vector<const TypeTerm*> flatten_tuple_types(const TypeTerm& t);
//! For the type of the elements of a set comprehension: the comprehension's
//! components (those of its tuple term, else the term) and its conditions.
std::optional<std::pair<std::vector<ExprTermBox>, std::span<const CondTerm>>> comprehension_range_parts(
    const TypeTerm& t);
//! The axes as numbers, each a number literal truncated toward zero
//! (negative ones read 0); none when an entry is not a number literal.
std::optional<std::vector<uint64_t>> collect_axis_indices(std::span<const ExprTermBox> axis);

//! A fold with no conditions, in index notation from its hint; none when the
//! hint gives no index ranges.
std::optional<LatexNode> expand_range_hint_fold(ast::OverloadedFoldOp op, const ExprTermBox& body,
                                                const FoldRangeHint& hint, const LatexContext& ctx, unsigned prec);
//! A tensor fold in index notation from its hint; none when the hint or the
//! axes give no index ranges.
std::optional<LatexNode> expand_tensor_fold(ast::OverloadedFoldOp op, const ExprTermBox& operand,
                                            std::span<const ExprTermBox> axis, const FoldRangeHint& hint,
                                            const LatexContext& ctx, unsigned prec);

}  // namespace tovelin::latex
