// typing/typed.h - the typed phase's array parts, its type annotation and small builders.
//
// Typing works on types and expressions of the typed phase only; the tree
// types themselves are named in ast/phase_aliases.h.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "ast/expr.h"
#include "ast/pattern.h"

namespace tovelin::typing {

using ast::Rc;
using ast::SourceSpan;
using Dim = ast::DimensionSpec<ast::TypedPhase>;
using Shape = std::deque<Dim>;
using TensorSpec = ast::TensorSpec<ast::TypedPhase>;
using JaggedSpec = ast::JaggedSpec<ast::TypedPhase>;

//! The entries of an array shape, outermost first.
using ShapeEntries = std::vector<Dim>;

//! The type a typed node carries in its annotation (for every variant).
const TType& type_annotation(const TExpr& e);
//! The box holding that type (nodes typed alike may hold one box).
const Rc<TType>& type_annotation_box(const TExpr& e);
inline const TType& type_annotation(const TExprBox& e) { return type_annotation(e->inner); }

//! A boxed located type without span.
inline TTypeBox boxed(TType t) { return ast::type_box(std::move(t)); }

inline TType scalar(ast::Stage mode, ast::ScalarKind kind) { return TType::Scalar{mode, kind}; }
//! `Scalar{Static, Natural}`, printed "natural".
inline TType natural() { return scalar(ast::Stage::Static, ast::ScalarKind::Natural); }
inline TType bottom() { return TType::Bottom{}; }

//! The element type of a set expression's type: its type must be a stream.
//! Anything else breaks the invariant of element-of types and throws.
const TLocatedType& set_element_type(const TExprBox& set);

}  // namespace tovelin::typing
