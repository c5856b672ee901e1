// compiler/eval/apply.cpp - lambda closures, their calls and invalid callees.
#include "compiler/eval/apply.h"

#include <ranges>
#include <string>

#include <fmt/format.h>

#include "compiler/eval/eval.h"
#include "compiler/values/value_debug.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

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
    if (names.size() == 1) return Symbol::from_id(names[0]);
    bool any = false;
    for (uint32_t id : names) any = any || id != 0;
    if (!any) return Symbol();
    // Unnamed positions read x0, x1, ... by their index.
    auto parts = std::views::iota(size_t{0}, names.size()) | std::views::transform([&](size_t k) {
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

}  // namespace tovelin::compiler
