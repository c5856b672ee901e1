// typing/infer_internal.h - the drivers and rules behind the entry points.
//
// Private to typing: rules call the entry points of infer.h for their
// sub-expressions; only the places that must (lambda bodies, functions under
// a prepared context) call the drivers directly.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::typing {

//! The inference driver: one arm per node kind, then the lifting step.
TypingResult<TExprBox> infer_expr(const TypingContext& context, const UExprBox& expr, TypingEnv& env);
//! The checking driver: the expected type's reduction, then one rule per node kind.
TypingResult<TExprBox> check_expr(const UExprBox& expr, const TypeBox& expected, TypingEnv& env);

//! Elaborates an annotation; adds no frame for the annotation itself.
TypingResult<TypeBox> elaborate_type(const UTypeBox& annotation, TypingEnv& env);
//! Appends `ConvertType{annotation}`.
TypeError push_convert_type_frame(TypeError error, const UTypeBox& annotation);

//! The type an expression of type `input` takes as applied to the context's argument types.
TypingResult<Type> infer_supertype(const TypingContext& context, const Type& input, const ast::SrcSpan& loc);
//! `Arrow{domain, codomain}`.
Type arrow(TypeBox domain, TypeBox codomain);

//! The result of matching a binding pattern: one (hint, type) slot per bound variable.
struct BoundPattern {
    std::vector<std::pair<std::optional<Symbol>, Type>> slots;
    LocatedTPattern pattern;
    ast::LamDict dict;
};
//! Matches the pattern against `ty` and fills one slot per variable.
TypingResult<BoundPattern> bind_pattern_types(const LocatedUPattern& pattern, const TypeBox& ty);

//! Whether `a` fits `b`: compare(a, b) is 0 or -1.
bool fits(const Type& a, const Type& b);

//! TypeMismatch with texts of the two types.
Err<TypeError> type_mismatch(const Type& expected, const Type& actual, std::optional<MismatchedTerm> term,
                             ast::SrcSpan loc);
Err<TypeError> type_mismatch(std::string expected, std::string actual, std::optional<MismatchedTerm> term,
                             ast::SrcSpan loc);

// Arms of the inference driver, by node family. Each returns the typed node
// (its annotation carrying the arm's type) before the lifting step.
TypingResult<TExpr> infer_literal(const UExpr::Literal& n);
TypingResult<TExpr> infer_fvar(const UExpr::FVar& n, const ast::SrcSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_tuple(const UExpr::Tuple& n, TypingEnv& env);
TypingResult<TExpr> infer_list(const UExpr::List& n, const ast::SrcSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_dict(const UExpr::Dict& n, const ast::SrcSpan& span, TypingEnv& env);
TypingResult<TExpr> infer_slice(const UExpr::Slice& n, TypingEnv& env);
TypingResult<TExpr> infer_iter_category_labels(const UExpr::IterCategoryLabels& n, const ast::SrcSpan& span,
                                               TypingEnv& env);
TypingResult<TExpr> infer_category_label_count(const UExpr::CategoryLabelCount& n, const ast::SrcSpan& span,
                                               TypingEnv& env);
//! `Sig`, `Lam` and `App` deal with the context themselves (no lifting step).
TypingResult<TExpr> infer_sig(const UExpr::Sig& n, const ast::SrcSpan& span, const TypingContext& context,
                              TypingEnv& env);
TypingResult<TExpr> infer_lam(const UExpr::Lam& n, const UExprBox& node, const TypingContext& context,
                              TypingEnv& env);
TypingResult<TExpr> infer_app(const UExpr::App& n, const ast::SrcSpan& span, const TypingContext& context,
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
