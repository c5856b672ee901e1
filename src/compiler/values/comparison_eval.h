// compiler/values/comparison_eval.h - comparisons with a comparison instance, evaluated to a truth value.
//
// The instance that type checking chose says how the operands are compared:
// two numbers, a number against every element of a tensor, stream or
// dictionary (either side), two tensors of one shape element by element, two
// dictionaries key by key, or two category-label values by equality. The
// element loops are quantifiers: they stop at the first false comparison or
// the first error, producing no further element.
#pragma once

#include "ast/overload_dict.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! `lhs op rhs` under `instance`. Operands are neither neutral nor errors
//! (the evaluator handles those); an element that fails to convert ends the
//! comparison with its error.
Result<bool, CompilerError> eval_comparison(const ast::StaticComparisonInstance& instance, ast::ComparisonOp op,
                                            EvalValue lhs, EvalValue rhs);

}  // namespace tovelin::compiler
