// compiler/values/kind_list.h - variants generated from kind lists, and the case checks of their visits.
//
// A kind list is an X-macro that names the kinds of one variant in order,
//
//   #define TOVELIN_FUNCTION_TERM_KINDS(X) X(DecVar) X(Constant) ...
//
// The variant is generated from it (TOVELIN_KIND_VARIANT), and so is the visit
// of the variant: one static_assert per kind, naming the kind that the
// visitor has no case for, then std::visit. A kind added to a list therefore
// fails to compile at every visit of the list that has no case for it. A case
// that takes any type (an unconstrained `const auto&`) would take a new kind
// silently, so the visits refuse it: a case serves one kind, or a group of
// kinds named with OneOf.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace tovelin::compiler {

//! std::variant<Kinds...>; the first parameter takes the `void` that the
//! generated list starts with.
template <typename Ignored, typename... Kinds>
using KindVariant = std::variant<Kinds...>;

#define TOVELIN_KIND_VARIANT_ENTRY(name) , name
//! The std::variant of the kinds of a list, in the list's order.
#define TOVELIN_KIND_VARIANT(LIST) ::tovelin::compiler::KindVariant<void LIST(TOVELIN_KIND_VARIANT_ENTRY)>

//! The alternative `Kind` as a visit of `Node` (a variant, const, mutable or
//! moved) passes it to the visitor's case.
template <typename Node, typename Kind>
using KindArg = decltype(std::get<Kind>(std::declval<Node>()));

//! True when the overload set `Visitor` has a case for the alternative `Kind` of `Node`.
template <typename Visitor, typename Node, typename Kind>
inline constexpr bool kHasKindCase = std::is_invocable_v<Visitor, KindArg<Node, Kind>>;

//! No kind of any list: a visitor that takes it has a case for any type.
struct UnlistedKind {};
template <typename Visitor>
inline constexpr bool kHasCatchAll = std::is_invocable_v<Visitor, const UnlistedKind&>;

#define TOVELIN_NO_CATCH_ALL_CASE(Visitor)                                                             \
    static_assert(!::tovelin::compiler::kHasCatchAll<Visitor>,                                         \
                  "a case of the visitor takes any type: write one case per kind, or name a group of " \
                  "kinds with OneOf");

#define TOVELIN_KIND_TEXT_(x) #x
#define TOVELIN_KIND_TEXT(x) TOVELIN_KIND_TEXT_(x)
#define TOVELIN_KIND_HAS_CASE(name)                                                                   \
    static_assert(::tovelin::compiler::kHasKindCase<Visitor, Node, TOVELIN_VISITED::name>,           \
                  "the " TOVELIN_VISITOR " visitor has no case for " TOVELIN_KIND_TEXT(TOVELIN_VISITED) \
                  "::" #name);
#define TOVELIN_KIND_CASE_HOLDS(name) &&::tovelin::compiler::kHasKindCase<Visitor, Node, TOVELIN_VISITED::name>

//! The body of a visit of `node` (of type `Node`) by `visitor` (of type
//! `Visitor`) over the kinds of LIST: the case checks, then std::visit. Around
//! it the visit defines TOVELIN_VISITED, the type whose members the kinds are,
//! and TOVELIN_VISITOR, the visitor's name in the messages ("value" gives
//! "the value visitor has no case for EvalValue::Kind").
#define TOVELIN_VISIT_KINDS(LIST)                                                              \
    LIST(TOVELIN_KIND_HAS_CASE)                                                                \
    TOVELIN_NO_CATCH_ALL_CASE(Visitor)                                                         \
    /* Visits only when the checks hold, so that a missing case reports its kind alone. */    \
    if constexpr (!::tovelin::compiler::kHasCatchAll<Visitor> LIST(TOVELIN_KIND_CASE_HOLDS)) \
        return std::visit(std::forward<Visitor>(visitor), std::forward<Node>(node));

}  // namespace tovelin::compiler
