// ast/expr_fwd.h - forward declarations of the tree's mutually recursive types.
#pragma once

#include "ast/annotations.h"
#include "ast/located.h"

namespace tovelin::ast {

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
