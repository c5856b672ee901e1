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

inline SrcSpan span(uint64_t line) { return SrcSpan::real({"model.py", {line, 0}, {line, 4}}); }

inline EB fv(const std::string& name, SrcSpan s = {}) { return box<U>(E::FVar{Symbol(name), {}}, s); }
inline EB bv(uint64_t binder, uint64_t offset) { return box<U>(E::BVar{{binder, offset}, {}}); }
inline EB int_lit(int64_t v, SrcSpan s = {}) {
    return box<U>(E::Literal{located(AstLiteral<U>(AstLiteral<U>::Integer{located(v, s), {}}), s), {}}, s);
}
inline EB float_lit(double v) {
    return box<U>(E::Literal{located(AstLiteral<U>(AstLiteral<U>::Float{located(v), {}})), {}});
}
inline EB str_lit(const std::string& v) {
    return box<U>(E::Literal{located(AstLiteral<U>(AstLiteral<U>::String{located(v), {}})), {}});
}
inline EB bool_lit(bool v) {
    return box<U>(E::Literal{located(AstLiteral<U>(AstLiteral<U>::Bool{located(v), {}})), {}});
}
inline EB bin(BinaryNumericOp op, EB a, EB b, SrcSpan s = {}) {
    return box<U>(E::OverloadedBinaryNumeric{located(op, s), std::move(a), std::move(b), {}}, s);
}
inline EB add(EB a, EB b) { return bin(BinaryNumericOp::Add, std::move(a), std::move(b)); }
inline EB logic(BinaryLogicalOp op, EB a, EB b) {
    return box<U>(E::OverloadedBinaryLogical{located(op), std::move(a), std::move(b), {}});
}
inline EB unary(UnaryNumericOp op, EB a) { return box<U>(E::OverloadedUnaryNumeric{located(op), std::move(a), {}}); }
inline EB lnot(EB a) { return box<U>(E::OverloadedUnaryLogical{located(UnaryLogicalOp::Not), std::move(a), {}}); }
inline EB cmp(ComparisonOp op, EB a, EB b) {
    return box<U>(E::OverloadedComparison{Comparison<U>{located(op), std::move(a), std::move(b), {}}});
}
inline EB app(EB f, EB x) { return box<U>(E::App{std::move(f), std::move(x), {}}); }
inline EB tuple(std::vector<EB> xs) { return box<U>(E::Tuple{std::move(xs), {}}); }
inline EB list(std::vector<EB> xs) { return box<U>(E::List{std::move(xs), {}}); }
inline EB dict(std::vector<std::pair<EB, EB>> entries) {
    DictMap<U> m;
    for (auto& [k, v] : entries) m.insert(k, v);
    return box<U>(E::Dict{std::move(m), {}});
}
inline Located<Pat> pvar(uint64_t offset, const char* hint = nullptr) {
    std::optional<Located<IrrelevantName>> h;
    if (hint) h = located(IrrelevantName{Symbol(hint)});
    return located(Pat(Pat::BVar{offset, h, {}}));
}
inline Located<Pat> ptuple(std::vector<Located<Pat>> ps) {
    std::vector<PatternBox<U>> boxes;
    for (auto& p : ps) boxes.emplace_back(p);
    return located(Pat(Pat::Tuple{std::move(boxes), {}}));
}
inline EB lam(Located<Pat> p, EB body, std::optional<TB> hint = std::nullopt) {
    return box<U>(E::Lam{std::move(p), std::move(hint), std::move(body), {}});
}
inline EB subscript(EB body, std::vector<EB> subs) {
    return box<U>(E::Subscript{std::move(body), located(std::move(subs)), {}});
}
inline TB scalar_t(ScalarKind k, Stage s = Stage::Static) { return type_box<U>(T::Scalar{s, k}); }
inline TB range_t(EB bound) { return type_box<U>(T::RangeNat{std::move(bound)}); }

}  // namespace tovelin::ast::testing
