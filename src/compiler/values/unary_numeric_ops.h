// compiler/values/unary_numeric_ops.h - unary numeric operators on evaluated values.
//
// On a scalar the operator folds a constant or builds a term; on a tensor or
// jagged array it is applied lazily to every element. A neutral operand gives
// a neutral term whatever the dictionary expects.
#pragma once

#include "ast/overload_dict.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

Result<EvalValue, CompilerError> eval_unary_op(const ast::UnaryNumericDict& dict, ast::UnaryNumericOp op,
                                               EvalValue operand);

}  // namespace tovelin::compiler
