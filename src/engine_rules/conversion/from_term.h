// engine_rules/conversion/from_term.h - engine terms back into model expressions.
//
// The rule engine names its bound variables; model expressions are locally
// nameless. On the way back every engine variable first becomes a free
// variable under its mangled name ("{name}_{suffix}_{nonce}", unique to the
// variable), and every binder then closes its body over the names its pattern
// binds (ast::abstract_vars). Comprehension conditions come back as chains of
// flat-maps and filters over streams whose elements are the tuples of all
// variables bound so far.
//
// The conversion is not the exact inverse of the forward one: integral floats
// come back as integer literals, comprehensions as maps of lambdas, and the
// set operators Intersect and Union as the logical And and Or.
//
// Expressions are walked with an explicit stack, so a chain of 10^5 sums
// converts like a short one; types and patterns nest through their own fields
// and recurse with stack segments (common/stack_room.h). Subterms shared
// inside a term are converted once. Every failure is a ZarnicConversionError;
// nothing partial is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ast/annotations.h"
#include "ast/ast_type.h"
#include "ast/expr.h"
#include "ast/phase_aliases.h"
#include "common/result.h"
#include "common/symbol.h"
#include "engine_rules/terms/tv_expr.h"
#include "ast/zarnic_conversion_error.h"

namespace tovelin::engine {

template <typename T>
using ConversionResult = Result<T, ZarnicConversionError>;

using PlainTerm = TVExpr<PlainExt>;
using PlainType = TVType<PlainExt>;
using PlainCondition = Condition<PlainExt>;

// Terms of both extensions convert alike: PlainExt and ConstraintDetection
// (the expressions inside detected hints) each have their own overloads.

//! The integer literal that a Scalar term of value `x` comes back as: an
//! integral float within ±2^63 (2^63 itself the largest integer, -0.0 zero);
//! none for any other value, which comes back as a float literal.
std::optional<int64_t> scalar_integer(double x);

//! The model expression of a term, without source positions and with default
//! metadata at every node.
ConversionResult<UExprBox> tv_expr_to_expression(const PlainTerm& term);
ConversionResult<UExprBox> tv_expr_to_expression(const TVExpr<ConstraintDetection>& term);
//! The model type of a type term; `Other` has none (UnexpectedType).
ConversionResult<UTypeBox> tv_type_to_type(const PlainType& type);
ConversionResult<UTypeBox> tv_type_to_type(const TVType<ConstraintDetection>& type);
//! A lambda's pattern term (a variable or a tuple of patterns) as a pattern of
//! free variables under the mangled names; anything else is UnexpectedTerm
//! "pattern (Var or Tuple)".
ConversionResult<ULocatedPattern> tv_pattern_to_pattern(const PlainTerm& pattern);
ConversionResult<ULocatedPattern> tv_pattern_to_pattern(const TVExpr<ConstraintDetection>& pattern);

//! The free-variable name of an engine variable: "{name}_{suffix}_{nonce}".
Symbol mangled_name(const Var& var);
//! The mangled names of the variables of a pattern term: a Var gives its name,
//! Tuple and List their elements' names depth first, Sig its body's; anything
//! else none. Repeated variables stay repeated.
std::vector<Symbol> tv_pattern_var_names(const PlainTerm& pattern);
std::vector<Symbol> tv_pattern_var_names(const TVExpr<ConstraintDetection>& pattern);
//! The names of `list` that `set` does not hold, in list order.
std::vector<Symbol> names_not_in_set(std::span<const Symbol> list, std::span<const Symbol> set);

//! A float literal used as an axis: a natural number below 2^64, else
//! TypeMismatch "natural number literal" (negative, fractional, NaN, infinite)
//! or "natural number literal within usize range" (2^64 and above).
ConversionResult<uint64_t> natural_from_f64(double value);
//! The float of a Scalar term; any other term is UnexpectedTerm "Scalar".
ConversionResult<double> scalar_literal_value(const PlainTerm& term);
ConversionResult<double> scalar_literal_value(const TVExpr<ConstraintDetection>& term);
//! The strings as the variants of a literal-string type (first occurrence kept).
ast::Variants literal_string_variants(const std::vector<std::string>& strings);

//! What a comprehension's conditions bind and range over.
struct ComprehensionBinder {
    //! The mangled names bound by the conditions, in binding order; slot i of
    //! the pattern binds names[i].
    std::vector<Symbol> names;
    //! One bound variable for a single name, else a tuple of them.
    ULocatedPattern pattern;
    //! The stream whose elements the pattern destructures.
    UExprBox source;
    ast::LaTeXMetadata metadata;
};

//! The binder of a condition list whose first condition is a BelongTo:
//! UnexpectedTerm "at least one condition" for none, "first condition to be
//! BelongTo" for another first condition. A nested first element, such as
//! (i, (j, k)), has its set mapped to the flat tuples of its variables; the
//! later conditions are folded into the source by fold_comprehension_conditions.
ConversionResult<ComprehensionBinder> comprehension_to_expression(std::span<const PlainCondition> conditions);
ConversionResult<ComprehensionBinder> comprehension_to_expression(
    std::span<const Condition<ConstraintDetection>> conditions);

//! The variables bound so far and the stream of their values (one variable's
//! value alone, several as a tuple in scope order).
struct ConditionScope {
    std::vector<Symbol> names;
    UExprBox stream;
};
//! Folds conditions into a scope: a BelongTo or Let becomes a flat-map that
//! widens every element by the values of the new source (a one-element list for
//! a Let), each value taken apart by the shape of the condition's pattern; a
//! SuchThat becomes a filter of the elements. The first failing conversion ends
//! the fold.
ConversionResult<ConditionScope> fold_comprehension_conditions(std::span<const PlainCondition> conditions,
                                                               ConditionScope initial);
ConversionResult<ConditionScope> fold_comprehension_conditions(
    std::span<const Condition<ConstraintDetection>> conditions, ConditionScope initial);

}  // namespace tovelin::engine
