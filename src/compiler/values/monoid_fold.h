// compiler/values/monoid_fold.h - sum, prod, min and max of tensors and jagged arrays.
//
// A whole fold reads every element once, in row-major (tensor) or depth-first
// (jagged) order, into one function value. A fold along axes is a new lazy
// tensor without those axes whose element folds its lane each time it is read.
// An element that is no number or function ends a whole fold with its error;
// along axes it makes the element read an Error value.
#pragma once

#include "ast/operators.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::ast {
struct TensorFoldDict;
}

namespace tovelin::compiler {

Result<EvalValue, CompilerError> eval_monoid_fold(const ast::TensorFoldDict& dict, ast::OverloadedFoldOp op,
                                                  EvalValue operand);

}  // namespace tovelin::compiler
