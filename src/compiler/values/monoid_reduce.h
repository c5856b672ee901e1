// compiler/values/monoid_reduce.h - sum, prod, min and max over any collection.
#pragma once

#include "ast/operators.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::ast {
struct NumericFoldDict;
}

namespace tovelin::compiler {

//! Reduces the collection `operand` (read as its fold dictionary says) into
//! one function value. A neutral operand gives the neutral fold; the first
//! element that is no number or function, or an error, is the result; min and
//! max of nothing fail with EmptyFold.
Result<EvalValue, CompilerError> eval_monoid_reduce(const ast::NumericFoldDict& dict, ast::OverloadedFoldOp op,
                                                    EvalValue operand);

}  // namespace tovelin::compiler
