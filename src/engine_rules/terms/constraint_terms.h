// engine_rules/terms/constraint_terms.h - parts of constraints as engine terms.
//
// For the LaTeX renderer and the model's analyses, which describe constraint
// operands, bounds and family domains to the rule engine; neither calls them
// yet. These conversions translate the few forms such parts usually take
// (numbers, strings, booleans, names, tuples, category-label sets, numeric
// operators) structurally and write any other expression as a text leaf, so
// they never fail.
#pragma once

#include <optional>

#include "engine_rules/terms/tv_expr.h"
#include "typing/typed_node.h"

namespace tovelin::engine {

template <typename X>
engine::TVExprBox<X> constraint_part_to_term(const TExprBox& part);

//! The set of a family parameter's type: the labels of a category label, or
//! the range below a natural bound; none for any other type.
template <typename X>
std::optional<engine::TVExprBox<X>> domain_type_to_term(const TType& type);

extern template engine::TVExprBox<engine::PlainExt> constraint_part_to_term<engine::PlainExt>(const TExprBox&);
extern template std::optional<engine::TVExprBox<engine::PlainExt>> domain_type_to_term<engine::PlainExt>(
    const TType&);

}  // namespace tovelin::engine
