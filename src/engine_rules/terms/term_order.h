// engine_rules/terms/term_order.h - a total order on engine-facing expressions.
//
// Terms compare first by variant, in declaration order, then field by field in
// declaration order: sub-expressions recursively, sequences lexicographically
// (a proper prefix first), absent optional values before present ones. Interned
// names compare by their interning index, not by their text, so the order is
// fixed within one process. Floats compare by value (0.0 and -0.0 are equal, as
// they are for ==). The order agrees with ==: two terms are equivalent exactly
// when they are equal.
//
// Constraint detection orders the domains of constraint sources by it.
#pragma once

#include <compare>
#include <span>

#include "engine_rules/terms/tv_expr.h"

namespace tovelin::engine {

template <typename X>
std::strong_ordering term_order(const TVExpr<X>& a, const TVExpr<X>& b);

//! Two sequences of terms, lexicographically.
template <typename X>
std::strong_ordering term_order(std::span<const TVExprBox<X>> a, std::span<const TVExprBox<X>> b);

extern template std::strong_ordering term_order<ConstraintDetection>(const TVExpr<ConstraintDetection>&,
                                                                     const TVExpr<ConstraintDetection>&);
extern template std::strong_ordering term_order<ConstraintDetection>(std::span<const TVExprBox<ConstraintDetection>>,
                                                                     std::span<const TVExprBox<ConstraintDetection>>);

}  // namespace tovelin::engine
