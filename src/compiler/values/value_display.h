// compiler/values/value_display.h - evaluated values as expressions, for the texts of error frames.
//
// A value with an expression form (numbers, booleans, strings, tuples,
// comparisons, slices, options, lambdas and neutral terms) becomes that
// expression; any other value becomes a free variable named by a short
// description in angle brackets ("<dictionary>", "<tensor with shape ...>").
// The result has no spans and no LaTeX metadata; it is only printed.
#pragma once

#include <cstdint>

#include "ast/expr.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {


//! The expression of `value` placed under `depth` enclosing binders.
UExprBox display_ir_value(const EvalValue& value, uint32_t depth);
//! A lambda applied to the quoted variable of level `depth`, read back as a lambda.
UExprBox readback_lambda(const LamPayload& lambda, uint32_t depth);
//! A neutral term rebuilt as the expression it stands for.
UExprBox readback_neutral(const NeutralTerm& term, uint32_t depth);

//! "Shape(Inline(2, [2, 3, 0, 0]))" for up to four extents, "Shape(Heap([1, 2, 3, 4, 5]))" beyond.
std::string shape_debug_text(const model::Shape& shape);

}  // namespace tovelin::compiler
