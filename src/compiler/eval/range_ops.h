// compiler/eval/range_ops.h - integer ranges as streams.
//
// A range is a one-dimensional array whose element at position i is computed
// as start + i * step when it is read, so a range over an extent of 10^12 costs
// nothing until a consumer reads it, and then one element at a time.
#pragma once

#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! The integers from `start` towards `end` (excluded) by `step`, as a stream.
//! Each operand must be an integer or an integral float that fits 64 bits; a
//! zero step is StepCannotBeZero ("range"). A range never stays symbolic.
Result<EvalValue, CompilerError> eval_range(EvalValue start, EvalValue end, EvalValue step);

}  // namespace tovelin::compiler
