// typing/phase_aliases.h - short names for the tree types of both phases.
#pragma once

#include "ast/expr.h"
#include "ast/pattern.h"

#include <vector>

namespace tovelin::typing {

using ast::Rc;

using UExpr = ast::AstExpr<ast::UntypedPhase>;
using TExpr = ast::AstExpr<ast::TypedPhase>;
using UExprBox = ast::ExprBox<ast::UntypedPhase>;
using TExprBox = ast::ExprBox<ast::TypedPhase>;

//! A type of the typed phase (the phase of every type that typing produces).
using Type = ast::AstType<ast::TypedPhase>;
using UType = ast::AstType<ast::UntypedPhase>;
using LocatedType = ast::LocatedType<ast::TypedPhase>;
using TypeBox = ast::TypeBox<ast::TypedPhase>;
using UTypeBox = ast::TypeBox<ast::UntypedPhase>;

using UPattern = ast::Pattern<ast::UntypedPhase>;
using TPattern = ast::Pattern<ast::TypedPhase>;
using LocatedUPattern = ast::Located<UPattern>;
using LocatedTPattern = ast::Located<TPattern>;

using TDimension = ast::DimensionSpec<ast::TypedPhase>;
//! The entries of an array shape, outermost first.
using ShapeEntries = std::vector<TDimension>;

}  // namespace tovelin::typing
