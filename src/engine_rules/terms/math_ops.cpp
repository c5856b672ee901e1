// engine_rules/terms/math_ops.cpp - model operators as engine operations.
#include "engine_rules/terms/math_ops.h"

#include <cstddef>
#include <iterator>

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

namespace {

// In declaration order, from the lists that declare the enumerations.
#define TOVELIN_MATH_PRIM_OP_NAME(name) #name,
#define TOVELIN_MATH_BIN_OP_NAME(name, zarnic) #name,
constexpr std::string_view kPrimOpNames[] = {TOVELIN_MATH_PRIM_OPS(TOVELIN_MATH_PRIM_OP_NAME)};
constexpr std::string_view kBinOpNames[] = {TOVELIN_MATH_BIN_OPS(TOVELIN_MATH_BIN_OP_NAME)};
#undef TOVELIN_MATH_PRIM_OP_NAME
#undef TOVELIN_MATH_BIN_OP_NAME
static_assert(static_cast<size_t>(MathPrimOp::DictItems) + 1 == std::size(kPrimOpNames));
static_assert(static_cast<size_t>(MathBinOp::Geq) + 1 == std::size(kBinOpNames));

}  // namespace

std::string_view variant_name(MathPrimOp op) { return kPrimOpNames[static_cast<size_t>(op)]; }
std::string_view variant_name(MathBinOp op) { return kBinOpNames[static_cast<size_t>(op)]; }

}  // namespace tovelin::engine
