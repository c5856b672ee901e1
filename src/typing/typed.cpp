// typing/typed.cpp - the type of a typed node, and the element type of a set.
#include "typing/typed.h"

#include "ast/print.h"
#include "ast/visit.h"
#include "common/internal_error.h"

namespace tovelin::typing {

// A comparison keeps its annotation in its payload; every other kind in its own `ext`.
const Rc<TType>& type_annotation_box(const TExpr& e) {
    return ast::visit_expr(
        e, Overloaded{
               [](const TExpr::OverloadedComparison& n) -> const Rc<TType>& { return n.comparison.ext.type_; },
               ast::Otherwise{[](const auto& n) -> const Rc<TType>& { return n.ext.type_; }},
           });
}

const TType& type_annotation(const TExpr& e) { return *type_annotation_box(e); }

const TLocatedType& set_element_type(const TExprBox& set) {
    const TType& t = type_annotation(set);
    if (const auto* s = t.get_if<TType::Stream>()) return *s->element;
    throw InternalError("internal error: entered unreachable code: ElementOf[" + ast::to_string(set) +
                        "] must wrap a set type, but got: " + ast::to_string(t));
}

}  // namespace tovelin::typing
