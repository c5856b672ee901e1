// compiler/eval/eval.h - evaluating nodes of an IR module into values.
//
// The evaluator walks the module with a stack of its own: one record per node
// being evaluated, its operands on a shared value stack. A node's children are
// evaluated in order, each completely before the next; the first failure ends
// every enclosing node, and each node it leaves through adds the frame that
// names the node's text and source span. So the depth of an expression (a sum
// of a million terms built in a loop) is limited by memory, not by the thread
// stack.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "compiler/eval/eval_context.h"
#include "compiler/ir/lower.h"

namespace tovelin::compiler {

//! The value of `node`, written at occurrence `occurrence`, under `env`. A
//! failure lists the frames of the nodes it passed through, the failing node's first.
EvalResult eval_ir_node(const EvalContextPtr& ctx, ir::NodeId node, ir::OccurrenceId occurrence, const EvalEnv& env);

//! The roots in order under one context and environment; the first failure ends it.
Result<std::vector<EvalValue>, CompilerError> eval_ir_roots(const EvalContextPtr& ctx,
                                                            std::span<const ir::LoweredRoot> roots,
                                                            const EvalEnv& env);

//! Lowers `expr` into a module of its own and evaluates its root under an empty environment.
EvalResult lower_and_eval_expr(std::shared_ptr<const FreeVariableSource> compiler, const TLocatedExpr& expr);

//! The occurrence of the `k`-th child of occurrence `o`, in the order the
//! evaluator descends into the node's children.
ir::OccurrenceId child_occurrence(const ir::IrModule& m, ir::OccurrenceId o, uint32_t k);

//! The value of the Literal node `n` of `m`.
EvalValue literal_value(const ir::IrModule& m, const ir::IrNode& n);

//! The value of the free variable `node` in the context's cache, computed on
//! first use; a failure leaves the slot empty.
Result<const EvalValue*, CompilerError> free_variable_ref(const EvalContext& ctx, ir::NodeId node);

//! A value unchanged; a failure as an Error value that carries it.
EvalValue result_into_value(EvalResult result);

}  // namespace tovelin::compiler
