// compiler/compile/dvar_domain.h - the elements of a decision variable: a shape or a set of key tuples.
//
// The domain fixes the element order (which decides every element's id),
// membership and positions, the integer subscripts written into VESK records
// and the text that messages show. A shape's elements are its index lists in
// row-major order; a key domain is either the product of per-position axes
// (the last axis fastest) or an explicit list of key tuples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/ordered.h"
#include "compiler/compile/instance_data.h"

namespace tovelin::compiler {

struct ShapeDomain {
    std::vector<uint64_t> dims;

    //! The product of the lengths: 1 for no dimensions, 0 when a length is 0.
    uint64_t size() const;
    //! The index list of position `j`, or nothing at or past the size.
    std::optional<std::vector<uint64_t>> multi_index(uint64_t j) const;
    std::optional<KeyTuple> keys_at(uint64_t j) const;
    //! The row-major position of a key tuple of in-range integers, else nothing.
    std::optional<uint64_t> offset_of(const KeyTuple& k) const;
    //! "(2,3)", "()".
    std::string text() const;
};

//! The kind of one key position.
struct KeyKind {
    enum class Kind : uint8_t { Integer, Text, CategoryLabel };
    Kind kind;
    Symbol label;  //!< the category label's name
};

class DictKeysDomain {
public:
    //! One axis of the product form.
    struct Axis {
        struct RangeNat {
            uint64_t n;
        };
        struct Variants {
            OrderedSet<std::string> texts;
        };
        struct CatLabel {
            std::shared_ptr<const model::CategoryLabelDef> labels;
        };
        std::variant<RangeNat, Variants, CatLabel> axis;
        uint64_t size() const;
    };

    static DictKeysDomain product(std::vector<Axis> axes);
    //! The explicit form over key tuples in first-occurrence order.
    static DictKeysDomain from_key_tuples(OrderedSet<KeyTuple, KeyTupleHash> tuples);
    //! The explicit form over tuples of integers, `arity` of them per tuple in
    //! `parts`, each kept at its first occurrence: the domain from_key_tuples
    //! makes of those tuples, held as flat integers.
    static DictKeysDomain from_integer_tuples(uint32_t arity, std::span<const int64_t> parts);
    //! The explicit form over tuples of integers and labels held as `held`
    //! holds them, kept by their held parts: the domain from_key_tuples
    //! makes of those tuples. Where `owner` keeps `held` alive, tuples that
    //! all differ are read from `held` itself.
    static DictKeysDomain from_label_tuples(const model::IntegerTuples& held, std::shared_ptr<const void> owner = nullptr);

    bool is_product() const { return m_product.has_value(); }
    uint64_t size() const;
    //! The number of key positions.
    size_t arity() const;
    bool contains(const KeyTuple& k) const { return index_of(k).has_value(); }
    std::optional<uint64_t> index_of(const KeyTuple& k) const;
    std::optional<KeyTuple> keys_at(uint64_t j) const;
    std::optional<std::vector<int64_t>> vesk_subscripts(uint64_t j) const;
    //! The same subscripts of the element with key tuple `keys`, written into `out`; false when it has none.
    bool vesk_subscripts_of(const KeyTuple& keys, std::vector<int64_t>& out) const;
    //! The key tuple of position `j` (below size()) and its subscripts,
    //! written into `keys` and `out` (their buffers reused); false when it has none.
    bool element_at(uint64_t j, KeyTuple& keys, std::vector<int64_t>& out) const;
    std::vector<KeyKind> derive_key_kinds() const;
    //! The explicit form over integer tuples: its tuples' integers, arity()
    //! per tuple in order; null for any other form.
    const std::vector<int64_t>* integer_parts() const;
    //! The explicit form made by from_label_tuples: its tuples' parts as
    //! the list held them (a label by its position among its labels),
    //! arity() per tuple in order, and per position the category label whose
    //! labels it holds (null for integers). False for any other form.
    bool label_parts(std::span<const int64_t>& parts,
                     std::span<const std::shared_ptr<const model::CategoryLabelDef>>& labels) const;
    //! The explicit form made by from_label_tuples: its subscripts, arity()
    //! per element in element order, read with no key tuple made (see
    //! label_part_json); null for any other form.
    const std::vector<int64_t>* label_subscripts() const;
    //! For such a domain, part `k` of element `j`'s key tuple as
    //! append_key_tuple_json writes it where the part is a label; empty where
    //! it is an integer, written as its subscript.
    std::string_view label_part_json(uint64_t j, uint32_t k) const;
    //! The texts label_part_json reads at position `k`, for a writer that
    //! reads many keys: the held parts (arity() per key tuple, a label by its
    //! position among its labels, see label_parts) and, per label position
    //! `p`, the text from `ends[p - 1]` (0 for the first) to `ends[p]` of
    //! `text`. False where position `k` holds integers or the domain is of
    //! another form (label_part_json is empty there).
    struct LabelTexts {
        const int64_t* held = nullptr;
        const uint32_t* ends = nullptr;
        const char* text = nullptr;
        //! The length of the longest text.
        uint32_t longest = 0;
        std::string_view at(int64_t p) const {
            const uint32_t begin = p == 0 ? 0 : ends[p - 1];
            return std::string_view(text + begin, ends[p] - begin);
        }
    };
    bool label_texts(uint32_t k, LabelTexts& out) const;
    //! The whole key tuple of element `j` so written, appended to `out`.
    void append_label_key_json(uint64_t j, std::string& out) const;
    //! "(4, {a, b}, `L`)" or "[(1,10), (2,20), (3,30), ...]".
    std::string text() const;

private:
    std::optional<std::vector<Axis>> m_product;
    //! Per axis of the product form: whether its components are numbered by
    //! their positions on it, integers too (a category label whose labels mix
    //! integers and texts, where an integer could equal a text's position).
    std::vector<uint8_t> m_by_position;
    OrderedSet<KeyTuple, KeyTupleHash> m_tuples;
    //! Per position of the explicit form: the components seen there, when the first tuple has a text there.
    std::vector<std::optional<OrderedSet<SubscriptKey, std::hash<SubscriptKey>>>> m_position_index;
    //! The explicit form's subscripts, arity() per tuple in tuple order, when
    //! every tuple has as many components as the first (else empty).
    std::vector<int64_t> m_subscripts;
    //! The explicit form over integer tuples (from_integer_tuples), which
    //! stands instead of `m_tuples` and `m_subscripts`: the integers are the
    //! subscripts.
    struct IntegerKeys;
    std::shared_ptr<const IntegerKeys> m_integers;
    //! The explicit form over tuples of labels and integers
    //! (from_label_tuples), which stands instead of `m_tuples`: the distinct
    //! tuples by their held parts, each position's category label (null for
    //! integers), and the tuple of position `j` as keys.
    std::shared_ptr<const IntegerKeys> m_label_keys;
    std::vector<std::shared_ptr<const model::CategoryLabelDef>> m_label_defs;
    //! Per position of that form where any key has a text, each label's
    //! number there (by first occurrence; -1 for a label no key has there)
    //! by its position among its labels; empty where every key has an integer.
    std::vector<std::vector<int64_t>> m_label_numbers;
    //! Per position of that form, each label's JSON text by its position
    //! among its labels (null for integers), shared by the positions of one
    //! category label: a key's text is its parts' texts put together.
    struct LabelJson;
    std::vector<std::shared_ptr<const LabelJson>> m_label_json;
    KeyTuple label_tuple(uint64_t j) const;
};

struct Domain {
    std::variant<ShapeDomain, std::shared_ptr<const DictKeysDomain>> domain;

    static Domain shape(std::vector<uint64_t> dims) { return Domain{ShapeDomain{std::move(dims)}}; }
    const ShapeDomain* as_shape() const { return std::get_if<ShapeDomain>(&domain); }
    const DictKeysDomain* as_dict() const;

    uint64_t size() const;
    bool contains(const KeyTuple& k) const { return offset_of(k).has_value(); }
    std::optional<uint64_t> offset_of(const KeyTuple& k) const;
    //! The key tuple of position `j`.
    std::optional<KeyTuple> keys_at(uint64_t j) const;
    std::string text() const;
    //! The domain as the fixed-value messages show it.
    FixedValueDomain message_domain() const;
};

}  // namespace tovelin::compiler
