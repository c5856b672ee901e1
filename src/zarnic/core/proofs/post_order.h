// zarnic/core/proofs/post_order.h - the memoised post-order walk over proof DAGs.
//
// Parsing proof terms, validating raw proofs and writing stored proofs back out
// as terms all visit a DAG bottom-up, each node once, where a node's result is
// made from its children's results. Proofs of long chains are deep, so the walk
// keeps its own stack.
#pragma once

#include <vector>

namespace tovelin::zarnic::core {

//! Visits the nodes below `root` children first, each node once:
//!   done(n)            whether n already has its result (memoised);
//!   children(n, out)   appends n's children to `out`, left to right (and may
//!                      check n's shape first);
//!   finish(n)          makes n's result once all its children have theirs.
//! Children are finished left to right. A node that is done when it is first
//! reached, or by the time it comes round again, is skipped.
template <typename Node, typename Done, typename Children, typename Finish>
void memo_post_order(Node root, Done&& done, Children&& children, Finish&& finish) {
    if (done(root)) return;
    struct Frame {
        Node node;
        bool expanded;
    };
    std::vector<Frame> stack{{root, false}};
    std::vector<Node> kids;
    while (!stack.empty()) {
        const Frame f = stack.back();
        if (done(f.node)) {
            stack.pop_back();
            continue;
        }
        if (f.expanded) {
            stack.pop_back();
            finish(f.node);
            continue;
        }
        stack.back().expanded = true;
        kids.clear();
        children(f.node, kids);
        // The stack pops the last entry first: pushed in reverse, the children
        // are finished left to right.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, false});
    }
}

}  // namespace tovelin::zarnic::core
