// compiler/values/value_collection.h - a collection operand as a stream plan.
//
// Reductions, comprehensions and the stream operations range over anything
// that type checking accepted as a collection. The ToStreamDict it recorded
// says how the operand is read: a stream as itself, a natural n as the range
// 0..n, a tensor or jagged array as its elements, a tuple of collections as
// their product, a dictionary as its values in key order. No element of a
// container is read here.
#pragma once

#include "common/result.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler {

Result<StreamPlan, CompilerError> value_to_collection(const ast::ToStreamDict& how, EvalValue operand);

}  // namespace tovelin::compiler
