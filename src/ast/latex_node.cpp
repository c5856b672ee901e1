// ast/latex_node.cpp - hashing of LaTeX trees.
#include "ast/latex_node.h"

namespace tovelin::ast {

namespace {

using NodeStack = std::vector<std::shared_ptr<const LatexNode>>;

void take(LatexBox& box, NodeStack& stack) {
    if (!box.empty()) stack.push_back(box.release());
}

void take_args(std::vector<LatexArg>& args, NodeStack& stack) {
    for (LatexArg& a : args) {
        std::visit(
            [&](auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, LatexArg::MOptArg>) {
                    for (LatexBox& b : v.nodes) take(b, stack);
                } else {
                    take(v.node, stack);
                }
            },
            a.arg);
    }
}

//! Moves the boxes of the node's direct children onto `stack`.
void take_children(LatexNode& n, NodeStack& stack) {
    using N = LatexNode;
    std::visit(
        [&](auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, N::Command>) {
                take_args(v.args, stack);
            } else if constexpr (std::is_same_v<V, N::Environment>) {
                take_args(v.args, stack);
                take(v.body, stack);
            } else if constexpr (std::is_same_v<V, N::Group> || std::is_same_v<V, N::Math> ||
                                 std::is_same_v<V, N::DisplayMath>) {
                take(v.node, stack);
            } else if constexpr (std::is_same_v<V, N::Superscript> || std::is_same_v<V, N::Subscript>) {
                take(v.base, stack);
                take(v.script, stack);
            } else if constexpr (std::is_same_v<V, N::Concat>) {
                for (LatexBox& b : v.nodes) take(b, stack);
            }
        },
        n.node);
}

}  // namespace

LatexNode::~LatexNode() {
    NodeStack stack;
    take_children(*this, stack);
    while (!stack.empty()) {
        std::shared_ptr<const LatexNode> p = std::move(stack.back());
        stack.pop_back();
        // A node only the stack still owns gives up its children first, so its
        // own destructor finds nothing left to release.
        if (p.use_count() == 1) take_children(const_cast<LatexNode&>(*p), stack);
    }
}

void hash_into(FxHasher& h, const LatexArg& a) {
    h.add_u64(a.arg.index());
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, LatexArg::MOptArg>) {
                hash_into(h, v.nodes);
            } else {
                hash_into(h, v.node);
            }
        },
        a.arg);
}

void hash_into(FxHasher& h, const LatexNode& n) {
    using N = LatexNode;
    h.add_u64(n.node.index());
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, N::Raw> || std::is_same_v<V, N::Text>) {
                hash_into(h, v.text);
            } else if constexpr (std::is_same_v<V, N::Command>) {
                hash_into(h, v.name);
                hash_into(h, v.args);
            } else if constexpr (std::is_same_v<V, N::Environment>) {
                hash_into(h, v.name);
                hash_into(h, v.args);
                hash_into(h, v.body);
            } else if constexpr (std::is_same_v<V, N::Group> || std::is_same_v<V, N::Math> ||
                                 std::is_same_v<V, N::DisplayMath>) {
                hash_into(h, v.node);
            } else if constexpr (std::is_same_v<V, N::Superscript> || std::is_same_v<V, N::Subscript>) {
                hash_into(h, v.base);
                hash_into(h, v.script);
            } else if constexpr (std::is_same_v<V, N::Concat>) {
                hash_into(h, v.nodes);
            }
        },
        n.node);
}

}  // namespace tovelin::ast
