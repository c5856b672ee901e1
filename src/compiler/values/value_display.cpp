// compiler/values/value_display.cpp - reading values and neutral terms back as untyped expressions.
#include "compiler/values/value_display.h"

#include <ranges>

#include <fmt/format.h>

#include "common/stack_room.h"
#include "common/visit.h"

namespace tovelin::compiler {

namespace {

using UP = ast::UntypedPhase;
using UE = ast::AstExpr<UP>;

UExprBox bx(UE e) { return ast::box<UP>(std::move(e)); }
// Builds a free variable whose name is the literal text. Nothing resolves it, so it serves both
// for "Some" and "None" and for the bracketed placeholders of values without an expression form.
UExprBox name(std::string_view text) { return bx(UE::FVar{Symbol(text), {}}); }

// Integers and floats keep separate literal forms, so the integer 3 and the float 3.0 stay apart
// in the result even though value equality treats them as the same number.
UExprBox number_literal(const model::Number& n) {
    using L = ast::AstLiteral<UP>;
    if (n.is_integer()) return bx(UE::Literal{ast::located(L(L::Integer{ast::located(n.as_integer()), {}})), {}});
    return bx(UE::Literal{ast::located(L(L::Float{ast::located(n.as_float()), {}})), {}});
}

// This helper and the next two recurse through the public entry points rather than through
// display_value or neutral_expr, so that each nested level passes the stack check.
UExprBox value(const EvalValue& v, uint32_t depth) { return display_ir_value(v, depth); }
UExprBox value(const ValueBox& v, uint32_t depth) { return display_ir_value(*v, depth); }
UExprBox neutral(const NeutralBox& t, uint32_t depth) { return readback_neutral(*t, depth); }

// A NeutralPair records which operands are neutral: the left, the right or both. Each case picks
// the matching reader for each side, and the results come back in source order, left first, so
// callers can unpack them directly as the two operands.
std::pair<UExprBox, UExprBox> pair_of(const NeutralPair& p, uint32_t depth) {
    using Pair = std::pair<UExprBox, UExprBox>;
    return std::visit(Overloaded{
                          [&](const NeutralPair::NeutralLeft& v) -> Pair {
                              return {neutral(v.lhs, depth), value(v.rhs, depth)};
                          },
                          [&](const NeutralPair::NeutralRight& v) -> Pair {
                              return {value(v.lhs, depth), neutral(v.rhs, depth)};
                          },
                          [&](const NeutralPair::NeutralBoth& v) -> Pair {
                              return {neutral(v.lhs, depth), neutral(v.rhs, depth)};
                          },
                      },
                      p.pair);
}

// Only a bare decision variable or a bare constant gets its own text. Compound terms collapse to
// "<function>", and so does a Shared node, which is not opened here even when it wraps a constant.
UExprBox function_display(const FunctionTerm& t) {
    using F = FunctionTerm;
    return visit_function_term(
        t, Overloaded{
               [](const F::DecVar& var) { return name("<decision variable " + std::to_string(var.id) + ">"); },
               [](const F::Constant& c) { return number_literal(c.value); },
               []<typename T>(const T&) requires OneOf<T, F::Unary, F::NonAssocBinary, F::AssocOp, F::Shared> {
                   return name("<function>");
               },
           });
}

// Maps each kind of value to an expression. Containers recurse with the same `depth`, because only
// a lambda adds a binder; passing a different depth to a child would shift the index of each
// quoted variable inside it.
UExprBox display_value(const EvalValue& v, uint32_t depth) {
    using V = EvalValue;
    using L = ast::AstLiteral<UP>;
    return visit_value(
        v, Overloaded{
               [&](const V::Constant& x) { return number_literal(x.value); },
               [&](const V::Bool& x) { return bx(UE::Literal{ast::located(L(L::Bool{ast::located(x.value), {}})), {}}); },
               [&](const V::Lam& x) { return readback_lambda(x.lambda, depth); },
               [&](const V::String& x) {
                   return bx(UE::Literal{ast::located(L(L::String{ast::located(std::string(x.value)), {}})), {}});
               },
               [&](const V::Tuple& x) {
                   std::vector<UExprBox> items;
                   items.reserve(x.items.size());
                   for (const auto& item : x.items) items.push_back(value(item, depth));
                   return bx(UE::Tuple{std::move(items), {}});
               },
               [&](const V::Dict&) { return name("<dictionary>"); },
               [&](const V::Comparison& x) {
                   return bx(UE::OverloadedComparison{ast::Comparison<UP>{
                       ast::located(x.comparison.op), value(x.comparison.lhs, depth), value(x.comparison.rhs, depth), {}}});
               },
               [&](const V::Tensor& x) { return name("<tensor with shape " + shape_debug_text(x.array.shape()) + ">"); },
               [&](const V::JaggedArray&) { return name("<jagged array>"); },
               [&](const V::Function& x) { return function_display(x.term); },
               [&](const V::Slice& x) {
                   ast::SliceSpec<UP> spec;
                   // An absent bound leaves its field of the spec unset instead of getting a
                   // default, so a slice with only a stop does not read back as one with an
                   // explicit start.
                   if (x.bounds->start) spec.start = value(x.bounds->start, depth);
                   if (x.bounds->stop) spec.stop = value(x.bounds->stop, depth);
                   if (x.bounds->step) spec.step = value(x.bounds->step, depth);
                   return bx(UE::Slice{ast::located(std::move(spec)), {}});
               },
               [&](const V::Stream&) { return name("<set>"); },
               [&](const V::Option& x) {
                   // An empty option is the plain name None, while a filled one is an application
                   // of the name Some to the payload's expression.
                   if (!x.value) return name("None");
                   return bx(UE::App{name("Some"), value(x.value, depth), {}});
               },
               [&](const V::Neutral& x) { return readback_neutral(x.term, depth); },
               [&](const V::Error&) { return name("<error>"); },
           });
}

// Rebuilds a stuck computation as the expression node for its operation. Operands known to be
// neutral go through `operand`, operands where either side may be the neutral one go through
// `pair`, and ordinary values go through `value`. `depth` is the number of binders around the term
// and is handed on unchanged.
UExprBox neutral_expr(const NeutralTerm& term, uint32_t depth) {
    using T = NeutralTerm;
    auto pair = [depth](const NeutralPair& p) { return pair_of(p, depth); };
    auto operand = [depth](const NeutralBox& n) { return neutral(n, depth); };
    return visit_neutral(
        term,
        Overloaded{
            [&](const T::QuotedVar& t) {
                // A level at or past the depth has no binder in the rebuilt text.
                if (t.level >= depth) return name("<unbound variable>");
                // Levels count binders from the outside and indices count from the inside. With
                // depth 3, level 0 (the outermost) becomes index 2 and level 2 (the innermost)
                // becomes index 0. The guard above keeps the subtraction from going below zero.
                // The second 0 matches the one in the pattern that readback_lambda builds.
                return bx(UE::BVar{ast::BoundVar{depth - t.level - 1, 0}, {}});
            },
            [&](const T::Application& t) { return bx(UE::App{operand(t.function), value(t.argument, depth), {}}); },
            [&](const T::ShapeOp& t) { return bx(UE::OverloadedShapeOp{ast::located(t.op), operand(t.operand), {}}); },
            [&](const T::UnaryNumeric& t) {
                return bx(UE::OverloadedUnaryNumeric{ast::located(t.op), operand(t.operand), {}});
            },
            [&](const T::UnaryLogical& t) {
                // The term's operator is not consulted: this kind of term always reads back as
                // Not.
                return bx(UE::OverloadedUnaryLogical{ast::located(ast::UnaryLogicalOp::Not), operand(t.operand), {}});
            },
            [&](const T::BinaryNumeric& t) {
                auto [l, r] = pair(t.operands);
                return bx(UE::OverloadedBinaryNumeric{ast::located(t.op), l, r, {}});
            },
            [&](const T::BinaryLogical& t) {
                // Here the left operand is always the neutral one and the right is an ordinary
                // value, so no pair is needed.
                return bx(UE::OverloadedBinaryLogical{ast::located(t.op), operand(t.lhs), value(t.rhs, depth), {}});
            },
            [&](const T::StreamSetOp& t) {
                // Set operations on streams share the expression node of the logical operators,
                // but unlike those, either operand may be the neutral one.
                auto [l, r] = pair(t.operands);
                return bx(UE::OverloadedBinaryLogical{ast::located(t.op), l, r, {}});
            },
            [&](const T::Comparison& t) {
                auto [l, r] = pair(t.operands);
                return bx(UE::OverloadedComparison{ast::Comparison<UP>{ast::located(t.op), l, r, {}}});
            },
            [&](const T::NumericFold& t) {
                return bx(UE::OverloadedNumericFold{ast::located(t.op), operand(t.operand), {}});
            },
            [&](const T::TensorFold& t) {
                return bx(UE::FoldTensorLike{ast::located(t.op), operand(t.operand), std::nullopt, {}});
            },
            [&](const T::Map& t) {
                auto [f, a] = pair(t.operands);
                return bx(UE::Map{f, a, {}});
            },
            [&](const T::Roll& t) {
                auto [a, o] = pair(t.operands);
                return bx(UE::Roll{a, o, t.axis, {}});
            },
            [&](const T::Filter& t) {
                auto [p, o] = pair(t.operands);
                return bx(UE::Filter{p, o, {}});
            },
            [&](const T::FlatMap& t) {
                auto [f, a] = pair(t.operands);
                return bx(UE::FlatMap{f, a, {}});
            },
            [&](const T::Rows& t) { return bx(UE::Rows{operand(t.operand), {}}); },
            [&](const T::Indices& t) { return bx(UE::Indices{operand(t.operand), {}}); },
            [&](const T::Enumerate& t) { return bx(UE::Enumerate{operand(t.operand), {}}); },
            [&](const T::NDEnumerate& t) { return bx(UE::NDEnumerate{operand(t.operand), {}}); },
            [&](const T::Subscript& t) {
                // Subscripts keep their order, and each one may be any value, including a slice.
                // The body is read as a value too, not as a neutral term, so a concrete tensor
                // indexed by an unknown shows as its shape placeholder followed by the subscripts.
                std::vector<UExprBox> subs;
                subs.reserve(t.subscripts->size());
                for (const auto& s : *t.subscripts) subs.push_back(value(s, depth));
                return bx(UE::Subscript{value(t.body, depth), ast::located(std::move(subs)), {}});
            },
            [&](const T::ToStream& t) { return bx(UE::ToStream{operand(t.operand), {}}); },
            [&](const T::Unique& t) { return bx(UE::Unique{operand(t.operand), {}}); },
            [&](const T::DictOp& t) { return bx(UE::DictOp{ast::located(t.op), operand(t.operand), {}}); },
        });
}

}  // namespace

// Values and neutral terms nest as deeply as the user's expressions do (a
// neutral sum is as deep as its summands are many): each level first makes
// sure the stack has room.
UExprBox display_ir_value(const EvalValue& v, uint32_t depth) {
    // Display and readback are mutually recursive: a value may hold a neutral term, which may hold
    // values again. All of that recursion comes back through this function or readback_neutral, so
    // a new case that called display_value or neutral_expr directly would add levels without the
    // check.
    return with_stack_room([&] { return display_value(v, depth); });
}

UExprBox readback_neutral(const NeutralTerm& term, uint32_t depth) {
    return with_stack_room([&] { return neutral_expr(term, depth); });
}

// A lambda's body exists only as a callable, so it is found by running `fn` on a placeholder
// variable and reading the result back. Displaying a lambda therefore evaluates its body once, and
// a body that evaluates to an Error shows as "<error>".
UExprBox readback_lambda(const LamPayload& lambda, uint32_t depth) {
    // The hint only affects the printed name. Variables refer to their binder by index, so a
    // missing name can fall back to "x" even when an enclosing lambda uses it too.
    Symbol hint = lambda.name.valid() ? lambda.name : Symbol("x");
    // The placeholder takes level `depth`, the first level not used by the enclosing binders. For
    // a lambda nested in another at depth 0, the outer variable has level 0 and the inner one
    // level 1.
    EvalValue body = lambda.fn->call(EvalValue::Neutral{NeutralTerm{NeutralTerm::QuotedVar{depth}}});
    using P = ast::Pattern<UP>;
    auto pattern = ast::located(P(typename P::BVar{0, ast::located(ast::IrrelevantName{hint}), {}}));
    // The body sits under one more binder, hence depth + 1. In the nested example the inner body
    // is read at depth 2, so the inner variable gets index 2 - 1 - 1 = 0 and the outer one 2 - 0 -
    // 1 = 1. With plain `depth`, the lambda's own variable would come out as "<unbound variable>".
    return bx(UE::Lam{std::move(pattern), std::nullopt, display_ir_value(body, depth + 1), {}});
}

std::string shape_debug_text(const model::Shape& shape) {
    // Up to four extents are inline, padded with zeros.
    auto extents = [&](size_t n) {
        // Positions past the shape's rank yield 0, which only happens in the inline form, where
        // four extents are requested whatever the rank.
        return std::views::iota(size_t{0}, n) |
               std::views::transform([&](size_t i) { return i < shape.size() ? shape[i] : uint64_t{0}; });
    };
    // The leading number is the rank, which tells padding from real zero extents: an empty shape
    // gives "Shape(Inline(0, [0, 0, 0, 0]))". Exactly four extents are still inline. The heap form
    // has no padding and so carries no count.
    if (shape.size() <= 4) return fmt::format("Shape(Inline({}, [{}]))", shape.size(), fmt::join(extents(4), ", "));
    return fmt::format("Shape(Heap([{}]))", fmt::join(extents(shape.size()), ", "));
}

}  // namespace tovelin::compiler
