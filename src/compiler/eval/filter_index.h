// compiler/eval/filter_index.h - filters that select by key, and dictionaries read by key, through indexes built once.
//
// A fold over `filter(lambda a: key(a) == v, source)`, where `key` reads only
// the element (and data), `v` is a variable bound outside the lambda and
// `source` is closed, would scan the whole source once for every value of `v`
// (a flow-conservation row per node scans every arc). Instead the elements of
// the source are grouped by their key once per context, and each fold reads
// its group: the same elements in the same order as the scan keeps. The index
// is used only when every element binds and every key is an integer, or every
// key is a text, or the keys are labels of a category label; any other outcome (a failure, a symbolic value, a key of
// another kind, a bound value of another kind than the keys) leaves the
// filter to the scan, which then behaves as it always has.
//
// Labels are compared by their text; an index holds each by its id in the
// compile's label table, so that a group is found, and an element's labels
// are read, without a string being compared or copied. The same table serves
// the key indexes of dictionaries: a dictionary of data or of decision
// variables that a row template reads at keys made of integers and labels is
// indexed once, each key by its parts' integers and label ids, each value as
// the leaf it is (a number or a decision variable). A source or a dictionary
// that is a free variable (instance data, a decision variable) is read once
// per compile and shared by every context of it; any other once per context.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/eval/eval_context.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler {

//! The parts of a filter that an index can serve.
struct KeyedFilter {
    ir::NodeId collection; //!< the fold's collection: the Filter node or its stream
    ir::NodeId filter;     //!< the Filter node
    ir::NodeId key;        //!< the side of the predicate's equality that reads the element
    uint32_t bound_depth;  //!< the other side: a bound variable this many frames outside the lambda's (0: the filter's own environment)
    uint32_t bound_slot;
    //! The predicate compares labels of a category label, which may mix integers and texts.
    bool labels = false;
};

//! The keyed filter that `collection` (a fold's collection: a Filter node, or
//! a stream of one) is, when its predicate is `key == v` or `v == key` over
//! scalars with `v` bound outside the predicate, the key reading nothing
//! bound outside it, and the filtered source closed.
std::optional<KeyedFilter> keyed_filter_shape(const ir::IrModule& module, ir::NodeId collection);

//! The elements the filter keeps when its environment is `env`: read from the
//! context's index of the filter (built on first use), or nothing when the
//! index cannot serve (see above) and the filter is to be scanned.
std::optional<ValueStreamPtr> indexed_filter_elements(const EvalContextPtr& ctx, const KeyedFilter& shape,
                                                      ir::OccurrenceId collection_occurrence, const EvalEnv& env);

//! A key, or a key part: an integer, or a label by its id in the compile's label table.
struct IndexKey {
    int64_t value = 0;
    bool label = false;
    friend bool operator==(const IndexKey&, const IndexKey&) = default;
    friend auto operator<=>(const IndexKey&, const IndexKey&) = default;
};

//! A label's id that no label of the table has: it equals no key.
constexpr int64_t kUnknownLabel = -1;

//! The key that `v` is (an integer as a scalar comparison reads one, a
//! string as its label, looked up in `ctx`'s table: kUnknownLabel when the
//! table has no such label); nothing for any other value.
std::optional<IndexKey> index_key_of(const EvalContext& ctx, const EvalValue& v);
//! The id of label `text` in `ctx`'s table, added when it is new.
int64_t label_id(const EvalContext& ctx, std::string_view text);

//! The elements of a filtered source, read once (see above) and shared by
//! the indexes of every filter of it.
struct SourceElements {
    bool usable = false;
    //! How many elements the source has.
    uint32_t count = 0;
    //! The elements, when they are not flat (flat ones are made again from their parts).
    std::vector<EvalValue> elements;
    //! When every element is an integer or a label, or a tuple of `arity`
    //! of them (`tuple`): its parts, `arity` per element in element order.
    bool flat = false;
    bool tuple = false;
    uint32_t arity = 0;
    std::vector<IndexKey> parts;
    //! False when every part is known to be an integer.
    bool labels = true;
    //! When flat and known as the parts were read: per part of an element,
    //! a range of values that holds every part's (empty when not known).
    std::vector<std::pair<int64_t, int64_t>> part_ranges;

    //! The element at `position`, the value the source gave; a flat one is
    //! made from its parts, its labels' texts read from `labels`' table.
    EvalValue element(const SharedIndexes& labels, uint32_t position) const;
};

//! The elements of the closed collection `node`, written at `occurrence`,
//! streamed as `how` says: read on first use, and shared by every context of
//! the compile when `node` is a free variable whose elements are flat. With
//! `flat_only`, null as soon as an element is not flat (the reading stops
//! there and is not kept).
std::shared_ptr<const SourceElements> closed_source_elements(const EvalContextPtr& ctx, ir::NodeId node,
                                                             const ast::ToStreamDict& how, ir::OccurrenceId occurrence,
                                                             bool flat_only);

//! The elements of a family's domain `value`, the value of `node` written at
//! `occurrence` of `ctx`'s module, when they are flat and the domain is a
//! free variable streamed (the elements a fold or filter of the compile
//! streaming it so reads) or a category label's labels (read once per
//! compile); null for any other domain. `value` may be null for a category
//! label's labels, which are read without it (null when they cannot be).
std::shared_ptr<const SourceElements> domain_source_elements(const EvalContextPtr& ctx, ir::NodeId node,
                                                             ir::OccurrenceId occurrence, const EvalValue* value);

//! A source's elements grouped by key: `positions` lists the element
//! positions ordered by (key, position); when the keys were sorted, `keys[i]`
//! is the key of `positions[i]`.
struct FilterIndex {
    bool usable = false;
    //! Whether the keys are texts (all of them are of one kind unless `mixed`).
    bool label_keys = false;
    //! The keys are labels of a category label, integers and texts alike: an
    //! integer never equals a text, so a key of either kind has its group.
    bool mixed = false;
    std::shared_ptr<const SourceElements> source;
    std::vector<IndexKey> keys;
    std::vector<uint32_t> positions;
    //! When the source is flat: the parts of the element at `positions[i]`
    //! from `i * source->arity` on, so that a group's elements are read one
    //! after another (laid out on the first call); null for any other source.
    const IndexKey* ordered_parts() const;
    //! When the keys were counted into buckets (see group_by_key): the
    //! lowest key's value, and where each bucket's elements start in
    //! `positions` (two buckets per value, an integer's and a label's, and
    //! the end last); empty when they were sorted.
    int64_t bucket_low = 0;
    std::vector<uint32_t> bucket_starts;

    //! Whether the index serves a filter whose bound value is `wanted`.
    bool serves(const IndexKey& wanted) const {
        return usable && (mixed || positions.empty() || wanted.label == label_keys);
    }
    //! The positions of the elements whose key is `wanted`, in source order.
    std::span<const uint32_t> group(const IndexKey& wanted) const;

private:
    //! The parts in group order, laid out once (a loop that reads its
    //! elements' variables in that order alone never needs them).
    mutable std::unique_ptr<std::once_flag> m_ordered_once = std::make_unique<std::once_flag>();
    mutable std::vector<IndexKey> m_ordered_parts;
};

//! The context's index of `shape`'s filter, written at `filter_occurrence`
//! (built on first use); null when it cannot be built (see above).
std::shared_ptr<const FilterIndex> filter_index(const EvalContextPtr& ctx, const KeyedFilter& shape,
                                                ir::OccurrenceId filter_occurrence);

//! What a dictionary holds at a key, as a row template reads it: a number
//! (`term`: a constant function), a decision variable, or anything else.
struct KeyedLeaf {
    enum class Kind : uint8_t { Other, Number, Variable };
    Kind kind = Kind::Other;
    bool term = false;
    model::Number number = model::Number::integer(0);
    uint64_t id = 0;
};

//! A dictionary's keys, each by its parts, and its values as leaves.
class DictKeyIndex {
public:
    //! Keys of more parts than this are not indexed.
    static constexpr size_t kMaxParts = 4;
    struct Key {
        std::array<IndexKey, kMaxParts> parts{};
        uint32_t count = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    DictKeyIndex();
    ~DictKeyIndex();
    //! The position of `key` in the dictionary's key order; nothing when it has no such key.
    std::optional<uint32_t> position(const Key& key) const;
    //! The leaf at `key`; nothing when the dictionary has no such key.
    std::optional<KeyedLeaf> find(const Key& key) const;
    //! The leaf of the key at `position` of the dictionary's key order, into `out`.
    void leaf(uint32_t position, KeyedLeaf& out) const;
    //! Whether every key's value is a decision variable whose id is `first`
    //! plus the key's position (a dictionary of variables keyed as held).
    bool consecutive_variables(uint64_t& first) const;
    //! A position that no key has.
    static constexpr uint32_t kNoKey = UINT32_MAX;

    struct Table;
    std::unique_ptr<Table> table;
};

//! The context's key index of the dictionary `dict`, the value of free
//! variable `node` (built on first use, once per compile when `node` is a
//! free variable); null when the dictionary is too large
//! or one of its keys has a part that is no integer or label or too many parts.
std::shared_ptr<const DictKeyIndex> dict_key_index(const EvalContext& ctx, ir::NodeId node, const ValueDict& dict);

//! The element parts a key is made of, in the key's order: `parts[i]` is
//! the element part that is the key's part i (the whole element, or some of
//! its parts: `y[i]` over `(i, j)` takes part 0 alone).
struct KeyParts {
    std::array<uint8_t, DictKeyIndex::kMaxParts> parts{};
    uint32_t count = 0;
    friend bool operator==(const KeyParts&, const KeyParts&) = default;
};

//! Per element of `source`, the position in `dict`'s key order of the key
//! that the element's parts `take` make (DictKeyIndex::kNoKey where the
//! dictionary has none), so that a loop over the elements reads the
//! dictionary at its element with no lookup; built once per context, pair
//! and choice of parts. Null when the elements are not flat, `take` names a
//! part they lack, or the keys have another number of parts.
std::shared_ptr<const std::vector<uint32_t>> element_key_positions(const EvalContext& ctx,
                                                                   const std::shared_ptr<const SourceElements>& source,
                                                                   const std::shared_ptr<const DictKeyIndex>& dict,
                                                                   const KeyParts& take);

//! What every context of one compile shares: the label table, and the key
//! indexes of dictionaries and the elements of filtered sources that are
//! free variables, by name, so that each is read once however many
//! contexts (the objective, each family) read it. It holds no value that
//! could hold a context. The contexts that share it run one at a time.
class SharedIndexes {
public:
    SharedIndexes();
    //! The text of the label whose id is `id`.
    const std::string& label_text(int64_t id) const;
    ~SharedIndexes();
    SharedIndexes(const SharedIndexes&) = delete;
    SharedIndexes& operator=(const SharedIndexes&) = delete;

    struct State;
    State& state() { return *m; }

private:
    std::unique_ptr<State> m;
};

//! The indices of one context's keyed filters and dictionaries, by node,
//! over the part its compile shares.
class FilterIndexCache {
public:
    //! A context's cache over `shared`; over a part of its own when null.
    explicit FilterIndexCache(std::shared_ptr<SharedIndexes> shared = nullptr);
    ~FilterIndexCache();
    FilterIndexCache(const FilterIndexCache&) = delete;
    FilterIndexCache& operator=(const FilterIndexCache&) = delete;

    //! The part the compile shares.
    const SharedIndexes& shared() const;

    struct State;
    State& state() { return *m; }

private:
    std::unique_ptr<State> m;
};

}  // namespace tovelin::compiler
