// compiler/eval/collections.h - the evaluator's operations that make or transform collections.
//
// Nothing here reads an element: map, filter and flat_map wrap their operand
// with the function, the set operations and enumerate/unique record their
// operands as stream plans, indices and ndenumerate describe positions. The
// work happens when a fold, a comparison or a printer consumes the result.
// A neutral operand makes the result a neutral term of the node.
#pragma once

#include "ast/operators.h"
#include "ast/overload_dict.h"
#include "common/result.h"
#include "compiler/ir/ir_node.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! `map(fun, arg)`: a container of the argument's kind whose elements apply
//! `fun` when they are read, or a stream with a map stage.
Result<EvalValue, CompilerError> eval_map(const ast::MapDict& dict, EvalValue fun, EvalValue arg);
//! `filter(pred, operand)` as a lazy stream.
Result<EvalValue, CompilerError> eval_filter(const ast::FilterDict& dict, EvalValue pred, EvalValue operand);
//! `flat_map(fun, arg)` as a lazy stream.
Result<EvalValue, CompilerError> eval_flat_map(const ast::FlatMapDict& dict, EvalValue fun, EvalValue arg);
//! `and`, `or`, `xor` and `diff` of two streams: intersection, union, symmetric difference, difference.
Result<EvalValue, CompilerError> eval_stream_set_op(ast::BinaryLogicalOp op, EvalValue lhs, EvalValue rhs);

// One-operand collection nodes; the evaluator has already turned a neutral
// operand into the node's neutral term.

//! Each element paired with its index tuple, keeping the array's shape or structure.
Result<EvalValue, CompilerError> eval_ndenumerate(const ast::NDEnumerateDict& dict, EvalValue operand);
Result<EvalValue, CompilerError> eval_enumerate(const ast::EnumerateDict& dict, EvalValue operand);
Result<EvalValue, CompilerError> eval_unique(const ast::UniqueDict& dict, EvalValue operand);
//! The operand as the stream its instance says.
Result<EvalValue, CompilerError> eval_to_stream(const ast::ToStreamDict& dict, EvalValue operand);

//! The neutral term of the one-operand collection node `kind` (Rows, Indices,
//! Enumerate, NDEnumerate, ToStream, Unique) around a neutral operand.
EvalValue neutral_collection(ir::IrNodeKind kind, const NeutralTerm& operand);

}  // namespace tovelin::compiler
