// ast/latex_node.cpp - hashing of LaTeX trees.
#include "ast/latex_node.h"

namespace tovelin::ast {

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
