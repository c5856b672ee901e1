// compiler/eval/apply.h - lambda values and their application.
//
// A Lam node evaluates to a closure: its context, body node and occurrence, the
// environment in force and the binder that takes the argument apart. Calling
// it binds the argument into a new innermost frame and evaluates the body
// there. A call never fails: a binding failure or a failure of the body comes
// back as an Error value, which the caller may turn back into a failure.
#pragma once

#include <memory>

#include "compiler/eval/eval_context.h"
#include "compiler/values/pattern_binding.h"

namespace tovelin::compiler {

//! The callable of a lambda made by a Lam node.
class LambdaClosure final : public ValueFunction {
public:
    LambdaClosure(EvalContextPtr ctx, std::shared_ptr<const BinderPattern> pattern, uint32_t binder_count,
                  ir::NodeId body, ir::OccurrenceId body_occurrence, EvalEnv env);

    EvalValue call(EvalValue argument) const override;

    //! The frame a call binds `argument` into, or the binding failure.
    Result<EvalEnv, CompilerError> bind(EvalValue argument) const;

    const EvalContextPtr& context() const { return m_ctx; }
    ir::NodeId body() const { return m_body; }
    ir::OccurrenceId body_occurrence() const { return m_body_occurrence; }
    const BinderPattern& pattern() const { return *m_pattern; }
    uint32_t binder_count() const { return m_binder_count; }
    //! The environment the lambda closes over (its bound variables of level 1 and up).
    const EvalEnv& env() const { return m_env; }

private:
    EvalContextPtr m_ctx;
    std::shared_ptr<const BinderPattern> m_pattern;
    uint32_t m_binder_count;
    ir::NodeId m_body;
    ir::OccurrenceId m_body_occurrence;
    EvalEnv m_env;
};

//! The name a lambda value prints its variable with: the single name, nothing
//! when no variable is named, else the names joined by "_" with an unnamed
//! variable written x and its position.
Symbol lambda_name_hint(const ir::NameHints& names);

//! The Lam value of the Lam node `node` written at `occurrence`, closing over `env`.
EvalValue make_lambda_value(const EvalContextPtr& ctx, ir::NodeId node, ir::OccurrenceId occurrence,
                            const EvalEnv& env);

//! The lambda's result for `argument`; a failure inside comes back as an Error value.
EvalValue call_lambda(const LamPayload& lambda, EvalValue argument);
//! As call_lambda, with an Error result turned back into its failure.
Result<EvalValue, CompilerError> apply_lambda(const LamPayload& lambda, EvalValue argument);

//! A callee that is neither a lambda nor symbolic: InvalidApplication naming its value.
CompilerError invalid_application(const EvalValue& head, const ast::SourceSpan& loc);

}  // namespace tovelin::compiler
