// typing/infer_numeric.cpp - numeric operators and comparisons.
//
// The operands are inferred and handed to the resolvers of the overloaded
// operators; a comparison of two values free of decision variables is a
// boolean, otherwise it is a constraint-shaped `Comparison` type.
#include "typing/infer_internal.h"
#include "typing/overload/resolvers.h"
#include "typing/subtyping.h"

namespace tovelin::typing {

// Types numeric operators and comparisons by inferring the operands from left to right and passing
// their types to an overload resolver. The resolver answers with a pair, the result type and the
// dictionary for the chosen overload, and both are stored in the typed node's annotation. The
// first failure ends the rule. Comparisons have two layers: one builds a typed Comparison, the
// other wraps it as an expression.
TypingResult<TExpr> infer_unary_numeric(const UExpr::OverloadedUnaryNumeric& n, TypingEnv& env) {
    auto arg = infer(env, n.arg);
    if (!arg.ok()) return Err{std::move(arg).error()};
    auto r = overload::resolve_unary_numeric(type_annotation(*arg), n.op.inner, n.op.source_span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::OverloadedUnaryNumeric{n.op, std::move(*arg),
                                                with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

TypingResult<TExpr> infer_binary_numeric(const UExpr::OverloadedBinaryNumeric& n, TypingEnv& env) {
    auto lhs = infer(env, n.lhs);
    if (!lhs.ok()) return Err{std::move(lhs).error()};
    auto rhs = infer(env, n.rhs);
    if (!rhs.ok()) return Err{std::move(rhs).error()};
    // The resolver is given the operator's own span, not that of the whole expression.
    auto r = overload::resolve_binary_numeric(type_annotation(*lhs), type_annotation(*rhs), n.op.inner, n.op.source_span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::OverloadedBinaryNumeric{n.op, std::move(*lhs), std::move(*rhs),
                                                 with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

// Returns a bare Comparison and not an expression, which leaves the wrapping to
// infer_comparison_node.
TypingResult<ast::Comparison<ast::TypedPhase>> infer_comparison(TypingEnv& env,
                                                                const ast::Comparison<ast::UntypedPhase>& c) {
    auto lhs = infer(env, c.lhs);
    if (!lhs.ok()) return Err{std::move(lhs).error()};
    auto rhs = infer(env, c.rhs);
    if (!rhs.ok()) return Err{std::move(rhs).error()};
    const TType& lt = type_annotation(*lhs);
    const TType& rt = type_annotation(*rhs);
    auto r = overload::comparison_dict(lt, rt, c.op.inner, c.op.source_span);
    // The CheckComparison frame is added just when the resolver rejects the pair of types. A
    // failure inside an operand returns earlier and does not get it. The frame reads both operand
    // types, which is possible because the operands are not moved until the return below.
    if (!r.ok()) return Err{std::move(r).error().push(frame::CheckComparison{lt, rt, c.op.inner, c.op.source_span})};
    return ast::Comparison<ast::TypedPhase>{c.op, std::move(*lhs), std::move(*rhs),
                                            with_dict(shared_type(r->first), std::move(r->second), c.ext)};
}

TypingResult<TExpr> infer_comparison_node(const UExpr::OverloadedComparison& n, TypingEnv& env) {
    auto c = infer_comparison(env, n.comparison);
    if (!c.ok()) return Err{std::move(c).error()};
    return TExpr(TExpr::OverloadedComparison{std::move(*c)});
}

}  // namespace tovelin::typing
