// compiler/values/declaration_producers.h - lazy values of declarations and dictionary views.
//
// Instance data of placeholders, arrays of decision variables, the values and
// items views of dictionaries and dictionaries generated from keys become
// lazy containers of values: each element is converted or looked up when it
// is read, never cached.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "common/ordered.h"
#include "compiler/values/eval_value.h"
#include "model/parameters/instance_value.h"

namespace tovelin::compiler {

//! A dictionary key as a value: one part gives an integer or a string, any
//! other number of parts a tuple of them (none: the empty tuple).
EvalValue key_to_value(const DictKey& key);
//! One key part as a value.
EvalValue key_part_to_value(const SubscriptKey& part);

//! An instance-data element as a value: a number, a key part, or a list as a tuple (nested lists nest).
EvalValue primitive_to_value(const model::PrimitiveValue& element);

//! A placeholder's instance data, element by element as values.
ValueTensor data_element_values(model::DelayedArray<model::PrimitiveValue> data);

//! A placeholder's dense array of numbers, element by element as numbers.
ValueTensor number_array_values(std::shared_ptr<const model::NumberArray> numbers);
//! The numbers behind an array made by number_array_values; nothing for any other array.
const model::NumberArray* number_array(const ValueTensor& a);

//! The values of a dictionary of decision variables whose keys may be held
//! as flat integer tuples (a variable keyed by a list of integer pairs).
class IntegerKeyedVariables {
public:
    virtual ~IntegerKeyedVariables() = default;
    //! When every key is a tuple of integers held flat and every value the
    //! key's own decision variable: the keys' integers, `arity` per key in key
    //! order, and the first key's id (each later key's is one more). False
    //! for any other dictionary (fixed values among them, say).
    virtual bool integer_keys(uint32_t& arity, std::span<const int64_t>& parts, uint64_t& first) const = 0;
    //! The same for keys held as tuples of labels and integers: their parts
    //! as model::IntegerTuples holds them, a part of a position whose
    //! `labels` entry is not null being a label's position among its labels.
    virtual bool label_keys(uint32_t& arity, std::span<const int64_t>& parts,
                            std::span<const std::shared_ptr<const model::CategoryLabelDef>>& labels,
                            uint64_t& first) const = 0;
};

//! The values of a dictionary of instance data, held as its entries.
class StoredDictEntries {
public:
    virtual ~StoredDictEntries() = default;
    //! The entries in key order: the dictionary's keys, each with the
    //! element whose value primitive_to_value gives.
    virtual const OrderedMap<DictKey, model::PrimitiveValue, DictKeyHash>& entries() const = 0;
};

//! The values of a dictionary of instance data held as KeyedNumbers: its keys'
//! parts and its numbers, one per key in key order.
class StoredKeyedNumbers {
public:
    virtual ~StoredKeyedNumbers() = default;
    virtual const model::KeyedNumbers& keyed() const = 0;
};

//! A placeholder's list of integer or label tuples, element by element as
//! tuples of integers and labels (a label as an integer or a string).
ValueTensor integer_tuple_values(std::shared_ptr<const model::IntegerTuples> tuples);
//! The tuples behind a whole list made by integer_tuple_values (the list
//! itself, not a view of it); nothing for any other array.
const model::IntegerTuples* held_tuples(const ValueTensor& a);
//! The same when no component holds labels.
const model::IntegerTuples* integer_tuples(const ValueTensor& a);

//! An array of decision variables: each element the function of its variable.
ValueTensor decision_variable_values(model::DelayedArray<uint64_t> ids);

//! The ids of an array of decision variables without fixed elements: the
//! element at an index is variable `first` plus the index's row-major offset.
struct VariableBlock {
    uint64_t first = 0;
    model::Shape shape;
    //! Row-major strides of the shape, the last axis 1.
    model::Shape strides;
};
//! Such an array, element by element the function of its variable.
ValueTensor variable_block_values(uint64_t first, model::Shape shape);
//! The block behind an array made by variable_block_values; nothing for any other array.
const VariableBlock* variable_block(const ValueTensor& a);
//! The same where some elements are fixed: a fixed element is its value as a float.
ValueTensor fixed_decision_variable_values(model::DelayedArray<uint64_t> ids,
                                           model::ProducerPtr<std::optional<double>> fixed);

//! The values of a dictionary, in key order.
ValueTensor dict_values_view(const ValueDict& dict);
//! The (key, value) entries of a dictionary, in key order.
model::DelayedArray<std::pair<DictKey, EvalValue>> dict_entries_view(const ValueDict& dict);

//! The keys of a generated dictionary, in first-insertion order.
using DictKeySet = OrderedSet<DictKey, DictKeyHash>;
//! A dictionary over `keys` whose value at a key is `generate` applied to the key as a value.
ValueDict generated_dict(std::shared_ptr<const DictKeySet> keys, ValueFunctionPtr generate);

}  // namespace tovelin::compiler
