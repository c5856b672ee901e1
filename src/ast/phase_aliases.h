// ast/phase_aliases.h - the names of the tree types of both phases.
//
// The one place that names them: U for the untyped phase (what the user
// builds), T for the typed phase (what type checking produces). They live in
// the project's outer namespace, so every area uses the same names; each is the
// phase's instance of a generic name of ast/expr_fwd.h.
#pragma once

#include "ast/expr_fwd.h"

namespace tovelin {

using UExpr = ast::AstExpr<ast::UntypedPhase>;
using TExpr = ast::AstExpr<ast::TypedPhase>;
using ULocatedExpr = ast::LocatedExpr<ast::UntypedPhase>;
using TLocatedExpr = ast::LocatedExpr<ast::TypedPhase>;
//! A child expression: a located node behind a shared immutable box.
using UExprBox = ast::ExprBox<ast::UntypedPhase>;
using TExprBox = ast::ExprBox<ast::TypedPhase>;

using UType = ast::AstType<ast::UntypedPhase>;
//! A type of the typed phase (the phase of every type that typing produces).
using TType = ast::AstType<ast::TypedPhase>;
using ULocatedType = ast::LocatedType<ast::UntypedPhase>;
using TLocatedType = ast::LocatedType<ast::TypedPhase>;
using UTypeBox = ast::TypeBox<ast::UntypedPhase>;
using TTypeBox = ast::TypeBox<ast::TypedPhase>;

using UPattern = ast::Pattern<ast::UntypedPhase>;
using TPattern = ast::Pattern<ast::TypedPhase>;
using ULocatedPattern = ast::Located<UPattern>;
using TLocatedPattern = ast::Located<TPattern>;

}  // namespace tovelin
