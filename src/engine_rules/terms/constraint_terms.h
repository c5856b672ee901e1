// engine_rules/terms/constraint_terms.h - parts of constraints as engine terms.
//
// For the LaTeX renderer and the model's analyses, which describe constraint
// operands, bounds and family domains to the rule engine. A part is converted
// as every model expression is (conversion/to_term.h), under the caller's
// naming environment and with the type of each of its nodes recorded in the
// caller's type table: a bound such as `a[0]` then is the very term the
// constraint holds, and the rules that read types know what kind of value
// (a natural length, a set of labels) the part stands for. The conversions
// never fail.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_rules/conversion/to_term.h"
#include "engine_rules/terms/tv_expr.h"
#include "typing/typed_node.h"

namespace tovelin::engine {

//! The term of a constraint part under `env`; the type of each of its nodes
//! goes into `table` when one is given.
template <typename X>
TVExprBox<X> constraint_part_to_term(const TExprBox& part, const NamingEnv& env, TypeTable<X>* table) {
    return expression_to_tv_expr<ast::TypedPhase, X>(part->inner, env, table);
}

//! The labels of the category label `name`, as a set.
template <typename X>
TVExprBox<X> category_labels_term(std::string name) {
    std::vector<TVExprBox<X>> args;
    args.push_back(term<X>(typename TVExpr<X>::Str{std::move(name)}));
    return term<X>(typename TVExpr<X>::Call{MathPrimOp::IterCategoryLabels, std::move(args)});
}

//! The set of a family parameter's type: the labels of a category label, or
//! the range below a natural bound, the bound converted as a constraint part
//! (under `env`, its types into `table`); none for any other type. A caller
//! that needs a set for each of several types has none when one of them has
//! none.
template <typename X>
std::optional<TVExprBox<X>> domain_type_to_term(const TType& type, const NamingEnv& env, TypeTable<X>* table) {
    if (const auto* label = type.get_if<TType::CategoryLabel>()) {
        return category_labels_term<X>(std::string(label->name.inner.str()));
    }
    if (const auto* range = type.get_if<TType::RangeNat>()) {
        return constraint_part_to_term<X>(range->upper_bound, env, table);
    }
    return std::nullopt;
}

}  // namespace tovelin::engine
