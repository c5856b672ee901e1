// A stand-in for the type checker in the model's tests.
#pragma once

#include "model/parameters/declarations.h"
#include "model/problem/namespace.h"
#include "model/problem/typing_seam.h"
#include "ast/print.h"
#include "typed_builders.h"

namespace tovelin::model::testing {

//! Types declared names and literals only; adds, subtracts and negates by
//! building the nodes. Tensor-typed operands are refused as the checker would.
class StubTyping final : public ModelTyping {
public:
    // Two kinds of expression are handled: a name, typed from the namespace, and otherwise an
    // integer or float literal, which is not tested against `expected`. Callers must not pass
    // other expressions.
    Result<TExprBox, TypeFailure> check(const Namespace& ns, const UExprBox& e, const TType& expected) const override {
        if (const auto* v = e->inner.get_if<UExpr::FVar>()) {
            auto found = ns.type_of(v->name);
            if (!found.ok()) {
                return Err(TypeFailure{TypeErrorRecord{ErrorCode{"MD", 100, Severity::Error}, found.error().message(), {}},
                                       {TypingFrameRecord{"checking a name", e->src_span, {}}}});
            }
            TType t = found->type_->inner;
            // The expected type may equal the declared one or lie above it, giving 0 or 1. A wider
            // declared type gives -1 and an unrelated one, such as a tensor against a scalar,
            // gives -2; both are refused. While inferring, the result is set to 0 so that a
            // declared type passes as it is.
            int cmp = m_inferring ? 0 : compare(expected, t);
            if (cmp != 0 && cmp != 1) {
                return Err(TypeFailure{type_mismatch(ast::to_string(expected), ast::to_string(t), nullptr),
                                       {TypingFrameRecord{"checking a name", e->src_span, {}}}});
            }
            // The temporary string lives until the call has returned, so the pointer stays valid
            // for its duration.
            return var(std::string(v->name.str()).c_str(), t, e->src_span);
        }
        using ULit = ast::AstLiteral<ast::UntypedPhase>;
        const auto& lit = e->inner.get_if<UExpr::Literal>()->literal.inner;
        if (const auto* i = lit.get_if<ULit::Integer>()) return int_lit(i->value.inner);
        return float_lit(lit.get_if<ULit::Float>()->value.inner);
    }
    Result<TExprBox, TypeFailure> infer(const Namespace& ns, const UExprBox& e) const override {
        // check() reads this flag and then ignores the expected type, so dfloat() is a mere filler
        // argument. The flag has to be cleared again before the next direct check().
        m_inferring = true;
        auto r = check(ns, e, dfloat());
        m_inferring = false;
        return r;
    }
    //! Scalars by the order of kinds and stages; other types only by equality.
    int compare(const TType& a, const TType& b) const override {
        const auto* x = a.get_if<TType::Scalar>();
        const auto* y = b.get_if<TType::Scalar>();
        if (!x || !y) return a == b ? 0 : -2;
        if (*x == *y) return 0;
        // Stage and kind are joined separately. If one type is higher in stage and the other in
        // kind, the join equals neither and they count as unrelated.
        TType::Scalar j{ast::join(x->mode, y->mode), ast::join(x->kind, y->kind)};
        if (j == *x) return 1;
        if (j == *y) return -1;
        return -2;
    }
    TExprBox float_add(TExprBox a, TExprBox b) const override { return add(a, b, dfloat()); }
    TExprBox float_sub(TExprBox a, TExprBox b) const override {
        // The node gets the dfloat() type whatever the operands are, with a default dictionary;
        // nothing is simplified.
        return ast::box(TExpr(TExpr::OverloadedBinaryNumeric{
            ast::located(ast::BinaryNumericOp::Sub), a, b,
            ast::WithTypeAndDictionary<ast::BinaryNumericDict>{ast::Rc<TType>(dfloat()),
                                                               ast::Rc<ast::BinaryNumericDict>(ast::BinaryNumericDict{}),
                                                               meta()}}));
    }
    Result<DecisionVarBound, TypeFailure> convert_bound(const Namespace& ns, const DecisionVarRepr&,
                                                        const UExprBox& bound) const override {
        // The bound is checked against dfloat() and reported as a scalar bound; the variable's
        // representation plays no part. A failed check is handed on unchanged.
        auto typed = check(ns, bound, dfloat());
        if (!typed.ok()) return Err(std::move(typed).error());
        return DecisionVarBound{DecisionVarBound::Kind::Scalar, std::move(typed).value()};
    }
    // Mutable because infer() sets it from a const method; calls on the same object share it.
    mutable bool m_inferring = false;
    //! Comparisons of scalars resolve; anything else fails.
    Result<ast::ComparisonDict, TypeFailure> check_constraint_comparison(const TType& l, const TType& r, ast::ComparisonOp,
                                                                         const ast::SrcSpan&) const override {
        if (!l.get_if<TType::Scalar>() || !r.get_if<TType::Scalar>()) {
            return Err(TypeFailure{type_mismatch("scalar", ast::to_string(l), nullptr), {}});
        }
        // Default-filled, so the dictionary says nothing about l and r beyond both being scalars.
        return ast::ComparisonDict{ast::ComparisonDict::Dynamic{}};
    }
    TExprBox float_neg(TExprBox a) const override {
        return ast::box(TExpr(TExpr::OverloadedUnaryNumeric{
            ast::located(ast::UnaryNumericOp::Neg), a,
            ast::WithTypeAndDictionary<ast::UnaryNumericDict>{
                ast::Rc<TType>(dfloat()), ast::Rc<ast::UnaryNumericDict>(ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{ast::ScalarKind::Float}}), meta()}}));
    }
};

inline UExprBox uvar(const char* n) { return ast::box(UExpr(UExpr::FVar{Symbol(n), ast::LaTeXMetadata{}})); }
inline UExprBox ulit(int64_t v) {
    using ULit = ast::AstLiteral<ast::UntypedPhase>;
    // Builds an Integer node where uflt builds a Float one, so 3 and 3.0 stay distinct when
    // check() types them.
    return ast::box(UExpr(UExpr::Literal{ast::located(ULit(ULit::Integer{ast::located(v), {}})), {}}));
}
inline UExprBox uflt(double v) {
    using ULit = ast::AstLiteral<ast::UntypedPhase>;
    return ast::box(UExpr(UExpr::Literal{ast::located(ULit(ULit::Float{ast::located(v), {}})), {}}));
}

}  // namespace tovelin::model::testing
