// compiler/values/monoid_fold.cpp - folds of tensors and jagged arrays.
#include "compiler/values/monoid_fold.h"

#include <algorithm>
#include <vector>

#include "ast/overload_dict.h"
#include "compiler/values/fold_accumulator.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {
namespace {

using ast::OverloadedFoldOp;

bool is_scalar(const ast::MonoidDict& m) { return std::holds_alternative<ast::MonoidDict::Scalar>(m.dict); }

// Elements are produced one at a time, as fold_values asks for them, with the last axis moving
// fastest. A 2x3 tensor answers six calls with a value and the seventh with nullopt, which ends
// the fold.
Result<EvalValue, CompilerError> fold_full_tensor(OverloadedFoldOp op, const ValueTensor& t) {
    uint64_t remaining = model::element_count(t.shape());
    model::IndexBuf index(t.rank(), 0);
    return fold_values(op, [&]() -> std::optional<EvalValue> {
        if (remaining == 0) return std::nullopt;
        EvalValue v = t.produce(index);
        // The count ends the walk, not the index: the index is advanced after the last element
        // too, but is not read again once `remaining` is 0.
        --remaining;
        model::next_row_major(index, t.shape());
        return v;
    });
}

// Taken by value because into_iter consumes the array. The iterator stays in this frame, so the
// lambda's reference to it holds for the whole fold.
Result<EvalValue, CompilerError> fold_full_jagged(OverloadedFoldOp op, ValueJagged j) {
    model::IterPtr<EvalValue> it = std::move(j).into_iter();
    return fold_values(op, [&]() { return it->next(); });
}

//! An element as a function value, or the Error value of its conversion.
EvalValue as_function_value(EvalValue v) {
    if (v.get_if<EvalValue::Function>()) return v;
    auto term = into_function_term(std::move(v));
    // A producer returns a plain EvalValue and has no Result to fail with, so a failed conversion
    // stays in its own element and leaves the others readable.
    if (!term.ok()) return error_value(std::move(term).error());
    return EvalValue::Function{std::move(term).value()};
}

//! The running value of one lane: nothing yet (min and max before their first
//! element), the folded term, or the first element that did not convert.
struct LaneAcc {
    // Empty together with a null `error` means that no element has been seen. When `error` is set
    // it decides the outcome, so both lane functions test it first.
    std::optional<FunctionTerm> term;
    std::shared_ptr<const CompilerError> error;
};

//! One lane step. The accumulator is moved, never copied, so a lane of n
//! elements costs n steps however long its sum grows.
LaneAcc lane_step(OverloadedFoldOp op, LaneAcc acc, EvalValue x) {
    // The first error wins: later elements of the lane are neither converted nor combined.
    if (acc.error) return acc;
    auto term = into_function_term(std::move(x));
    if (!term.ok()) return LaneAcc{std::nullopt, std::make_shared<const CompilerError>(std::move(term).error())};
    // The first element of a min or max lane becomes the running value as it is: for 3, 1, 2 the
    // term is 3, then combine(3, 1), then that result with 2. Sum and prod arrive with a term
    // already set.
    if (!acc.term) return LaneAcc{std::move(term).value(), nullptr};
    return LaneAcc{FoldAccumulator::combine(op, std::move(*acc.term), std::move(term).value()), nullptr};
}

EvalValue lane_value(LaneAcc acc) {
    if (acc.error) return EvalValue::Error{std::move(acc.error)};
    if (!acc.term) throw InternalError("internal error: a min or max lane without elements");
    return EvalValue::Function{std::move(*acc.term)};
}

Result<EvalValue, CompilerError> fold_along_axes(OverloadedFoldOp op, ValueTensor t, std::vector<uint64_t> axes) {
    std::vector<size_t> kept;
    // Axes beyond the rank are dropped without an error: for rank 2, axes {0, 5} leave {0}, and
    // {5} leaves none.
    for (uint64_t a : axes)
        if (a < t.rank()) kept.push_back(static_cast<size_t>(a));
    bool is_min_max = op == OverloadedFoldOp::Min || op == OverloadedFoldOp::Max;
    // This looks at the whole tensor before the axes matter, so min over shape (0, 3) is refused
    // whichever axes are named.
    if (is_min_max && model::element_count(t.shape()) == 0) return Err(compiler_error(ce::EmptyFold{op}));
    // With no axis to fold, the shape stays and each element is its own result. The elements are
    // still converted, so that they are Function or Error values as on the folding path.
    if (kept.empty()) {
        model::Shape shape = t.shape();
        return EvalValue(EvalValue::Tensor{ValueTensor(
            std::move(shape), model::make_producer<EvalValue>([inner = t.producer()](model::Index i) {
                return as_function_value(inner->produce(i));
            }))});
    }
    // Sum and prod start from 0 and 1; min and max from the lane's first
    // element (the emptiness check above guarantees that every lane has one).
    LaneAcc start;
    if (!is_min_max) start.term = FunctionTerm::constant(model::Number::integer(op == OverloadedFoldOp::Sum ? 0 : 1));
    auto folded = std::move(t).fold_axes(
        kept, std::move(start), [op](LaneAcc acc, EvalValue x) { return lane_step(op, std::move(acc), std::move(x)); });
    model::Shape shape = folded.shape();
    // A lane that failed does not fail the fold: its error comes out as the Error value of that
    // one entry when the entry is produced.
    return EvalValue(EvalValue::Tensor{
        ValueTensor(std::move(shape), model::make_producer<EvalValue>([inner = folded.producer()](model::Index i) {
                        return lane_value(inner->produce(i));
                    }))});
}

}  // namespace

Result<EvalValue, CompilerError> eval_monoid_fold(const ast::TensorFoldDict& dict, OverloadedFoldOp op,
                                                  EvalValue operand) {
    // A neutral operand is tested before any conversion to an array: the fold is wrapped around
    // its term together with `op`, and `dict` is not consulted.
    if (const auto* n = operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{
            NeutralTerm{NeutralTerm::TensorFold{std::make_shared<const NeutralTerm>(n->term), op}}});
    }
    if (const auto* full = std::get_if<ast::FullTensorFoldDict>(&dict.dict)) {
        if (full->tensor_spec.is_jagged()) {
            auto jagged = into_jagged_array(std::move(operand));
            // Conversion comes before the monoid check, so an operand that does not convert gives
            // its own error even when the monoid is a nested one.
            if (!jagged.ok()) return Err(std::move(jagged).error());
            if (!is_scalar(full->monoid_dict)) {
                not_yet_implemented("monoid fold for nested jagged array not implemented yet");
            }
            return fold_full_jagged(op, std::move(jagged).value());
        }
        auto tensor = into_tensor(std::move(operand));
        if (!tensor.ok()) return Err(std::move(tensor).error());
        if (!is_scalar(full->monoid_dict)) not_yet_implemented("monoid fold for nested tensor not implemented yet");
        return fold_full_tensor(op, *tensor);
    }
    // std::get throws on any other alternative, so a new kind of fold dictionary needs its own
    // branch above this line.
    const auto& partial = std::get<ast::PartialTensorFoldDict>(dict.dict);
    auto tensor = into_tensor(std::move(operand));
    if (!tensor.ok()) return Err(std::move(tensor).error());
    if (!is_scalar(partial.monoid_dict)) not_yet_implemented("monoid fold for nested tensor not implemented yet");
    return fold_along_axes(op, std::move(tensor).value(), partial.folded_axes);
}

}  // namespace tovelin::compiler
