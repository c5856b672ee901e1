// typing/newtypes/tensor_scalar.cpp - static tensors and scalar expressions.
#include "typing/newtypes/tensor_scalar.h"

#include <fmt/format.h>

#include "ast/print.h"
#include "common/internal_error.h"
#include "typing/overload/resolvers.h"
#include "typing/subtyping.h"
#include "typing/typed.h"

namespace tovelin::typing {
namespace {

// Builds scalar expressions as typed nodes without running inference, and wraps tensors once their
// rank is confirmed. Sums and differences share one path that joins the operand types, while
// negation takes its type and dictionary from the scalar overload resolver. Each result passes
// through the FloatExpression constructor, which verifies again that the type is a scalar, so
// results can be fed back in as operands.
FloatExpression combine(ast::BinaryNumericOp op, FloatExpression lhs, FloatExpression rhs) {
    const TExprBox& l = lhs.expr();
    const TExprBox& r = rhs.expr();
    ast::SourceSpan span = l->source_span.is_real() ? l->source_span : r->source_span;
    std::optional<TType> type = join(type_annotation(l), type_annotation(r));
    if (!type) throw InternalError("internal error: two scalar expressions without a common type");
    TExpr node = binary_numeric_node(ast::located(op), l, r,
                                     typed_ext(std::move(*type), ast::BinaryNumericDict{ast::BinaryNumericDict::Scalar{}}));
    return FloatExpression(ast::box(std::move(node), std::move(span)));
}

}  // namespace

// The rank is the number of entries in the tensor's shape: two entries pass for `ndim` 2 and give
// a mismatch for `ndim` 1. Decision variables are not looked for here, although the message
// mentions them, so callers test for them first, for instance with infer_static_tensor.
TypingResult<StaticTensorExpression> StaticTensorExpression::make(TExprBox expr, uint64_t ndim) {
    const auto* t = type_annotation(expr).get_if<TType::Tensor>();
    if (!t) {
        throw InternalError(
            "internal error: entered unreachable code: StaticTensorExpression should always have a Tensor type");
    }
    if (t->spec.shape.size() == ndim) return StaticTensorExpression(std::move(expr));
    return Err(TypeError(TypeErrorMessage(
        te::TypeMismatch{fmt::format("Tensor of dimension {} without decision variable", ndim),
                         ast::to_string(type_annotation(expr)), mismatched_term(expr, expr->source_span), expr->source_span})));
}

FloatExpression::FloatExpression(TExprBox expr) : m_expr(std::move(expr)) {
    // Reads `m_expr` because the parameter has already been moved from.
    if (!type_annotation(m_expr).get_if<TType::Scalar>()) {
        throw InternalError("internal error: a FloatExpression must have a Scalar type");
    }
}

FloatExpression FloatExpression::add(FloatExpression lhs, FloatExpression rhs) {
    return combine(ast::BinaryNumericOp::Add, std::move(lhs), std::move(rhs));
}

// Operand order matters here: the left side is the one subtracted from.
FloatExpression FloatExpression::sub(FloatExpression lhs, FloatExpression rhs) {
    return combine(ast::BinaryNumericOp::Sub, std::move(lhs), std::move(rhs));
}

FloatExpression FloatExpression::neg(FloatExpression arg) {
    const TExprBox& a = arg.expr();
    auto resolved = overload::resolve_scalar_unary_numeric(type_annotation(a), ast::UnaryNumericOp::Neg);
    TExpr node = unary_numeric_node(ast::located(ast::UnaryNumericOp::Neg), a,
                                    typed_ext(std::move(resolved->first), std::move(resolved->second)));
    return FloatExpression(ast::box(std::move(node), a->source_span));
}

}  // namespace tovelin::typing
