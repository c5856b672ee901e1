// engine_rules/terms/math_ops.cpp - model operators as engine operations.
#include "engine_rules/terms/math_ops.h"

#include <array>
#include <cstddef>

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

// In declaration order.
constexpr std::array<std::string_view, 46> kPrimOpNames = {
    "Shape", "LenAt", "Sum", "Prod", "Roll", "Rows", "Indices", "Max", "Min",
    "Neg", "Abs", "Sqrt", "Sin", "Cos", "Tan", "Asin", "Acos", "Atan", "Sinh", "Cosh", "Tanh", "Asinh", "Acosh",
    "Atanh", "Exp", "Ln", "Log10", "Log2", "Ceil", "Floor",
    "Not", "IterCategoryLabels", "CategoryLabelCount", "Stream", "Unique", "Enumerate", "NDEnumerate", "Map",
    "FlatMap", "Filter", "GenArray", "GenDict", "Range", "DictKeys", "DictValues", "DictItems",
};
static_assert(static_cast<size_t>(MathPrimOp::DictItems) + 1 == kPrimOpNames.size());

constexpr std::array<std::string_view, 20> kBinOpNames = {
    "Add", "Sub", "Mul", "Div", "Rem", "Pow", "Max", "Min", "And", "Or",
    "Xor", "Diff", "Intersect", "Union", "Eql", "Neq", "Lt", "Leq", "Gt", "Geq",
};
static_assert(static_cast<size_t>(MathBinOp::Geq) + 1 == kBinOpNames.size());

}  // namespace

std::string_view variant_name(MathPrimOp op) { return kPrimOpNames[static_cast<size_t>(op)]; }
std::string_view variant_name(MathBinOp op) { return kBinOpNames[static_cast<size_t>(op)]; }

}  // namespace tovelin::engine
