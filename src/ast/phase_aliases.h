// ast/phase_aliases.h - the names of the tree types of both phases.
//
// The one place that names them: U for the untyped phase (what the user
// builds), T for the typed phase (what type checking produces). They live in
// the project's outer namespace, so every area uses the same names.
#pragma once

#include "ast/located.h"

namespace tovelin::ast {
struct UntypedPhase;
struct TypedPhase;
template <typename P>
class AstExpr;
template <typename P>
class AstType;
template <typename P>
class Pattern;
}  // namespace tovelin::ast

namespace tovelin {

using UExpr = ast::AstExpr<ast::UntypedPhase>;
using TExpr = ast::AstExpr<ast::TypedPhase>;
using ULocatedExpr = ast::Located<UExpr>;
using TLocatedExpr = ast::Located<TExpr>;
//! A child expression: a located node behind a shared immutable box.
using UExprBox = ast::Rc<ULocatedExpr>;
using TExprBox = ast::Rc<TLocatedExpr>;

using UType = ast::AstType<ast::UntypedPhase>;
//! A type of the typed phase (the phase of every type that typing produces).
using TType = ast::AstType<ast::TypedPhase>;
using ULocatedType = ast::Located<UType>;
using TLocatedType = ast::Located<TType>;
using UTypeBox = ast::Rc<ULocatedType>;
using TTypeBox = ast::Rc<TLocatedType>;

using UPattern = ast::Pattern<ast::UntypedPhase>;
using TPattern = ast::Pattern<ast::TypedPhase>;
using ULocatedPattern = ast::Located<UPattern>;
using TLocatedPattern = ast::Located<TPattern>;

}  // namespace tovelin
