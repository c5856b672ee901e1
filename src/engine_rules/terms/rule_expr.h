// engine_rules/terms/rule_expr.h - model terms inside rules, with some of
// their bound variables left open.
//
// A rule that is to match a model expression whatever the e-graph holds in
// place of some of its variables writes the expression with those variables
// as rule variables (?name_suffix_nonce, engine_rules/variable_names.h) and
// everything else exactly as the term encoders write it
// (engine_rules/terms/expr_codec.h). The encoders below are that same walk
// with the set of open variables handed down to every sub-expression, type,
// dimension and type hint; with an empty set they give the ordinary encoding.
#pragma once

#include <optional>

#include "common/hash.h"
#include "common/ordered.h"
#include "engine_rules/terms/expr_codec.h"

namespace tovelin::engine {

//! Hashes a variable by its name and suffix only: variables that differ in
//! their nonce alone meet in one bucket and are told apart by equality.
struct VarNameSuffixHash {
    size_t operator()(const Var& v) const { return hash_combine(fx_hash_u64(v.name.id()), v.suffix); }
};

//! The variables that a rule leaves open, in the order they were added.
using RuleVarSet = OrderedSet<Var, VarNameSuffixHash>;

//! The expression with every `Var` node whose variable is in `open` written as
//! that variable's rule variable; global variables (`FVar`) stay as they are.
template <typename X>
zarnic::Expr to_rule_expr(const TVExpr<X>& value, const RuleVarSet& open);
template <typename X>
zarnic::Expr to_rule_expr(const Condition<X>& value, const RuleVarSet& open);
//! (MkTVExprPair key value), both in rule form.
template <typename X>
zarnic::Expr to_rule_expr(const TVExprPair<X>& value, const RuleVarSet& open);
//! Types hold expressions in `RangeNat`, `ElementOf` and, through their
//! dimensions, in array-like types; the other variants come out as `to_expr`
//! writes them.
template <typename X>
zarnic::Expr to_rule_expr(const TVType<X>& value, const RuleVarSet& open);
//! (Fixed t) or (AtMost t) with the type in rule form. `InferredFromData`
//! holds nothing to leave open and has no rule form: nothing comes back, and
//! the caller writes it with `to_expr` as (InferredFromData), as the type
//! encoder does inside an array-like type's shape.
template <typename X>
std::optional<zarnic::Expr> to_rule_expr(const ArrayDim<X>& value, const RuleVarSet& open);

#define TOVELIN_RULE_EXPR_EXTERN(X)                                                                 \
    extern template zarnic::Expr to_rule_expr<X>(const TVExpr<X>&, const RuleVarSet&);              \
    extern template zarnic::Expr to_rule_expr<X>(const Condition<X>&, const RuleVarSet&);           \
    extern template zarnic::Expr to_rule_expr<X>(const TVExprPair<X>&, const RuleVarSet&);          \
    extern template zarnic::Expr to_rule_expr<X>(const TVType<X>&, const RuleVarSet&);              \
    extern template std::optional<zarnic::Expr> to_rule_expr<X>(const ArrayDim<X>&, const RuleVarSet&);
TOVELIN_RULE_EXPR_EXTERN(PlainExt)
TOVELIN_RULE_EXPR_EXTERN(ConstraintDetection)

}  // namespace tovelin::engine
