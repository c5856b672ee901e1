// compiler/values/eval_rows.h - the rows of a tensor or jagged array as a one-axis tensor.
#pragma once

#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::ast {
struct RowsDict;
}

namespace tovelin::compiler {

//! The rows along the first axis, read lazily: a 0-dimensional operand gives
//! its one element, a 1-dimensional one its elements, any other one its rows
//! as tensor or jagged-array values.
Result<ValueTensor, CompilerError> eval_rows(const ast::RowsDict& dict, EvalValue operand);

}  // namespace tovelin::compiler
