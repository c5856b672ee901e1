// compiler/values/static_values.cpp - static values converted into evaluator values.
#include "compiler/values/static_values.h"

#include <vector>

namespace tovelin::compiler {

// Converts a static value into the evaluator's form, choosing by the alternative it holds. Scalars
// are copied, and lists become tuples through an explicit stack, so deep nesting does not deepen
// the call stack. Tensors and jagged arrays get a new producer that wraps the old one and calls
// this function for each element read. Shape, lengths and dimension carry over unchanged.
EvalValue static_to_eval_value(const model::ParameterValue& v) {
    if (const auto* n = std::get_if<model::Number>(&v.value)) return EvalValue::Constant{*n};
    if (const auto* s = std::get_if<std::string>(&v.value)) return EvalValue::String{*s};
    if (const auto* b = std::get_if<bool>(&v.value)) return EvalValue::Bool{*b};
    if (const auto* list = std::get_if<model::ParameterValue::List>(&v.value)) {
        // Nested tuples are converted level by level with a work list, not one call per level.
        struct Pending {
            const model::ParameterValue::List* items;
            std::vector<EvalValue> done;
        };
        // For ((1, 2), 3) the outer list waits with nothing done while the inner one is filled;
        // the finished (1, 2) becomes its first item, and then 3 is added.
        std::vector<Pending> stack;
        stack.push_back({list, {}});
        stack.back().done.reserve(list->size());
        while (true) {
            Pending& top = stack.back();
            if (top.done.size() < top.items->size()) {
                // The count of finished items is also the index of the next one, so each item must
                // add exactly one entry to done.
                const model::ParameterValue& item = (*top.items)[top.done.size()];
                if (const auto* inner = std::get_if<model::ParameterValue::List>(&item.value)) {
                    // Pushing may move the stack's storage and leave top dangling, so top is not
                    // used again before the next round fetches it.
                    stack.push_back({inner, {}});
                    stack.back().done.reserve(inner->size());
                } else {
                    // The item is not a list here, so this call does not start another stack for a
                    // nested tuple.
                    top.done.push_back(static_to_eval_value(item));
                }
                continue;
            }
            // The items are moved out before the pop destroys their entry.
            EvalValue finished = EvalValue::Tuple{std::move(top.done)};
            stack.pop_back();
            if (stack.empty()) return finished;
            stack.back().done.push_back(std::move(finished));
        }
    }
    if (const auto* a = std::get_if<model::DelayedArray<model::ParameterValue>>(&v.value)) {
        // Capturing the producer rather than v lets the new tensor outlive the reference passed
        // in.
        return EvalValue::Tensor{ValueTensor(a->shape(), model::make_producer<EvalValue>([p = a->producer()](model::Index i) {
            return static_to_eval_value(p->produce(i));
        }))};
    }
    const auto& j = std::get<model::DelayedJaggedArray<model::ParameterValue>>(v.value);
    auto elements = model::make_producer<std::optional<EvalValue>>(
        [p = j.elements()](model::Index i) -> std::optional<EvalValue> {
            auto e = p->produce(i);
            // A position without an element stays without one, so the wrapped producer agrees with
            // the lengths passed on below.
            if (!e) return std::nullopt;
            return static_to_eval_value(*e);
        });
    return EvalValue::JaggedArray{ValueJagged(std::move(elements), j.lengths(), j.dim())};
}

}  // namespace tovelin::compiler
