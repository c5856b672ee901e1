// typing/infer_internal.h - the drivers and rules behind the entry points.
//
// Private to typing: rules call the entry points of infer.h for their
// sub-expressions; only the places that must (lambda bodies, functions under
// a prepared context) call the drivers directly.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "typing/collection_resolvers.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::typing {

//! The inference driver: one arm per node kind, then the lifting step.
TypingResult<TExprBox> infer_expr(const TypingContext& context, const UExprBox& expr, TypingEnv& env);
//! The checking driver: the expected type's reduction, then one rule per node kind.
TypingResult<TExprBox> check_expr(const UExprBox& expr, const TTypeBox& expected, TypingEnv& env);

//! Elaborates an annotation; adds no frame for the annotation itself.
TypingResult<TTypeBox> elaborate_type(const UTypeBox& annotation, TypingEnv& env);
//! Appends `ConvertType{annotation}`.
TypeError push_convert_type_frame(TypeError error, const UTypeBox& annotation);

//! The type an expression of type `input` takes as applied to the context's argument types.
TypingResult<TType> infer_supertype(const TypingContext& context, const TType& input, const ast::SourceSpan& loc);
//! `Arrow{domain, codomain}`.
TType arrow(TTypeBox domain, TTypeBox codomain);

//! The result of matching a binding pattern: one (hint, type) slot per bound variable.
struct BoundPattern {
    std::vector<std::pair<std::optional<Symbol>, TType>> slots;
    TLocatedPattern pattern;
    ast::LamDict dict;
};
//! Matches the pattern against `ty` and fills one slot per variable.
TypingResult<BoundPattern> bind_pattern_types(const ULocatedPattern& pattern, const TTypeBox& ty);

//! Whether `a` fits `b`: compare(a, b) is 0 or -1.
bool fits(const TType& a, const TType& b);

//! TypeMismatch with texts of the two types.
Err<TypeError> type_mismatch(const TType& expected, const TType& actual, std::optional<MismatchedTerm> term,
                             ast::SourceSpan loc);
Err<TypeError> type_mismatch(std::string expected, std::string actual, std::optional<MismatchedTerm> term,
                             ast::SourceSpan loc);

// Arms of the inference driver, by node family. Each returns the typed node
// (its annotation carrying the arm's type) before the lifting step.
TypingResult<TExpr> infer_literal(const UExpr::Literal& n);
TypingResult<TExpr> infer_fvar(const UExpr::FVar& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_tuple(const UExpr::Tuple& n, TypingEnv& env);
TypingResult<TExpr> infer_list(const UExpr::List& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_dict(const UExpr::Dict& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_slice(const UExpr::Slice& n, TypingEnv& env);
TypingResult<TExpr> infer_iter_category_labels(const UExpr::IterCategoryLabels& n, const ast::SourceSpan& span,
                                               TypingEnv& env);
TypingResult<TExpr> infer_category_label_count(const UExpr::CategoryLabelCount& n, const ast::SourceSpan& span,
                                               TypingEnv& env);
//! `Sig`, `Lam` and `App` deal with the context themselves (no lifting step).
TypingResult<TExpr> infer_sig(const UExpr::Sig& n, const ast::SourceSpan& span, const TypingContext& context,
                              TypingEnv& env);
TypingResult<TExpr> infer_lam(const UExpr::Lam& n, const UExprBox& node, const TypingContext& context,
                              TypingEnv& env);
TypingResult<TExpr> infer_app(const UExpr::App& n, const ast::SourceSpan& span, const TypingContext& context,
                              TypingEnv& env);

//! `infer` of each key, then each value, in entry order.
TypingResult<ast::DictMap<ast::TypedPhase>> infer_dict_entries(const ast::DictMap<ast::UntypedPhase>& entries,
                                                               TypingEnv& env);

}  // namespace tovelin::typing

namespace tovelin::typing {
TypingResult<TExpr> infer_dict_op(const UExpr::DictOp& n, TypingEnv& env);
TypingResult<TExpr> infer_range(const UExpr::Range& n, TypingEnv& env);
}  // namespace tovelin::typing

namespace tovelin::typing {
TypingResult<TExpr> infer_unary_logical(const UExpr::OverloadedUnaryLogical& n, TypingEnv& env);
TypingResult<TExpr> infer_binary_logical(const UExpr::OverloadedBinaryLogical& n, TypingEnv& env);
TypingResult<TExpr> infer_shape_op(const UExpr::OverloadedShapeOp& n, TypingEnv& env);
}  // namespace tovelin::typing

namespace tovelin::typing {
TypingResult<TExpr> infer_to_stream(const UExpr::ToStream& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_unique(const UExpr::Unique& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_enumerate(const UExpr::Enumerate& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_filter(const UExpr::Filter& n, TypingEnv& env);
TypingResult<TExpr> infer_roll(const UExpr::Roll& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_map(const UExpr::Map& n, const ast::SourceSpan& span, const TypingContext& context,
                              TypingEnv& env);
TypingResult<TExpr> infer_flat_map(const UExpr::FlatMap& n, const TypingContext& context, TypingEnv& env);
TypingResult<TExpr> infer_rows(const UExpr::Rows& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_indices(const UExpr::Indices& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_ndenumerate(const UExpr::NDEnumerate& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_numeric_fold(const UExpr::OverloadedNumericFold& n, TypingEnv& env);
TypingResult<TExpr> infer_tensor_fold(const UExpr::FoldTensorLike& n, const ast::SourceSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_gen_array(const UExpr::GenArray& n, const TypingContext& context, TypingEnv& env);
TypingResult<TExpr> infer_gen_dict(const UExpr::GenDict& n, const ast::SourceSpan& span, const TypingContext& context,
                                   TypingEnv& env);

//! The result of mapping a function D -> R over a collection of type `t`.
TypingResult<std::pair<TType, ast::MapDict>> resolve_map(const TType& t, const TType& domain, const TType& codomain,
                                                        const ast::SourceSpan& loc);
//! What a reduction of elements of type `element` produces.
TypingResult<std::pair<TType, ast::MonoidDict>> infer_fold(const TType& element, ast::OverloadedFoldOp op,
                                                          const ast::SourceSpan& loc);
TypingResult<std::pair<TType, ast::NumericFoldDict>> check_numeric_fold(const TType& t, ast::OverloadedFoldOp op,
                                                                       const ast::SourceSpan& loc);
TypingResult<std::pair<TType, ast::TensorFoldDict>> resolve_tensor_fold(
    const TType& t, const std::optional<std::vector<ast::Located<uint64_t>>>& axes, ast::OverloadedFoldOp op,
    const ast::SourceSpan& loc);
}  // namespace tovelin::typing

namespace tovelin::typing {
TypingResult<TExpr> infer_unary_numeric(const UExpr::OverloadedUnaryNumeric& n, TypingEnv& env);
TypingResult<TExpr> infer_binary_numeric(const UExpr::OverloadedBinaryNumeric& n, TypingEnv& env);
TypingResult<TExpr> infer_comparison_node(const UExpr::OverloadedComparison& n, TypingEnv& env);
TypingResult<TExpr> infer_subscript(const UExpr::Subscript& n, const ast::SourceSpan& span, TypingEnv& env);
}  // namespace tovelin::typing
