// tests/cpp/ast/tree_builders.h - short constructors of untyped trees for tests,
// and the names of both phases' node types.
#pragma once

#include <string>
#include <vector>

#include "ast/expr.h"

namespace tovelin::ast::testing {

using U = UntypedPhase;
using E = AstExpr<U>;
using EB = ExprBox<U>;
using T = AstType<U>;
using TB = TypeBox<U>;
using Pat = Pattern<U>;

// The typed phase, for tests that build annotated trees.
using Ty = TypedPhase;
using TE = AstExpr<Ty>;
using TEB = ExprBox<Ty>;
using TT = AstType<Ty>;

SrcSpan span(uint64_t line);

EB fv(const std::string& name, SrcSpan s = {});
EB bv(uint64_t binder, uint64_t offset);
EB int_lit(int64_t v, SrcSpan s = {});
EB float_lit(double v);
EB str_lit(const std::string& v);
EB bool_lit(bool v);
EB bin(BinaryNumericOp op, EB a, EB b, SrcSpan s = {});
EB add(EB a, EB b);
EB logic(BinaryLogicalOp op, EB a, EB b);
EB unary(UnaryNumericOp op, EB a);
EB lnot(EB a);
EB cmp(ComparisonOp op, EB a, EB b);
EB app(EB f, EB x);
EB tuple(std::vector<EB> xs);
EB list(std::vector<EB> xs);
EB dict(std::vector<std::pair<EB, EB>> entries);
Located<Pat> pvar(uint64_t offset, const char* hint = nullptr);
Located<Pat> ptuple(std::vector<Located<Pat>> ps);
EB lam(Located<Pat> p, EB body, std::optional<TB> hint = std::nullopt);
EB subscript(EB body, std::vector<EB> subs);
TB scalar_t(ScalarKind k, Stage s = Stage::Static);
TB range_t(EB bound);

}  // namespace tovelin::ast::testing
