// compiler/eval/folds.h - sum, prod, min and max: reduced operands, and folds over a comprehension without building it.
//
// A fold whose operand is a map of a lambda over a collection is evaluated by
// walking the collection once: each element is bound to the lambda's pattern
// in a frame of its own around the fold's environment, the lambda's body is
// evaluated there, and its value is combined into one flat term at once. No
// lambda value, no mapped stream and no list of terms is made; the first
// failure (binding, body, or a body value that is not a number or a function
// of decision variables) ends the fold.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ast/operators.h"
#include "ast/overload_dict.h"
#include "compiler/eval/eval_context.h"
#include "compiler/values/fold_accumulator.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler {

//! The nodes of a fold that takes the fused path, with their occurrences
//! relative to the fold's.
struct FusedFoldShape {
    ir::NodeId collection;  //!< the map's collection child: child 1 of the map
    ir::NodeId lam;         //!< the map's function child: child 0 of the map
    ir::NodeId body;        //!< the lambda's body: child 0 of the lambda
    const ast::MapDict::Stream* stream;
};

//! The shape when the fold at `fold` takes the fused path: its operand is a map
//! of a lambda read as a stream, and its elements are scalars.
std::optional<FusedFoldShape> fused_fold_shape(const ir::IrModule& module, const ir::IrNode& fold);

class FusedFold {
public:
    //! Folds the elements of `elements` with `op`; the body of `lam` (at
    //! `body_occurrence`) is evaluated for each in a frame around `outer`.
    FusedFold(ast::OverloadedFoldOp op, ValueStreamPtr elements, const ir::IrModule& module, ir::NodeId lam,
              ir::NodeId body, ir::OccurrenceId body_occurrence, EvalEnv outer);

    ir::NodeId body() const { return m_body; }
    ir::OccurrenceId body_occurrence() const { return m_body_occurrence; }

    //! The environment in which the body is evaluated for the next element;
    //! nothing when every element has been folded; the binding's failure.
    Result<std::optional<EvalEnv>, CompilerError> next_element();
    //! Combines the body's value for the element last handed out.
    Result<void, CompilerError> combine(EvalValue body_value);
    //! The folded function value, or EmptyFold for min and max of nothing.
    Result<EvalValue, CompilerError> finish() &&;

private:
    FoldAccumulator m_acc;
    ValueStreamPtr m_elements;
    uint64_t m_arity;
    std::shared_ptr<const ast::LamDict> m_pattern;
    //! The slots of a tuple pattern of plain binders that fill every slot of
    //! the frame once (lambda (i, j): ...); empty for any other pattern.
    std::vector<uint64_t> m_tuple_slots;
    EvalEnv m_outer;
    //! The frame of the element last handed out, reused when no one else holds it.
    std::shared_ptr<EnvFrame> m_frame;
    ir::NodeId m_body;
    ir::OccurrenceId m_body_occurrence;
};

}  // namespace tovelin::compiler
