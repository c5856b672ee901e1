// engine_rules/rules/constant_folding.cpp - the folding rewrites, written as tables.
#include "engine_rules/rules/constant_folding.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "common/symbol.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/terms/math_ops.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

namespace {

using zarnic::Expr;
using zarnic::Fact;
using zarnic::core::expr_call;
using zarnic::core::expr_var;

//! A binary operation on two number literals and the primitive that computes
//! its value; comparisons give a truth value.
//! `exact` names the primitive that gives the value only where it needs no
//! rounding, for the arithmetic whose folds the algebraic rules can chain.
struct NumericBinary {
    MathBinOp op;
    std::string_view primitive;
    bool truth_value;
    std::string_view exact = {};
};

constexpr NumericBinary kNumericBinary[] = {
    {MathBinOp::Add, "+", false, "exact-add"}, {MathBinOp::Sub, "-", false, "exact-sub"},
    {MathBinOp::Mul, "*", false, "exact-mul"}, {MathBinOp::Div, "/", false, "exact-div"},
    {MathBinOp::Rem, "%", false},              {MathBinOp::Pow, "^", false, "exact-pow"},
    {MathBinOp::Max, "max", false},    {MathBinOp::Min, "min", false},    {MathBinOp::Eql, "bool-=", true},
    {MathBinOp::Lt, "bool-<", true},   {MathBinOp::Leq, "bool-<=", true}, {MathBinOp::Gt, "bool->", true},
    {MathBinOp::Geq, "bool->=", true},
};

//! A primitive call on one number literal and the primitive of its value.
struct NumericUnary {
    MathPrimOp op;
    std::string_view primitive;
};

constexpr NumericUnary kNumericUnary[] = {
    {MathPrimOp::Abs, "abs"},     {MathPrimOp::Neg, "neg"},     {MathPrimOp::Sin, "sin"},
    {MathPrimOp::Cos, "cos"},     {MathPrimOp::Tan, "tan"},     {MathPrimOp::Sqrt, "sqrt"},
    {MathPrimOp::Asin, "asin"},   {MathPrimOp::Acos, "acos"},   {MathPrimOp::Atan, "atan"},
    {MathPrimOp::Sinh, "sinh"},   {MathPrimOp::Cosh, "cosh"},   {MathPrimOp::Tanh, "tanh"},
    {MathPrimOp::Asinh, "asinh"}, {MathPrimOp::Acosh, "acosh"}, {MathPrimOp::Atanh, "atanh"},
    {MathPrimOp::Exp, "exp"},     {MathPrimOp::Ln, "ln"},       {MathPrimOp::Log2, "log2"},
    {MathPrimOp::Log10, "log10"}, {MathPrimOp::Ceil, "ceil"},   {MathPrimOp::Floor, "floor"},
};

//! A boolean operation on two truth-value literals and the bool primitive of its value.
struct BooleanBinary {
    MathBinOp op;
    std::string_view primitive;
};

constexpr BooleanBinary kBooleanBinary[] = {
    {MathBinOp::And, "and"}, {MathBinOp::Or, "or"}, {MathBinOp::Xor, "xor"}};

Expr fold_call(std::string_view head, std::vector<Expr> args) { return expr_call(head, std::move(args)); }

//! How a numeric result folds: as the rounded primitive gives it, only where
//! it needs no rounding, or only below 2^53 in magnitude.
enum class FoldMode : uint8_t { Rounded, Exact, BelowExactIntegerBound };

//! Issues the rewrites in table order, stopping at the first refusal.
class Folding {
public:
    Folding(zarnic::core::EGraph& egraph, FoldMode mode) : m_egraph(egraph), m_mode(mode) {}

    Result<void, ZarnicConversionError> install() {
        if (auto r = command_done(zarnic::core::add_ruleset(m_egraph, kConstantFoldingRuleset)); !r.ok()) return r;
        for (const NumericBinary& rule : kNumericBinary) {
            Expr lhs = bin_pattern(rule.op, scalar_var_pattern(m_a), scalar_var_pattern(m_b));
            const std::string_view primitive =
                m_mode == FoldMode::Exact && !rule.exact.empty() ? rule.exact : rule.primitive;
            Expr value = fold_call(primitive, {expr_var(m_a.str()), expr_var(m_b.str())});
            if (auto r = computed(std::move(lhs), std::move(value), rule.truth_value); !r.ok()) return r;
        }
        for (const NumericUnary& rule : kNumericUnary) {
            Expr lhs = unary_call_pattern(rule.op, scalar_var_pattern(m_a));
            Expr value = fold_call(rule.primitive, {expr_var(m_a.str())});
            if (auto r = computed(std::move(lhs), std::move(value), false); !r.ok()) return r;
        }
        // Truth values: the bool primitives always give a value, so the right
        // side computes it.
        {
            Expr lhs = not_pattern(bool_pattern(char_var(m_a)));
            if (auto r = rewrite({}, std::move(lhs), bool_pattern(fold_call("not", {expr_var(m_a.str())}))); !r.ok())
                return r;
        }
        for (const BooleanBinary& rule : kBooleanBinary) {
            Expr lhs = bin_pattern(rule.op, bool_pattern(char_var(m_a)), bool_pattern(char_var(m_b)));
            Expr rhs = bool_pattern(fold_call(rule.primitive, {expr_var(m_a.str()), expr_var(m_b.str())}));
            if (auto r = rewrite({}, std::move(lhs), std::move(rhs)); !r.ok()) return r;
        }
        // The difference of truth values: a and not b.
        Expr lhs = bin_pattern(MathBinOp::Diff, bool_pattern(char_var(m_a)), bool_pattern(char_var(m_b)));
        Expr rhs = bool_pattern(fold_call("and", {expr_var(m_a.str()), fold_call("not", {expr_var(m_b.str())})}));
        return rewrite({}, std::move(lhs), std::move(rhs));
    }

private:
    //! lhs => (Scalar r) or (Bool r) where r is the value of `value`; no value, no fold.
    Result<void, ZarnicConversionError> computed(Expr lhs, Expr value, bool truth_value) {
        std::vector<Fact> conditions;
        conditions.push_back(eq_fact(expr_var(m_r.str()), std::move(value)));
        if (m_mode == FoldMode::BelowExactIntegerBound && !truth_value) conditions.push_back(held_exactly(m_r));
        Expr rhs = truth_value ? bool_pattern(char_var(m_r)) : scalar_var_pattern(m_r);
        return rewrite(std::move(conditions), std::move(lhs), std::move(rhs));
    }

    Result<void, ZarnicConversionError> rewrite(std::vector<Fact> conditions, Expr lhs, Expr rhs) {
        return command_done(add_rewrite_to_ruleset(m_egraph, kConstantFoldingRuleset, std::move(conditions),
                                                   std::move(lhs), std::move(rhs)));
    }

    zarnic::core::EGraph& m_egraph;
    const FoldMode m_mode;
    // The operands a and b and the result r, interned once.
    const Symbol m_a{"a"};
    const Symbol m_b{"b"};
    const Symbol m_r{"r"};
};

}  // namespace

Fact held_exactly(Symbol r) {
    return holds_fact(
        fold_call("<", {fold_call("abs", {expr_var(r.str())}), payload_literal_pattern(kExactIntegerBound)}));
}

Result<void, ZarnicConversionError> constant_folding_rules(zarnic::core::EGraph& egraph) {
    return Folding(egraph, FoldMode::Rounded).install();
}

Result<void, ZarnicConversionError> exact_constant_folding_rules(zarnic::core::EGraph& egraph) {
    return Folding(egraph, FoldMode::Exact).install();
}

Result<void, ZarnicConversionError> bounded_constant_folding_rules(zarnic::core::EGraph& egraph) {
    return Folding(egraph, FoldMode::BelowExactIntegerBound).install();
}

}  // namespace tovelin::engine
