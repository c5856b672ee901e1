// compiler/compile/engine_terms.h - values of terms that the rule engine found.
//
// Constraint detection hands back engine terms (the sets and subscripts of the
// hints it found); the compiler turns each one into a model expression, types
// it against the problem's declarations and evaluates it against the instance
// data, into the form its constraint namespace stores.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/result.h"
#include "compiler/compile/constraint_namespace.h"
#include "compiler/values/compiler_error.h"
#include "compiler/values/eval_value.h"
#include "engine_rules/terms/tv_expr.h"

namespace tovelin::compiler {

class Compiler;

//! A value as a subscript component: numbers (constant functions included),
//! strings, booleans and tuples of those; nothing for any other value.
std::optional<SubscriptItem> subscript_item(const EvalValue& v);

//! subscript_item as a result: an error value gives the error it carries, a
//! value without a subscript form a ConversionError.
Result<SubscriptItem, CompilerError> eval_value_to_namespace_value(EvalValue v);

//! The subscript value of a converted term: typed in the problem's
//! declarations (TypeError with its typing frames) and evaluated.
Result<SubscriptItem, CompilerError> eval_model_term(const UExprBox& expr, const Compiler& compiler);

//! The value of each term, in order. A term without model form fails with
//! ConstraintDetectionError, a type error as the compiler's TypeError with its
//! typing frames, an evaluation with its own error; the terms after a failing
//! one are not evaluated.
Result<std::vector<SubscriptItem>, CompilerError> eval_engine_terms(
    std::span<const engine::TVExprBox<engine::PlainExt>> terms, const Compiler& compiler);

}  // namespace tovelin::compiler
