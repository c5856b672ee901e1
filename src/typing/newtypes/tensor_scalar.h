// typing/newtypes/tensor_scalar.h - static tensors of a known rank, and the
// scalar expressions that objectives are made of.
#pragma once

#include <cstdint>

#include "typing/type_error.h"

namespace tovelin::typing {

//! A tensor expression without decision variables, of a known number of dimensions.
class StaticTensorExpression {
public:
    //! `expr` when its tensor type has `ndim` dimensions; a mismatch otherwise.
    //! A type that is not a tensor breaks the invariant and throws.
    static TypingResult<StaticTensorExpression> make(TExprBox expr, uint64_t ndim);
    const TExprBox& expr() const { return m_expr; }

private:
    explicit StaticTensorExpression(TExprBox e) : m_expr(std::move(e)) {}
    TExprBox m_expr;
};

//! A scalar expression; sums, differences and negations are built as typed
//! nodes directly, without running the type checker.
class FloatExpression {
public:
    //! `expr` must have a scalar type.
    explicit FloatExpression(TExprBox expr);
    const TExprBox& expr() const { return m_expr; }

    //! Typed with the join of the operand types, left first; located at the
    //! left operand's span, else the right one's.
    static FloatExpression add(FloatExpression lhs, FloatExpression rhs);
    static FloatExpression sub(FloatExpression lhs, FloatExpression rhs);
    static FloatExpression neg(FloatExpression arg);

private:
    TExprBox m_expr;
};

}  // namespace tovelin::typing
