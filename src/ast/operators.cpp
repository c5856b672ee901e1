// ast/operators.cpp - texts and printed forms of the operators.
#include "ast/operators.h"

namespace tovelin::ast {

namespace {

// Gives each operator its source text, its variant name and a record that says how it is written:
// as a function call, a method call, a prefix or an infix with associativity and precedence. The
// op_text and variant_name lookups use the enumerator as an index into these tables, while the
// to_doc overloads pick the form and copy the text into the record. Each table must therefore
// follow the enumerator order in operators.h; a swapped entry still compiles but yields the text
// of another operator.
constexpr std::string_view kUnaryNumericText[] = {
    "-", "abs", "sqrt", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh",
    "asinh", "acosh", "atanh", "exp", "ln", "log10", "log2", "ceil", "floor"};
constexpr std::string_view kUnaryNumericName[] = {
    "Neg", "Abs", "Sqrt", "Sin", "Cos", "Tan", "Asin", "Acos", "Atan", "Sinh", "Cosh", "Tanh",
    "Asinh", "Acosh", "Atanh", "Exp", "Ln", "Log10", "Log2", "Ceil", "Floor"};
constexpr std::string_view kBinaryLogicalText[] = {"&&", "||", "^", "diff"};
constexpr std::string_view kBinaryLogicalName[] = {"And", "Or", "Xor", "Diff"};
constexpr std::string_view kBinaryNumericText[] = {"+", "-", "*", "/", "%", "**", "min", "max"};
constexpr std::string_view kBinaryNumericName[] = {"Add", "Sub", "Mul", "Div", "Rem", "Pow", "Min", "Max"};
constexpr std::string_view kComparisonText[] = {"==", "!=", "<=", ">=", "<", ">"};
constexpr std::string_view kComparisonName[] = {"Eql", "Neq", "Leq", "Geq", "Lt", "Gt"};
constexpr std::string_view kFoldText[] = {"sum", "prod", "min", "max"};
constexpr std::string_view kFoldName[] = {"Sum", "Prod", "Min", "Max"};
constexpr std::string_view kDictOpText[] = {"keys", "values", "items"};
constexpr std::string_view kDictOpName[] = {"Keys", "Values", "Items"};

// There is no range check on the resulting index, so the value must be a declared enumerator.
// Log2, for example, becomes 18 and finds "log2" and "Log2" in the two unary tables.
template <typename E>
size_t idx(E e) {
    return static_cast<size_t>(e);
}

// A larger precedence stands for a tighter operator: 2 for ||, 3 for &&, 4 for comparisons, 6 for
// + and 7 for *.
BinaryOpDoc infix(std::string_view text, Assoc assoc, uint64_t precedence) {
    return BinaryOpDoc{std::string(text), BinaryOpDoc::Infix{assoc, precedence}};
}
BinaryOpDoc binary_function(std::string_view text) {
    return BinaryOpDoc{std::string(text), BinaryOpDoc::Function{}};
}
UnaryOpDoc unary_function(std::string_view text) { return UnaryOpDoc{std::string(text), UnaryOpDoc::Function{}}; }

}  // namespace

// The variant index goes in first to separate the whole shape from a length; the axis follows only
// for LenAt, because Shape has no state of its own.
void hash_into(FxHasher& h, const ShapeOp& op) {
    h.add_u64(op.op.index());
    if (auto* l = std::get_if<ShapeOp::LenAt>(&op.op)) hash_into(h, l->axis);
}

UnaryOpDoc to_doc(UnaryNumericOp op) {
    switch (op) {
        case UnaryNumericOp::Neg: return UnaryOpDoc{"-", UnaryOpDoc::Prefix{6}};
        case UnaryNumericOp::Abs:
        case UnaryNumericOp::Sqrt: return UnaryOpDoc{std::string(op_text(op)), UnaryOpDoc::Method{}};
        case UnaryNumericOp::Sin:
        case UnaryNumericOp::Cos:
        case UnaryNumericOp::Tan:
        case UnaryNumericOp::Asin:
        case UnaryNumericOp::Acos:
        case UnaryNumericOp::Atan:
        case UnaryNumericOp::Sinh:
        case UnaryNumericOp::Cosh:
        case UnaryNumericOp::Tanh:
        case UnaryNumericOp::Asinh:
        case UnaryNumericOp::Acosh:
        case UnaryNumericOp::Atanh:
        case UnaryNumericOp::Exp:
        case UnaryNumericOp::Ln:
        case UnaryNumericOp::Log10:
        case UnaryNumericOp::Log2:
        case UnaryNumericOp::Ceil:
        // These operators leave the switch and share the plain function form below, with the table
        // supplying the name. Without a default, -Wswitch can report a new enumerator that has no
        // form yet.
        case UnaryNumericOp::Floor: break;
    }
    return unary_function(op_text(op));
}
UnaryOpDoc to_doc(UnaryLogicalOp) { return UnaryOpDoc{"!", UnaryOpDoc::Prefix{6}}; }
UnaryOpDoc to_doc(OverloadedFoldOp op) { return unary_function(op_text(op)); }

// The axis travels as a separate argument instead of being part of the text: axis 1 gives the text
// "len_at" with the prefix argument "1", whereas to_string joins both into "len_at(1)".
UnaryOpDoc method_call(const ShapeOp& op) {
    if (auto* l = std::get_if<ShapeOp::LenAt>(&op.op)) {
        UnaryOpDoc::Method m;
        m.prefix_args.push_back(std::to_string(l->axis.inner));
        return UnaryOpDoc{"len_at", std::move(m)};
    }
    return UnaryOpDoc{"shape", UnaryOpDoc::Method{}};
}

BinaryOpDoc to_doc(ComparisonOp op) { return infix(op_text(op), Assoc::Both, 4); }

BinaryOpDoc to_doc(BinaryLogicalOp op) {
    switch (op) {
        case BinaryLogicalOp::And: return infix("&&", Assoc::Both, 3);
        case BinaryLogicalOp::Or: return infix("||", Assoc::Both, 2);
        case BinaryLogicalOp::Xor: return infix("^", Assoc::Left, 2);
        case BinaryLogicalOp::Diff: return binary_function("diff");
    }
    // Every enumerator has returned by now; this covers a value outside the enumeration, so that
    // control cannot run off the end of the function.
    return binary_function("diff");
}

BinaryOpDoc to_doc(BinaryNumericOp op) {
    switch (op) {
        case BinaryNumericOp::Add: return infix("+", Assoc::Both, 6);
        // Grouping matters for subtraction: (10 - 4) - 3 is 3 but 10 - (4 - 3) is 9, hence Left
        // where addition has Both.
        case BinaryNumericOp::Sub: return infix("-", Assoc::Left, 6);
        case BinaryNumericOp::Mul: return infix("*", Assoc::Both, 7);
        case BinaryNumericOp::Div: return infix("/", Assoc::Left, 7);
        case BinaryNumericOp::Rem: return infix("%", Assoc::Left, 7);
        // Powers group from the right: 2 ** (3 ** 2) is 512, while (2 ** 3) ** 2 is 64.
        case BinaryNumericOp::Pow: return infix("**", Assoc::Right, 7);
        case BinaryNumericOp::Min: return binary_function("min");
        case BinaryNumericOp::Max: return binary_function("max");
    }
    return binary_function("max");
}

// The returned views point at string literals, so they stay valid for the whole run and callers
// need not copy them.
std::string_view op_text(UnaryNumericOp op) { return kUnaryNumericText[idx(op)]; }
std::string_view op_text(UnaryLogicalOp) { return "!"; }
std::string_view op_text(BinaryLogicalOp op) { return kBinaryLogicalText[idx(op)]; }
std::string_view op_text(BinaryNumericOp op) { return kBinaryNumericText[idx(op)]; }
std::string_view op_text(ComparisonOp op) { return kComparisonText[idx(op)]; }
std::string_view op_text(OverloadedFoldOp op) { return kFoldText[idx(op)]; }
std::string_view op_text(DictOpKind op) { return kDictOpText[idx(op)]; }

std::string to_string(const ShapeOp& op) {
    if (auto* l = std::get_if<ShapeOp::LenAt>(&op.op)) return "len_at(" + std::to_string(l->axis.inner) + ")";
    return "shape";
}

// Variant names separate operators that share a text, such as Neg and Sub, which are both written
// "-".
std::string_view variant_name(UnaryNumericOp op) { return kUnaryNumericName[idx(op)]; }
std::string_view variant_name(BinaryLogicalOp op) { return kBinaryLogicalName[idx(op)]; }
std::string_view variant_name(BinaryNumericOp op) { return kBinaryNumericName[idx(op)]; }
std::string_view variant_name(ComparisonOp op) { return kComparisonName[idx(op)]; }
std::string_view variant_name(OverloadedFoldOp op) { return kFoldName[idx(op)]; }
std::string_view variant_name(DictOpKind op) { return kDictOpName[idx(op)]; }

}  // namespace tovelin::ast
