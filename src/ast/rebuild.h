// ast/rebuild.h - the iterative bottom-up rebuild shared by the tree rewrites.
//
// rebuild() walks a tree with explicit stacks (never the C++ stack), asks
// `leaf` whether a node is replaced outright, rebuilds every other node from
// its rebuilt children with `build`, and reuses a subtree unchanged when none
// of its children changed (same phase only). Subtrees shared inside the input
// are rebuilt once per binder level, so shared (DAG-shaped) input stays linear.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/flat_hash.h"

#include "ast/expr_fields.h"

namespace tovelin::ast {

//! leaf(box, level) -> std::optional<ExprBox<Q>>: a replacement, or nullopt to descend.
//! build(node, const ExprBox<Q>* kids) -> AstExpr<Q>: the node rebuilt from its new children.
template <typename P, typename Q, typename Leaf, typename Build>
ExprBox<Q> rebuild(const ExprBox<P>& root, uint64_t level, Leaf&& leaf, Build&& build) {
    struct Frame {
        const ExprBox<P>* box;
        uint64_t child_level;
        size_t kids_begin;
        size_t next;
        size_t kids_end;
        size_t results_base;
        uint64_t level;
    };
    std::vector<Frame> frames;
    std::vector<const ExprBox<P>*> kids;
    std::vector<ExprBox<Q>> results;
    FlatHashMap<std::pair<const void*, uint64_t>, ExprBox<Q>> memo;

    // Either finishes `b` at once (pushing its result) or opens a frame for it.
    auto enter = [&](const ExprBox<P>& b, uint64_t lvl) {
        if (std::optional<ExprBox<Q>> r = leaf(b, lvl)) {
            results.push_back(std::move(*r));
            return;
        }
        if (b.shared().use_count() > 1) {
            auto it = memo.find(std::make_pair(static_cast<const void*>(b.get()), lvl));
            if (it != memo.end()) {
                results.push_back(it->second);
                return;
            }
        }
        size_t begin = kids.size();
        FieldOps<P>::push_children(b->inner, kids);
        uint64_t child_level = is_binder(b->inner) ? lvl + 1 : lvl;
        frames.push_back(Frame{&b, child_level, begin, begin, kids.size(), results.size(), lvl});
    };

    enter(root, level);
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next < f.kids_end) {
            const ExprBox<P>* c = kids[f.next++];
            enter(*c, f.child_level);
            continue;
        }
        const ExprBox<P>& b = *f.box;
        const ExprBox<Q>* new_kids = results.data() + f.results_base;
        std::optional<ExprBox<Q>> out;
        if constexpr (std::is_same_v<P, Q>) {
            bool changed = false;
            for (size_t i = 0, n = f.kids_end - f.kids_begin; i < n && !changed; ++i)
                changed = new_kids[i].get() != kids[f.kids_begin + i]->get();
            if (!changed) out = b;
        }
        if (!out) out = ExprBox<Q>(LocatedExpr<Q>{build(b->inner, new_kids), b->source_span});
        if (b.shared().use_count() > 1) memo.emplace(std::make_pair(static_cast<const void*>(b.get()), f.level), *out);
        results.resize(f.results_base);
        kids.resize(f.kids_begin);
        frames.pop_back();
        results.push_back(std::move(*out));
    }
    return std::move(results.back());
}

}  // namespace tovelin::ast
