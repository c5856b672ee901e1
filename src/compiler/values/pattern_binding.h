// compiler/values/pattern_binding.h - taking a binder's value apart into its variables.
//
// A binder introduces several variables at once; its pattern takes the value
// apart (a tuple into components, a tensor or jagged array into rows) down to
// the variables' slots. A neutral value is taken apart symbolically: each part
// is the neutral value subscripted at its position.
#pragma once

#include <cstdint>
#include <vector>

#include "ast/overload_dict.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! The binder's pattern as lowering stores it: WriteTo a slot, Tensor, Jagged
//! and Tuple with sub-patterns, Discard.
using BinderPattern = ast::LamDict;

//! Binds `value` to `pattern`, writing the slots it reaches, left to right and
//! depth first; the first error ends the binding (slots written so far keep
//! their values). Rows and components beyond the sub-patterns are dropped;
//! sub-patterns beyond the rows or components stay unbound.
Result<void, CompilerError> bind_value_pattern(EvalValue value, const BinderPattern& pattern,
                                               std::vector<EvalValue>& slots);

//! The values of a binder's `n` variables: the value itself for one variable
//! in slot 0, else `n` slots (each first Bool false) filled by the pattern.
Result<std::vector<EvalValue>, CompilerError> destructure_value(EvalValue value, uint64_t n,
                                                                const BinderPattern& pattern);
//! destructure_value into `slots`, whose storage is reused from call to call.
Result<void, CompilerError> destructure_value_into(EvalValue value, uint64_t n, const BinderPattern& pattern,
                                                   std::vector<EvalValue>& slots);

}  // namespace tovelin::compiler
