// compiler/values/shape_queries.h - shape and len_at of evaluated arrays; tensors viewed as function terms.
//
// The queries read only an operand's shape, never an element. A symbolic
// operand gives a symbolic result that records the query.
#pragma once

#include "ast/operators.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! shape(): a tuple of the dimension sizes; len_at(k): the size of dimension k.
EvalValue tensor_shape_query(EvalValue operand, const ast::ShapeOp& op);
//! shape(): the row count, then per level an option of the length shared by
//! every list there; len_at(0): the row count; other axes are errors.
EvalValue jagged_shape_query(EvalValue operand, const ast::ShapeOp& op);
//! The tensor's elements as function terms, each converted when read.
model::DelayedArray<FunctionTerm> function_tensor(const ValueTensor& tensor);

}  // namespace tovelin::compiler
