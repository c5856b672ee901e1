// python/classes/expression_builders.h - the one builder of each node that Python code makes.
//
// Every operator slot, method and module function of the expression-like classes
// ends in one of these. Each builds exactly one node (two for a power with a
// modulo) over the given operands, records the caller's source position on it
// and gives it default LaTeX metadata unless a `latex` text is passed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ast/operators.h"
#include "python/classes/expression_object.h"

namespace tovelin::python {

using Axes = std::vector<ast::Located<uint64_t>>;

//! `+ - * / %`: the node and its operator at the call site.
UExprBox expr_binary_numeric(ast::BinaryNumericOp op, UExprBox lhs, UExprBox rhs);
//! `& | ^` and diff: the node and its operator at the call site.
UExprBox expr_binary_logical(ast::BinaryLogicalOp op, UExprBox lhs, UExprBox rhs);
//! Unary minus and the element-wise functions: the node and its operator at the call site.
UExprBox expr_unary_numeric(ast::UnaryNumericOp op, UExprBox arg);
//! bnot: the node and its operator at the call site.
UExprBox expr_bnot(UExprBox arg);

//! The power and the remainder that a three-argument pow adds, both without a span;
//! the slot relocates the outer node with locate_at_call_site.
UExprBox pow_node(UExprBox base, UExprBox exponent);
UExprBox rem_node(UExprBox power, UExprBox modulo);
UExprBox locate_at_call_site(UExprBox e);

//! A comparison: the node at the call site, its operator without a span.
UExprBox expr_comparison(ast::ComparisonOp op, UExprBox lhs, UExprBox rhs);

//! min/max of two expressions: the node at the call site, its operator without a span.
UExprBox expr_binary_min_max(ast::BinaryNumericOp op, UExprBox lhs, UExprBox rhs);
//! A fold over all of `operand` (no axes) or along the axes given (FoldTensorLike).
UExprBox expr_fold(ast::OverloadedFoldOp op, UExprBox operand, std::optional<Axes> axes);

//! shape() and len_at(axis): the node at the call site, the operator without a span,
//! the custom LaTeX as raw text when given.
UExprBox expr_shape(UExprBox operand, std::optional<std::string> latex);
UExprBox expr_len_at(UExprBox operand, uint64_t axis, std::optional<std::string> latex);

//! `f(a)`: application at `span`.
UExprBox expr_app(UExprBox func, UExprBox arg, ast::SourceSpan span);

//! The stream and container nodes; `func` is a converted lambda.
UExprBox expr_map(UExprBox func, UExprBox arg);
UExprBox expr_flat_map(UExprBox func, UExprBox arg);
UExprBox expr_filter(UExprBox predicate, UExprBox operand);
UExprBox expr_roll(UExprBox array, UExprBox offset, std::optional<uint64_t> axis);
UExprBox expr_rows(UExprBox array);
UExprBox expr_indices(UExprBox array);
UExprBox expr_enumerate(UExprBox operand);
UExprBox expr_ndenumerate(UExprBox operand);
UExprBox expr_unique(UExprBox operand);
UExprBox expr_dict_op(ast::DictOpKind op, UExprBox dict);
UExprBox expr_to_stream(UExprBox operand);

//! The generators: `bounds` holds one to three range bounds.
UExprBox expr_range(std::vector<UExprBox> bounds, ast::SourceSpan span);
UExprBox expr_gen_array(UExprBox func, std::vector<UExprBox> shape);
UExprBox expr_gen_dict(UExprBox key_set, UExprBox func);
UExprBox expr_product(std::vector<UExprBox> sets);
UExprBox expr_category_label_count(Symbol name);

//! A subscript node at `span`.
UExprBox expr_subscript(UExprBox body, std::vector<UExprBox> subscripts, ast::SourceSpan span);

//! The same node with its own custom LaTeX replaced (nothing for `latex` absent);
//! children, span, set style and subscript styles are kept.
UExprBox with_custom_latex(const UExprBox& e, std::optional<std::string> latex);
//! The raw text of the top node's custom LaTeX, if any.
std::optional<std::string> custom_latex_text(const UExpr& e);

}  // namespace tovelin::python
