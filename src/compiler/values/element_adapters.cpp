// compiler/values/element_adapters.cpp - producer adapters of evaluated values.
#include "compiler/values/element_adapters.h"

#include "common/internal_error.h"
#include "compiler/values/declaration_producers.h"

namespace tovelin::compiler {
namespace {

//! The array of `f(source element)` over the source's shape.
template <typename T, typename F>
ValueTensor mapped(const model::DelayedArray<T>& source, F f) {
    // Captures the producer pointer rather than `source`, a reference that may end before the
    // first read. The wrapping lambda is not mutable, so `f` must be callable as const.
    model::Shape shape = source.shape();
    return ValueTensor(std::move(shape),
                       model::make_producer<EvalValue>(
                           [inner = source.producer(), f = std::move(f)](model::Index i) { return f(inner->produce(i)); }));
}

}  // namespace

ValueTensor tensor_value_adapter(model::DelayedArray<ValueTensor> arrays) {
    return mapped(arrays, [](ValueTensor t) { return EvalValue(EvalValue::Tensor{std::move(t)}); });
}

ValueTensor jagged_value_adapter(model::DelayedArray<ValueJagged> arrays) {
    return mapped(arrays, [](ValueJagged j) { return EvalValue(EvalValue::JaggedArray{std::move(j)}); });
}

ValueTensor function_value_adapter(model::DelayedArray<FunctionTerm> terms) {
    return mapped(terms, [](FunctionTerm t) { return EvalValue(EvalValue::Function{std::move(t)}); });
}

ValueTensor lambda_apply_adapter(LamPayload lambda, ValueTensor source) {
    // Only `fn` is kept from the payload. The source element is produced and the body run when an
    // element is read, so a failure in either arises then, not here.
    return mapped(source, [fn = std::move(lambda.fn)](EvalValue v) { return fn->call(std::move(v)); });
}

EvalValue index_to_value(model::Index index, size_t rank) {
    // The rank, not the index length, picks the form: [4] with rank 1 gives 4, while [1, 2] with
    // rank 2 gives the tuple (1, 2).
    if (rank == 1) {
        // Guards index[0], which would read past the end of an empty index.
        if (index.empty()) throw InternalError("internal error: index out of bounds");
        return EvalValue::integer(static_cast<int64_t>(index[0]));
    }
    return index_tuple(index);
}

EvalValue index_tuple(model::Index index) {
    std::vector<EvalValue> items;
    items.reserve(index.size());
    for (uint64_t k : index) items.push_back(EvalValue::integer(static_cast<int64_t>(k)));
    return EvalValue::Tuple{std::move(items)};
}

ValueTensor index_value_adapter(model::Shape shape, ValueFunctionPtr body) {
    // Taken before the shape is moved into the tensor; the producer needs it on each read to
    // choose between integer and tuple.
    size_t rank = shape.size();
    return ValueTensor(std::move(shape), model::make_producer<EvalValue>([body = std::move(body), rank](model::Index i) {
                           return body->call(index_to_value(i, rank));
                       }));
}

ValueTensor key_value_adapter(model::DelayedArray<DictKey> keys) {
    return mapped(keys, [](const DictKey& k) { return key_to_value(k); });
}

model::DelayedArray<DictKey> key_list_adapter(std::shared_ptr<const std::vector<std::pair<DictKey, EvalValue>>> entries) {
    model::Shape shape{entries->size()};
    // Capturing the shared pointer by value keeps the entries alive as long as the producer.
    return model::DelayedArray<DictKey>(std::move(shape), model::make_producer<DictKey>([entries](model::Index i) {
                                            // The first position alone selects the entry; with 3
                                            // entries, 0 to 2 are valid and 3 throws.
                                            if (i.empty() || i[0] >= entries->size()) {
                                                throw InternalError("internal error: index out of bounds");
                                            }
                                            return (*entries)[i[0]].first;
                                        }));
}

ValueTensor subscript_value_adapter(model::DelayedArray<DeclarationSubscript> subscripts) {
    return mapped(subscripts, [](const DeclarationSubscript& s) -> EvalValue {
        if (const auto* n = std::get_if<model::Number>(&s)) return EvalValue::Constant{*n};
        if (const auto* part = std::get_if<SubscriptKey>(&s)) return key_part_to_value(*part);
        std::vector<EvalValue> items;
        // A list stays a tuple even with one part: the list [3] becomes a tuple holding 3, whereas
        // key_to_value would give the plain integer 3.
        for (const auto& part : std::get<DictKey>(s)) items.push_back(key_part_to_value(part));
        return EvalValue::Tuple{std::move(items)};
    });
}

OrderedMap<DictKey, EvalValue, DictKeyHash> collect_keyed_entries(const model::DelayedArray<DictKey>& keys,
                                                                   const ValueDict& values) {
    OrderedMap<DictKey, EvalValue, DictKeyHash> out;
    uint64_t n = model::element_count(keys.shape());
    // The loop below reads an element before it tests for a next index, so an array without
    // elements must leave here.
    if (n == 0) return out;
    model::IndexBuf index(keys.rank(), 0);
    // Starts at the all-zero index and moves the last axis fastest: a 2 by 3 array is read as [0,
    // 0], [0, 1], [0, 2], [1, 0] and so on.
    do {
        DictKey k = keys.produce(index);
        // The lookup must come before the insertion, which moves the key away.
        EvalValue v = values.get(k);
        out.insert_or_assign(std::move(k), std::move(v));
    } while (model::next_row_major(index, keys.shape()));
    return out;
}

ValueTensor item_pair_adapter(model::DelayedArray<std::pair<DictKey, EvalValue>> entries) {
    return mapped(entries, [](std::pair<DictKey, EvalValue> e) {
        std::vector<EvalValue> pair;
        pair.reserve(2);
        // A key of one part appears bare in the pair, and a key of parts 1 and 2 as a nested
        // tuple: ((1, 2), value).
        pair.push_back(key_to_value(e.first));
        pair.push_back(std::move(e.second));
        return EvalValue(EvalValue::Tuple{std::move(pair)});
    });
}

Result<model::DelayedArray<std::pair<EvalValue, EvalValue>>, model::DelayedArrayError> zip_values(ValueTensor lhs,
                                                                                                  ValueTensor rhs) {
    using Pair = std::pair<EvalValue, EvalValue>;
    // Shapes must agree axis by axis, with no broadcasting: 3 against 1 by 3 is a mismatch, and
    // the error carries both shapes.
    if (lhs.shape() != rhs.shape()) {
        return Err(model::DelayedArrayError{model::DelayedArrayError::ShapeMismatch{
            std::vector<uint64_t>(lhs.shape().begin(), lhs.shape().end()),
            std::vector<uint64_t>(rhs.shape().begin(), rhs.shape().end())}});
    }
    model::Shape shape = lhs.shape();
    return model::DelayedArray<Pair>(std::move(shape),
                                     model::make_producer<Pair>([a = lhs.producer(), b = rhs.producer()](model::Index i) {
                                         // A separate statement fixes the order. As two arguments
                                         // of one constructor call, the reads could happen either
                                         // way round, and so could the failure that surfaces
                                         // first.
                                         EvalValue x = a->produce(i);
                                         return Pair(std::move(x), b->produce(i));
                                     }));
}

}  // namespace tovelin::compiler
