// typing/infer_driver.cpp - the inference driver: one arm per node kind.
//
// Before an arm runs, nodes that can never denote a function are rejected
// under pending arguments; after it, the arm's type is lifted to the pending
// arguments (Sig, Lam and App handle the context themselves).
#include "typing/infer_internal.h"

namespace tovelin::typing {

namespace {

// The description of nodes that never denote a function, or null.
const char* non_function_description(const UExpr& e) {
    using K = ast::ExprKind;
    switch (e.kind()) {
        case K::Tuple: return "a tuple expression";
        case K::List: return "a list expression";
        case K::Dict: return "a dict expression";
        case K::Slice: return "a slice expression";
        case K::OverloadedShapeOp: return "a shape or dimension expression";
        case K::OverloadedComparison: return "a comparison expression";
        case K::Map: return "a set or tensor expression";
        case K::Roll: return "a tensor expression";
        case K::Filter: return "a filtered-set expression";
        case K::FlatMap: return "a set expression";
        case K::Rows: return "a tensor expression";
        case K::Indices: return "an index-set expression";
        case K::Enumerate: return "a set expression";
        case K::NDEnumerate: return "an index-enumeration expression";
        case K::ToStream: return "a set expression";
        case K::Unique: return "a unique-elements expression";
        case K::DictOp:
            switch (e.get_if<UExpr::DictOp>()->op.inner) {
                case ast::DictOpKind::Keys: return "a dict-keys view";
                case ast::DictOpKind::Values: return "a dict-values view";
                case ast::DictOpKind::Items: return "a dict-items view";
            }
            return nullptr;
        case K::Range: return "a range expression";
        case K::GenArray: return "a tensor expression";
        case K::GenDict: return "a dict expression";
        case K::Literal:
        case K::FVar:
        case K::BVar:
        case K::Sig:
        case K::Lam:
        case K::App:
        case K::IterCategoryLabels:
        case K::CategoryLabelCount:
        case K::OverloadedUnaryNumeric:
        case K::OverloadedUnaryLogical:
        case K::OverloadedBinaryLogical:
        case K::OverloadedBinaryNumeric:
        case K::OverloadedNumericFold:
        case K::FoldTensorLike:
        case K::Subscript: return nullptr;
    }
    return nullptr;
}

// The arm of each node kind, before lifting.
struct Arms {
    const UExprBox& node;
    const TypingContext& context;
    TypingEnv& env;
    const ast::SourceSpan& span() const { return node->source_span; }

    TypingResult<TExpr> operator()(const UExpr::Literal& n) const { return infer_literal(n); }
    TypingResult<TExpr> operator()(const UExpr::FVar& n) const { return infer_fvar(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::BVar& n) const {
        return type_error(te::DanglingBoundVar{n.index, span()});
    }
    TypingResult<TExpr> operator()(const UExpr::Sig& n) const { return infer_sig(n, span(), context, env); }
    TypingResult<TExpr> operator()(const UExpr::Tuple& n) const { return infer_tuple(n, env); }
    TypingResult<TExpr> operator()(const UExpr::List& n) const { return infer_list(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::Dict& n) const { return infer_dict(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::Slice& n) const { return infer_slice(n, env); }
    TypingResult<TExpr> operator()(const UExpr::Lam& n) const { return infer_lam(n, node, context, env); }
    TypingResult<TExpr> operator()(const UExpr::App& n) const { return infer_app(n, span(), context, env); }
    TypingResult<TExpr> operator()(const UExpr::IterCategoryLabels& n) const {
        return infer_iter_category_labels(n, span(), env);
    }
    TypingResult<TExpr> operator()(const UExpr::CategoryLabelCount& n) const {
        return infer_category_label_count(n, span(), env);
    }
    TypingResult<TExpr> operator()(const UExpr::OverloadedUnaryLogical& n) const { return infer_unary_logical(n, env); }
    TypingResult<TExpr> operator()(const UExpr::OverloadedBinaryLogical& n) const {
        return infer_binary_logical(n, env);
    }
    TypingResult<TExpr> operator()(const UExpr::OverloadedShapeOp& n) const { return infer_shape_op(n, env); }
    TypingResult<TExpr> operator()(const UExpr::OverloadedUnaryNumeric& n) const { return infer_unary_numeric(n, env); }
    TypingResult<TExpr> operator()(const UExpr::OverloadedBinaryNumeric& n) const {
        return infer_binary_numeric(n, env);
    }
    TypingResult<TExpr> operator()(const UExpr::OverloadedComparison& n) const { return infer_comparison_node(n, env); }
    TypingResult<TExpr> operator()(const UExpr::Subscript& n) const { return infer_subscript(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::ToStream& n) const { return infer_to_stream(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::Unique& n) const { return infer_unique(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::Enumerate& n) const { return infer_enumerate(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::Filter& n) const { return infer_filter(n, env); }
    TypingResult<TExpr> operator()(const UExpr::Roll& n) const { return infer_roll(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::Map& n) const { return infer_map(n, span(), context, env); }
    TypingResult<TExpr> operator()(const UExpr::FlatMap& n) const { return infer_flat_map(n, context, env); }
    TypingResult<TExpr> operator()(const UExpr::Rows& n) const { return infer_rows(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::Indices& n) const { return infer_indices(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::NDEnumerate& n) const { return infer_ndenumerate(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::OverloadedNumericFold& n) const { return infer_numeric_fold(n, env); }
    TypingResult<TExpr> operator()(const UExpr::FoldTensorLike& n) const { return infer_tensor_fold(n, span(), env); }
    TypingResult<TExpr> operator()(const UExpr::GenArray& n) const { return infer_gen_array(n, context, env); }
    TypingResult<TExpr> operator()(const UExpr::GenDict& n) const { return infer_gen_dict(n, span(), context, env); }
    TypingResult<TExpr> operator()(const UExpr::DictOp& n) const { return infer_dict_op(n, env); }
    TypingResult<TExpr> operator()(const UExpr::Range& n) const { return infer_range(n, env); }
};

bool lifted_by_driver(const UExpr& e) {
    using K = ast::ExprKind;
    switch (e.kind()) {
        case K::BVar:
        case K::Sig:
        case K::Lam:
        case K::App: return false;
        case K::Literal:
        case K::FVar:
        case K::Tuple:
        case K::List:
        case K::Dict:
        case K::Slice:
        case K::IterCategoryLabels:
        case K::CategoryLabelCount:
        case K::OverloadedShapeOp:
        case K::OverloadedUnaryNumeric:
        case K::OverloadedUnaryLogical:
        case K::OverloadedBinaryLogical:
        case K::OverloadedBinaryNumeric:
        case K::OverloadedComparison:
        case K::OverloadedNumericFold:
        case K::FoldTensorLike:
        case K::Map:
        case K::Roll:
        case K::Filter:
        case K::FlatMap:
        case K::Rows:
        case K::Indices:
        case K::Enumerate:
        case K::NDEnumerate:
        case K::Subscript:
        case K::ToStream:
        case K::Unique:
        case K::DictOp:
        case K::Range:
        case K::GenArray:
        case K::GenDict: return true;
    }
    return true;
}

}  // namespace

TypingResult<TExprBox> infer_expr(const TypingContext& context, const UExprBox& expr, TypingEnv& env) {
    const UExpr& e = expr->inner;
    if (!context.empty()) {
        if (const char* what = non_function_description(e)) {
            return type_error(te::ExpectedFunction{what, context_types(context), expr->source_span});
        }
    }
    auto arm = std::visit(Arms{expr, context, env}, e.node());
    if (!arm.ok()) return Err{std::move(arm).error()};
    TExpr typed = std::move(*arm);
    if (lifted_by_driver(e)) {
        const TType& t = type_annotation(typed);
        if (!context.empty() || t.get_if<TType::Arrow>()) {
            auto lifted = infer_supertype(context, t, expr->source_span);
            if (!lifted.ok()) return Err{std::move(lifted).error()};
            typed = with_type_replaced(typed, shared_type(*lifted));
        }
    }
    return typed_box(std::move(typed), expr->source_span);
}

}  // namespace tovelin::typing
