// model/parameters/instance_value.h - checked instance data and what a placeholder accepts.
//
// A placeholder's instance data is checked once, when a compiler is built,
// against a PlaceholderValueSpec (the declaration with its lengths, bounds and
// labels resolved) and converted into a PlaceholderValue: one element, a dense
// array, a jagged array or a dictionary of converted elements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/flat_hash.h"

#include "ast/conversion_error.h"
#include "common/ndarray.h"
#include "common/ordered.h"
#include "model/containers/nested_vec.h"
#include "model/containers/number.h"
#include "model/parameters/declarations.h"

namespace tovelin::model {

// ---- keys and labels ---------------------------------------------------------------------

//! A label or key component: an integer or a text; 1 and "1" differ.
struct PrimitiveKey {
    std::variant<int64_t, std::string> value;
    friend bool operator==(const PrimitiveKey&, const PrimitiveKey&) = default;
    template <typename H>
    friend H AbslHashValue(H h, const PrimitiveKey& k) {
        return H::combine(std::move(h), k.value);
    }
};
struct PrimitiveKeyHash {
    size_t operator()(const PrimitiveKey& k) const;
};

//! A key of instance data: one component or a tuple of them.
struct DictKey {
    std::variant<PrimitiveKey, std::vector<PrimitiveKey>> key;
    static DictKey prim(PrimitiveKey k) { return DictKey{std::move(k)}; }
    static DictKey tuple(std::vector<PrimitiveKey> ks) { return DictKey{std::move(ks)}; }
    friend bool operator==(const DictKey&, const DictKey&) = default;
};
struct DictKeyHash {
    size_t operator()(const DictKey& k) const;
};

using LabelSet = OrderedSet<PrimitiveKey, PrimitiveKeyHash>;

//! A category label with the labels that the instance data gives it.
struct CategoryLabelDef {
    Symbol name;
    LabelSet labels;
};

//! The instance's category labels by name.
using CategoryLabelValues = FlatHashMap<Symbol, std::shared_ptr<const CategoryLabelDef>>;

//! `1`, `a`; a tuple key as `(1, a)`.
std::string plain_text(const PrimitiveKey& k);
std::string plain_text(const DictKey& k);
//! `Integer(3)`, `String("a")`.
std::string label_text(const PrimitiveKey& k);
//! `Prim(Integer(3))`, `Tuple([Integer(1), String("a")])`.
std::string structural_text(const DictKey& k);

// ---- element types and values ------------------------------------------------------------

//! A placeholder's element type with its bound evaluated and labels resolved.
struct ResolvedDType {
    struct Scalar {
        ast::ScalarKind kind;
    };
    struct RangeNat {
        uint64_t upper_bound;
    };
    struct CategoryLabel {
        std::shared_ptr<const CategoryLabelDef> def;
    };
    struct Tuple {
        std::vector<ResolvedDType> components;
    };
    std::variant<Scalar, RangeNat, CategoryLabel, Tuple> dtype;

    //! False for the naturals below 0, an empty label set, or a tuple with such a component.
    bool has_values() const;
};

struct PrimitiveValue {
    struct Tuple {
        std::vector<PrimitiveValue> items;
        friend bool operator==(const Tuple&, const Tuple&) = default;
    };
    std::variant<Number, PrimitiveKey, Tuple> value;
    friend bool operator==(const PrimitiveValue&, const PrimitiveValue&) = default;
};

//! What one placeholder accepts. Tensor and Jagged shapes have one entry per
//! dimension: a known length, or nothing.
struct PlaceholderValueSpec {
    using Lengths = std::vector<std::optional<uint64_t>>;
    struct Element {
        ResolvedDType dtype;
    };
    struct Tensor {
        ResolvedDType dtype;
        Lengths shape;
    };
    struct Jagged {
        ResolvedDType dtype;
        Lengths shape;
    };
    struct PartialDict {
        PartialKeySpec keys;
        ResolvedDType value;
    };
    struct TotalDict {
        TotalKeySpec keys;
        ResolvedDType value;
        //! Every key the dictionary must have, when the compiler has evaluated
        //! a key set that the key spec alone does not give (ranges of
        //! naturals, key expressions).
        std::optional<std::vector<DictKey>> required_keys;
    };
    std::variant<Element, Tensor, Jagged, PartialDict, TotalDict> spec;
};

using ValueMap = OrderedMap<DictKey, PrimitiveValue, DictKeyHash>;

//! A dense array whose elements are all integers or all floats, one 8-byte
//! word per element in row-major order: what a numeric NumPy array becomes.
//! It holds exactly the numbers an array of PrimitiveValue would hold.
class NumberArray {
public:
    static NumberArray integers(std::vector<size_t> shape, std::vector<int64_t> data);
    static NumberArray floats(std::vector<size_t> shape, std::vector<double> data);

    const std::vector<size_t>& shape() const { return m_shape; }
    //! Row-major strides of the shape, the last axis 1.
    const std::vector<size_t>& strides() const { return m_strides; }
    size_t size() const { return m_size; }
    bool holds_integers() const { return m_integers; }
    //! The element at row-major `offset` (below size()).
    Number at(size_t offset) const {
        return m_integers ? Number::integer(m_ints[offset]) : Number::floating(m_floats[offset]);
    }
    //! The elements as the general array holds them.
    NdArray<PrimitiveValue> to_values() const;

private:
    NumberArray() = default;
    std::vector<size_t> m_shape;
    std::vector<size_t> m_strides;
    size_t m_size = 0;
    bool m_integers = false;
    std::vector<int64_t> m_ints;
    std::vector<double> m_floats;
};

//! A list of tuples of integers and labels, all of one length: the tuples'
//! parts one word each, tuple after tuple. A part of a component that holds
//! labels of a category label is the label's position among that label's
//! labels; any other part is the integer itself. What a list of integer
//! tuples (an edge list of node pairs, say) or of label tuples becomes; it
//! holds exactly the tuples a one-dimensional array of PrimitiveValue would hold.
class IntegerTuples {
public:
    //! `parts` holds `arity` integers per tuple (`arity` at least 1).
    IntegerTuples(uint32_t arity, std::vector<int64_t> parts);
    //! The same where `labels` has one entry per component: the category
    //! label whose labels that component holds, or null for integers.
    IntegerTuples(uint32_t arity, std::vector<int64_t> parts,
                  std::vector<std::shared_ptr<const CategoryLabelDef>> labels);

    uint32_t arity() const { return m_arity; }
    //! The number of tuples.
    size_t size() const { return m_size; }
    const std::vector<int64_t>& parts() const { return m_parts; }
    //! Whether a component holds labels.
    bool has_labels() const { return !m_labels.empty(); }
    //! The category label whose labels component `k` holds; null for integers.
    const CategoryLabelDef* labels_of(uint32_t k) const { return m_labels.empty() ? nullptr : m_labels[k].get(); }
    //! Per component, its category label or null; empty when none holds labels.
    const std::vector<std::shared_ptr<const CategoryLabelDef>>& label_defs() const { return m_labels; }
    //! The tuples as the general array holds them.
    NdArray<PrimitiveValue> to_values() const;

private:
    uint32_t m_arity = 1;
    size_t m_size = 0;
    std::vector<int64_t> m_parts;
    //! One per component when any holds labels; empty otherwise.
    std::vector<std::shared_ptr<const CategoryLabelDef>> m_labels;
};

//! A dictionary of numbers whose keys are tuples of integers and labels, all
//! of one length: the keys held as IntegerTuples holds a list's tuples (a
//! label by its position among its category label's labels), and the values
//! one per key in key order. What a partial dictionary of numbers keyed by
//! such tuples becomes; its keys are distinct, and it holds exactly the
//! entries, in the same order, that a ValueMap would hold. A dictionary keyed
//! by one label (not a tuple of one) holds its keys as tuples of one part
//! marked `bare`, and its map keys them by the label alone.
class KeyedNumbers {
public:
    KeyedNumbers(IntegerTuples keys, std::vector<Number> values, bool bare = false);

    const IntegerTuples& keys() const { return m_keys; }
    const std::vector<Number>& values() const { return m_values; }
    size_t size() const { return m_values.size(); }
    //! Whether each key is one label itself rather than a tuple.
    bool bare() const { return m_bare; }
    //! The key at `position` as the general map holds it.
    DictKey key(size_t position) const;
    //! The entries as the general map holds them.
    ValueMap to_values() const;

private:
    IntegerTuples m_keys;
    std::vector<Number> m_values;
    bool m_bare = false;
};

//! A checked instance value. A dense array of numbers may come as a
//! NumberArray, and a list of integer or label tuples as IntegerTuples, instead of an
//! array of PrimitiveValue, and a dictionary of numbers keyed by such tuples as
//! KeyedNumbers instead of a ValueMap; each reads as the general form does.
struct PlaceholderValue {
    std::variant<PrimitiveValue, std::shared_ptr<const NdArray<PrimitiveValue>>,
                 std::shared_ptr<const JaggedArray<PrimitiveValue>>, std::shared_ptr<const ValueMap>,
                 std::shared_ptr<const NumberArray>, std::shared_ptr<const IntegerTuples>,
                 std::shared_ptr<const KeyedNumbers>>
        value;
};

//! `[Some(2), None]`.
std::string lengths_text(const PlaceholderValueSpec::Lengths& shape);
//! `[2, 3]`.
std::string dims_text(const std::vector<size_t>& dims);

// ---- readings of already converted values ------------------------------------------------

using ast::ConversionError;

//! A value handed back by a refused reading, with the reason.
template <typename S>
struct Refused {
    ConversionError error;
    S value;
};

//! The six readings of a PlaceholderValue: the check uses them to read its
//! own results again, and they make converted values valid input.
struct ConvertedReader {
    using Source = PlaceholderValue;
    static Result<std::vector<std::pair<DictKey, PlaceholderValue>>, ConversionError> read_dict(PlaceholderValue v);
    static Result<JaggedArray<PlaceholderValue>, Refused<PlaceholderValue>> read_jagged(PlaceholderValue v);
    static Result<NdArray<PlaceholderValue>, Refused<PlaceholderValue>> read_array(PlaceholderValue v);
    static Result<Number, ConversionError> read_number(PlaceholderValue v);
    static Result<std::vector<PlaceholderValue>, ConversionError> read_sequence(PlaceholderValue v);
    static Result<PrimitiveKey, ConversionError> read_label(PlaceholderValue v);
    //! An array of numbers that `shape` and `t` accept, as they convert it
    //! (the same array when nothing changes); nothing for any other value.
    static std::shared_ptr<const NumberArray> read_numbers(const PlaceholderValue& v, const ResolvedDType& t,
                                                           const PlaceholderValueSpec::Lengths& shape);
    //! A list of integer or label tuples that `shape` and `t` accept
    //! unchanged (the same list, its labels those of `t`); nothing for any other value.
    static std::shared_ptr<const IntegerTuples> read_integer_tuples(const PlaceholderValue& v, const ResolvedDType& t,
                                                                    const PlaceholderValueSpec::Lengths& shape);
};

}  // namespace tovelin::model
