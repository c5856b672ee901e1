// compiler/values/index_values.cpp - positions of arrays as values.
#include "compiler/values/index_values.h"

#include "ast/overload_dict.h"
#include "compiler/values/element_adapters.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"
#include "model/containers/index_producers.h"

namespace tovelin::compiler {

JaggedIndexValues::JaggedIndexValues(ValueJagged array, size_t dims)
    : m_array(std::move(array)), m_todo{model::IndexBuf{}}, m_dims(dims) {}

std::optional<EvalValue> JaggedIndexValues::next() {
    while (!m_todo.empty()) {
        model::IndexBuf path = std::move(m_todo.back());
        m_todo.pop_back();
        model::LengthAnswer here = m_array.length_at(path);
        if (here.is_leaf()) return index_to_value(path, m_dims);
        if (!here.is_entries()) continue;
        for (uint64_t k = here.count; k-- > 0;) {
            model::IndexBuf child = path;
            child.push_back(k);
            m_todo.push_back(std::move(child));
        }
    }
    return std::nullopt;
}

size_t spec_dimensions(const ast::TensorLikeSpec& spec) {
    return std::visit([](const auto& s) { return s.shape.size(); }, spec.spec);
}

namespace {

using Plan = StreamPlan::Base;

//! The positions of a shape as a one-axis array: the array of the shape's
//! indices read in row-major order, position i being the index at flat
//! offset i, made into a value when read. Nothing when there are more than a
//! 64-bit count holds.
std::optional<ValueTensor> tensor_positions(const model::Shape& shape, size_t dims) {
    uint64_t count = 1;
    for (uint64_t d : shape) {
        if (d == 0) return ValueTensor(model::Shape{0}, model::make_producer<EvalValue>([](model::Index) -> EvalValue {
                                           throw InternalError("internal error: index out of bounds");
                                       }));
        if (count > UINT64_MAX / d) return std::nullopt;
        count *= d;
    }
    model::DelayedArray<model::MultiIndex> indices = model::indices_array(shape);
    return ValueTensor(model::Shape{count}, model::make_producer<EvalValue>([indices = indices.producer(), shape,
                                                                             dims](model::Index i) {
                           model::IndexBuf at(shape.size(), 0);
                           uint64_t flat = i[0];
                           for (size_t k = shape.size(); k-- > 0;) {
                               at[k] = flat % shape[k];
                               flat /= shape[k];
                           }
                           return index_to_value(indices->produce(at), dims);
                       }));
}

}  // namespace

Result<EvalValue, CompilerError> eval_indices(const ast::IndicesDict& dict, EvalValue operand) {
    if (const auto* n = operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::Indices{std::make_shared<const NeutralTerm>(n->term)}}});
    }
    size_t dims = spec_dimensions(dict.original_array);
    if (dict.original_array.is_jagged()) {
        // A jagged array's rows are held in full, so its positions may be too.
        auto j = into_jagged_array(std::move(operand));
        if (!j.ok()) return Err(std::move(j).error());
        JaggedIndexValues positions(std::move(j).value(), dims);
        std::vector<EvalValue> values;
        while (auto v = positions.next()) values.push_back(std::move(*v));
        return StreamPlan(Plan::Tensor{ValueTensor::from_vec(std::move(values))}).into_value();
    }
    // A tensor's extent can be far beyond memory (a generated array, sizes from
    // the data), so its positions are computed as they are read.
    auto t = into_tensor(std::move(operand));
    if (!t.ok()) return Err(std::move(t).error());
    if (std::optional<ValueTensor> positions = tensor_positions(t->shape(), dims)) {
        return StreamPlan(Plan::Tensor{std::move(*positions)}).into_value();
    }
    // More positions than a 64-bit count: the product of the axes' ranges
    // walks them in the same order.
    std::vector<Plan> axes;
    for (uint64_t d : t->shape()) axes.push_back(Plan::Range{0, d});
    return StreamPlan(Plan::Product{std::move(axes)}).into_value();
}

}  // namespace tovelin::compiler
