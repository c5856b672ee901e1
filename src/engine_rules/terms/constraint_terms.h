// engine_rules/terms/constraint_terms.h - parts of constraints as engine terms.
//
// For the LaTeX renderer and the model's analyses, which describe constraint
// operands, bounds and family domains to the rule engine. The conversion of
// a part translates the few forms such parts usually take (numbers, strings,
// booleans, names, tuples, category-label sets, numeric operators)
// structurally and writes any other expression as a text leaf, so it never
// fails.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_rules/terms/tv_expr.h"
#include "typing/typed_node.h"

namespace tovelin::engine {

template <typename X>
engine::TVExprBox<X> constraint_part_to_term(const TExprBox& part);

//! The labels of the category label `name`, as a set.
template <typename X>
engine::TVExprBox<X> category_labels_term(std::string name) {
    std::vector<engine::TVExprBox<X>> args;
    args.push_back(engine::term<X>(typename engine::TVExpr<X>::Str{std::move(name)}));
    return engine::term<X>(typename engine::TVExpr<X>::Call{engine::MathPrimOp::IterCategoryLabels, std::move(args)});
}

//! The set of a family parameter's type: the labels of a category label, or
//! the range below a natural bound, the bound converted by `bound`
//! (const TExprBox& -> TVExprBox<X>); none for any other type. A caller
//! that needs a set for each of several types has none when one of them has
//! none.
template <typename X, typename Bound>
std::optional<engine::TVExprBox<X>> domain_type_to_term(const TType& type, Bound&& bound) {
    if (const auto* label = type.get_if<TType::CategoryLabel>()) {
        return category_labels_term<X>(std::string(label->name.inner.str()));
    }
    if (const auto* range = type.get_if<TType::RangeNat>()) return bound(range->upper_bound);
    return std::nullopt;
}

//! The same with the bound converted as a constraint part.
template <typename X>
std::optional<engine::TVExprBox<X>> domain_type_to_term(const TType& type);

extern template engine::TVExprBox<engine::PlainExt> constraint_part_to_term<engine::PlainExt>(const TExprBox&);
extern template std::optional<engine::TVExprBox<engine::PlainExt>> domain_type_to_term<engine::PlainExt>(
    const TType&);

}  // namespace tovelin::engine
