// compiler/eval/neutral_operands.h - two-operand nodes whose operand is not known yet.
//
// Map, filter, flat_map, the stream set operations, comparisons and roll all
// take two operands. When either is a neutral value (it waits for a bound
// variable) the node cannot compute; it records itself as a neutral term
// holding both operands. The known operand is first converted to what the node
// would demand of it, so a wrongly typed or failed operand is reported now and
// never hides inside a term; two neutral operands are kept as they are.
#pragma once

#include <optional>

#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! How a node checks a known operand beside a neutral one: the operand as the
//! node would store it, or the failure.
using KnownOperand = Result<EvalValue, CompilerError> (*)(EvalValue);

//! The operand pair when `first` or `second` is neutral (the known one passed
//! through its check); nothing when both are known. Both operands are consumed
//! only when a pair (or a failure) is returned.
std::optional<Result<NeutralPair, CompilerError>> neutral_operands(EvalValue& first, EvalValue& second,
                                                                   KnownOperand check_first, KnownOperand check_second);

// The checks the nodes use.

//! Any value but an Error, unchanged.
Result<EvalValue, CompilerError> known_as_is(EvalValue v);
Result<EvalValue, CompilerError> known_as_lambda(EvalValue v);
Result<EvalValue, CompilerError> known_as_tensor(EvalValue v);
Result<EvalValue, CompilerError> known_as_jagged(EvalValue v);
Result<EvalValue, CompilerError> known_as_dict(EvalValue v);
Result<EvalValue, CompilerError> known_as_stream(EvalValue v);
//! A natural number, kept as an integer constant.
Result<EvalValue, CompilerError> known_as_natural(EvalValue v);

//! The term of a neutral value, shared.
NeutralBox neutral_box(const EvalValue& v);

}  // namespace tovelin::compiler
