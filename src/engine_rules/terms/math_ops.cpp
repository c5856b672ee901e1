// engine_rules/terms/math_ops.cpp - model operators as engine operations.
#include "engine_rules/terms/math_ops.h"

#include <cstddef>
#include <iterator>

#include "common/internal_error.h"

namespace tovelin::engine {

// Translates the model's operator enumerations into the engine's operation enumerations and gives
// an operation its printable name. The overloads of math_bin_op and math_prim_op are switches that
// pair enumerators by name, so reordering either side leaves the mapping intact. The name lookup
// does rest on position: its tables come from the same X-macro lists as the enumerations, so an
// enumerator's value is its index. Intersect and Union exist in MathBinOp, but no model operator
// maps to them here.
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
    // Reached when op holds a value that no case names. Without a default label, compilers can
    // still warn about an enumerator that has no case.
    throw InternalError("internal error: entered unreachable code");
}

// Covers the primitives from Neg to Floor. Not and the list and dictionary primitives of
// MathPrimOp have no source in UnaryNumericOp.
MathPrimOp math_prim_op(ast::UnaryNumericOp op) {
    using U = ast::UnaryNumericOp;
    switch (op) {
        case U::Neg: return MathPrimOp::Neg;
        case U::Abs: return MathPrimOp::Abs;
        case U::Sqrt: return MathPrimOp::Sqrt;
        case U::Sin: return MathPrimOp::Sin;
        case U::Cos: return MathPrimOp::Cos;
        case U::Tan: return MathPrimOp::Tan;
        case U::Asin: return MathPrimOp::Asin;
        case U::Acos: return MathPrimOp::Acos;
        case U::Atan: return MathPrimOp::Atan;
        case U::Sinh: return MathPrimOp::Sinh;
        case U::Cosh: return MathPrimOp::Cosh;
        case U::Tanh: return MathPrimOp::Tanh;
        case U::Asinh: return MathPrimOp::Asinh;
        case U::Acosh: return MathPrimOp::Acosh;
        case U::Atanh: return MathPrimOp::Atanh;
        case U::Exp: return MathPrimOp::Exp;
        case U::Ln: return MathPrimOp::Ln;
        case U::Log10: return MathPrimOp::Log10;
        case U::Log2: return MathPrimOp::Log2;
        case U::Ceil: return MathPrimOp::Ceil;
        case U::Floor: return MathPrimOp::Floor;
    }
    throw InternalError("internal error: entered unreachable code");
}

MathBinOp math_bin_op(ast::ComparisonOp op) {
    using C = ast::ComparisonOp;
    switch (op) {
        case C::Eql: return MathBinOp::Eql;
        case C::Neq: return MathBinOp::Neq;
        case C::Leq: return MathBinOp::Leq;
        case C::Geq: return MathBinOp::Geq;
        case C::Lt: return MathBinOp::Lt;
        case C::Gt: return MathBinOp::Gt;
    }
    throw InternalError("internal error: entered unreachable code");
}

MathBinOp math_bin_op(ast::BinaryLogicalOp op) {
    switch (op) {
        case ast::BinaryLogicalOp::And: return MathBinOp::And;
        case ast::BinaryLogicalOp::Or: return MathBinOp::Or;
        case ast::BinaryLogicalOp::Xor: return MathBinOp::Xor;
        case ast::BinaryLogicalOp::Diff: return MathBinOp::Diff;
    }
    throw InternalError("internal error: entered unreachable code");
}

namespace {

// In declaration order, from the lists that declare the enumerations.
#define TOVELIN_MATH_PRIM_OP_NAME(name) #name,
// The binary list passes two arguments per entry, so this macro must accept the attribute string
// as well, and drops it.
#define TOVELIN_MATH_BIN_OP_NAME(name, zarnic) #name,
constexpr std::string_view kPrimOpNames[] = {TOVELIN_MATH_PRIM_OPS(TOVELIN_MATH_PRIM_OP_NAME)};
constexpr std::string_view kBinOpNames[] = {TOVELIN_MATH_BIN_OPS(TOVELIN_MATH_BIN_OP_NAME)};
#undef TOVELIN_MATH_PRIM_OP_NAME
#undef TOVELIN_MATH_BIN_OP_NAME
// Compares the last enumerator with the table length: DictItems is 45 and the table has 46 names.
// An operation appended after DictItems fails this check until the assert names the new last one.
static_assert(static_cast<size_t>(MathPrimOp::DictItems) + 1 == std::size(kPrimOpNames));
static_assert(static_cast<size_t>(MathBinOp::Geq) + 1 == std::size(kBinOpNames));

}  // namespace

// Indexes without a range check, so op must be a declared enumerator. The view refers to a string
// literal and stays valid for the whole program run.
std::string_view variant_name(MathPrimOp op) { return kPrimOpNames[static_cast<size_t>(op)]; }
std::string_view variant_name(MathBinOp op) { return kBinOpNames[static_cast<size_t>(op)]; }

}  // namespace tovelin::engine
