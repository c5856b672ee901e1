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

Result<EvalValue, CompilerError> fold_full_tensor(OverloadedFoldOp op, const ValueTensor& t) {
    uint64_t remaining = model::element_count(t.shape());
    model::IndexBuf index(t.rank(), 0);
    return fold_values(op, [&]() -> std::optional<EvalValue> {
        if (remaining == 0) return std::nullopt;
        EvalValue v = t.produce(index);
        --remaining;
        model::next_row_major(index, t.shape());
        return v;
    });
}

Result<EvalValue, CompilerError> fold_full_jagged(OverloadedFoldOp op, ValueJagged j) {
    model::IterPtr<EvalValue> it = std::move(j).into_iter();
    return fold_values(op, [&]() { return it->next(); });
}

//! An element as a function value, or the Error value of its conversion.
EvalValue as_function_value(EvalValue v) {
    if (v.get_if<EvalValue::Function>()) return v;
    auto term = into_function_term(std::move(v));
    if (!term.ok()) return error_value(std::move(term).error());
    return EvalValue::Function{std::move(term).value()};
}

//! One lane step: an Error accumulator stays; an element that does not convert becomes it.
EvalValue lane_step(OverloadedFoldOp op, EvalValue acc, EvalValue x) {
    if (acc.get_if<EvalValue::Error>()) return acc;
    auto term = into_function_term(std::move(x));
    if (!term.ok()) return error_value(std::move(term).error());
    const auto& a = std::get<EvalValue::Function>(acc.node()).term;
    return EvalValue::Function{FoldAccumulator::combine(op, a, std::move(term).value())};
}

Result<EvalValue, CompilerError> fold_along_axes(OverloadedFoldOp op, ValueTensor t, std::vector<uint64_t> axes) {
    std::vector<size_t> kept;
    for (uint64_t a : axes)
        if (a < t.rank()) kept.push_back(static_cast<size_t>(a));
    bool is_min_max = op == OverloadedFoldOp::Min || op == OverloadedFoldOp::Max;
    if (is_min_max && model::element_count(t.shape()) == 0) return Err(compiler_error(ce::EmptyFold{op}));
    if (kept.empty()) {
        model::Shape shape = t.shape();
        return EvalValue(EvalValue::Tensor{ValueTensor(
            std::move(shape), model::make_producer<EvalValue>([inner = t.producer()](model::Index i) {
                return as_function_value(inner->produce(i));
            }))});
    }
    if (!is_min_max) {
        EvalValue start = EvalValue::Function{
            FunctionTerm::constant(model::Number::integer(op == OverloadedFoldOp::Sum ? 0 : 1))};
        return EvalValue(EvalValue::Tensor{std::move(t).fold_axes(
            kept, std::move(start), [op](EvalValue acc, EvalValue x) { return lane_step(op, std::move(acc), std::move(x)); })});
    }
    // min and max start from the lane's first element; the emptiness check
    // above guarantees that every lane has one.
    using Acc = std::optional<EvalValue>;
    auto folded = std::move(t).fold_axes(kept, Acc{}, [op](Acc acc, EvalValue x) -> Acc {
        if (!acc) return as_function_value(std::move(x));
        return lane_step(op, std::move(*acc), std::move(x));
    });
    model::Shape shape = folded.shape();
    return EvalValue(EvalValue::Tensor{
        ValueTensor(std::move(shape), model::make_producer<EvalValue>([inner = folded.producer()](model::Index i) {
                        Acc v = inner->produce(i);
                        if (!v) throw InternalError("internal error: a min or max lane without elements");
                        return std::move(*v);
                    }))});
}

}  // namespace

Result<EvalValue, CompilerError> eval_monoid_fold(const ast::TensorFoldDict& dict, OverloadedFoldOp op,
                                                  EvalValue operand) {
    if (const auto* n = operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{
            NeutralTerm{NeutralTerm::TensorFold{std::make_shared<const NeutralTerm>(n->term), op}}});
    }
    if (const auto* full = std::get_if<ast::FullTensorFoldDict>(&dict.dict)) {
        if (full->tensor_spec.spec.index() == 1) {
            auto jagged = into_jagged_array(std::move(operand));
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
    const auto& partial = std::get<ast::PartialTensorFoldDict>(dict.dict);
    auto tensor = into_tensor(std::move(operand));
    if (!tensor.ok()) return Err(std::move(tensor).error());
    if (!is_scalar(partial.monoid_dict)) not_yet_implemented("monoid fold for nested tensor not implemented yet");
    return fold_along_axes(op, std::move(tensor).value(), partial.folded_axes);
}

}  // namespace tovelin::compiler
