// compiler/values/value_display.cpp - reading values and neutral terms back as untyped expressions.
#include "compiler/values/value_display.h"

#include "common/stack_room.h"

namespace tovelin::compiler {

namespace {

using UP = ast::UntypedPhase;
using UE = ast::AstExpr<UP>;

UExprBox bx(UE e) { return ast::box<UP>(std::move(e)); }
UExprBox name(std::string_view text) { return bx(UE::FVar{Symbol(text), {}}); }

UExprBox number_literal(const model::Number& n) {
    using L = ast::AstLiteral<UP>;
    if (n.is_integer()) return bx(UE::Literal{ast::located(L(L::Integer{ast::located(n.as_integer()), {}})), {}});
    return bx(UE::Literal{ast::located(L(L::Float{ast::located(n.as_float()), {}})), {}});
}

UExprBox value(const EvalValue& v, uint32_t depth) { return display_ir_value(v, depth); }
UExprBox value(const ValueBox& v, uint32_t depth) { return display_ir_value(*v, depth); }
UExprBox neutral(const NeutralBox& t, uint32_t depth) { return readback_neutral(*t, depth); }

std::pair<UExprBox, UExprBox> pair_of(const NeutralPair& p, uint32_t depth) {
    return std::visit(
        [&](const auto& v) -> std::pair<UExprBox, UExprBox> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, NeutralPair::NeutralLeft>) {
                return {neutral(v.lhs, depth), value(v.rhs, depth)};
            } else if constexpr (std::is_same_v<V, NeutralPair::NeutralRight>) {
                return {value(v.lhs, depth), neutral(v.rhs, depth)};
            } else {
                return {neutral(v.lhs, depth), neutral(v.rhs, depth)};
            }
        },
        p.pair);
}

UExprBox function_display(const FunctionTerm& t) {
    if (const auto* var = t.get_if<FunctionTerm::DecVar>()) {
        return name("<decision variable " + std::to_string(var->id) + ">");
    }
    if (const auto* c = t.get_if<FunctionTerm::Constant>()) return number_literal(c->value);
    return name("<function>");
}

UExprBox display_value(const EvalValue& v, uint32_t depth) {
    using V = EvalValue;
    return std::visit(
        [&](const auto& x) -> UExprBox {
            using X = std::decay_t<decltype(x)>;
            using L = ast::AstLiteral<UP>;
            if constexpr (std::is_same_v<X, V::Constant>) {
                return number_literal(x.value);
            } else if constexpr (std::is_same_v<X, V::Bool>) {
                return bx(UE::Literal{ast::located(L(L::Bool{ast::located(x.value), {}})), {}});
            } else if constexpr (std::is_same_v<X, V::Lam>) {
                return readback_lambda(x.lambda, depth);
            } else if constexpr (std::is_same_v<X, V::String>) {
                return bx(UE::Literal{ast::located(L(L::String{ast::located(std::string(x.value)), {}})), {}});
            } else if constexpr (std::is_same_v<X, V::Tuple>) {
                std::vector<UExprBox> items;
                items.reserve(x.items.size());
                for (const auto& item : x.items) items.push_back(value(item, depth));
                return bx(UE::Tuple{std::move(items), {}});
            } else if constexpr (std::is_same_v<X, V::Dict>) {
                return name("<dictionary>");
            } else if constexpr (std::is_same_v<X, V::Comparison>) {
                return bx(UE::OverloadedComparison{ast::Comparison<UP>{
                    ast::located(x.comparison.op), value(x.comparison.lhs, depth), value(x.comparison.rhs, depth), {}}});
            } else if constexpr (std::is_same_v<X, V::Tensor>) {
                return name("<tensor with shape " + shape_debug_text(x.array.shape()) + ">");
            } else if constexpr (std::is_same_v<X, V::JaggedArray>) {
                return name("<jagged array>");
            } else if constexpr (std::is_same_v<X, V::Function>) {
                return function_display(x.term);
            } else if constexpr (std::is_same_v<X, V::Slice>) {
                ast::SliceSpec<UP> spec;
                if (x.bounds->start) spec.start = value(x.bounds->start, depth);
                if (x.bounds->stop) spec.stop = value(x.bounds->stop, depth);
                if (x.bounds->step) spec.step = value(x.bounds->step, depth);
                return bx(UE::Slice{ast::located(std::move(spec)), {}});
            } else if constexpr (std::is_same_v<X, V::Stream>) {
                return name("<set>");
            } else if constexpr (std::is_same_v<X, V::Option>) {
                if (!x.value) return name("None");
                return bx(UE::App{name("Some"), value(x.value, depth), {}});
            } else if constexpr (std::is_same_v<X, V::Neutral>) {
                return readback_neutral(x.term, depth);
            } else {
                return name("<error>");
            }
        },
        v.node());
}

UExprBox neutral_expr(const NeutralTerm& term, uint32_t depth) {
    using T = NeutralTerm;
    return std::visit(
        [&](const auto& t) -> UExprBox {
            using X = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<X, T::QuotedVar>) {
                // A level at or past the depth has no binder in the rebuilt text.
                if (t.level >= depth) return name("<unbound variable>");
                return bx(UE::BVar{ast::BoundVar{depth - t.level - 1, 0}, {}});
            } else if constexpr (std::is_same_v<X, T::Application>) {
                return bx(UE::App{neutral(t.function, depth), value(t.argument, depth), {}});
            } else if constexpr (std::is_same_v<X, T::ShapeOp>) {
                return bx(UE::OverloadedShapeOp{ast::located(t.op), neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::UnaryNumeric>) {
                return bx(UE::OverloadedUnaryNumeric{ast::located(t.op), neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::UnaryLogical>) {
                return bx(UE::OverloadedUnaryLogical{ast::located(ast::UnaryLogicalOp::Not), neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::BinaryNumeric>) {
                auto [l, r] = pair_of(t.operands, depth);
                return bx(UE::OverloadedBinaryNumeric{ast::located(t.op), l, r, {}});
            } else if constexpr (std::is_same_v<X, T::BinaryLogical>) {
                return bx(UE::OverloadedBinaryLogical{ast::located(t.op), neutral(t.lhs, depth), value(t.rhs, depth), {}});
            } else if constexpr (std::is_same_v<X, T::StreamSetOp>) {
                auto [l, r] = pair_of(t.operands, depth);
                return bx(UE::OverloadedBinaryLogical{ast::located(t.op), l, r, {}});
            } else if constexpr (std::is_same_v<X, T::Comparison>) {
                auto [l, r] = pair_of(t.operands, depth);
                return bx(UE::OverloadedComparison{ast::Comparison<UP>{ast::located(t.op), l, r, {}}});
            } else if constexpr (std::is_same_v<X, T::NumericFold>) {
                return bx(UE::OverloadedNumericFold{ast::located(t.op), neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::TensorFold>) {
                return bx(UE::FoldTensorLike{ast::located(t.op), neutral(t.operand, depth), std::nullopt, {}});
            } else if constexpr (std::is_same_v<X, T::Map>) {
                auto [f, a] = pair_of(t.operands, depth);
                return bx(UE::Map{f, a, {}});
            } else if constexpr (std::is_same_v<X, T::Roll>) {
                auto [a, o] = pair_of(t.operands, depth);
                return bx(UE::Roll{a, o, t.axis, {}});
            } else if constexpr (std::is_same_v<X, T::Filter>) {
                auto [p, o] = pair_of(t.operands, depth);
                return bx(UE::Filter{p, o, {}});
            } else if constexpr (std::is_same_v<X, T::FlatMap>) {
                auto [f, a] = pair_of(t.operands, depth);
                return bx(UE::FlatMap{f, a, {}});
            } else if constexpr (std::is_same_v<X, T::Rows>) {
                return bx(UE::Rows{neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::Indices>) {
                return bx(UE::Indices{neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::Enumerate>) {
                return bx(UE::Enumerate{neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::NDEnumerate>) {
                return bx(UE::NDEnumerate{neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::Subscript>) {
                std::vector<UExprBox> subs;
                subs.reserve(t.subscripts->size());
                for (const auto& s : *t.subscripts) subs.push_back(value(s, depth));
                return bx(UE::Subscript{value(t.body, depth), ast::located(std::move(subs)), {}});
            } else if constexpr (std::is_same_v<X, T::ToStream>) {
                return bx(UE::ToStream{neutral(t.operand, depth), {}});
            } else if constexpr (std::is_same_v<X, T::Unique>) {
                return bx(UE::Unique{neutral(t.operand, depth), {}});
            } else {
                return bx(UE::DictOp{ast::located(t.op), neutral(t.operand, depth), {}});
            }
        },
        term.term);
}

}  // namespace

// Values and neutral terms nest as deeply as the user's expressions do (a
// neutral sum is as deep as its summands are many): each level first makes
// sure the stack has room.
UExprBox display_ir_value(const EvalValue& v, uint32_t depth) {
    return with_stack_room([&] { return display_value(v, depth); });
}

UExprBox readback_neutral(const NeutralTerm& term, uint32_t depth) {
    return with_stack_room([&] { return neutral_expr(term, depth); });
}

UExprBox readback_lambda(const LamPayload& lambda, uint32_t depth) {
    Symbol hint = lambda.name.valid() ? lambda.name : Symbol("x");
    EvalValue body = lambda.fn->call(EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{depth}}});
    using P = ast::Pattern<UP>;
    auto pattern = ast::located(P(typename P::BVar{0, ast::located(ast::IrrelevantName{hint}), {}}));
    return bx(UE::Lam{std::move(pattern), std::nullopt, display_ir_value(body, depth + 1), {}});
}

std::string shape_debug_text(const model::Shape& shape) {
    std::string out = "Shape(";
    auto list = [&](size_t n, auto&& at) {
        out += "[";
        for (size_t i = 0; i < n; ++i) {
            if (i) out += ", ";
            out += std::to_string(at(i));
        }
        out += "]";
    };
    if (shape.size() <= 4) {
        out += "Inline(" + std::to_string(shape.size()) + ", ";
        list(4, [&](size_t i) { return i < shape.size() ? shape[i] : uint64_t{0}; });
    } else {
        out += "Heap(";
        list(shape.size(), [&](size_t i) { return shape[i]; });
    }
    return out + "))";
}

}  // namespace tovelin::compiler
