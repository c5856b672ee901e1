// ast/visit.h - exhaustive visits over the kinds of expressions, types and literals.
//
// visit_expr, visit_type and visit_literal call a visitor with the node's own
// struct, as std::visit does, after checking at compile time that the visitor
// has a case for every kind of the lists in node_kinds.h: one static_assert per
// listed kind, whose message names the kind that has no case. Visitors are
// overload sets (tovelin::Overloaded, with tovelin::OneOf for a case that serves
// a group of kinds):
//
//   ast::visit_expr(e, Overloaded{
//                          [&](const typename E::Literal& n) { ... },
//                          [&](const OneOf<typename E::FVar, typename E::BVar> auto& n) { ... },
//                          ast::Otherwise{[&](const auto& n) { ... }},
//                      });
//
// A case for every kind that the other cases leave is written only where the
// visit really treats those kinds alike, and then as `Otherwise{...}`: a case
// that takes any type without saying so (an unconstrained `const auto&`) is
// refused, so that a kind added to a list never slips silently into it.
// Otherwise's case ranks below every other case, constrained or not.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "ast/node_kinds.h"
#include "common/visit.h"

namespace tovelin::ast {

template <typename P>
class AstExpr;
template <typename P>
class AstType;
template <typename P>
class AstLiteral;

namespace detail {

//! No node kind: a visitor that accepts it has a catch-all case not written as Otherwise.
struct CatchAllNotWrittenAsOtherwise {};

}  // namespace detail

//! The case for every kind that a visitor's other cases leave (see the file comment).
template <typename F>
struct Otherwise {
    F case_;
    // The empty trailing pack makes this case less specialised than any other
    // case that takes the node alone, so that those cases always win.
    template <typename V, typename... None>
        requires(sizeof...(None) == 0 && !std::is_same_v<V, detail::CatchAllNotWrittenAsOtherwise>)
    decltype(auto) operator()(const V& node, None&&...) const {
        return case_(node);
    }
};
template <typename F>
Otherwise(F) -> Otherwise<F>;

namespace detail {

template <typename Visitor, typename Node>
inline constexpr bool kHasCase = std::is_invocable_v<Visitor&, const Node&>;

template <typename Visitor>
inline constexpr bool kHasSilentCatchAll = std::is_invocable_v<Visitor&, const CatchAllNotWrittenAsOtherwise&>;

}  // namespace detail

#define TOVELIN_VISIT_CASE_CHECK(Owner, what, K)                                                          \
    static_assert(detail::kHasCase<Visitor, typename Owner<P>::K>,                                           \
                  "the visitor has no case for the " what " kind " #K " (a new kind needs a case here)");
#define TOVELIN_VISIT_EXPR_CASE_CHECK(K) TOVELIN_VISIT_CASE_CHECK(AstExpr, "expression", K)
#define TOVELIN_VISIT_TYPE_CASE_CHECK(K) TOVELIN_VISIT_CASE_CHECK(AstType, "type", K)
#define TOVELIN_VISIT_LITERAL_CASE_CHECK(K) TOVELIN_VISIT_CASE_CHECK(AstLiteral, "literal", K)
#define TOVELIN_VISIT_NO_SILENT_CATCH_ALL                                                        \
    static_assert(!detail::kHasSilentCatchAll<Visitor>,                                          \
                  "a case of the visitor takes any type: write a case for every remaining kind " \
                  "as ast::Otherwise{...}, or one case per kind");
// Visits only when the checks hold, so that a missing case reports the kind alone.
#define TOVELIN_VISIT_HAS_CASE(Owner, K) &&detail::kHasCase<Visitor, typename Owner<P>::K>
#define TOVELIN_VISIT_EXPR_HAS_CASE(K) TOVELIN_VISIT_HAS_CASE(AstExpr, K)
#define TOVELIN_VISIT_TYPE_HAS_CASE(K) TOVELIN_VISIT_HAS_CASE(AstType, K)
#define TOVELIN_VISIT_LITERAL_HAS_CASE(K) TOVELIN_VISIT_HAS_CASE(AstLiteral, K)

//! Calls `visitor` with the node of `e`; every expression kind must have a case.
template <typename P, typename Visitor>
decltype(auto) visit_expr(const AstExpr<P>& e, Visitor&& visitor) {
    TOVELIN_EXPR_KINDS(TOVELIN_VISIT_EXPR_CASE_CHECK)
    TOVELIN_VISIT_NO_SILENT_CATCH_ALL
    if constexpr (!detail::kHasSilentCatchAll<Visitor> TOVELIN_EXPR_KINDS(TOVELIN_VISIT_EXPR_HAS_CASE))
        return std::visit(std::forward<Visitor>(visitor), e.node());
}

//! Calls `visitor` with the node of `t`; every type kind must have a case.
template <typename P, typename Visitor>
decltype(auto) visit_type(const AstType<P>& t, Visitor&& visitor) {
    TOVELIN_TYPE_KINDS(TOVELIN_VISIT_TYPE_CASE_CHECK)
    TOVELIN_VISIT_NO_SILENT_CATCH_ALL
    if constexpr (!detail::kHasSilentCatchAll<Visitor> TOVELIN_TYPE_KINDS(TOVELIN_VISIT_TYPE_HAS_CASE))
        return std::visit(std::forward<Visitor>(visitor), t.node());
}

//! Calls `visitor` with the node of `lit`; every literal kind must have a case.
template <typename P, typename Visitor>
decltype(auto) visit_literal(const AstLiteral<P>& lit, Visitor&& visitor) {
    TOVELIN_LITERAL_KINDS(TOVELIN_VISIT_LITERAL_CASE_CHECK)
    TOVELIN_VISIT_NO_SILENT_CATCH_ALL
    if constexpr (!detail::kHasSilentCatchAll<Visitor> TOVELIN_LITERAL_KINDS(TOVELIN_VISIT_LITERAL_HAS_CASE))
        return std::visit(std::forward<Visitor>(visitor), lit.node());
}

#undef TOVELIN_VISIT_LITERAL_HAS_CASE
#undef TOVELIN_VISIT_TYPE_HAS_CASE
#undef TOVELIN_VISIT_EXPR_HAS_CASE
#undef TOVELIN_VISIT_HAS_CASE
#undef TOVELIN_VISIT_NO_SILENT_CATCH_ALL
#undef TOVELIN_VISIT_LITERAL_CASE_CHECK
#undef TOVELIN_VISIT_TYPE_CASE_CHECK
#undef TOVELIN_VISIT_EXPR_CASE_CHECK
#undef TOVELIN_VISIT_CASE_CHECK

}  // namespace tovelin::ast
