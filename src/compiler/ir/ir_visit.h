// compiler/ir/ir_visit.h - exhaustive visits over the node kinds of the IR.
//
// A visit calls the visitor's case for one node kind: a switch on the kind,
// generated from TOVELIN_IR_NODE_KINDS, whose cases call the visitor with the
// kind's tag. The visitor is an overload set (common/visit.h) with a case per
// kind, or per group of kinds constrained with OneOf,
//
//   visit_ir_kind(n.kind, Overloaded{
//       [&](kind::Literal) { ... },
//       [&]<typename K>(K) requires OneOf<K, kind::RangeTo, kind::RangeFromTo> { ... K::value ... },
//       ...});
//
// and a kind without a case fails to compile, with a message that names it; so
// does a case that takes any kind, which would take a new kind silently.
#pragma once

#include <type_traits>
#include <utility>

#include "common/visit.h"
#include "compiler/ir/ir_node.h"

namespace tovelin::compiler::ir {

//! The tag of one node kind: the argument of a visitor's case for it.
template <IrNodeKind K>
struct IrKindTag {
    static constexpr IrNodeKind value = K;
};

//! One tag per node kind, named after it.
namespace kind {
#define TOVELIN_IR_KIND_TAG(name, ...) using name = IrKindTag<IrNodeKind::name>;
TOVELIN_IR_NODE_KINDS(TOVELIN_IR_KIND_TAG)
#undef TOVELIN_IR_KIND_TAG
}  // namespace kind

//! Throws InternalError for a kind value outside the list.
[[noreturn]] void unknown_ir_node_kind();

//! No node kind: a visitor that takes it has a case for any kind.
using IrUnlistedKind = IrKindTag<static_cast<IrNodeKind>(kIrNodeKindCount)>;

//! Calls the visitor's case for the kind `k`.
template <typename Visitor>
decltype(auto) visit_ir_kind(IrNodeKind k, Visitor&& visitor) {
#define TOVELIN_IR_KIND_HAS_CASE(name, ...) \
    static_assert(std::is_invocable_v<Visitor, kind::name>, "the IR visitor has no case for IrNodeKind::" #name);
#define TOVELIN_IR_KIND_CASE_HOLDS(name, ...) &&std::is_invocable_v<Visitor, kind::name>
    TOVELIN_IR_NODE_KINDS(TOVELIN_IR_KIND_HAS_CASE)
    static_assert(!std::is_invocable_v<Visitor, IrUnlistedKind>,
                  "a case of the IR visitor takes any kind: write one case per kind, or name a group of kinds with OneOf");
    // Dispatches only when the checks hold, so that a missing case reports its kind alone.
    if constexpr (!std::is_invocable_v<Visitor, IrUnlistedKind> TOVELIN_IR_NODE_KINDS(TOVELIN_IR_KIND_CASE_HOLDS)) {
        switch (k) {
#define TOVELIN_IR_KIND_CASE(name, ...) \
    case IrNodeKind::name: return std::forward<Visitor>(visitor)(kind::name{});
            TOVELIN_IR_NODE_KINDS(TOVELIN_IR_KIND_CASE)
#undef TOVELIN_IR_KIND_CASE
        }
        unknown_ir_node_kind();
    }
#undef TOVELIN_IR_KIND_CASE_HOLDS
#undef TOVELIN_IR_KIND_HAS_CASE
}

}  // namespace tovelin::compiler::ir
