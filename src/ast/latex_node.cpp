// ast/latex_node.cpp - hashing of LaTeX trees.
#include "ast/latex_node.h"

#include "common/visit.h"

namespace tovelin::ast {

namespace {

using NodeStack = std::vector<std::shared_ptr<const LatexNode>>;

// Empty boxes are skipped, so whatever the destructor's loop pops can be dereferenced without a
// test.
void take(LatexBox& box, NodeStack& stack) {
    if (!box.empty()) stack.push_back(box.release());
}

void take_args(std::vector<LatexArg>& args, NodeStack& stack) {
    for (LatexArg& a : args) {
        std::visit(Overloaded{
                       [&]<typename V>(V& v)
                           requires OneOf<V, LatexArg::FixArg, LatexArg::OptArg>
                       { take(v.node, stack); },
                       [&](LatexArg::MOptArg& v) {
                           for (LatexBox& b : v.nodes) take(b, stack);
                       },
                   },
                   a.arg);
    }
}

//! Moves the boxes of the node's direct children onto `stack`.
void take_children(LatexNode& n, NodeStack& stack) {
    using N = LatexNode;
    // There is no catch-all branch, so a new kind of node does not compile until its boxes are
    // dealt with here. Raw, Text and LineBreak hold none.
    std::visit(Overloaded{
                   [](OneOf<N::Raw, N::Text, N::LineBreak> auto&) {},
                   [&](N::Command& v) { take_args(v.args, stack); },
                   [&](N::Environment& v) {
                       take_args(v.args, stack);
                       take(v.body, stack);
                   },
                   [&](OneOf<N::Group, N::Math, N::DisplayMath> auto& v) { take(v.node, stack); },
                   [&](OneOf<N::Superscript, N::Subscript> auto& v) {
                       take(v.base, stack);
                       take(v.script, stack);
                   },
                   [&](N::Concat& v) {
                       for (LatexBox& b : v.nodes) take(b, stack);
                   },
               },
               n.node);
}

}  // namespace

// For a Group holding a Group holding a Raw, the inner Group goes onto the stack, is popped, hands
// over the Raw and dies childless; the Raw follows on the next pass. Call depth stays the same
// however long the chain is.
LatexNode::~LatexNode() {
    NodeStack stack;
    take_children(*this, stack);
    while (!stack.empty()) {
        // The pointer must be moved, not copied: a copy left on the stack would be a second owner
        // at this point. When another tree still shares the node, the count is above one and only
        // this reference is dropped, leaving its children in place.
        std::shared_ptr<const LatexNode> p = std::move(stack.back());
        stack.pop_back();
        // A node only the stack still owns gives up its children first, so its
        // own destructor finds nothing left to release.
        if (p.use_count() == 1) take_children(const_cast<LatexNode&>(*p), stack);
    }
}

// The index goes in first because FixArg and OptArg carry the same field: around an equal node
// they differ only by the 0 or 1 added here.
void hash_into(FxHasher& h, const LatexArg& a) {
    h.add_u64(a.arg.index());
    std::visit(Overloaded{
                   [&](const OneOf<LatexArg::FixArg, LatexArg::OptArg> auto& v) { hash_into(h, v.node); },
                   [&](const LatexArg::MOptArg& v) { hash_into(h, v.nodes); },
               },
               a.arg);
}

// Whatever is fed in here also takes part in operator==, so equal trees hash alike; a field left
// out of the comparison must stay out of the hash too. Raw "x" and Text "x" differ by index alone,
// and a LineBreak is nothing but its index.
void hash_into(FxHasher& h, const LatexNode& n) {
    using N = LatexNode;
    h.add_u64(n.node.index());
    std::visit(Overloaded{
                   [&](const OneOf<N::Raw, N::Text> auto& v) { hash_into(h, v.text); },
                   [&](const N::Command& v) {
                       hash_into(h, v.name);
                       hash_into(h, v.args);
                   },
                   [&](const N::Environment& v) {
                       hash_into(h, v.name);
                       hash_into(h, v.args);
                       hash_into(h, v.body);
                   },
                   [&](const OneOf<N::Group, N::Math, N::DisplayMath> auto& v) { hash_into(h, v.node); },
                   [&](const OneOf<N::Superscript, N::Subscript> auto& v) {
                       // Base and script are fed in a fixed order, so swapping them changes the
                       // input to the hash.
                       hash_into(h, v.base);
                       hash_into(h, v.script);
                   },
                   [&](const N::Concat& v) { hash_into(h, v.nodes); },
                   [](const N::LineBreak&) {},
               },
               n.node);
}

}  // namespace tovelin::ast
