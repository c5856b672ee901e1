// engine_rules/terms/math_ops.h - the operations of engine expression terms.
//
// `Call` nodes apply a primitive operation, `Bin` nodes a binary one. Both
// enumerations keep their declaration order: the engine vocabulary declares
// one constructor per variant in this order.
#pragma once

#include <cstdint>
#include <string_view>

#include "ast/operators.h"

namespace tovelin::engine {

// The operations as X-macro lists, so that the enumerations and their
// declarations for the engine (terms/declarations.cpp) name them once.
#define TOVELIN_MATH_PRIM_OPS(X)                                                                             \
    X(Shape) X(LenAt) X(Sum) X(Prod) X(Roll) X(Rows) X(Indices) X(Max) X(Min) X(Neg) X(Abs) X(Sqrt) X(Sin)      \
    X(Cos) X(Tan) X(Asin) X(Acos) X(Atan) X(Sinh) X(Cosh) X(Tanh) X(Asinh) X(Acosh) X(Atanh) X(Exp) X(Ln)       \
    X(Log10) X(Log2) X(Ceil) X(Floor) X(Not) X(IterCategoryLabels) X(CategoryLabelCount) X(Stream) X(Unique)  \
    X(Enumerate) X(NDEnumerate) X(Map) X(FlatMap) X(Filter) X(GenArray) X(GenDict) X(Range) X(DictKeys)       \
    X(DictValues) X(DictItems)

// Each binary operation comes with the items of its `zarnic` attribute.
#define TOVELIN_MATH_BIN_OPS(X) \
    X(Add, "") X(Sub, "") X(Mul, "") X(Div, "") X(Rem, "") X(Pow, "") X(Max, "") X(Min, "") \
    X(And, "") X(Or, "") X(Xor, "") X(Diff, "") X(Intersect, "cost(0)") X(Union, "cost(0)") \
    X(Eql, "") X(Neq, "") X(Lt, "") X(Leq, "") X(Gt, "") X(Geq, "")

#define TOVELIN_MATH_OP_ENUMERATOR(name) name,
#define TOVELIN_MATH_BIN_OP_ENUMERATOR(name, zarnic) name,
enum class MathPrimOp : uint8_t { TOVELIN_MATH_PRIM_OPS(TOVELIN_MATH_OP_ENUMERATOR) };
enum class MathBinOp : uint8_t { TOVELIN_MATH_BIN_OPS(TOVELIN_MATH_BIN_OP_ENUMERATOR) };
#undef TOVELIN_MATH_OP_ENUMERATOR
#undef TOVELIN_MATH_BIN_OP_ENUMERATOR

//! The binary operation of the same name as a model's numeric operator.
MathBinOp math_bin_op(ast::BinaryNumericOp op);
//! The comparison of the same name (Leq to Leq, not by position).
MathBinOp math_bin_op(ast::ComparisonOp op);
//! And, Or, Xor, Diff.
MathBinOp math_bin_op(ast::BinaryLogicalOp op);
//! The primitive of the same name, Neg to Floor.
MathPrimOp math_prim_op(ast::UnaryNumericOp op);

//! The variant's own name ("DictItems", "Intersect").
std::string_view variant_name(MathPrimOp op);
std::string_view variant_name(MathBinOp op);

}  // namespace tovelin::engine
