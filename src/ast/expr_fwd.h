// ast/expr_fwd.h - forward declarations of the tree's mutually recursive types.
//
// The one home of the phases' and the node classes' declarations and of the
// phase-generic names of located nodes and their boxes. The names of both
// phases' instances (UExpr, TExprBox, ...) are in ast/phase_aliases.h.
#pragma once

#include "ast/located.h"

namespace tovelin::ast {

struct UntypedPhase;
struct TypedPhase;

template <typename P>
class AstExpr;
template <typename P>
using LocatedExpr = Located<AstExpr<P>>;
//! A child expression: a located node behind a shared immutable box.
template <typename P>
using ExprBox = Rc<LocatedExpr<P>>;

template <typename P>
class AstType;
template <typename P>
using LocatedType = Located<AstType<P>>;
template <typename P>
using TypeBox = Rc<LocatedType<P>>;

template <typename P>
class Pattern;

}  // namespace tovelin::ast
