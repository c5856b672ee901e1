// compiler/values/derived_producers.h - enumerated elements, items as lazy tensors, subscript tuples of constraints.
#pragma once

#include <optional>
#include <vector>

#include "common/result.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler {

//! An element of an array's enumeration: the pair (index tuple, element);
//! model::enumerate_array and enumerate_jagged build the enumeration from it.
EvalValue enumerated_element(model::Index index, EvalValue element);
//! The one-axis tensor of (key, value) pairs of a dictionary, in key order.
ValueTensor dict_items_values(const ValueDict& dict);

//! One subscript of a constraint: a number, a truth value, a text or a constant
//! function term, as an integer or a label.
Result<SubscriptKey, CompilerError> to_constraint_subscript(EvalValue v);

//! Reads a stream of tuples as the subscript lists of constraints. Each item
//! is the list of converted components, or the error of the item (no tuple)
//! or of its first component that does not convert.
class SubscriptTupleStream {
public:
    explicit SubscriptTupleStream(ValueStreamPtr inner) : m_inner(std::move(inner)) {}
    using Item = Result<DictKey, CompilerError>;

    std::optional<Item> next();
    model::SizeHint size_hint() const { return m_inner->size_hint(); }
    //! Skips `n` items unconverted; returns how many could not be skipped.
    uint64_t advance_by(uint64_t n) { return m_inner->advance_by(n); }
    std::optional<Item> nth(uint64_t n);

private:
    ValueStreamPtr m_inner;
};

}  // namespace tovelin::compiler
