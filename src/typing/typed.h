// typing/typed.h - short names for the typed phase and small builders.
//
// The type order and the resolvers work on types and expressions of the
// typed phase only; these aliases keep their signatures readable.
#pragma once

#include <optional>
#include <utility>

#include "ast/expr.h"

namespace tovelin::typing {

using ast::SrcSpan;
using Type = ast::AstType<ast::TypedPhase>;
using LocType = ast::LocatedType<ast::TypedPhase>;
using TypeBox = ast::TypeBox<ast::TypedPhase>;
using Expr = ast::AstExpr<ast::TypedPhase>;
using LocExpr = ast::LocatedExpr<ast::TypedPhase>;
using ExprBox = ast::ExprBox<ast::TypedPhase>;
using Dim = ast::DimensionSpec<ast::TypedPhase>;
using Shape = std::deque<Dim>;
using TensorSpec = ast::TensorSpec<ast::TypedPhase>;
using JaggedSpec = ast::JaggedSpec<ast::TypedPhase>;

//! The type recorded on a typed node.
const Type& type_of(const Expr& e);
inline const Type& type_of(const ExprBox& e) { return type_of(e->inner); }

//! A boxed located type without span.
inline TypeBox boxed(Type t) { return ast::type_box(std::move(t)); }

inline Type scalar(ast::Stage mode, ast::ScalarKind kind) { return Type::Scalar{mode, kind}; }
//! `Scalar{Static, Natural}`, printed "natural".
inline Type natural() { return scalar(ast::Stage::Static, ast::ScalarKind::Natural); }
inline Type bottom() { return Type::Bottom{}; }

//! The element type of a set expression's type: its type must be a stream.
//! Anything else breaks the invariant of element-of types and throws.
const LocType& set_element_type(const ExprBox& set);

}  // namespace tovelin::typing
