// engine_rules/vocabulary/strip_box_types.cpp - removing `Box` from field types.
#include "engine_rules/vocabulary/strip_box_types.h"

#include <utility>

namespace tovelin::engine {
namespace {

//! The argument of a box type, or null when `t` is not one.
const ast::SyntaxType* boxed_type(const ast::SyntaxType& t) {
    if (t.kind != ast::SyntaxType::Kind::Path || t.segments.size() != 1) return nullptr;
    const ast::PathSegment& seg = t.segments.front();
    if (seg.ident != "Box" || seg.arguments != ast::PathSegment::Arguments::Angle || seg.angle.size() != 1) {
        return nullptr;
    }
    const ast::GenericArgument& arg = seg.angle.front();
    if (arg.kind != ast::GenericArgument::Kind::Type) return nullptr;
    return &arg.type.front();
}

class BoxStripper final : public ast::SyntaxTypeVisitorMut {
public:
    bool visit_type(ast::SyntaxType& node) override {
        if (const ast::SyntaxType* inner = boxed_type(node)) {
            ast::SyntaxType copy = *inner;  // copied before the node that holds it goes
            node = std::move(copy);
        }
        return true;
    }
};

}  // namespace

void strip_box_types(ast::SyntaxType& type) {
    BoxStripper stripper;
    ast::walk_types_mut(type, stripper);
}

}  // namespace tovelin::engine
