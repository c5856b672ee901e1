// compiler/eval/range_ops.cpp - integer ranges, and the evaluator's step of range nodes.
#include "compiler/eval/range_ops.h"

#include "compiler/eval/detail/evaluator.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/value_conversions.h"

namespace tovelin::compiler {
namespace {

//! How many of start, start + step, ... lie before `end`. Every counted value
//! lies between start and end, so none of them overflows.
uint64_t range_length(int64_t start, int64_t end, int64_t step) {
    uint64_t distance = 0;
    uint64_t stride = 0;
    if (step > 0) {
        if (start >= end) return 0;
        distance = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
        stride = static_cast<uint64_t>(step);
    } else {
        if (start <= end) return 0;
        distance = static_cast<uint64_t>(start) - static_cast<uint64_t>(end);
        stride = static_cast<uint64_t>(-(step + 1)) + 1;
    }
    return distance / stride + (distance % stride != 0 ? 1 : 0);
}

}  // namespace

Result<EvalValue, CompilerError> eval_range(EvalValue start, EvalValue end, EvalValue step) {
    auto from = into_i64(std::move(start));
    if (!from.ok()) return Err(std::move(from).error());
    auto to = into_i64(std::move(end));
    if (!to.ok()) return Err(std::move(to).error());
    auto by = into_i64(std::move(step));
    if (!by.ok()) return Err(std::move(by).error());
    if (*by == 0) return Err(compiler_error(ce::StepCannotBeZero{"range"}));

    const int64_t first = *from;
    const int64_t stride = *by;
    ValueTensor values(model::Shape{range_length(first, *to, stride)},
                       model::make_producer<EvalValue>([first, stride](model::Index i) {
                           // Wrapping arithmetic lands exactly on the in-range value.
                           uint64_t v = static_cast<uint64_t>(first) + i[0] * static_cast<uint64_t>(stride);
                           return EvalValue::integer(static_cast<int64_t>(v));
                       }));
    return StreamPlan(StreamPlan::Base::Tensor{std::move(values)}).into_value();
}

namespace detail {

// The operands present are start, end and step in this order; a missing
// start is 0 and a missing step 1.
Evaluator::Outcome Evaluator::range(const Task& t, const ir::IrNode& n) {
    const uint32_t count = n.kind == ir::IrNodeKind::RangeTo ? 1 : n.kind == ir::IrNodeKind::RangeFromTo ? 2 : 3;
    if (t.next < count) return descend(n.w[t.next]);
    if (count == 1) return finish(eval_range(EvalValue::integer(0), std::move(operand(t, 0)), EvalValue::integer(1)));
    EvalValue step = count == 3 ? std::move(operand(t, 2)) : EvalValue::integer(1);
    return finish(eval_range(std::move(operand(t, 0)), std::move(operand(t, 1)), std::move(step)));
}

}  // namespace detail

}  // namespace tovelin::compiler
