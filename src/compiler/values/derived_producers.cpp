// compiler/values/derived_producers.cpp - enumerations, items and subscript tuples.
#include "compiler/values/derived_producers.h"

#include "compiler/values/declaration_producers.h"
#include "compiler/values/element_adapters.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

// Builds pair values from array elements and dictionary entries, and turns a stream of tuple
// values into lists of integer or label subscripts. Each read of that stream pulls one item,
// converts its components left to right and stops at the first failure. Skipped items are not
// converted here, so their conversion errors do not surface.
EvalValue enumerated_element(model::Index index, EvalValue element) {
    std::vector<EvalValue> pair;
    pair.reserve(2);
    pair.push_back(index_tuple(index));
    pair.push_back(std::move(element));
    return EvalValue(EvalValue::Tuple{std::move(pair)});
}

ValueTensor dict_items_values(const ValueDict& dict) { return item_pair_adapter(dict_entries_view(dict)); }

Result<SubscriptKey, CompilerError> to_constraint_subscript(EvalValue v) {
    if (const auto* s = v.get_if<EvalValue::String>()) return SubscriptKey(s->value);
    if (const auto* b = v.get_if<EvalValue::Bool>()) return SubscriptKey(int64_t{b->value ? 1 : 0});
    std::string kind = v.kind_name();
    bool numeric = v.get_if<EvalValue::Constant>() || v.get_if<EvalValue::Function>();
    if (numeric) {
        auto i = into_i64(std::move(v));
        if (i.ok()) return SubscriptKey(*i);
        return Err(std::move(i).error());
    }
    // An error value passes on the failure it carries instead of being reported as a wrong kind.
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    return Err(could_not_convert(std::move(kind), "SubscriptItem"));
}

std::optional<SubscriptTupleStream::Item> SubscriptTupleStream::next() {
    auto v = m_inner->next();
    if (!v) return std::nullopt;
    auto items = into_tuple(std::move(*v));
    // A failed item is still an item: the caller gets the error, and the next call goes on with
    // the following tuple.
    if (!items.ok()) return Item(Err(std::move(items).error()));
    DictKey key;
    key.reserve(items->size());
    for (auto& item : *items) {
        auto k = to_constraint_subscript(std::move(item));
        if (!k.ok()) return Item(Err(std::move(k).error()));
        key.push_back(std::move(k).value());
    }
    return Item(std::move(key));
}

std::optional<SubscriptTupleStream::Item> SubscriptTupleStream::nth(uint64_t n) {
    // With one item left, nth(2) gets a remainder from advance_by and gives nothing, while nth(0)
    // equals next().
    if (m_inner->advance_by(n) != 0) return std::nullopt;
    return next();
}

}  // namespace tovelin::compiler
