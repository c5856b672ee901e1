// typing/typed.cpp - the type of a typed node, and the element type of a set.
#include "typing/typed.h"

#include "ast/print.h"
#include "common/internal_error.h"

namespace tovelin::typing {
namespace {

template <typename N>
const TType& ext_type(const N& n) {
    if constexpr (requires { n.comparison; }) {
        return *n.comparison.ext.type_;
    } else {
        return *n.ext.type_;
    }
}

}  // namespace

const TType& type_annotation(const TExpr& e) {
    return std::visit([](const auto& n) -> const TType& { return ext_type(n); }, e.node());
}

const TLocatedType& set_element_type(const TExprBox& set) {
    const TType& t = type_annotation(set);
    if (const auto* s = t.get_if<TType::Stream>()) return *s->element;
    throw InternalError("internal error: entered unreachable code: ElementOf[" + ast::to_string(set) +
                        "] must wrap a set type, but got: " + ast::to_string(t));
}

}  // namespace tovelin::typing
