// compiler/values/index_values.cpp - positions of arrays as values.
#include "compiler/values/index_values.h"

#include "ast/overload_dict.h"
#include "compiler/values/element_adapters.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

TensorIndexValues::TensorIndexValues(model::Shape shape, size_t dims)
    : m_shape(std::move(shape)), m_index(m_shape.size(), 0), m_finished(model::element_count(m_shape) == 0),
      m_dims(dims) {}

std::optional<EvalValue> TensorIndexValues::next() {
    if (m_finished) return std::nullopt;
    EvalValue v = index_to_value(m_index, m_dims);
    if (!model::next_row_major(m_index, m_shape)) m_finished = true;
    return v;
}

model::SizeHint TensorIndexValues::size_hint() const {
    if (m_finished) return {0, 0};
    uint64_t done = 0;
    for (size_t k = 0; k < m_shape.size(); ++k) done = done * m_shape[k] + m_index[k];
    uint64_t left = model::element_count(m_shape) - done;
    return {left, left};
}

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

Result<EvalValue, CompilerError> eval_indices(const ast::IndicesDict& dict, EvalValue operand) {
    if (const auto* n = operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::Indices{std::make_shared<const NeutralTerm>(n->term)}}});
    }
    size_t dims = spec_dimensions(dict.original_array);
    ValueStreamPtr positions;
    if (dict.original_array.spec.index() == 1) {
        auto j = into_jagged_array(std::move(operand));
        if (!j.ok()) return Err(std::move(j).error());
        positions = std::make_unique<JaggedIndexValues>(std::move(j).value(), dims);
    } else {
        auto t = into_tensor(std::move(operand));
        if (!t.ok()) return Err(std::move(t).error());
        positions = std::make_unique<TensorIndexValues>(t->shape(), dims);
    }
    std::vector<EvalValue> values;
    while (auto v = positions->next()) values.push_back(std::move(*v));
    return EvalValue(EvalValue::Tensor{ValueTensor::from_vec(std::move(values))});
}

}  // namespace tovelin::compiler
