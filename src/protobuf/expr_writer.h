// protobuf/expr_writer.h - type-checked expressions to node tables.
//
// `expr_to_graph` writes one expression as an Expr message: every node after
// its children, equal nodes (same content, same LaTeX metadata) stored once,
// the root last. Types, overload choices, spans, lambda type hints and pattern
// name hints are not written. The walk uses an explicit stack, and a subtree
// shared in memory is converted once, so deep and heavily shared expressions
// cost time linear in their stored size.
#pragma once

#include "ast/expr.h"
#include "common/result.h"
#include "protobuf/errors.h"
#include "protobuf/messages.h"

namespace tovelin::protobuf {

Result<Expr, EncodeError> expr_to_graph(const ast::AstExpr<ast::TypedPhase>& e);
//! The node's LaTeX metadata as its message.
LatexMetadata latex_metadata_to_message(const ast::LaTeXMetadata& m);

}  // namespace tovelin::protobuf
