// compiler/compile/instance_data.h - what the compiler receives: instance data and fixed values.
//
// The compiler never sees the caller's objects directly. Each instance-data
// entry is read through InstanceDataValue, which checks it against a resolved
// placeholder form (the Python layer reads Python objects, C++ callers pass
// already converted values). Fixed values are plain numbers by key tuple.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/flat_hash.h"

#include "ast/conversion_error.h"
#include "ast/located.h"
#include "common/ordered.h"
#include "common/result.h"
#include "common/symbol.h"
#include "compiler/values/compiler_error.h"
#include "compiler/values/eval_value.h"
#include "model/parameters/instance_value.h"

namespace tovelin::compiler {

//! A key tuple: one integer or text per subscript position (the evaluator's dictionary key).
using KeyTuple = DictKey;
using KeyTupleHash = DictKeyHash;

//! One instance-data value as the caller passed it, checked on demand.
class InstanceDataValue {
public:
    virtual ~InstanceDataValue() = default;
    //! The value checked against a placeholder's resolved form.
    virtual Result<model::PlaceholderValue, ast::ConversionError> check(
        const model::PlaceholderValueSpec& spec, const model::CategoryLabelValues& labels) const = 0;
    //! The value read as the labels of a category label: a sequence of texts and
    //! integers, first occurrences kept.
    virtual Result<model::LabelSet, ast::ConversionError> labels() const = 0;
};

//! An instance-data value that is already converted (C++ callers, tests).
class ConvertedInstanceValue final : public InstanceDataValue {
public:
    explicit ConvertedInstanceValue(model::PlaceholderValue value) : m_value(std::move(value)) {}
    Result<model::PlaceholderValue, ast::ConversionError> check(const model::PlaceholderValueSpec& spec,
                                                               const model::CategoryLabelValues& labels) const override;
    Result<model::LabelSet, ast::ConversionError> labels() const override;

private:
    model::PlaceholderValue m_value;
};

//! One entry: the value and the call site of the call that passed it (if known).
struct InstanceDataEntry {
    std::shared_ptr<const InstanceDataValue> value;
    ast::SourceSpan origin;
};
using InstanceData = OrderedMap<Symbol, InstanceDataEntry>;

//! The fixed values of one decision variable: one number for a variable
//! without subscripts, or numbers by key tuple.
struct FixedValues {
    using Map = FlatHashMap<KeyTuple, double, KeyTupleHash>;
    std::variant<double, Map> values;
    //! The value fixed for the element with key tuple `key`, if any.
    std::optional<double> lookup(const KeyTuple& key) const;
};
using FixedVariables = OrderedMap<Symbol, FixedValues>;

//! "1", "\"a\"": a key component as messages write it.
std::string key_component_text(const SubscriptKey& k);
//! "(1,\"a\")", "()" for the empty tuple.
std::string key_tuple_text(const KeyTuple& k);
//! The compact JSON array of a key tuple: [1,"a"].
std::string key_tuple_json(const KeyTuple& k);
//! Appends the same text to `out`.
void append_key_tuple_json(const KeyTuple& k, std::string& out);
//! Appends one part of that array (1, "a") to `out`.
void append_key_part_json(const SubscriptKey& part, std::string& out);

}  // namespace tovelin::compiler
