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

enum class MathPrimOp : uint8_t {
    Shape, LenAt, Sum, Prod, Roll, Rows, Indices, Max, Min,
    Neg, Abs, Sqrt, Sin, Cos, Tan, Asin, Acos, Atan, Sinh, Cosh, Tanh, Asinh, Acosh, Atanh, Exp, Ln, Log10, Log2,
    Ceil, Floor,
    Not, IterCategoryLabels, CategoryLabelCount, Stream, Unique, Enumerate, NDEnumerate, Map, FlatMap, Filter,
    GenArray, GenDict, Range, DictKeys, DictValues, DictItems,
};

enum class MathBinOp : uint8_t {
    Add, Sub, Mul, Div, Rem, Pow, Max, Min, And, Or, Xor, Diff, Intersect, Union, Eql, Neq, Lt, Leq, Gt, Geq,
};

//! The binary operation of the same name as a model's numeric operator.
MathBinOp math_bin_op(ast::BinaryNumericOp op);

//! The variant's own name ("DictItems", "Intersect").
std::string_view variant_name(MathPrimOp op);
std::string_view variant_name(MathBinOp op);

}  // namespace tovelin::engine
