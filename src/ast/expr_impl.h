// ast/expr_impl.h - the bodies of the expression nodes' construction, equality,
// teardown and per-node rewrite steps.
//
// Included only by the two files that instantiate them, one per phase
// (ast/expr.cpp for the untyped tree, ast/expr_typed.cpp for the typed one), so
// that the two halves compile side by side; everyone else includes expr.h and
// links against those instances.
#pragma once

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "ast/expr.h"
#include "ast/expr_fields.h"
#include "ast/iterative_node_ops.h"
#include "common/flat_hash.h"
#include "common/interrupt.h"

namespace tovelin::ast {

template <typename P>
bool AstLiteral<P>::is_nan() const {
    auto* f = std::get_if<Float>(&m_node);
    return f && std::isnan(f->value.inner);
}

template <typename P>
AstExpr<P>::AstExpr(Node node) : m_node(std::move(node)) {
    using Ops = FieldOps<P>;
    FxHasher h;
    h.add_u64(m_node.index());
    std::visit(
        [&](const auto& v) {
            Ops::hash_all(h, v);
            m_has_nan = Ops::nan_all(v);
        },
        m_node);
    m_hash = h.finish();
}

#define TOVELIN_EXPR_CONSTRUCTOR(K) \
    template <typename P>           \
    AstExpr<P>::AstExpr(K node) : AstExpr(Node(std::in_place_type<K>, std::move(node))) {}
TOVELIN_EXPR_KINDS(TOVELIN_EXPR_CONSTRUCTOR)
#undef TOVELIN_EXPR_CONSTRUCTOR

template <typename P>
AstExpr<P>::AstExpr(const AstExpr&) = default;
template <typename P>
AstExpr<P>::AstExpr(AstExpr&&) noexcept = default;

template <typename P>
AstExpr<P>& AstExpr<P>::operator=(const AstExpr& other) {
    AstExpr copy(other);
    return *this = std::move(copy);
}

template <typename P>
AstExpr<P>& AstExpr<P>::operator=(AstExpr&& other) noexcept {
    if (this == &other) return *this;
    // The old children are released by a temporary, without recursion.
    AstExpr old(std::move(*this));
    m_node = std::move(other.m_node);
    m_hash = other.m_hash;
    m_has_nan = other.m_has_nan;
    return *this;
}

template <typename P>
void AstExpr<P>::take_children(std::vector<std::shared_ptr<const LocatedExpr<P>>>& out) {
    std::visit([&](auto& v) { FieldOps<P>::take_all(v, out); }, m_node);
}

// Children that this node alone owns are emptied before they are released, so
// that releasing a deep chain never nests destructor calls.
template <typename P>
AstExpr<P>::~AstExpr() {
    std::vector<std::shared_ptr<const LocatedExpr<P>>> stack;
    take_children(stack);
    release_without_recursion(stack);
}

template <typename P>
bool AstExpr<P>::equal(const AstExpr& a, const AstExpr& b) {
    return equal_without_recursion<FieldOps<P>>(a, b);
}

// The two per-node steps of every tree rewrite are compiled here, once per
// phase, rather than in each file that includes the field operations.
template <typename P>
AstExpr<P> FieldOps<P>::with_children(const AstExpr<P>& e, const Box* kids) {
    typename AstExpr<P>::Node copy = e.node();
    const Box* it = kids;
    std::visit([&](auto& v) { set_all(v, it); }, copy);
    return AstExpr<P>(std::move(copy));
}

template <typename P>
void FieldOps<P>::push_children(const AstExpr<P>& e, std::vector<const Box*>& out) {
    for_each_child(e, [&](const Box& c) { out.push_back(&c); });
}

template <typename P>
bool FieldOps<P>::expanded_size_exceeds(const AstExpr<P>& e, uint64_t limit) {
    // A small tree is counted as written out, each place of a shared node
    // once, on a stack of its own; a walk that meets more nodes than that
    // counts the distinct nodes instead.
    constexpr size_t kWrittenOut = 64;
    {
        absl::InlinedVector<const AstExpr<P>*, kWrittenOut> open{&e};
        size_t met = 0;
        while (!open.empty() && met <= kWrittenOut) {
            const AstExpr<P>* node = open.back();
            open.pop_back();
            ++met;
            for_each_child(*node, [&](const Box& c) { open.push_back(&c->inner); });
        }
        if (open.empty()) return met > limit;
    }
    // Post-order over distinct nodes with an explicit stack; sizes saturate
    // at limit + 1, so the sums never overflow.
    const uint64_t cap = limit + 1;
    FlatHashMap<const AstExpr<P>*, uint64_t> sizes;
    std::vector<std::pair<const AstExpr<P>*, bool>> stack{{&e, false}};
    std::vector<const Box*> kids;
    while (!stack.empty()) {
        poll_interrupt();
        auto [node, expanded] = stack.back();
        if (!expanded) {
            stack.back().second = true;
            kids.clear();
            push_children(*node, kids);
            for (const Box* k : kids) {
                if (!sizes.contains(&(*k)->inner)) stack.emplace_back(&(*k)->inner, false);
            }
            continue;
        }
        stack.pop_back();
        if (sizes.contains(node)) continue;
        uint64_t size = 1;
        kids.clear();
        push_children(*node, kids);
        for (const Box* k : kids) size = std::min(cap, size + sizes.at(&(*k)->inner));
        if (node == &e) return size > limit;
        sizes.emplace(node, size);
    }
    return false;
}

}  // namespace tovelin::ast
