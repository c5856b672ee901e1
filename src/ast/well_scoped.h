// ast/well_scoped.h - whether every bound variable of an expression has its binder.
//
// A bound variable (i, k) is bound when at least i+1 lambdas enclose it and
// the i-th of them (0 the innermost) binds more than k variables. A lambda
// whose pattern leaves out an offset below its largest one is not well scoped
// (a pattern's variables are numbered from 0). Expressions rebuilt from
// outside data are checked with this before they are used.
#pragma once

#include <cstdint>
#include <span>

#include "ast/expr.h"

namespace tovelin::ast {

//! `scope` holds the variable counts of the enclosing binders, innermost
//! first; callers start with none. Walks with an explicit stack.
bool is_well_scoped(const AstExpr<UntypedPhase>& e, std::span<const uint64_t> scope = {});

}  // namespace tovelin::ast
