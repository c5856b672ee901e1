// typing/newtypes/bounds.h - the typed forms of decision-variable bounds and
// the checks that build them.
#pragma once

#include <variant>

#include "typing/newtypes/function.h"
#include "typing/newtypes/tensor_scalar.h"

namespace tovelin::typing {

//! A scalar expression checked as a static float.
class StaticFloatExpression {
public:
    static TypingResult<StaticFloatExpression> make(TypingEnv& env, const UExprBox& expr);
    const TExprBox& expr() const { return m_expr; }

private:
    explicit StaticFloatExpression(TExprBox e) : m_expr(std::move(e)) {}
    TExprBox m_expr;
};

//! A total dictionary without decision variables whose key type is exactly the expected one.
class StaticTotalDictExpression {
public:
    //! `expr` must have a total dictionary type (else the invariant breaks and this throws).
    static TypingResult<StaticTotalDictExpression> make(TExprBox expr, const TType& key);
    const TExprBox& expr() const { return m_expr; }

private:
    explicit StaticTotalDictExpression(TExprBox e) : m_expr(std::move(e)) {}
    TExprBox m_expr;
};

//! A typed lambda abstraction whose type is an arrow.
struct LambdaExpression {
    TExprBox expr;
};

//! One bound of a decision variable.
struct DecisionVarBound {
    std::variant<StaticFloatExpression, StaticTensorExpression, StaticTotalDictExpression, LambdaExpression> bound;
};

//! The inferred expression when it is a tensor without decision variables.
TypingResult<TExprBox> infer_static_tensor(TypingEnv& env, const UExprBox& expr);
//! The inferred expression when it is a total dictionary without decision variables.
TypingResult<TExprBox> infer_static_total_dict(TypingEnv& env, const UExprBox& expr);
//! `expr` checked against `domain -> codomain`, required to be written as a lambda.
TypingResult<TExprBox> check_bound_lambda(TypingEnv& env, const UExprBox& expr, TLocatedType domain,
                                          TLocatedType codomain);

}  // namespace tovelin::typing
