// compiler/values/element_adapters.h - arrays derived from others by wrapping their producers.
//
// Each adapter keeps the source's shape and computes an element from the
// source's element at the same index when it is read; nothing is cached, so
// reading an element twice reads the source twice.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/ordered.h"
#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

//! Elements that are arrays, as tensor values.
ValueTensor tensor_value_adapter(model::DelayedArray<ValueTensor> arrays);
//! Elements that are jagged arrays, as jagged-array values.
ValueTensor jagged_value_adapter(model::DelayedArray<ValueJagged> arrays);
//! Function terms as function values.
ValueTensor function_value_adapter(model::DelayedArray<FunctionTerm> terms);
//! `lambda` applied to every element, afresh on every read.
ValueTensor lambda_apply_adapter(LamPayload lambda, ValueTensor source);
//! An array of the given shape whose element at an index is `body` applied to
//! the index as a value: an integer for one axis, else a tuple of integers.
ValueTensor index_value_adapter(model::Shape shape, ValueFunctionPtr body);
//! Dictionary keys as values.
ValueTensor key_value_adapter(model::DelayedArray<DictKey> keys);
//! (key, value) entries as two-element tuples of the key as a value and the value.
ValueTensor item_pair_adapter(model::DelayedArray<std::pair<DictKey, EvalValue>> entries);

//! The keys of shared (key, value) entries, entry i[0] at index i.
model::DelayedArray<DictKey> key_list_adapter(std::shared_ptr<const std::vector<std::pair<DictKey, EvalValue>>> entries);

//! A subscript of a declaration: a number, one key part, or a list of key parts.
using DeclarationSubscript = std::variant<model::Number, SubscriptKey, DictKey>;
//! Subscripts as values: a number as a constant, a key part as an integer or a
//! string, a list of parts as a tuple.
ValueTensor subscript_value_adapter(model::DelayedArray<DeclarationSubscript> subscripts);

//! The entries (keys(i), values(keys(i))) of every index in order, as an
//! insertion-ordered map; a key met again takes the later value and keeps its
//! first position.
OrderedMap<DictKey, EvalValue, DictKeyHash> collect_keyed_entries(const model::DelayedArray<DictKey>& keys,
                                                                   const ValueDict& values);

//! The index as a value: an integer for rank 1, else a tuple of integers (empty for rank 0).
EvalValue index_to_value(model::Index index, size_t rank);
//! The index as a tuple of integers, whatever its length.
EvalValue index_tuple(model::Index index);

//! Pairs two arrays of one shape element by element, the left one read first;
//! arrays of different shapes give ShapeMismatch.
Result<model::DelayedArray<std::pair<EvalValue, EvalValue>>, model::DelayedArrayError> zip_values(ValueTensor lhs,
                                                                                                  ValueTensor rhs);

}  // namespace tovelin::compiler
