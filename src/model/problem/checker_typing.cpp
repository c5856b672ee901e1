// model/problem/checker_typing.cpp - the type checker run over a namespace's declarations.
#include "model/problem/checker_typing.h"

#include <algorithm>
#include <utility>

#include "ast/expr_fields.h"
#include "ast/print.h"
#include "common/flat_hash.h"
#include "model/parameters/declarations.h"
#include "model/problem/namespace.h"
#include "typing/infer.h"
#include "typing/newtypes/bounds.h"
#include "typing/overload/resolvers.h"
#include "typing/subtyping.h"
#include "typing/typed.h"

namespace tovelin::model {

typing::TypingEnv typing_env_of(const Namespace& ns) {
    typing::TypingEnv env;
    // Decision variables, then placeholders, then named expressions: where a name
    // stands in more than one map, the later map's type wins.
    env.types.reserve(ns.decision_vars.size() + ns.placeholders.size() + ns.named_exprs.size());
    for (const auto& [name, v] : ns.decision_vars) env.types.insert_or_assign(name, v.inner.to_type());
    for (const auto& [name, p] : ns.placeholders) env.types.insert_or_assign(name, p.inner.to_type());
    for (const auto& [name, n] : ns.named_exprs) env.types.insert_or_assign(name, typing::type_annotation(n.inner.definition->inner));
    for (const auto& [name, _] : ns.category_labels) env.category_labels.insert(name);
    return env;
}

namespace {

//! A failed form reports what a bound of this variable may be: a mismatch keeps
//! its actual type, term and place and takes `description` as its expectation,
//! without frames; any other error (an unknown name, say) passes on unchanged.
typing::TypeError describe_bound_failure(typing::TypeError error, const std::string& description) {
    const auto* m = error.error().get_if<typing::te::TypeMismatch>();
    if (!m) return error;
    return typing::TypeError(typing::te::TypeMismatch{description, m->actual, m->term, m->loc});
}

//! The number of parameters of a lambda: one per component of a tuple pattern, else one.
size_t parameter_count(const UExpr& f) {
    const auto* lam = f.get_if<UExpr::Lam>();
    const auto* tuple = lam ? lam->pattern.inner.get_if<UPattern::Tuple>() : nullptr;
    return tuple ? std::max<size_t>(tuple->patterns.size(), 1) : 1;
}

//! The index of `n` axes: one natural, or a tuple of n naturals from two on.
TType index_domain(size_t n) {
    const TType nat = typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Natural);
    if (n < 2) return nat;
    TType::Tuple tuple;
    for (size_t i = 0; i < n; ++i) tuple.components.push_back(ast::type_box(nat));
    return TType(std::move(tuple));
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
                                                                      ast::ComparisonOp op, const ast::SourceSpan& span) {
    auto resolved = typing::overload::comparison_dict(left, right, op, span);
    if (!resolved.ok()) return Err(std::move(resolved).error());
    return std::move(resolved->second);
}

std::string array_bound_description(uint64_t ndim) {
    return "A scalar value or array of dimension " + std::to_string(ndim) + " containing no decision variables";
}

std::string array_function_bound_description(uint64_t ndim) {
    return "A function/closure taking " + std::to_string(ndim) +
           " arguments and returning a scalar, not including decision variables";
}

std::string dict_bound_description(const TType& key) {
    return "A total dictionary placeholder matching keys: " + ast::to_string(key);
}

const char* const kDictFunctionBoundDescription =
    "A function/closure with arguments matching `dict_keys`, returning a scalar, not including decision variables";

typing::TypingResult<DecisionVarBound> convert_bound(const Namespace& ns, const DecisionVarRepr& repr,
                                                     const UExprBox& bound) {
    using Kind = DecisionVarBound::Kind;
    auto env = typing_env_of(ns);
    const TType static_float = typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Float);

    // One number for every element, whatever the variable's shape.
    auto scalar = typing::StaticFloatExpression::make(env, bound);
    if (scalar.ok()) return DecisionVarBound{Kind::Scalar, scalar->expr()};

    const bool function = bound->inner.get_if<UExpr::Lam>() != nullptr;
    if (const auto* array = std::get_if<DecisionVarRepr::Array>(&repr.repr)) {
        const size_t ndim = array->shape.inner.size();
        if (!function) {
            auto tensor = typing::infer_static_tensor(env, bound);
            if (!tensor.ok()) return Err(describe_bound_failure(std::move(tensor).error(), array_bound_description(ndim)));
            auto shaped = typing::StaticTensorExpression::make(std::move(tensor).value(), ndim);
            if (!shaped.ok()) return Err(describe_bound_failure(std::move(shaped).error(), array_bound_description(ndim)));
            return DecisionVarBound{Kind::Tensor, shaped->expr()};
        }
        // A function of the index: one natural for zero or one axis, a tuple of
        // them beyond, one parameter each. A single parameter would otherwise take
        // the whole index tuple, which the function's type alone allows.
        const size_t axes = std::max<size_t>(ndim, 1);
        const size_t params = parameter_count(bound->inner);
        auto f = typing::check_bound_lambda(env, bound, ast::located(index_domain(params)), ast::located(static_float));
        if (!f.ok()) return Err(describe_bound_failure(std::move(f).error(), array_function_bound_description(ndim)));
        if (params != axes) {
            return Err(typing::TypeError(typing::te::TypeMismatch{
                array_function_bound_description(ndim), ast::to_string(typing::type_annotation((*f)->inner)),
                typing::mismatched_term(bound, bound->source_span), bound->source_span}));
        }
        return DecisionVarBound{Kind::Func, std::move(f).value()};
    }

    const TType keys = key_type(std::get<DecisionVarRepr::Dict>(repr.repr).keys);
    if (function) {
        auto f = typing::check_bound_lambda(env, bound, ast::located(keys), ast::located(static_float));
        if (!f.ok()) return Err(describe_bound_failure(std::move(f).error(), kDictFunctionBoundDescription));
        return DecisionVarBound{Kind::Func, std::move(f).value()};
    }
    auto inferred = typing::infer(env, bound);
    if (!inferred.ok()) return Err(describe_bound_failure(std::move(inferred).error(), dict_bound_description(keys)));
    const TType& actual = typing::type_annotation((*inferred)->inner);
    const auto* dict = actual.get_if<TType::TotalDict>();
    if (dict && !typing::contains_decision_variables(actual) && dict->key->inner == keys) {
        return DecisionVarBound{Kind::Dict, std::move(inferred).value()};
    }
    return Err(typing::TypeError(typing::te::TypeMismatch{dict_bound_description(keys), ast::to_string(actual),
                                                          typing::mismatched_term(bound, bound->source_span),
                                                          bound->source_span}));
}

namespace {

bool scalar_monoid(const ast::MonoidDict& m) { return std::holds_alternative<ast::MonoidDict::Scalar>(m.dict); }

//! Whether a fold reduces elements that are arrays themselves (a sum of arrays).
bool folds_arrays(const TExpr& e) {
    if (const auto* f = e.get_if<TExpr::OverloadedNumericFold>()) return !scalar_monoid(f->ext.dictionary->monoid_dict);
    if (const auto* f = e.get_if<TExpr::FoldTensorLike>()) {
        return std::visit([](const auto& d) { return !scalar_monoid(d.monoid_dict); }, f->ext.dictionary->dict);
    }
    return false;
}

//! The scalar type at the bottom of an array type.
const TType& innermost_element(const TType& t) {
    const TType* at = &t;
    for (;;) {
        if (const auto* tensor = at->get_if<TType::Tensor>()) {
            at = &tensor->spec.element->inner;
        } else if (const auto* jagged = at->get_if<TType::Jagged>()) {
            at = &jagged->spec.element->inner;
        } else {
            return *at;
        }
    }
}

}  // namespace

std::optional<typing::TypeError> fold_of_arrays(std::initializer_list<const TExprBox*> roots) {
    std::vector<const TExprBox*> todo(roots);
    FlatHashSet<const void*> seen;
    while (!todo.empty()) {
        const TExprBox& box = *todo.back();
        todo.pop_back();
        if (!seen.insert(box.get()).second) continue;
        if (folds_arrays(box->inner)) {
            const TType& actual = typing::type_annotation(box);
            return typing::TypeError(typing::TypeErrorMessage{typing::te::TypeMismatch{
                typing::type_text(innermost_element(actual)), typing::type_text(actual),
                typing::mismatched_term(box, box->source_span), box->source_span}});
        }
        ast::FieldOps<ast::TypedPhase>::for_each_child(box->inner, [&](const TExprBox& child) { todo.push_back(&child); });
    }
    return std::nullopt;
}

}  // namespace tovelin::model
