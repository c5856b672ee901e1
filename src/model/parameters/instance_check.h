// model/parameters/instance_check.h - checking instance data against a placeholder.
//
// The check sees a value only through six readings (dictionary, jagged array,
// dense array, number, sequence, label), supplied by a reader type R with
//   using Source;  static read_dict, read_jagged, read_array, read_number,
//   read_sequence, read_label (see ConvertedReader).
// The Python layer supplies a reader for Python values; ConvertedReader reads
// values that were already checked. Every check stops at its first failure.
// A reader may also have
//   static std::shared_ptr<const NumberArray> read_numbers(const Source&, const ResolvedDType&, const Lengths&)
// which reads a dense array of numbers in one pass, or gives nothing to leave
// the value to the readings above, and
//   static std::shared_ptr<const IntegerTuples> read_integer_tuples(const Source&, const ResolvedDType&, const Lengths&)
// which does the same for a list of tuples of integers, and
//   static std::shared_ptr<const KeyedNumbers> read_keyed_numbers(const Source&, const PlaceholderValueSpec::PartialDict&,
//                                                                 const CategoryLabelValues&)
// for a partial dictionary of numbers keyed by tuples of integers and labels
// or by one label, and
//   static std::shared_ptr<const KeyedNumbers> read_total_keyed_numbers(const Source&, const PlaceholderValueSpec::TotalDict&,
//                                                                       const CategoryLabelValues&)
// for a total dictionary of numbers keyed by one label that has every label,
// and
//   static std::optional<std::vector<size_t>> empty_array_dims(const Source&)
// which gives the lengths of an n-dimensional array without elements (of any
// element type), or nothing for any other value.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>

#include "ast/array_map.h"
#include "common/interrupt.h"
#include "model/parameters/instance_value.h"

namespace tovelin::model {

// ---- pieces shared by every reader (instance_check.cpp) ----------------------------------

//! A number as an unsigned integer: negative integers are out of range;
//! floats must be non-negative, integral and representable.
Result<uint64_t, ConversionError> number_to_u64(const Number& n);
//! A number as a signed integer: floats must be integral and in range.
Result<int64_t, ConversionError> number_to_i64(const Number& n);
//! Converts a number read for a scalar or range element type.
Result<PrimitiveValue, ConversionError> convert_number(const ResolvedDType& t, const Number& n);
//! Whether values of `t` are integers only: a bounded natural, or a binary, natural or integer scalar.
bool takes_only_integers(const ResolvedDType& t);
//! Converts a label read for a category-label element type.
Result<PrimitiveValue, ConversionError> convert_label(const ResolvedDType::CategoryLabel& t, PrimitiveKey label);

//! Checks one key of instance data against a key specification.
Result<void, ConversionError> check_dict_key(const TotalKeySpec& spec, const CategoryLabelValues& labels,
                                             const DictKey& key);
Result<void, ConversionError> check_dict_key(const PartialKeySpec& spec, const CategoryLabelValues& labels,
                                             const DictKey& key);
//! The keys a total dictionary must have: from `required` when given,
//! otherwise from the key spec when it lists them (literal strings and
//! category labels, and tuples of those); nothing when neither says.
std::optional<std::vector<DictKey>> required_total_keys(const PlaceholderValueSpec::TotalDict& spec,
                                                        const CategoryLabelValues& labels);
//! A total dictionary lacking a required key: the first missing key.
ConversionError missing_key_error(const DictKey& key);

//! True when every known declared length equals the actual one.
bool shape_matches(const PlaceholderValueSpec::Lengths& declared, const PlaceholderValueSpec::Lengths& actual);
//! The shape of a jagged array: its top-level count, then per level the
//! length shared by every list there (or nothing).
template <typename T>
PlaceholderValueSpec::Lengths inferred_jagged_shape(const JaggedArray<T>& j);
//! Stacks the rows' data under a new level.
Result<JaggedArray<PrimitiveValue>, ConversionError> assemble_rows(std::vector<JaggedArray<PrimitiveValue>> rows,
                                                                   uint64_t dim);
//! Stacks equal-shaped arrays along a new first axis.
Result<NdArray<PrimitiveValue>, ConversionError> stack_arrays(std::vector<NdArray<PrimitiveValue>> parts);

// ---- the check ---------------------------------------------------------------------------

template <typename R>
Result<PrimitiveValue, ConversionError> convert_element(const ResolvedDType& t, typename R::Source value) {
    if (const auto* label = std::get_if<ResolvedDType::CategoryLabel>(&t.dtype)) {
        auto key = R::read_label(std::move(value));
        if (!key.ok()) return Err(std::move(key).error());
        return convert_label(*label, std::move(key).value());
    }
    if (const auto* tuple = std::get_if<ResolvedDType::Tuple>(&t.dtype)) {
        auto items = R::read_sequence(std::move(value));
        if (!items.ok()) return Err(std::move(items).error());
        if (items->size() != tuple->components.size()) {
            return Err(ConversionError{ConversionError::CouldNotConvertValue{
                "tuple of length " + std::to_string(items->size()),
                "tuple of length " + std::to_string(tuple->components.size())}});
        }
        PrimitiveValue::Tuple out;
        out.items.reserve(items->size());
        for (size_t i = 0; i < items->size(); ++i) {
            auto c = convert_element<R>(tuple->components[i], std::move((*items)[i]));
            if (!c.ok()) return Err(std::move(c).error());
            out.items.push_back(std::move(c).value());
        }
        return PrimitiveValue{std::move(out)};
    }
    // A reader that hands on an integer beyond the signed 64-bit range as the
    // float equal to it refuses such an integer itself where only integers are
    // taken: the refusal then names the integer, not a float.
    if constexpr (requires { R::read_integer_number(std::move(value)); }) {
        if (takes_only_integers(t)) {
            auto n = R::read_integer_number(std::move(value));
            if (!n.ok()) return Err(std::move(n).error());
            return convert_number(t, *n);
        }
    }
    auto n = R::read_number(std::move(value));
    if (!n.ok()) return Err(std::move(n).error());
    return convert_number(t, *n);
}

namespace check_detail {

template <typename R>
Result<NdArray<PrimitiveValue>, ConversionError> convert_array(const ResolvedDType& t,
                                                               NdArray<typename R::Source> array) {
    // The readers hold what they hand on: the interrupt check may run between elements.
    BlockPolls polls;
    return ast::try_map_array(std::move(array), [&](typename R::Source&& element) {
        polls.poll();
        return convert_element<R>(t, std::move(element));
    });
}

template <typename R>
Result<NestedVec<PrimitiveValue>, ConversionError> convert_nested(const ResolvedDType& t,
                                                                  NestedVec<typename R::Source> node) {
    if (node.is_leaf()) {
        poll_interrupt();
        auto c = convert_element<R>(t, std::move(node.value()));
        if (!c.ok()) return Err(std::move(c).error());
        return NestedVec<PrimitiveValue>::leaf(std::move(c).value());
    }
    typename NestedVec<PrimitiveValue>::List out;
    out.reserve(node.children().size());
    for (auto& child : node.children()) {
        auto c = convert_nested<R>(t, std::move(child));
        if (!c.ok()) return Err(std::move(c).error());
        out.push_back(std::move(c).value());
    }
    return NestedVec<PrimitiveValue>::list(std::move(out));
}

template <typename R>
Result<NdArray<PrimitiveValue>, ConversionError> check_tensor(const ResolvedDType& t,
                                                              const PlaceholderValueSpec::Lengths& shape,
                                                              typename R::Source value) {
    auto refused_shape = [&](const std::vector<size_t>& dims) {
        return ConversionError{
            ConversionError::CouldNotConvertValue{"array of shape " + dims_text(dims), "array of shape " + lengths_text(shape)}};
    };
    // An array without elements, of any element type, has its own lengths:
    // read as a sequence of no items, it could not tell those past the first.
    if constexpr (requires { R::empty_array_dims(value); }) {
        if (std::optional<std::vector<size_t>> dims = R::empty_array_dims(value)) {
            PlaceholderValueSpec::Lengths actual(dims->begin(), dims->end());
            if (!shape_matches(shape, actual)) return Err(refused_shape(*dims));
            return NdArray<PrimitiveValue>::from_data(std::move(*dims), {});
        }
    }
    auto array = R::read_array(std::move(value));
    if (array.ok()) {
        std::vector<size_t> dims = array->shape();
        PlaceholderValueSpec::Lengths actual(dims.begin(), dims.end());
        if (!shape_matches(shape, actual)) return Err(refused_shape(dims));
        return convert_array<R>(t, std::move(array).value());
    }
    auto items = R::read_sequence(std::move(std::move(array).error().value));
    if (!items.ok()) return Err(std::move(items).error());
    size_t n = items->size();
    if (shape[0] && *shape[0] != n) {
        return Err(ConversionError{ConversionError::CouldNotConvertValue{"list of length " + std::to_string(n),
                                                                         "array of shape " + lengths_text(shape)}});
    }
    if (shape.size() == 1) {
        return convert_array<R>(t, NdArray<typename R::Source>::from_data({n}, std::move(items).value()));
    }
    // No items where every later length is declared: the empty array of those
    // lengths. Where one is not, nothing tells it, and stacking no parts is refused.
    if (n == 0 && std::all_of(shape.begin() + 1, shape.end(), [](const auto& length) { return length.has_value(); })) {
        std::vector<size_t> dims{0};
        for (size_t axis = 1; axis < shape.size(); ++axis) dims.push_back(static_cast<size_t>(*shape[axis]));
        return NdArray<PrimitiveValue>::from_data(std::move(dims), {});
    }
    PlaceholderValueSpec::Lengths rest(shape.begin() + 1, shape.end());
    std::vector<NdArray<PrimitiveValue>> parts;
    parts.reserve(n);
    for (auto& item : *items) {
        auto sub = check_tensor<R>(t, rest, std::move(item));
        if (!sub.ok()) return Err(std::move(sub).error());
        parts.push_back(std::move(sub).value());
    }
    return stack_arrays(std::move(parts));
}

//! A jagged array of `shape.size()` levels. The result records that depth
//! even when its first rows are empty.
template <typename R>
Result<JaggedArray<PrimitiveValue>, ConversionError> check_jagged(const ResolvedDType& t,
                                                                  const PlaceholderValueSpec::Lengths& shape,
                                                                  typename R::Source value) {
    auto jagged = R::read_jagged(std::move(value));
    if (jagged.ok()) {
        PlaceholderValueSpec::Lengths inferred = inferred_jagged_shape(*jagged);
        if (!shape_matches(shape, inferred)) {
            return Err(ConversionError{ConversionError::CouldNotConvertValue{
                "jagged array of shape " + lengths_text(inferred), "jagged array of shape " + lengths_text(shape)}});
        }
        uint64_t dim = jagged->dim;
        auto data = convert_nested<R>(t, std::move(jagged->data));
        if (!data.ok()) return Err(std::move(data).error());
        return JaggedArray<PrimitiveValue>{std::move(data).value(), dim};
    }
    auto array = R::read_array(std::move(std::move(jagged).error().value));
    if (array.ok()) {
        std::vector<size_t> dims = array->shape();
        if (dims.size() != shape.size()) {
            return Err(ConversionError{ConversionError::CouldNotConvertValue{
                "tensor of dimension " + std::to_string(dims.size()),
                "jagged array of dimension " + std::to_string(shape.size())}});
        }
        for (size_t i = 0; i < dims.size(); ++i) {
            if (shape[i] && *shape[i] != dims[i]) {
                return Err(ConversionError{ConversionError::CouldNotConvertValue{
                    "tensor of shape " + dims_text(dims), "jagged array of shape " + lengths_text(shape)}});
            }
        }
        auto converted = convert_array<R>(t, std::move(array).value());
        if (!converted.ok()) return Err(std::move(converted).error());
        return JaggedArray<PrimitiveValue>{nested_vec_build(*converted), dims.size()};
    }
    auto back = std::move(std::move(array).error().value);
    if (shape.empty()) {
        poll_interrupt();
        auto c = convert_element<R>(t, std::move(back));
        if (!c.ok()) return Err(std::move(c).error());
        return JaggedArray<PrimitiveValue>{NestedVec<PrimitiveValue>::leaf(std::move(c).value()), 0};
    }
    auto items = R::read_sequence(std::move(back));
    if (!items.ok()) return Err(std::move(items).error());
    PlaceholderValueSpec::Lengths rest(shape.begin() + 1, shape.end());
    std::vector<JaggedArray<PrimitiveValue>> rows;
    rows.reserve(items->size());
    for (auto& item : *items) {
        auto row = check_jagged<R>(t, rest, std::move(item));
        if (!row.ok()) return Err(std::move(row).error());
        rows.push_back(std::move(row).value());
    }
    return assemble_rows(std::move(rows), shape.size());
}

template <typename R, typename Spec>
Result<PlaceholderValue, ConversionError> check_dict(const Spec& spec, const ResolvedDType& value_type,
                                                     const CategoryLabelValues& labels, typename R::Source value,
                                                     std::optional<std::vector<DictKey>> required) {
    auto entries = R::read_dict(std::move(value));
    if (!entries.ok()) return Err(std::move(entries).error());
    ValueMap map;
    map.reserve(entries->size());
    for (auto& [key, v] : *entries) {
        poll_interrupt();
        auto ok = check_dict_key(spec, labels, key);
        if (!ok.ok()) return Err(std::move(ok).error());
        auto c = convert_element<R>(value_type, std::move(v));
        if (!c.ok()) return Err(std::move(c).error());
        map.insert_or_assign(std::move(key), std::move(c).value());
    }
    if (required) {
        for (const DictKey& k : *required) {
            if (map.find(k) == map.end()) return Err(missing_key_error(k));
        }
    }
    return PlaceholderValue{std::make_shared<const ValueMap>(std::move(map))};
}

}  // namespace check_detail

//! Checks and converts one placeholder's instance data. A total dictionary
//! must have a value for every key it requires (see required_total_keys).
template <typename R>
Result<PlaceholderValue, ConversionError> check_instance_value(const PlaceholderValueSpec& spec,
                                                               const CategoryLabelValues& labels,
                                                               typename R::Source value) {
    namespace d = check_detail;
    using Spec = PlaceholderValueSpec;
    if (const auto* e = std::get_if<Spec::Element>(&spec.spec)) {
        auto c = convert_element<R>(e->dtype, std::move(value));
        if (!c.ok()) return Err(std::move(c).error());
        return PlaceholderValue{std::move(c).value()};
    }
    if (const auto* t = std::get_if<Spec::Tensor>(&spec.spec)) {
        if (t->shape.empty()) {
            auto c = convert_element<R>(t->dtype, std::move(value));
            if (!c.ok()) return Err(std::move(c).error());
            return PlaceholderValue{std::move(c).value()};
        }
        // A reader may read a dense array of numbers straight into a
        // NumberArray; it does so only when the check below would accept the
        // value and give the same numbers, so every refusal keeps its text.
        if constexpr (requires { R::read_numbers(value, t->dtype, t->shape); }) {
            if (std::shared_ptr<const NumberArray> numbers = R::read_numbers(value, t->dtype, t->shape)) {
                return PlaceholderValue{std::move(numbers)};
            }
        }
        // In the same way, a list of tuples of integers into IntegerTuples.
        if constexpr (requires { R::read_integer_tuples(value, t->dtype, t->shape); }) {
            if (std::shared_ptr<const IntegerTuples> tuples = R::read_integer_tuples(value, t->dtype, t->shape)) {
                return PlaceholderValue{std::move(tuples)};
            }
        }
        auto a = d::check_tensor<R>(t->dtype, t->shape, std::move(value));
        if (!a.ok()) return Err(std::move(a).error());
        return PlaceholderValue{std::make_shared<const NdArray<PrimitiveValue>>(std::move(a).value())};
    }
    if (const auto* j = std::get_if<Spec::Jagged>(&spec.spec)) {
        auto a = d::check_jagged<R>(j->dtype, j->shape, std::move(value));
        if (!a.ok()) return Err(std::move(a).error());
        return PlaceholderValue{std::make_shared<const JaggedArray<PrimitiveValue>>(std::move(a).value())};
    }
    if (const auto* p = std::get_if<Spec::PartialDict>(&spec.spec)) {
        // And a dictionary of numbers keyed by tuples of integers and labels into KeyedNumbers.
        if constexpr (requires { R::read_keyed_numbers(value, *p, labels); }) {
            if (std::shared_ptr<const KeyedNumbers> keyed = R::read_keyed_numbers(value, *p, labels)) {
                return PlaceholderValue{std::move(keyed)};
            }
        }
        return d::check_dict<R>(p->keys, p->value, labels, std::move(value), std::nullopt);
    }
    const auto& total = std::get<Spec::TotalDict>(spec.spec);
    if constexpr (requires { R::read_total_keyed_numbers(value, total, labels); }) {
        if (std::shared_ptr<const KeyedNumbers> keyed = R::read_total_keyed_numbers(value, total, labels)) {
            return PlaceholderValue{std::move(keyed)};
        }
    }
    return d::check_dict<R>(total.keys, total.value, labels, std::move(value), required_total_keys(total, labels));
}

template <typename T>
PlaceholderValueSpec::Lengths inferred_jagged_shape(const JaggedArray<T>& j) {
    PlaceholderValueSpec::Lengths out(j.dim, std::nullopt);
    if (j.dim == 0 || j.data.is_leaf()) return out;
    std::vector<bool> seen(j.dim, false), mixed(j.dim, false);
    // Level by level over the lists, without recursion.
    std::vector<const NestedVec<T>*> level{&j.data};
    for (uint64_t depth = 0; depth < j.dim && !level.empty(); ++depth) {
        std::vector<const NestedVec<T>*> next;
        for (const NestedVec<T>* node : level) {
            if (node->is_leaf()) continue;
            uint64_t n = node->children().size();
            if (!seen[depth]) {
                seen[depth] = true;
                out[depth] = n;
            } else if (out[depth] != n) {
                mixed[depth] = true;
            }
            for (const auto& c : node->children()) next.push_back(&c);
        }
        if (mixed[depth]) out[depth] = std::nullopt;
        level = std::move(next);
    }
    return out;
}

}  // namespace tovelin::model
