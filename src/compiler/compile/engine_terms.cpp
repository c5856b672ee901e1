// compiler/compile/engine_terms.cpp - values of terms that the rule engine found.
#include "compiler/compile/engine_terms.h"

#include <utility>

#include "compiler/compile/compiler.h"
#include "compiler/eval/eval.h"
#include "compiler/values/typing_errors.h"
#include "engine_rules/conversion/from_term.h"
#include "model/problem/checker_typing.h"
#include "typing/infer.h"

namespace tovelin::compiler {

// Tests the kinds one by one and calls itself for tuple items, so a nested tuple such as ((1,
// "a"), 2) keeps its nesting.
std::optional<SubscriptItem> subscript_item(const EvalValue& v) {
    if (const auto* n = v.get_if<EvalValue::Constant>()) return SubscriptItem{n->value};
    if (const auto* s = v.get_if<EvalValue::String>()) return SubscriptItem{s->value};
    if (const auto* b = v.get_if<EvalValue::Bool>()) return SubscriptItem{b->value};
    if (const auto* f = v.get_if<EvalValue::Function>()) {
        // Only a term whose node is itself a constant counts; nothing is folded here, so any other
        // node gives nullopt.
        if (const auto* c = std::get_if<FunctionTerm::Constant>(&f->term.node())) return SubscriptItem{c->value};
        return std::nullopt;
    }
    if (const auto* t = v.get_if<EvalValue::Tuple>()) {
        SubscriptItem::Tuple out;
        for (const EvalValue& item : t->items) {
            auto i = subscript_item(item);
            // One item without a subscript form drops the whole tuple, never just that item; an
            // empty tuple passes as an empty tuple.
            if (!i) return std::nullopt;
            out.items.push_back(std::move(*i));
        }
        return SubscriptItem{std::move(out)};
    }
    return std::nullopt;
}

Result<SubscriptItem, CompilerError> eval_value_to_namespace_value(EvalValue v) {
    // Must come before subscript_item, which gives nullopt for an error value too: the carried
    // error would then be lost behind a ConversionError.
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(CompilerError(*e->error));
    if (auto item = subscript_item(v)) return std::move(*item);
    return Err(compiler_error(
        ast::ConversionError{ast::ConversionError::CouldNotConvertValue{v.kind_name(), "SubscriptItem"}}));
}

// Infers, then evaluates, then converts, and the first step to fail ends the call. The compiler's
// state must already hold its namespace, since ns is dereferenced at once.
Result<SubscriptItem, CompilerError> eval_model_term(const UExprBox& expr, const Compiler& compiler) {
    // A fresh environment per term: typing one term never shows in the next.
    typing::TypingEnv env = model::typing_env_of(*compiler.state().ns);
    auto typed = typing::infer(env, expr);
    if (!typed.ok()) return Err(from_type_error(std::move(typed).error()));
    auto value = lower_and_eval_expr(compiler.value_source(), **typed);
    if (!value.ok()) return Err(std::move(value).error());
    return eval_value_to_namespace_value(std::move(value).value());
}

// On success, item i of the result belongs to terms[i], and an empty span gives an empty vector.
Result<std::vector<SubscriptItem>, CompilerError> eval_engine_terms(
    std::span<const engine::TVExprBox<engine::PlainExt>> terms, const Compiler& compiler) {
    std::vector<SubscriptItem> out;
    out.reserve(terms.size());
    for (const auto& term : terms) {
        auto expr = engine::tv_expr_to_expression(*term);
        if (!expr.ok()) return Err(compiler_error(CompilerErrorMessage(std::move(expr).error())));
        auto item = eval_model_term(*expr, compiler);
        // The values gathered so far are dropped with `out`, so a caller never gets a partial
        // list.
        if (!item.ok()) return Err(std::move(item).error());
        out.push_back(std::move(item).value());
    }
    return out;
}

}  // namespace tovelin::compiler
