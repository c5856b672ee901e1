// engine_rules/terms/patterns_impl.h - the bodies of the pattern builders that
// depend on the extension.
//
// Included only by the files that instantiate them for an extension
// (engine_rules/terms/patterns.cpp, latex/term_codec.cpp); everyone else
// includes patterns.h.
#pragma once

#include <string>
#include <utility>

#include "ast/phase_counterpart.h"
#include "engine_rules/terms/patterns.h"
#include "engine_rules/terms/term_heads.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace patterns_detail {

//! A call of the expression term's constructor for the node `N`, named as the
//! vocabulary declares it.
template <typename N>
zarnic::Expr expr_node_call(std::vector<zarnic::Expr> args) {
    using Node = TVExpr<PlainExt>::Node;
    // The variant's position in the plain extension's node picks the head, so the vocabulary's
    // heads must stay in the same order as the node's alternatives. Whatever extension a pattern
    // is built for, its constructor name comes from this one table.
    const std::string& head = term_heads(TermHeadsOf::TVExpr).heads[ast::VariantIndexOf<N, Node>::value];
    return zarnic::core::expr_call(head, std::move(args));
}

//! A call of the type term's constructor for the variant `N`.
template <typename N>
zarnic::Expr type_node_call(std::vector<zarnic::Expr> args) {
    using Node = decltype(TVType<PlainExt>::node);
    // Same lookup by position, but over the alternatives of the type's own `node` member:
    // reordering them without reordering the type heads would make patterns name the wrong
    // constructor, with no compile error.
    const std::string& head = term_heads(TermHeadsOf::TVType).heads[ast::VariantIndexOf<N, Node>::value];
    return zarnic::core::expr_call(head, std::move(args));
}

//! A call of the condition's constructor for the variant `N`.
template <typename N>
zarnic::Expr condition_node_call(std::vector<zarnic::Expr> args) {
    using Node = decltype(Condition<PlainExt>::node);
    const std::string& head = term_heads(TermHeadsOf::Condition).heads[ast::VariantIndexOf<N, Node>::value];
    return zarnic::core::expr_call(head, std::move(args));
}

//! A call of the array dimension's constructor for the variant `N`.
template <typename N>
zarnic::Expr dim_node_call(std::vector<zarnic::Expr> args) {
    using Node = decltype(ArrayDim<PlainExt>::dim);
    const std::string& head = term_heads(TermHeadsOf::ArrayDim).heads[ast::VariantIndexOf<N, Node>::value];
    return zarnic::core::expr_call(head, std::move(args));
}

//! The relation of membership facts: the element belongs to the collection.
inline constexpr std::string_view kBelongTo = "belong_to";

}  // namespace patterns_detail

template <typename X>
zarnic::Expr exprs_term_from_vec(ExprOr<std::vector<TVExprBox<X>>> items) {
    return std::move(items).into_expr();
}

template <typename X>
zarnic::Expr conditions_to_expr(ExprOr<std::vector<Condition<X>>> conditions) {
    return std::move(conditions).into_expr();
}

// Only the shape depends on X. For element `t` and shape S the call has the arguments t, S, false
// in that order, which is the order the encoder's constructor expects.
template <typename X>
zarnic::Expr array_like_ty_pattern(Symbol element, ExprOr<std::vector<ArrayDim<X>>> shape) {
    std::vector<zarnic::Expr> args;
    args.reserve(3);
    args.push_back(char_var(element));
    args.push_back(array_dims_to_expr<X>(std::move(shape)));
    // The jagged flag is a fixed literal, so this pattern matches only array types that are not
    // jagged. The overload that takes `jagged` leaves the choice to the rule.
    args.push_back(to_expr(false));
    return patterns_detail::type_node_call<typename TVType<PlainExt>::ArrayLike>(std::move(args));
}

template <typename X>
zarnic::Expr fold_pattern_vars(ExprOr<ast::OverloadedFoldOp> op, ExprOr<std::vector<Condition<X>>> conditions,
                               Symbol body, Symbol ext) {
    std::vector<zarnic::Expr> args;
    args.reserve(4);
    // The operator may be a fixed value or a pattern, and `into_expr` turns either into an
    // expression, so one builder serves rules for a single fold operator and rules for whichever
    // operator is bound.
    args.push_back(std::move(op).into_expr());
    args.push_back(conditions_to_expr<X>(std::move(conditions)));
    args.push_back(char_var(body));
    args.push_back(char_var(ext));
    return patterns_detail::expr_node_call<TVExpr<PlainExt>::Fold>(std::move(args));
}

template <typename X>
TVExpr<X> len_at_term(const TVExprBox<X>& e, uint64_t k) {
    using E = TVExpr<X>;
    std::vector<TVExprBox<X>> args;
    args.reserve(2);
    args.push_back(e);
    // The axis number travels as a float scalar, as numbers in expression terms do: k = 2 becomes
    // (Scalar 2.0). The conversion is exact for k up to 2^53.
    args.push_back(term<X>(typename E::Scalar{finite_float(static_cast<double>(k))}));
    return E(typename E::Call{MathPrimOp::LenAt, std::move(args)});
}

template <typename X>
std::vector<TVExpr<X>> len_at_terms(const TVExprBox<X>& e, uint64_t start, uint64_t end) {
    std::vector<TVExpr<X>> terms;
    // Besides giving the empty result, this guard protects the unsigned subtraction below: start 3
    // and end 1 would wrap to a huge reserve. With start 1 and end 4 the loop yields axes 1, 2 and
    // 3.
    if (end <= start) return terms;
    terms.reserve(end - start);
    for (uint64_t k = start; k < end; ++k) terms.push_back(len_at_term<X>(e, k));
    return terms;
}

template <typename X>
std::vector<zarnic::Fact> index_membership_facts(const TVExprBox<X>& e, std::span<const Symbol> indices) {
    std::vector<zarnic::Fact> facts;
    facts.reserve(indices.size());
    for (size_t j = 0; j < indices.size(); ++j) {
        std::vector<zarnic::Expr> args;
        args.reserve(2);
        args.push_back(char_var(indices[j]));
        // The position j in the span is the axis number, so the caller must pass the symbols in
        // axis order. A symbol given twice yields two facts on the same pattern variable, which
        // must then satisfy both.
        args.push_back(to_expr(len_at_term<X>(e, j)));
        facts.push_back(zarnic::Fact::holds(zarnic::core::expr_call(patterns_detail::kBelongTo, std::move(args))));
    }
    return facts;
}

// Each line must agree with an `extern template` line in patterns.h: that declaration suppresses
// implicit instantiation elsewhere, so a function missing here would leave its callers without a
// definition at link time.
#define TOVELIN_PATTERNS_INSTANTIATE(X)                                                                   \
    template zarnic::Expr exprs_term_from_vec<X>(ExprOr<std::vector<TVExprBox<X>>>);                      \
    template zarnic::Expr conditions_to_expr<X>(ExprOr<std::vector<Condition<X>>>);                       \
    template zarnic::Expr array_like_ty_pattern<X>(Symbol, ExprOr<std::vector<ArrayDim<X>>>);             \
    template zarnic::Expr fold_pattern_vars<X>(ExprOr<ast::OverloadedFoldOp>, ExprOr<std::vector<Condition<X>>>, \
                                               Symbol, Symbol);                                           \
    template TVExpr<X> len_at_term<X>(const TVExprBox<X>&, uint64_t);                                     \
    template std::vector<TVExpr<X>> len_at_terms<X>(const TVExprBox<X>&, uint64_t, uint64_t);            \
    template std::vector<zarnic::Fact> index_membership_facts<X>(const TVExprBox<X>&, std::span<const Symbol>);

}  // namespace tovelin::engine
