// ast/iterative_node_ops.h - teardown and structural equality without
// recursion, shared by expression and type nodes.
//
// A node class N offers node() (its variant), hash(), has_nan() and
// take_children(stack); Ops offers PairStack and eq_all(record, record, stack),
// which compares plain fields and pushes pairs of children to compare later.
// Included only by the .cpp files that define the node classes.
#pragma once

#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/flat_hash.h"

namespace tovelin::ast {

//! Releases the boxes on `stack`; a node that only the stack still owns is
//! emptied onto the stack first, so a deep tree never nests destructor calls.
template <typename Located>
void release_without_recursion(std::vector<std::shared_ptr<const Located>>& stack) {
    while (!stack.empty()) {
        auto p = std::move(stack.back());
        stack.pop_back();
        if (p.use_count() == 1) const_cast<Located&>(*p).inner.take_children(stack);
    }
}

//! Pairs compared before equal pairs are remembered: small trees never allocate
//! a memo, while shared sub-trees are compared once per pair of nodes.
inline constexpr size_t kPairsBeforeMemo = 256;

//! Structural equality of two nodes, with an explicit stack of pairs. A node
//! is equal to itself unless it holds a NaN literal. A pair met again (a
//! sub-tree shared on both sides) is not compared again, so trees that double
//! a shared node n times compare in time linear in n.
template <typename Ops, typename N>
bool equal_without_recursion(const N& a, const N& b) {
    typename Ops::PairStack stack;
    FlatHashSet<std::pair<const N*, const N*>> seen;
    size_t compared = 0;
    stack.emplace_back(&a, &b);
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (x == y && !x->has_nan()) continue;
        // A pair is entered once: the first comparison of it decides, since any difference ends the walk.
        if (++compared > kPairsBeforeMemo && !seen.emplace(x, y).second) continue;
        if (x->hash() != y->hash() || x->node().index() != y->node().index()) return false;
        bool same = std::visit(
            [&](const auto& vx) {
                using V = std::decay_t<decltype(vx)>;
                return Ops::eq_all(vx, std::get<V>(y->node()), stack);
            },
            x->node());
        if (!same) return false;
    }
    return true;
}

}  // namespace tovelin::ast
