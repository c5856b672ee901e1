// ast/operators.h - the operators of the overloaded nodes and their printed forms.
//
// Each operator turns into a small record (UnaryOpDoc / BinaryOpDoc) that says
// which text to write and in which shape; the printer lays nodes out from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ast/located.h"

namespace tovelin::ast {

enum class UnaryNumericOp : uint8_t {
    Neg, Abs, Sqrt, Sin, Cos, Tan, Asin, Acos, Atan, Sinh, Cosh, Tanh,
    Asinh, Acosh, Atanh, Exp, Ln, Log10, Log2, Ceil, Floor,
};
enum class UnaryLogicalOp : uint8_t { Not };
enum class BinaryLogicalOp : uint8_t { And, Or, Xor, Diff };
enum class BinaryNumericOp : uint8_t { Add, Sub, Mul, Div, Rem, Pow, Min, Max };
enum class ComparisonOp : uint8_t { Eql, Neq, Leq, Geq, Lt, Gt };
//! The operator of numeric folds.
enum class OverloadedFoldOp : uint8_t { Sum = 0, Prod = 1, Min = 2, Max = 3 };
enum class DictOpKind : uint8_t { Keys, Values, Items };

//! `Shape` (the whole shape) or `LenAt` (the length along one axis).
struct ShapeOp {
    struct Shape {
        friend bool operator==(const Shape&, const Shape&) = default;
    };
    struct LenAt {
        Located<uint64_t> axis;
        friend bool operator==(const LenAt&, const LenAt&) = default;
    };
    std::variant<Shape, LenAt> op;

    static ShapeOp shape() { return ShapeOp{Shape{}}; }
    static ShapeOp len_at(uint64_t axis, SourceSpan span = {}) { return ShapeOp{LenAt{located(axis, std::move(span))}}; }
    friend bool operator==(const ShapeOp&, const ShapeOp&) = default;
};
void hash_into(FxHasher& h, const ShapeOp& op);

enum class Assoc : uint8_t { Left = 0, Right = 1, Both = 2 };

struct OpCallForm {
    std::vector<std::string> prefix_args;
    std::vector<std::string> suffix_args;
};

struct UnaryOpDoc {
    struct Function : OpCallForm {};
    struct Method : OpCallForm {};
    struct Prefix {
        uint64_t precedence;
    };
    std::string text;
    std::variant<Function, Method, Prefix> form;
};

struct BinaryOpDoc {
    struct Function : OpCallForm {};
    struct Infix {
        Assoc assoc;
        uint64_t precedence;
    };
    std::string text;
    std::variant<Function, Infix> form;
};

UnaryOpDoc to_doc(UnaryNumericOp op);
UnaryOpDoc to_doc(UnaryLogicalOp op);
UnaryOpDoc to_doc(OverloadedFoldOp op);
//! `ShapeOp::method_call`.
UnaryOpDoc method_call(const ShapeOp& op);
BinaryOpDoc to_doc(ComparisonOp op);
BinaryOpDoc to_doc(BinaryLogicalOp op);
BinaryOpDoc to_doc(BinaryNumericOp op);

//! Operator texts alone ("**", "max", "==", "log10"); the display of an operator.
std::string_view op_text(UnaryNumericOp op);
std::string_view op_text(UnaryLogicalOp op);
std::string_view op_text(BinaryLogicalOp op);
std::string_view op_text(BinaryNumericOp op);
std::string_view op_text(ComparisonOp op);
std::string_view op_text(OverloadedFoldOp op);
std::string_view op_text(DictOpKind op);
//! "shape", or "len_at(<axis>)".
std::string to_string(const ShapeOp& op);

//! Variant names for debug forms ("Neg", "Eql", ...).
std::string_view variant_name(UnaryNumericOp op);
std::string_view variant_name(BinaryLogicalOp op);
std::string_view variant_name(BinaryNumericOp op);
std::string_view variant_name(ComparisonOp op);
std::string_view variant_name(OverloadedFoldOp op);
std::string_view variant_name(DictOpKind op);

}  // namespace tovelin::ast
