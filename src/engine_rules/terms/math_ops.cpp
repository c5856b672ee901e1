// engine_rules/terms/math_ops.cpp - model operators as engine operations.
#include "engine_rules/terms/math_ops.h"

#include "common/internal_error.h"

namespace tovelin::engine {

MathBinOp math_bin_op(ast::BinaryNumericOp op) {
    // By name, not by position: the model orders Min before Max.
    switch (op) {
        case ast::BinaryNumericOp::Add: return MathBinOp::Add;
        case ast::BinaryNumericOp::Sub: return MathBinOp::Sub;
        case ast::BinaryNumericOp::Mul: return MathBinOp::Mul;
        case ast::BinaryNumericOp::Div: return MathBinOp::Div;
        case ast::BinaryNumericOp::Rem: return MathBinOp::Rem;
        case ast::BinaryNumericOp::Pow: return MathBinOp::Pow;
        case ast::BinaryNumericOp::Min: return MathBinOp::Min;
        case ast::BinaryNumericOp::Max: return MathBinOp::Max;
    }
    throw InternalError("internal error: entered unreachable code");
}

}  // namespace tovelin::engine
