// zarnic/core/detail/expr_fold.h - a bottom-up fold over expressions without recursion.
//
// Used by the type checker and direct evaluation. Expressions may nest far deeper
// than the call stack allows, so the fold keeps its own stack of frames.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "common/result.h"
#include "zarnic/frontend/expr.h"

namespace tovelin::zarnic::core::detail {

//! Folds `root` bottom-up. `enter(call)` runs when a call is reached, before its
//! arguments, and returns a token kept for that call; `leaf(e)` folds a
//! variable or literal; `exit(call, token, folded_args)` folds a call once its
//! arguments are folded, left to right. The first error ends the fold.
//! `leaf` and `exit` return either a Result<R, E> or, when they cannot fail,
//! an R, which goes straight into its parent's folded arguments.
template <typename R, typename E, typename H, typename L, typename Enter, typename Leaf, typename Exit>
Result<R, E> fold_expr(const GenericExpr<H, L>& root, Enter&& enter, Leaf&& leaf, Exit&& exit) {
    using X = GenericExpr<H, L>;
    using Token = std::decay_t<std::invoke_result_t<Enter&, const X&>>;
    struct Frame {
        const X* node;
        size_t next;
        Token token;
        std::vector<R> done;
    };
    constexpr bool leaf_fails = !std::is_same_v<std::decay_t<std::invoke_result_t<Leaf&, const X&>>, R>;
    constexpr bool exit_fails =
        !std::is_same_v<std::decay_t<std::invoke_result_t<Exit&, const X&, Token&, std::vector<R>&&>>, R>;
    if (!root.is_call()) return leaf(root);
    // Each frame takes room for all its folded arguments at once, and one
    // more for an `exit` that appends the call's own result to them.
    // Most expressions nest a few calls deep: their frames stay in place, and
    // only a deeper one takes the stack to the heap.
    using Stack = absl::InlinedVector<Frame, 8>;
    auto push = [](Stack& stack, const X& call, Token token) {
        stack.push_back(Frame{&call, 0, std::move(token), {}});
        stack.back().done.reserve(call.args().size() + 1);
    };
    Stack stack;
    push(stack, root, enter(root));
    for (;;) {
        Frame& top = stack.back();
        if (top.next < top.node->args().size()) {
            const X& child = top.node->args()[top.next++];
            if (child.is_call()) {
                Token token = enter(child);
                push(stack, child, std::move(token));
            } else if constexpr (leaf_fails) {
                Result<R, E> r = leaf(child);
                if (!r.ok()) return ::tovelin::Err{std::move(r).error()};
                top.done.push_back(std::move(r).value());
            } else {
                top.done.push_back(leaf(child));
            }
            continue;
        }
        if constexpr (exit_fails) {
            Result<R, E> r = exit(*top.node, top.token, std::move(top.done));
            if (!r.ok()) return ::tovelin::Err{std::move(r).error()};
            stack.pop_back();
            if (stack.empty()) return r;
            stack.back().done.push_back(std::move(r).value());
        } else {
            if (stack.size() == 1) return exit(*top.node, top.token, std::move(top.done));
            // The parent takes the call's value where exit makes it.
            stack[stack.size() - 2].done.push_back(exit(*top.node, top.token, std::move(top.done)));
            stack.pop_back();
        }
    }
}

}  // namespace tovelin::zarnic::core::detail
