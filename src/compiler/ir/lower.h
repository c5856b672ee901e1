// compiler/ir/lower.h - lowering typed expressions into an IR module.
//
// lower_node turns one typed located expression into nodes of the builder,
// children first, and records one occurrence per lowered source node (Sig
// wrappers are looked through and get none). It walks with an explicit stack,
// so the depth of the expression is limited only by memory: the left spine of
// a sum built by `p += term` in a loop is as deep as the loop is long.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "ast/expr.h"
#include "compiler/ir/ir_module.h"

namespace tovelin::compiler::ir {


//! Lowers `expr` into the builder; a lowering session must be active. Returns
//! the node and the occurrence recorded for the expression.
LoweredRoot lower_node(IrModuleBuilder& builder, const TLocatedExpr& expr);

//! Lowers `expr` as the root of its own session: begins the session, lowers,
//! finishes it and checks that the session's root is the lowered occurrence.
LoweredRoot lower_root(IrModuleBuilder& builder, const TLocatedExpr& expr);

//! Each expression lowered as one root into the shared builder, in order.
std::vector<LoweredRoot> lower_expr_list(IrModuleBuilder& builder, std::span<const TExprBox> exprs);

//! A module of its own for one expression, frozen, with the ids of its root.
struct LoweredModule {
    std::shared_ptr<const IrModule> module;
    LoweredRoot root;
};
LoweredModule lower_into_module(const TLocatedExpr& expr);

}  // namespace tovelin::compiler::ir
