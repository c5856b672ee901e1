// model/problem/typed_node.h - reading the type that a typed node records.
#pragma once

#include "ast/expr.h"

namespace tovelin::model {

using TExpr = ast::AstExpr<ast::TypedPhase>;
using UExpr = ast::AstExpr<ast::UntypedPhase>;
using TExprBox = ast::ExprBox<ast::TypedPhase>;
using UExprBox = ast::ExprBox<ast::UntypedPhase>;
using TType = ast::AstType<ast::TypedPhase>;
using TTypeBox = ast::TypeBox<ast::TypedPhase>;

namespace detail {
inline const ast::Rc<TType>& type_in(const ast::WithType& w) { return w.type_; }
template <typename D>
const ast::Rc<TType>& type_in(const ast::WithTypeAndDictionary<D>& w) {
    return w.type_;
}
}  // namespace detail

//! The type recorded on a typed node.
inline const TType& node_type(const TExpr& e) {
    return *std::visit(
        [](const auto& n) -> const ast::Rc<TType>& {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, TExpr::OverloadedComparison>) {
                return detail::type_in(n.comparison.ext);
            } else {
                return detail::type_in(n.ext);
            }
        },
        e.node());
}

//! A static scalar type of kind `k`.
inline TType scalar_type(ast::Stage mode, ast::ScalarKind kind) { return TType(TType::Scalar{mode, kind}); }

}  // namespace tovelin::model
