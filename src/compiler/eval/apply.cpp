// compiler/eval/apply.cpp - lambda closures, their calls and invalid callees.
#include "compiler/eval/apply.h"

#include <ranges>
#include <string>

#include <fmt/format.h>

#include "compiler/eval/detail/evaluator.h"
#include "compiler/eval/eval.h"
#include "compiler/values/value_debug.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

// Turns lambda nodes into callable values and applies them, by two routes that share the closure's
// bind step. call_lambda and apply_lambda run the body through a nested eval_ir_node call, while
// the evaluator's application step binds the argument itself and schedules the body as a further
// task. A closure keeps the context and environment it was made with, so the body sees the
// argument's frame on top of that environment, not the caller's. Failures travel as a Result or as
// an Error value, and the code converts between the two where the routes meet.
LambdaClosure::LambdaClosure(EvalContextPtr ctx, std::shared_ptr<const BinderPattern> pattern, uint32_t binder_count,
                             ir::NodeId body, ir::OccurrenceId body_occurrence, EvalEnv env)
    : m_ctx(std::move(ctx)),
      m_pattern(std::move(pattern)),
      m_binder_count(binder_count),
      m_body(body),
      m_body_occurrence(body_occurrence),
      m_env(std::move(env)) {}

Result<EvalEnv, CompilerError> LambdaClosure::bind(EvalValue argument) const {
    auto values = destructure_value(std::move(argument), m_binder_count, *m_pattern);
    if (!values.ok()) return Err(std::move(values).error());
    return push_env_frame(m_env, std::move(values).value());
}

EvalValue LambdaClosure::call(EvalValue argument) const {
    auto env = bind(std::move(argument));
    if (!env.ok()) return error_value(std::move(env).error());
    return result_into_value(eval_ir_node(m_ctx, m_body, m_body_occurrence, *env));
}

Symbol lambda_name_hint(const ir::NameHints& names) {
    // A single name is taken as it stands, even when its id is 0, so one unnamed binder does not
    // become x0.
    if (names.size() == 1) return Symbol::from_id(names[0]);
    bool any = false;
    for (uint32_t id : names) any = any || id != 0;
    // An empty list ends here too, since the loop then leaves any false.
    if (!any) return Symbol();
    // Unnamed positions read x0, x1, ... by their index.
    auto parts = std::views::iota(size_t{0}, names.size()) | std::views::transform([&](size_t k) {
                     // The number is the position, not a count of unnamed binders: ids for a, 0
                     // and c give "a_x1_c".
                     if (names[k] == 0) return fmt::format("x{}", k);
                     return std::string(Symbol::from_id(names[k]).str());
                 });
    return Symbol(fmt::format("{}", fmt::join(parts, "_")));
}

EvalValue make_lambda_value(const EvalContextPtr& ctx, ir::NodeId node, ir::OccurrenceId occurrence,
                            const EvalEnv& env) {
    const ir::IrModule& m = *ctx->module;
    const ir::IrNode& n = m.node(node);
    const ir::SideTables& tables = m.side_tables();
    const ir::NodeId body = n.w1();
    const ir::OccurrenceId body_occurrence = m.first_child_occurrence(occurrence, body).first;
    auto fn = std::make_shared<const LambdaClosure>(ctx, tables.lam_dicts.shared(n.w2()), n.w3(), body,
                                                    body_occurrence, env);
    return EvalValue::Lam{LamPayload{std::move(fn), lambda_name_hint(tables.name_hints.get(n.w4()))}};
}

EvalValue call_lambda(const LamPayload& lambda, EvalValue argument) { return lambda.fn->call(std::move(argument)); }

Result<EvalValue, CompilerError> apply_lambda(const LamPayload& lambda, EvalValue argument) {
    EvalValue result = call_lambda(lambda, std::move(argument));
    if (const auto* error = result.get_if<EvalValue::Error>()) return Err(carried_error(*error));
    return result;
}

CompilerError invalid_application(const EvalValue& head, const ast::SourceSpan& loc) {
    return compiler_error(ce::InvalidApplication{value_debug(head), loc});
}

namespace detail {

using ir::IrNode;

Evaluator::Outcome Evaluator::lambda_value(const Task& t) {
    return done(make_lambda_value(m_ctx, t.node, t.occurrence, t.env));
}

// The function, then the argument unless the function cannot be called.
// A lambda of this module has its body evaluated here, as one more task,
// so that applications nest without nesting calls on the thread's stack;
// other lambdas are called.
Evaluator::Outcome Evaluator::application(Task& t, const IrNode& n) {
    // t.next tells which step is due: 0 evaluates the head, 1 checks it and evaluates the
    // argument, 2 applies, and 3 collects the body's result.
    if (t.next == 0) return descend(n.w1());
    if (t.next == 1) {
        const EvalValue& head = operand(t, 0);
        // Checking here means a head that cannot be called fails before its argument is evaluated.
        if (!head.get_if<EvalValue::Lam>() && !head.get_if<EvalValue::Neutral>()) {
            return fail(invalid_application(head, m_module.occurrences().span_of(t.occurrence)));
        }
        return descend(n.w2());
    }
    if (t.next == 2) {
        EvalValue argument = std::move(operand(t, 1));
        // A neutral head has no body to run, so the application itself becomes a larger neutral
        // term holding head and argument.
        if (const auto* neutral = operand(t, 0).get_if<EvalValue::Neutral>()) {
            return done(EvalValue::Neutral{NeutralTerm{NeutralTerm::Application{
                std::make_shared<const NeutralTerm>(neutral->term), std::make_shared<const EvalValue>(std::move(argument))}}});
        }
        const LamPayload& lambda = operand(t, 0).get_if<EvalValue::Lam>()->lambda;
        const auto* closure = dynamic_cast<const LambdaClosure*>(lambda.fn.get());
        // The body's node and occurrence ids belong to the closure's own context, so a closure
        // from another one must not be scheduled here.
        if (closure == nullptr || closure->context().get() != m_ctx.get()) {
            return finish(apply_lambda(lambda, std::move(argument)));
        }
        auto env = closure->bind(std::move(argument));
        if (!env.ok()) return fail(std::move(env).error());
        // Set before descending, so that the task resumes by reading the body's value as operand
        // 2.
        t.next = 3;
        return descend_at(closure->body(), closure->body_occurrence(), std::move(env).value());
    }
    EvalValue result = std::move(operand(t, 2));
    // A body may yield an Error value without failing, which becomes a failure here just as
    // apply_lambda does for called lambdas.
    if (const auto* error = result.get_if<EvalValue::Error>()) return fail(carried_error(*error));
    return done(std::move(result));
}

}  // namespace detail

}  // namespace tovelin::compiler
