// model/problem/checker_typing.cpp - the type checker run over a namespace's declarations.
#include "model/problem/checker_typing.h"

#include <utility>

#include "model/parameters/declarations.h"
#include "model/problem/namespace.h"
#include "typing/infer.h"
#include "typing/newtypes/bounds.h"
#include "typing/overload/resolvers.h"

namespace tovelin::model {

typing::TypingEnv typing_env_of(const Namespace& ns) {
    typing::TypingEnv env;
    // Decision variables, then placeholders, then named expressions: where a name
    // stands in more than one map, the later map's type wins.
    env.types.reserve(ns.decision_vars.size() + ns.placeholders.size() + ns.named_exprs.size());
    for (const auto& [name, v] : ns.decision_vars) env.types.insert_or_assign(name, v.inner.to_type());
    for (const auto& [name, p] : ns.placeholders) env.types.insert_or_assign(name, p.inner.to_type());
    for (const auto& [name, n] : ns.named_exprs) env.types.insert_or_assign(name, node_type(n.inner.definition->inner));
    for (const auto& [name, _] : ns.category_labels) env.category_labels.insert(name);
    return env;
}

namespace {

//! The forms tried all failed: a mismatch names what the bound may be; any
//! other error (an unknown name, say) is passed on as it is.
typing::TypeError bound_mismatch(const std::string& expected, const UExprBox& bound, typing::TypeError last) {
    const auto* m = last.error().get_if<typing::te::TypeMismatch>();
    if (!m) return last;
    std::string actual = m->actual;
    typing::MismatchedTerm term = typing::mismatched_term(bound, bound->src_span);
    return typing::TypeError(typing::te::TypeMismatch{expected, std::move(actual), std::move(term), bound->src_span});
}

}  // namespace

typing::TypingResult<TExprBox> check_in(const Namespace& ns, const UExprBox& e, const TType& expected) {
    auto env = typing_env_of(ns);
    return typing::check(env, e, ast::type_box(expected));
}

typing::TypingResult<TExprBox> infer_in(const Namespace& ns, const UExprBox& e) {
    auto env = typing_env_of(ns);
    return typing::infer(env, e);
}

typing::TypingResult<ast::ComparisonDict> check_constraint_comparison(const TType& left, const TType& right,
                                                                      ast::ComparisonOp op, const ast::SrcSpan& span) {
    auto resolved = typing::overload::comparison_dict(left, right, op, span);
    if (!resolved.ok()) return Err(std::move(resolved).error());
    return std::move(resolved->second);
}

typing::TypingResult<DecisionVarBound> convert_bound(const Namespace& ns, const DecisionVarRepr& repr,
                                                     const UExprBox& bound) {
    using Kind = DecisionVarBound::Kind;
    auto env = typing_env_of(ns);
    const TType static_float = scalar_type(ast::Stage::Static, ast::ScalarKind::Float);
    const TType static_nat = scalar_type(ast::Stage::Static, ast::ScalarKind::Natural);

    auto scalar = typing::StaticFloatExpression::make(env, bound);
    if (scalar.ok()) return DecisionVarBound{Kind::Scalar, scalar->expr()};
    typing::TypeError last = std::move(scalar).error();

    // The index domain of the variable, and the collection form its bounds may take.
    TType domain = static_nat;
    std::string expected;
    if (const auto* array = std::get_if<DecisionVarRepr::Array>(&repr.repr)) {
        const size_t ndim = array->shape.inner.size();
        if (ndim == 0) {
            // A single variable: a number, or a function of no index.
            auto f = typing::check_bound_lambda(env, bound, ast::located(static_nat), ast::located(static_float));
            if (f.ok()) return DecisionVarBound{Kind::Func, std::move(f).value()};
            return Err(std::move(last));
        }
        auto tensor = typing::infer_static_tensor(env, bound);
        if (tensor.ok()) {
            auto shaped = typing::StaticTensorExpression::make(std::move(tensor).value(), ndim);
            if (shaped.ok()) return DecisionVarBound{Kind::Tensor, shaped->expr()};
            last = std::move(shaped).error();
        } else {
            last = std::move(tensor).error();
        }
        if (ndim >= 2) {
            TType::Tuple tuple;
            for (size_t i = 0; i < ndim; ++i) tuple.components.push_back(ast::type_box(static_nat));
            domain = TType(std::move(tuple));
        }
        expected = "a static float, a static tensor of " + std::to_string(ndim) +
                   " dimension(s) or a lambda of the indices";
    } else {
        const auto& keys = std::get<DecisionVarRepr::Dict>(repr.repr).keys;
        domain = key_type(keys);
        auto dict = typing::infer_static_total_dict(env, bound);
        if (dict.ok()) {
            auto keyed = typing::StaticTotalDictExpression::make(std::move(dict).value(), domain);
            if (keyed.ok()) return DecisionVarBound{Kind::Dict, keyed->expr()};
            last = std::move(keyed).error();
        } else {
            last = std::move(dict).error();
        }
        expected = "a static float, a total dictionary over the variable's keys or a lambda of the keys";
    }
    auto f = typing::check_bound_lambda(env, bound, ast::located(std::move(domain)), ast::located(static_float));
    if (f.ok()) return DecisionVarBound{Kind::Func, std::move(f).value()};
    return Err(bound_mismatch(expected, bound, std::move(last)));
}

}  // namespace tovelin::model
