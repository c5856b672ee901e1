// compiler/eval/category_labels.cpp - category label sets read from the compiler.
#include "compiler/eval/category_labels.h"

#include "compiler/eval/detail/evaluator.h"
#include "compiler/eval/lists.h"
#include "compiler/values/stream_plan.h"
#include "model/parameters/instance_value.h"

namespace tovelin::compiler {

// Looks up a category label set by name in the compiler's free variable source and gives its
// labels as a stream, or their number as an integer. Both evaluator steps are leaves: they descend
// into no operand, take the name from the node's first word and finish at once. A failed lookup is
// passed on unchanged.
Result<EvalValue, CompilerError> iter_category_labels(const FreeVariableSource& source, Symbol name) {
    auto def = source.category_label(name);
    if (!def.ok()) return Err(std::move(def).error());
    std::vector<EvalValue> labels;
    labels.reserve((*def)->labels.size());
    for (const model::PrimitiveKey& label : (*def)->labels) {
        if (const auto* i = std::get_if<int64_t>(&label.value)) {
            labels.push_back(EvalValue::integer(*i));
        } else {
            // A label that is not an integer must be a string: `std::get` throws for any other
            // alternative, so a new key type needs its own branch.
            labels.push_back(EvalValue::String{std::get<std::string>(label.value)});
        }
    }
    // The labels are copied into an array that the stream plan owns, so the plan does not point
    // into the definition.
    return StreamPlan(StreamPlan::Base::Tensor{values_to_array(std::move(labels))}).into_value();
}

// Reads the size from the definition without building label values.
Result<EvalValue, CompilerError> category_label_count(const FreeVariableSource& source, Symbol name) {
    auto def = source.category_label(name);
    if (!def.ok()) return Err(std::move(def).error());
    return EvalValue::integer(static_cast<int64_t>((*def)->labels.size()));
}

namespace detail {

Evaluator::Outcome Evaluator::labels(const ir::IrNode& n) {
    return finish(iter_category_labels(*m_ctx->compiler, Symbol::from_id(n.w1())));
}

Evaluator::Outcome Evaluator::label_count(const ir::IrNode& n) {
    return finish(category_label_count(*m_ctx->compiler, Symbol::from_id(n.w1())));
}

}  // namespace detail

}  // namespace tovelin::compiler
