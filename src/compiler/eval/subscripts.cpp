// compiler/eval/subscripts.cpp - the in-place element read of cached containers, and slice values.
#include "compiler/eval/subscripts.h"

#include <memory>

#include "compiler/values/subscript_eval.h"

namespace tovelin::compiler {

Result<EvalValue, CompilerError> eval_subscript_cached(const ast::SubscriptDict& dict, const EvalValue& base,
                                                      SubscriptList&& subs) {
    bool symbolic = false;
    for (const EvalValue& s : subs) symbolic = symbolic || s.get_if<EvalValue::Neutral>() != nullptr;
    if (!symbolic) {
        if (const auto* tensor_dict = std::get_if<ast::SubscriptDict::Tensor>(&dict.dict)) {
            if (const auto* tensor = base.get_if<EvalValue::Tensor>()) {
                if (auto element = tensor_element_path(tensor_dict->dict, tensor->array, subs)) return std::move(*element);
            }
        } else if (const auto* jagged_dict = std::get_if<ast::SubscriptDict::Jagged>(&dict.dict)) {
            if (const auto* jagged = base.get_if<EvalValue::JaggedArray>()) {
                if (auto element = jagged_element_path(jagged_dict->dict, jagged->array, subs)) return std::move(*element);
            }
        }
    }
    return eval_subscript(dict, base, std::move(subs));
}

EvalValue slice_value(std::optional<EvalValue> start, std::optional<EvalValue> stop, std::optional<EvalValue> step) {
    auto box = [](std::optional<EvalValue>& v) -> ValueBox {
        return v ? std::make_shared<const EvalValue>(std::move(*v)) : nullptr;
    };
    return EvalValue::Slice{std::make_shared<const SliceBounds>(SliceBounds{box(start), box(stop), box(step)})};
}

}  // namespace tovelin::compiler
