// compiler/values/shape_queries.cpp - shape queries of tensors and jagged arrays, function views of tensors.
#include "compiler/values/shape_queries.h"

#include "common/internal_error.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

namespace {

// Answers shape questions about arrays and gives a tensor view whose elements are function terms.
// Both queries first try symbolic, which wraps a neutral operand in a term recording the query;
// otherwise they convert the operand and read its sizes. A failed conversion becomes an Error
// value, since the queries return plain values. function_tensor stands apart and defers its work
// until an element is read.
std::optional<EvalValue> symbolic(const EvalValue& operand, const ast::ShapeOp& op) {
    const auto* n = operand.get_if<EvalValue::Neutral>();
    if (!n) return std::nullopt;
    return EvalValue(EvalValue::Neutral{NeutralTerm{NeutralTerm::ShapeOp{op, std::make_shared<const NeutralTerm>(n->term)}}});
}

EvalValue size_value(uint64_t n) { return EvalValue::integer(static_cast<int64_t>(n)); }

}  // namespace

EvalValue tensor_shape_query(EvalValue operand, const ast::ShapeOp& op) {
    // This has to precede the conversion, which moves the operand away.
    if (auto s = symbolic(operand, op)) return std::move(*s);
    auto tensor = into_tensor(std::move(operand));
    if (!tensor.ok()) return error_value(std::move(tensor).error());
    const auto& shape = tensor->shape();
    if (const auto* len = std::get_if<ast::ShapeOp::LenAt>(&op.op)) {
        if (len->axis.inner >= shape.size()) throw InternalError("internal error: len_at beyond the tensor's dimensions");
        return size_value(shape[len->axis.inner]);
    }
    // A 2 by 3 tensor gives the tuple (2, 3), and a tensor without axes gives the empty tuple.
    std::vector<EvalValue> sizes;
    sizes.reserve(shape.size());
    for (uint64_t d : shape) sizes.push_back(size_value(d));
    return EvalValue::Tuple{std::move(sizes)};
}

EvalValue jagged_shape_query(EvalValue operand, const ast::ShapeOp& op) {
    if (auto s = symbolic(operand, op)) return std::move(*s);
    auto jagged = into_jagged_array(std::move(operand));
    if (!jagged.ok()) return error_value(std::move(jagged).error());
    const std::vector<std::optional<uint64_t>> lengths = jagged->uniform_shape();
    // The first entry is the row count and must be known; later entries may be empty, where the
    // lists of a level differ in length.
    if (lengths.empty() || !lengths.front()) throw InternalError("internal error: jagged array without a row count");
    if (const auto* len = std::get_if<ast::ShapeOp::LenAt>(&op.op)) {
        const uint64_t k = len->axis.inner, n = jagged->dim();
        // The range test goes first, so for an array of dimension 2, axis 2 reports that it
        // exceeds the dimension, while axis 1 reports a positive axis.
        if (k >= n) return error_value(compiler_error(ce::LenAtExceedsDimension{k, n}));
        if (k > 0) return error_value(compiler_error(ce::PositiveLenAtOnJaggedArray{k}));
        return size_value(*lengths.front());
    }
    std::vector<EvalValue> items;
    items.reserve(lengths.size());
    items.push_back(size_value(*lengths.front()));
    // For the rows [1, 2] and [3, 4] the result is (2, some 2); for [1, 2] and [3] it is (2,
    // none).
    for (size_t i = 1; i < lengths.size(); ++i) {
        items.push_back(EvalValue::Option{lengths[i] ? std::make_shared<const EvalValue>(size_value(*lengths[i]))
                                                     : nullptr});
    }
    return EvalValue::Tuple{std::move(items)};
}

model::DelayedArray<FunctionTerm> function_tensor(const ValueTensor& tensor) {
    return model::DelayedArray<FunctionTerm>(
        tensor.shape(), model::make_producer<FunctionTerm>([inner = tensor.producer()](model::Index index) {
            auto term = into_function_term(inner->produce(index));
            // A producer returns a plain term and has no way to hand back an error, so callers
            // must pass tensors whose elements all convert.
            if (!term.ok()) throw InternalError("internal error: a tensor element is not a function of decision variables");
            return std::move(term).value();
        }));
}

}  // namespace tovelin::compiler
