// typing/newtypes/bounds.cpp - the typed forms of decision-variable bounds.
#include "typing/newtypes/bounds.h"

#include "ast/print.h"
#include "common/internal_error.h"
#include "typing/infer.h"
#include "typing/subtyping.h"
#include "typing/typed.h"

namespace tovelin::typing {
namespace {

// Turns untyped bound expressions of decision variables into typed ones, or into type errors that
// say which form was expected. Tensor and total dictionary bounds are inferred first and then
// tested for their type and for decision variables, while scalar and lambda bounds are checked
// against a type built beforehand. Failures of the inferring or checking step are passed on
// unchanged; a result of the wrong form is reported as a mismatch at its own span.
TypeError mismatch(std::string expected, const TExprBox& e) {
    return TypeError(TypeErrorMessage(te::TypeMismatch{std::move(expected), ast::to_string(type_annotation(e)),
                                                       mismatched_term(e, e->source_span), e->source_span}));
}

template <typename Node>
TypingResult<TExprBox> infer_static(TypingEnv& env, const UExprBox& expr, const char* expected) {
    auto r = infer(env, expr);
    if (!r) return Err(std::move(r).error());
    const TType& t = type_annotation(*r);
    // Both conditions share one error text, so a tensor that contains decision variables is
    // reported just like a non-tensor, with its actual type shown.
    if (t.get_if<Node>() && !contains_decision_variables(t)) return std::move(r).value();
    return Err(mismatch(expected, *r));
}

}  // namespace

TypingResult<StaticFloatExpression> StaticFloatExpression::make(TypingEnv& env, const UExprBox& expr) {
    auto r = check(env, expr, boxed(scalar(ast::Stage::Static, ast::ScalarKind::Float)));
    if (!r) return Err(std::move(r).error());
    return StaticFloatExpression(std::move(r).value());
}

// Tests the key alone: absence of decision variables must be settled earlier, as
// infer_static_total_dict does. A type other than a total dictionary is a caller error and throws
// instead of returning a mismatch.
TypingResult<StaticTotalDictExpression> StaticTotalDictExpression::make(TExprBox expr, const TType& key) {
    const auto* d = type_annotation(expr).get_if<TType::TotalDict>();
    if (!d) {
        throw InternalError("internal error: entered unreachable code: TotalDict expected, but got: " +
                            ast::to_string(type_annotation(expr)));
    }
    // The key must be the expected one exactly: subtyping is not consulted.
    if (d->key->inner == key) return StaticTotalDictExpression(std::move(expr));
    return Err(mismatch("Matching dictionary placeholder", expr));
}

TypingResult<TExprBox> infer_static_tensor(TypingEnv& env, const UExprBox& expr) {
    return infer_static<TType::Tensor>(env, expr, "Tensor without decision variable");
}

TypingResult<TExprBox> infer_static_total_dict(TypingEnv& env, const UExprBox& expr) {
    return infer_static<TType::TotalDict>(env, expr, "A total dictionary without decision variables");
}

TypingResult<TExprBox> check_bound_lambda(TypingEnv& env, const UExprBox& expr, TLocatedType domain,
                                          TLocatedType codomain) {
    auto f = FunctionExpression::make(env, expr, std::move(domain), std::move(codomain));
    if (!f) return Err(std::move(f).error());
    const TExprBox& e = f->expr();
    // The arrow type is not enough: a function that type-checks but is not written as a lambda is
    // rejected here.
    if (e->inner.get_if<TExpr::Lam>()) return e;
    return Err(mismatch("a lambda expression", e));
}

}  // namespace tovelin::typing
