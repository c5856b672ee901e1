// common/visit.h - visitors with one case per kind, checked for exhaustiveness.
//
// Dispatch over the kinds of a variant is written as an overload set, one case per
// kind or per group of kinds, never as a chain of `if constexpr` type tests: a kind
// added later then fails to compile at every visit that has no case for it.
//
//   std::visit(Overloaded{
//                  [&](const Expr::Literal& n) { ... },
//                  [&]<typename V>(const V& n) requires OneOf<V, Expr::FVar, Expr::BVar> { ... },
//              },
//              expr.node);
//
// A case for "every other kind" is written only where a visit really treats the
// remaining kinds alike (a catch-all is then spelled out as `Otherwise`), and the
// kind-list visits (ast::visit_expr, ...) check the cases against their lists.
#pragma once

#include <type_traits>

namespace tovelin {

//! A visitor made of several callables.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

//! True when V is one of Ts: constrains a case that serves a group of kinds.
template <typename V, typename... Ts>
concept OneOf = (std::is_same_v<V, Ts> || ...);

}  // namespace tovelin
