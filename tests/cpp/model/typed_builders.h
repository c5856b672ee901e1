// Small builders of typed and untyped nodes for the model's tests.
#pragma once

#include "ast/expr.h"
#include "typing/typed_node.h"

namespace tovelin::model::testing {

ast::Rc<ast::LaTeXMetadata> meta();
ast::WithType with(TType t);
TType scalar(ast::Stage s, ast::ScalarKind k);
TType nat();
TType dfloat();

TExprBox var(const char* name, TType t, ast::SrcSpan span = {});
TExprBox int_lit(int64_t v);
TExprBox float_lit(double v);
TExprBox str_lit(std::string v);
TExprBox add(TExprBox a, TExprBox b, TType t);
TExprBox compare(ast::ComparisonOp op, TExprBox a, TExprBox b, ast::SrcSpan op_span = {});
//! A bound variable of the nearest binder.
TExprBox bvar(uint64_t offset, TType t);
//! A lambda over `count` variables (a tuple pattern when count > 1) of type `param`.
TExprBox lambda(uint64_t count, TType param, TExprBox body);

//! Untyped names and number literals, the input of the checker.
UExprBox uvar(const char* n);
UExprBox ulit(int64_t v);
UExprBox uflt(double v);

}  // namespace tovelin::model::testing
