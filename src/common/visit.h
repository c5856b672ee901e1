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
//
// A decoder that reads which kind comes next as a number (the index of a variant's
// alternative) dispatches it the same way, through `visit_alternative`:
//
//   return visit_alternative<decltype(Expr::node)>(index, Overloaded{
//              [&](std::type_identity<Expr::Literal>) { ... },
//              ...
//          });
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/internal_error.h"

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

//! Calls `f(std::type_identity<A>{})` for the alternative A of variant V at `index`
//! and returns its result; every call of `f` has the same result type.
template <typename V, typename F>
decltype(auto) visit_alternative(size_t index, F&& f) {
    return [&]<size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
        using R = decltype(f(std::type_identity<std::variant_alternative_t<0, V>>{}));
        using Case = R (*)(F&);
        static constexpr Case kCases[] = {
            +[](F& g) -> R { return g(std::type_identity<std::variant_alternative_t<I, V>>{}); }...};
        TOVELIN_ASSERT(index < sizeof...(I), "an alternative index past the end of its variant");
        return kCases[index](f);
    }(std::make_index_sequence<std::variant_size_v<V>>{});
}

}  // namespace tovelin
