#include "compiler/eval/filter_index.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <absl/strings/string_view.h>

#include "common/flat_hash.h"
#include "common/hash.h"
#include "common/huge_pages.h"
#include "common/interrupt.h"
#include "compiler/eval/eval.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/pattern_binding.h"
#include "compiler/values/value_collection.h"
#include "compiler/values/value_conversions.h"

namespace tovelin::compiler {

namespace {

//! A key's hash from its parts: the same for a stored key and a probe.
size_t key_hash(const IndexKey* parts, uint32_t count) {
    WordMix h(count);
    for (uint32_t i = 0; i < count; ++i) h.add(static_cast<uint64_t>(parts[i].value) * 2 + (parts[i].label ? 1 : 0));
    return static_cast<size_t>(h.finish());
}

}  // namespace

//! The keys' parts and leaves in the dictionary's key order, and a hash set
//! of their positions: the set is small, and the parts and leaves of keys
//! read in key order are read in storage order. The set is made on the first
//! lookup of a key that is not found otherwise (a row template that reads the
//! dictionary at its own keys, in order, never makes it).
struct DictKeyIndex::Table {
    uint32_t arity = 0;
    //! How many keys there are.
    uint64_t count = 0;
    std::vector<IndexKey> parts;
    //! Keys read as a list of tuples reads them: their parts are that
    //! reading's, and `parts` stays empty.
    std::shared_ptr<const SourceElements> borrowed;
    //! Keys of integers alone read where the dictionary holds them, `arity`
    //! per key, instead of `parts`; `owner` keeps them.
    const int64_t* integers = nullptr;
    std::shared_ptr<const void> owner;
    //! The parts of keys with labels one after another, wherever they are held.
    const IndexKey* key_parts() const { return borrowed != nullptr ? borrowed->parts.data() : parts.data(); }
    size_t key_part_count() const { return borrowed != nullptr ? borrowed->parts.size() : parts.size(); }
    //! Part `i` of the keys one after another, wherever they are held.
    IndexKey part(size_t i) const { return integers != nullptr ? IndexKey{integers[i], false} : key_parts()[i]; }
    //! Whether the key at `position` has the parts `key`, `arity` of them.
    bool key_is(uint32_t position, const IndexKey* key) const {
        const size_t at = static_cast<size_t>(position) * arity;
        for (uint32_t k = 0; k < arity; ++k) {
            if (!(part(at + k) == key[k])) return false;
        }
        return true;
    }
    //! The leaves by key position; empty when `consecutive` or `numbers`.
    std::vector<KeyedLeaf> leaves;
    //! Every value is a number, the one at its key's position here (`owner` keeps them).
    const model::Number* numbers = nullptr;
    //! Every value is the decision variable `first_variable` plus its key's position.
    bool consecutive = false;
    uint64_t first_variable = 0;

    struct Hash {
        using is_transparent = void;
        const Table* table;
        size_t operator()(uint32_t position) const {
            std::array<IndexKey, kMaxParts> key{};
            const size_t at = static_cast<size_t>(position) * table->arity;
            for (uint32_t k = 0; k < table->arity; ++k) key[k] = table->part(at + k);
            return key_hash(key.data(), table->arity);
        }
        size_t operator()(const Key& key) const { return key_hash(key.parts.data(), key.count); }
    };
    struct Eq {
        using is_transparent = void;
        const Table* table;
        bool operator()(uint32_t a, uint32_t b) const {
            std::array<IndexKey, kMaxParts> key{};
            const size_t at = static_cast<size_t>(b) * table->arity;
            for (uint32_t k = 0; k < table->arity; ++k) key[k] = table->part(at + k);
            return table->key_is(a, key.data());
        }
        bool operator()(uint32_t a, const Key& k) const { return k.count == table->arity && table->key_is(a, k.parts.data()); }
        bool operator()(const Key& k, uint32_t a) const { return (*this)(a, k); }
    };
    //! The set of positions, made once by hashed().
    const FlatHashSet<uint32_t, Hash, Eq>& hashed() const {
        // Contexts of one compile may read the index from several threads.
        std::call_once(m_hashed, [&] {
            m_positions.reserve(static_cast<size_t>(count));
            for (uint64_t k = 0; k < count; ++k) m_positions.insert(static_cast<uint32_t>(k));
        });
        return m_positions;
    }
    //! Keys of one part: the position of each label's key by the label's id
    //! (kNoKey for a label no key is), so that a label is found without a hash.
    std::vector<uint32_t> by_label;

private:
    mutable std::once_flag m_hashed;
    mutable FlatHashSet<uint32_t, Hash, Eq> m_positions{0, Hash{this}, Eq{this}};
};

DictKeyIndex::DictKeyIndex() : table(std::make_unique<Table>()) {}
DictKeyIndex::~DictKeyIndex() = default;

std::optional<uint32_t> DictKeyIndex::position(const Key& key) const {
    if (table->arity == 1 && key.count == 1 && key.parts[0].label) {
        const int64_t id = key.parts[0].value;
        if (id < 0 || static_cast<uint64_t>(id) >= table->by_label.size()) return std::nullopt;
        const uint32_t position = table->by_label[static_cast<size_t>(id)];
        if (position == kNoKey) return std::nullopt;
        return position;
    }
    const auto& positions = table->hashed();
    auto it = positions.find(key);
    if (it == positions.end()) return std::nullopt;
    return *it;
}

std::optional<KeyedLeaf> DictKeyIndex::find(const Key& key) const {
    const std::optional<uint32_t> at = position(key);
    if (!at) return std::nullopt;
    KeyedLeaf out;
    leaf(*at, out);
    return out;
}

void DictKeyIndex::leaf(uint32_t position, KeyedLeaf& out) const {
    // Field by field: a leaf made whole on the stack and copied out is read
    // back wide just after its fields were stored narrow, which stalls.
    if (table->numbers != nullptr) {
        out.kind = KeyedLeaf::Kind::Number;
        out.term = false;
        out.number = table->numbers[position];
        out.id = 0;
        return;
    }
    if (!table->consecutive) {
        out = table->leaves[position];
        return;
    }
    out.kind = KeyedLeaf::Kind::Variable;
    out.term = false;
    out.number = model::Number::integer(0);
    out.id = table->first_variable + position;
}

bool DictKeyIndex::consecutive_variables(uint64_t& first) const {
    first = table->first_variable;
    return table->consecutive;
}

struct SharedIndexes::State {
    //! The key indexes of dictionaries that are free variables, by name.
    FlatHashMap<Symbol, std::shared_ptr<const DictKeyIndex>> dicts;
    //! The filtered sources that are free variables read, by name and the way they stream.
    std::vector<std::tuple<Symbol, ast::ToStreamDict, std::shared_ptr<const SourceElements>>> sources;
    //! The labels of category labels that families range over, by name.
    std::vector<std::pair<Symbol, std::shared_ptr<const SourceElements>>> label_domains;
    //! The labels met, by text; an id is the label's position in `texts`.
    FlatHashMap<std::string, int64_t> labels;
    std::vector<std::string> texts;
    //! Per category label read as held (its labels by position), the key of
    //! each of its labels once met (kUnmetLabel before), so that a label is
    //! looked up by its text once per compile however many lists hold it.
    //! The category label is held so that its address names it for the
    //! compile; a table stays where it is while others are added.
    struct HeldLabels {
        std::shared_ptr<const model::CategoryLabelDef> def;
        std::vector<IndexKey> keys;
    };
    std::deque<HeldLabels> held_labels;
    //! Lists of label tuples read as held, by the integers they were read
    //! from (kept alive by `owner`), so that a list and the keys of a
    //! variable keyed by it share one reading.
    struct HeldTuples {
        std::shared_ptr<const void> owner;
        std::span<const int64_t> integers;
        uint32_t arity = 0;
        std::vector<std::shared_ptr<const model::CategoryLabelDef>> labels;
        std::shared_ptr<const SourceElements> elements;
    };
    std::vector<HeldTuples> held_tuples;
};

SharedIndexes::SharedIndexes() : m(std::make_unique<State>()) {}
SharedIndexes::~SharedIndexes() = default;

const std::string& SharedIndexes::label_text(int64_t id) const { return m->texts[static_cast<size_t>(id)]; }

EvalValue SourceElements::element(const SharedIndexes& labels, uint32_t position) const {
    if (!flat) return elements[position];
    // As the source gave it: an integer, a label's text, or a tuple of those.
    auto part = [&](const IndexKey& k) {
        return k.label ? EvalValue(EvalValue::String{labels.label_text(k.value)}) : EvalValue::integer(k.value);
    };
    const IndexKey* at = parts.data() + static_cast<size_t>(position) * arity;
    if (!tuple) return part(at[0]);
    std::vector<EvalValue> items;
    items.reserve(arity);
    for (uint32_t i = 0; i < arity; ++i) items.push_back(part(at[i]));
    return EvalValue::Tuple{std::move(items)};
}

struct FilterIndexCache::State {
    std::shared_ptr<SharedIndexes> shared;
    std::unordered_map<ir::NodeId, std::shared_ptr<const FilterIndex>> indices;
    //! The key indexes of dictionaries that are no free variable, by node.
    std::unordered_map<ir::NodeId, std::shared_ptr<const DictKeyIndex>> dicts;
    //! The key positions of a source's elements in a dictionary, by the pair.
    std::vector<std::tuple<const SourceElements*, const DictKeyIndex*, KeyParts, std::shared_ptr<const std::vector<uint32_t>>>>
        element_keys;
    //! The filtered sources that are no free variable read, by node and the way they stream.
    std::vector<std::tuple<ir::NodeId, const ast::ToStreamDict*, std::shared_ptr<const SourceElements>>> sources;
};

FilterIndexCache::FilterIndexCache(std::shared_ptr<SharedIndexes> shared) : m(std::make_unique<State>()) {
    m->shared = shared != nullptr ? std::move(shared) : std::make_shared<SharedIndexes>();
}
FilterIndexCache::~FilterIndexCache() = default;

const SharedIndexes& FilterIndexCache::shared() const { return *m->shared; }

namespace {

using ir::IrNode;
using ir::IrNodeKind;
using ir::NodeId;
using ir::OccurrenceId;

//! Sources longer than this are scanned: the index keeps every element.
constexpr size_t kMaxIndexedElements = size_t{1} << 23;
//! Dictionaries larger than this are read key by key.
constexpr uint64_t kMaxIndexedKeys = uint64_t{1} << 24;
//! Building an index evaluates keys, which may hold keyed filters of their
//! own; past this nesting the inner ones are scanned.
constexpr uint32_t kMaxNestedBuilds = 4;
thread_local uint32_t t_nested_builds = 0;

//! The integer that a scalar comparison reads from `v` (a constant, a constant
//! function, a 0-dimensional array of one); nothing for any other value.
std::optional<int64_t> integer_of(const EvalValue& v) {
    Result<model::Number, CompilerError> n = into_operand(v);
    if (!n.ok() || !n->is_integer()) return std::nullopt;
    return n->as_integer();
}

//! The parts of an element that is an integer, a label, or a flat tuple of
//! them, appended to `out`; false for any other element.
bool element_parts(const EvalContext& ctx, const EvalValue& e, std::vector<IndexKey>& out, uint32_t& arity, bool& tuple) {
    auto part = [&](const EvalValue& v) {
        if (const auto* c = v.get_if<EvalValue::Constant>(); c != nullptr && c->value.is_integer()) {
            out.push_back(IndexKey{c->value.as_integer(), false});
            return true;
        }
        if (const auto* s = v.get_if<EvalValue::String>()) {
            out.push_back(IndexKey{label_id(ctx, s->value), true});
            return true;
        }
        return false;
    };
    if (const auto* t = e.get_if<EvalValue::Tuple>()) {
        tuple = true;
        arity = static_cast<uint32_t>(t->items.size());
        return std::all_of(t->items.begin(), t->items.end(), part);
    }
    tuple = false;
    arity = 1;
    return part(e);
}

//! The elements of one group, in source order.
class GroupIter final : public model::ValueIter<EvalValue> {
public:
    GroupIter(std::shared_ptr<const FilterIndex> index, std::shared_ptr<const SharedIndexes> labels, size_t begin,
              size_t end)
        : m_index(std::move(index)), m_labels(std::move(labels)), m_next(begin), m_end(end) {}
    std::optional<EvalValue> next() override {
        if (m_next == m_end) return std::nullopt;
        poll_interrupt();
        return m_index->source->element(*m_labels, m_index->positions[m_next++]);
    }
    model::SizeHint size_hint() const override { return {m_end - m_next, m_end - m_next}; }
    uint64_t advance_by(uint64_t n) override {
        const uint64_t step = std::min<uint64_t>(n, m_end - m_next);
        m_next += step;
        return n - step;
    }
    model::IterPtr<EvalValue> clone_box() const override { return std::make_unique<GroupIter>(*this); }

private:
    std::shared_ptr<const FilterIndex> m_index;
    std::shared_ptr<const SharedIndexes> m_labels;
    size_t m_next;
    size_t m_end;
};

struct Occurrences {
    OccurrenceId source;
    OccurrenceId key;
};

Occurrences filter_occurrences(const ir::IrModule& m, const IrNode& filter, OccurrenceId filter_occurrence,
                               NodeId key) {
    auto [pred, source] = m.first_two_child_occurrences(filter_occurrence, filter.w1(), filter.w2());
    const IrNode& lam = m.node(filter.w1());
    const NodeId body = lam.w1();
    const OccurrenceId body_occurrence = m.first_child_occurrence(pred.first, body).first;
    const IrNode& compare = m.node(body);
    auto [lhs, rhs] = m.first_two_child_occurrences(body_occurrence, compare.w1(), compare.w2());
    return {source.first, key == compare.w1() ? lhs.first : rhs.first};
}

//! A key that is one of the predicate's own variables, bound to the element
//! itself (`whole`) or to its component `component` by a flat tuple pattern.
struct ComponentKey {
    bool whole = false;
    size_t component = 0;
};

std::optional<ComponentKey> component_key(const ir::IrModule& m, NodeId key, const BinderPattern& pattern, uint32_t count) {
    const IrNode& n = m.node(key);
    if (n.kind != IrNodeKind::BVar || n.w1() != 0 || n.w2() >= count) return std::nullopt;
    if (const auto* w = std::get_if<BinderPattern::WriteTo>(&pattern.dict)) {
        if (w->slot == n.w2()) return ComponentKey{true, 0};
        return std::nullopt;
    }
    const auto* tuple = std::get_if<BinderPattern::Tuple>(&pattern.dict);
    if (tuple == nullptr) return std::nullopt;
    std::optional<ComponentKey> found;
    for (size_t k = 0; k < tuple->dicts.size(); ++k) {
        const auto* w = std::get_if<BinderPattern::WriteTo>(&tuple->dicts[k].dict);
        if (w == nullptr) return std::nullopt;
        if (w->slot == n.w2()) found = ComponentKey{false, k};
    }
    return found;
}

//! The value the key reads from `element` as destructuring binds it; null
//! when the element does not have the pattern's shape (the general road
//! then binds it, and reports what it reports).
const EvalValue* component_of(const EvalValue& element, const ComponentKey& key) {
    if (key.whole) return &element;
    const auto* t = element.get_if<EvalValue::Tuple>();
    if (t == nullptr || key.component >= t->items.size()) return nullptr;
    return &t->items[key.component];
}

//! A label's key that no label has before it is met.
constexpr IndexKey kUnmetLabel{kUnknownLabel, true};

//! The keys of `def`'s labels by position, kUnmetLabel for those not met yet:
//! the compile's table of them, made on first use.
std::vector<IndexKey>& held_label_keys(const EvalContext& ctx, const std::shared_ptr<const model::CategoryLabelDef>& def) {
    auto& tables = ctx.filter_indices->state().shared->state().held_labels;
    for (SharedIndexes::State::HeldLabels& table : tables) {
        if (table.def == def) return table.keys;
    }
    tables.push_back({def, std::vector<IndexKey>(def->labels.size(), kUnmetLabel)});
    // Its labels are about to be met: the label table grows once for them rather than step by step.
    SharedIndexes::State& shared = ctx.filter_indices->state().shared->state();
    shared.labels.reserve(shared.labels.size() + def->labels.size());
    shared.texts.reserve(shared.texts.size() + def->labels.size());
    return tables.back().keys;
}

//! The key of the label at `position` among `def`'s, from `keys`, its table:
//! an integer label is the integer, a text its id, given where it is first met.
IndexKey held_label_key(const EvalContext& ctx, const model::CategoryLabelDef& def, std::vector<IndexKey>& keys,
                        int64_t position) {
    IndexKey& key = keys[static_cast<size_t>(position)];
    if (key == kUnmetLabel) {
        const model::PrimitiveKey& label = *(def.labels.begin() + static_cast<ptrdiff_t>(position));
        if (const auto* n = std::get_if<int64_t>(&label.value)) {
            key = IndexKey{*n, false};
        } else {
            key = IndexKey{label_id(ctx, std::get<std::string>(label.value)), true};
        }
    }
    return key;
}

//! The parts of label tuples as element_parts gives them, appended to `out`:
//! `parts` holds `arity` per tuple, a part of a position whose `labels`
//! entry is not null being a label's position among that category label's
//! labels. An integer label is the integer, a text its id, each label given
//! its id where it is first met, as a reading element by element gives them.
void label_tuple_parts(const EvalContext& ctx, std::span<const int64_t> parts, uint32_t arity,
                       std::span<const std::shared_ptr<const model::CategoryLabelDef>> labels,
                       std::vector<IndexKey>& out, std::vector<std::pair<int64_t, int64_t>>& ranges) {
    std::vector<std::vector<IndexKey>*> tables(arity, nullptr);
    for (uint32_t k = 0; k < arity; ++k) {
        if (labels[k] != nullptr) tables[k] = &held_label_keys(ctx, labels[k]);
    }
    const size_t start = out.size();
    // A long list's fresh buffer is filled front to back: huge pages fault far less.
    out.reserve(start + parts.size());
    if (start == 0) advise_huge_pages(out.data(), out.capacity() * sizeof(IndexKey));
    // A label's key is read from its table; only a label met for the first
    // time in the compile is looked up. The tables keep their places while
    // labels are met (a key is set where it stands).
    std::vector<const IndexKey*> known_keys(arity, nullptr);
    for (uint32_t k = 0; k < arity; ++k) {
        if (tables[k] != nullptr) known_keys[k] = tables[k]->data();
    }
    const IndexKey* const* known = known_keys.data();
    const int64_t* from = parts.data();
    // Whether every part is a text label, whose key is its id.
    bool texts = true;
    size_t i = 0;
    if (arity == 2 && known[0] != nullptr && known[1] != nullptr) {
        // Pairs of labels (an edge list's): both tables read straight, the
        // keys of a pair appended together.
        const IndexKey* const first = known[0];
        const IndexKey* const second = known[1];
        // Made a block at a time on the stack and appended block by block.
        constexpr size_t kBlock = 256;
        IndexKey block[kBlock];
        while (i < parts.size()) {
            const size_t end = std::min(parts.size(), i + kBlock);
            size_t n = 0;
            for (; i < end; i += 2) {
                IndexKey a = first[static_cast<size_t>(from[i])];
                IndexKey b = second[static_cast<size_t>(from[i + 1])];
                if (a == kUnmetLabel) [[unlikely]] {
                    a = held_label_key(ctx, *labels[0], *tables[0], from[i]);
                }
                if (b == kUnmetLabel) [[unlikely]] {
                    b = held_label_key(ctx, *labels[1], *tables[1], from[i + 1]);
                }
                texts &= a.label & b.label;
                block[n++] = a;
                block[n++] = b;
            }
            out.insert(out.end(), block, block + n);
        }
    }
    // Appended in order into the room reserved: the keys are written once, never zeroed first.
    for (; i < parts.size(); i += arity) {
        for (uint32_t k = 0; k < arity; ++k) {
            const int64_t part = from[i + k];
            IndexKey key{part, false};
            if (known[k] != nullptr) {
                key = known[k][static_cast<size_t>(part)];
                if (key == kUnmetLabel) key = held_label_key(ctx, *labels[k], *tables[k], part);
            }
            texts &= key.label;
            out.push_back(key);
        }
    }
    // Label ids are dense from 0, so every part lies below the ids given so
    // far: the groupings by a part need not read the keys again to know it.
    const size_t ids = ctx.filter_indices->state().shared->state().labels.size();
    if (texts && start == 0 && !parts.empty()) ranges.assign(arity, {0, static_cast<int64_t>(ids) - 1});
}

//! The elements of a list of label tuples held as `integers` (`arity` per
//! tuple, see label_tuple_parts), which `owner` keeps: read once per compile
//! however many lists and keys hold the same integers.
std::shared_ptr<const SourceElements> held_label_elements(
    const EvalContext& ctx, std::shared_ptr<const void> owner, std::span<const int64_t> integers, uint32_t arity,
    std::span<const std::shared_ptr<const model::CategoryLabelDef>> labels) {
    auto& known = ctx.filter_indices->state().shared->state().held_tuples;
    for (const SharedIndexes::State::HeldTuples& held : known) {
        if (held.arity != arity || held.integers.size() != integers.size() ||
            !std::equal(held.labels.begin(), held.labels.end(), labels.begin(), labels.end())) {
            continue;
        }
        if (held.integers.data() == integers.data() || std::equal(held.integers.begin(), held.integers.end(), integers.begin())) {
            return held.elements;
        }
    }
    auto read = std::make_shared<SourceElements>();
    read->flat = true;
    read->tuple = true;
    read->arity = arity;
    read->count = static_cast<uint32_t>(integers.size() / arity);
    label_tuple_parts(ctx, integers, arity, labels, read->parts, read->part_ranges);
    read->usable = true;
    known.push_back({std::move(owner), integers, arity, {labels.begin(), labels.end()}, read});
    return read;
}

//! The elements of `node`, streamed as `how` says, read now; unusable when
//! the source fails, is symbolic, gives an error or is too long.
std::shared_ptr<const SourceElements> read_elements(const EvalContextPtr& ctx, NodeId node, const ast::ToStreamDict& how,
                                                    OccurrenceId occurrence, bool flat_only) {
    auto read = std::make_shared<SourceElements>();
    EvalResult value = eval_ir_node(ctx, node, occurrence, nullptr);
    if (!value.ok() || value->get_if<EvalValue::Neutral>() || value->get_if<EvalValue::Error>()) return read;
    Result<StreamPlan, CompilerError> plan = value_to_collection(how, std::move(value).value());
    if (!plan.ok()) return read;
    // A list of integer or label tuples gives its parts as they are held, with no element made.
    if (const auto* tensor = std::get_if<StreamPlan::Base::Tensor>(&plan->node())) {
        if (const model::IntegerTuples* tuples = held_tuples(tensor->array)) {
            if (tuples->size() > kMaxIndexedElements) return read;
            const std::vector<int64_t>& parts = tuples->parts();
            if (tuples->has_labels()) {
                return held_label_elements(*ctx, tensor->array.producer(), parts, tuples->arity(), tuples->label_defs());
            }
            read->flat = true;
            read->tuple = true;
            read->arity = tuples->arity();
            read->count = static_cast<uint32_t>(tuples->size());
            read->parts.resize(parts.size());
            for (size_t k = 0; k < parts.size(); ++k) read->parts[k] = IndexKey{parts[k], false};
            read->labels = false;
            read->usable = true;
            return read;
        }
    }
    Result<ValueStreamPtr, CompilerError> elements = build_value_stream(*plan);
    if (!elements.ok()) return read;
    read->flat = true;
    while (std::optional<EvalValue> element = (*elements)->next()) {
        poll_interrupt();
        if (element->get_if<EvalValue::Error>() || read->count >= kMaxIndexedElements) {
            *read = SourceElements{};
            return read;
        }
        if (read->flat) {
            uint32_t arity = 0;
            bool tuple = false;
            const bool flat = element_parts(*ctx, *element, read->parts, arity, tuple);
            if (!flat || (read->count > 0 && (arity != read->arity || tuple != read->tuple))) {
                if (flat_only) return nullptr;
                // The elements so far, made again from their parts.
                read->elements.reserve(read->count + 1);
                for (uint32_t p = 0; p < read->count; ++p) read->elements.push_back(read->element(*ctx->filter_indices->state().shared, p));
                read->flat = false;
                read->parts = {};
            }
            read->arity = arity;
            read->tuple = tuple;
        }
        if (!read->flat) read->elements.push_back(std::move(*element));
        ++read->count;
    }
    read->usable = true;
    return read;
}

}  // namespace

std::shared_ptr<const SourceElements> closed_source_elements(const EvalContextPtr& ctx, NodeId node,
                                                             const ast::ToStreamDict& how, OccurrenceId occurrence,
                                                             bool flat_only) {
    const IrNode& source = ctx->module->node(node);
    FilterIndexCache::State& state = ctx->filter_indices->state();
    const bool named = source.kind == IrNodeKind::FVar;
    const Symbol name = named ? Symbol::from_id(source.w1()) : Symbol();
    if (named) {
        for (const auto& [known, dict, elements] : state.shared->state().sources) {
            if (known == name && dict == how) return elements;
        }
    }
    for (const auto& [known, dict, elements] : state.sources) {
        if (known == node && *dict == how) return elements;
    }
    std::shared_ptr<const SourceElements> read = read_elements(ctx, node, how, occurrence, flat_only);
    // Elements that are not flat are not kept for a caller that wants flat ones only.
    if (read == nullptr) return nullptr;
    // A free variable's elements are the same in every context of the
    // compile; they are shared when made of integers and labels alone (other
    // elements, lambdas say, may hold a context).
    if (named && (!read->usable || read->flat)) {
        state.shared->state().sources.emplace_back(name, how, read);
    } else {
        state.sources.emplace_back(node, &how, read);
    }
    return read;
}

std::shared_ptr<const SourceElements> domain_source_elements(const EvalContextPtr& ctx, NodeId node,
                                                             OccurrenceId occurrence, const EvalValue* value) {
    const ir::IrModule& m = *ctx->module;
    const IrNode& n = m.node(node);
    if (n.kind == IrNodeKind::ToStream && m.node(n.w1()).kind == IrNodeKind::FVar) {
        // A free variable streamed: the elements a fold or filter streaming it so reads.
        std::shared_ptr<const SourceElements> elements = closed_source_elements(
            ctx, n.w1(), m.side_tables().stream_dicts.get(n.w2()), child_occurrence(m, occurrence, 0), true);
        return elements != nullptr && elements->usable ? elements : nullptr;
    }
    if (n.kind != IrNodeKind::IterCategoryLabels) return nullptr;
    // A category label's labels, read once per compile.
    const Symbol name = Symbol::from_id(n.w1());
    SharedIndexes::State& shared = ctx->filter_indices->state().shared->state();
    for (const auto& [known, elements] : shared.label_domains) {
        if (known == name) return elements;
    }
    std::shared_ptr<SourceElements> read;
    if (auto def = ctx->compiler->category_label(name); def.ok() && *def != nullptr &&
                                                        (*def)->labels.size() < kMaxIndexedElements) {
        // The labels in their order, each by its key in the compile's table of the category label's keys.
        const model::CategoryLabelDef& labels = **def;
        std::vector<IndexKey>& keys = held_label_keys(*ctx, *def);
        read = std::make_shared<SourceElements>();
        read->flat = true;
        read->arity = 1;
        read->count = static_cast<uint32_t>(labels.labels.size());
        read->parts.reserve(labels.labels.size());
        for (size_t p = 0; p < labels.labels.size(); ++p) {
            read->parts.push_back(held_label_key(*ctx, labels, keys, static_cast<int64_t>(p)));
        }
        read->usable = true;
        shared.label_domains.emplace_back(name, read);
        return read;
    }
    if (value == nullptr) return nullptr;
    Result<std::shared_ptr<const StreamPlan>, CompilerError> plan = into_stream(*value);
    std::optional<Result<ValueStreamPtr, CompilerError>> stream;
    if (plan.ok()) stream.emplace(build_value_stream(**plan));
    if (stream && stream->ok()) {
        read = std::make_shared<SourceElements>();
        read->flat = true;
        while (std::optional<EvalValue> element = (**stream)->next()) {
            poll_interrupt();
            uint32_t arity = 0;
            bool tuple = false;
            if (read->count >= kMaxIndexedElements || !element_parts(*ctx, *element, read->parts, arity, tuple) ||
                (read->count > 0 && (arity != read->arity || tuple != read->tuple))) {
                read = nullptr;
                break;
            }
            read->arity = arity;
            read->tuple = tuple;
            ++read->count;
        }
        if (read != nullptr) read->usable = true;
    }
    // Labels that cannot be read so are kept as null, so that they are not read again.
    shared.label_domains.emplace_back(name, read);
    return read;
}

namespace {

//! An element's few parts, copied part by part.
void copy_parts(const IndexKey* from, IndexKey* to, size_t arity) {
    for (size_t k = 0; k < arity; ++k) to[k] = from[k];
}

//! The elements of `source` grouped by key into `index`'s positions, in
//! position order within a group; `key_at(p)` is the key of the element at
//! position p. Keys that lie
//! in a short range (labels by their ids, integers near one another) are
//! counted into their groups in one pass, and the index keeps where each
//! group starts, with no key kept per element; any others are sorted by
//! (key, position) and kept beside the positions.
template <typename KeyAt>
void group_by_key(const KeyAt& key_at, const SourceElements& source, FilterIndex& index,
                  const std::pair<int64_t, int64_t>* range = nullptr) {
    std::vector<uint32_t>& positions = index.positions;
    const uint32_t n = source.count;
    positions.resize(n);
    if (n == 0) return;
    // The keys' range: the one given (read with the keys), else found here.
    int64_t low = range != nullptr ? range->first : key_at(0).value;
    int64_t high = range != nullptr ? range->second : low;
    for (uint32_t p = 1; p < n && range == nullptr; ++p) {
        const int64_t v = key_at(p).value;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    if (span > 2 * static_cast<uint64_t>(n) + 1024) {
        std::vector<std::pair<IndexKey, uint32_t>> keyed(n);
        for (uint32_t p = 0; p < n; ++p) keyed[p] = {key_at(p), p};
        std::sort(keyed.begin(), keyed.end());
        index.keys.resize(n);
        for (size_t i = 0; i < n; ++i) {
            index.keys[i] = keyed[i].first;
            positions[i] = keyed[i].second;
        }
        return;
    }
    // A key's bucket orders as the key does: by its value, an integer before a label of the same value.
    auto bucket = [&](const IndexKey& k) {
        return static_cast<size_t>(static_cast<uint64_t>(k.value) - static_cast<uint64_t>(low)) * 2 + (k.label ? 1 : 0);
    };
    std::vector<uint32_t>& starts = index.bucket_starts;
    starts.assign(static_cast<size_t>(span + 1) * 2 + 1, 0);
    // Each element's bucket, found once: the elements' keys are read twice,
    // not three times (the buffer is written whole before it is read).
    const std::unique_ptr<uint32_t[]> bucket_of = std::make_unique_for_overwrite<uint32_t[]>(n);
    for (uint32_t p = 0; p < n; ++p) {
        const auto b = static_cast<uint32_t>(bucket(key_at(p)));
        bucket_of[p] = b;
        ++starts[b + 1];
    }
    for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    index.bucket_low = low;
    // In position order within each bucket, as the sort of (key, position) pairs leaves them.
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (uint32_t p = 0; p < n; ++p) positions[next[bucket_of[p]]++] = p;
}

}  // namespace

const IndexKey* FilterIndex::ordered_parts() const {
    if (source == nullptr || !source->flat || source->arity == 0 || positions.empty()) return nullptr;
    // Contexts of one compile may read the index from several threads.
    std::call_once(*m_ordered_once, [&] {
        const size_t arity = source->arity;
        m_ordered_parts.resize(positions.size() * arity);
        for (size_t i = 0; i < positions.size(); ++i) {
            copy_parts(source->parts.data() + static_cast<size_t>(positions[i]) * arity, m_ordered_parts.data() + i * arity,
                       arity);
        }
    });
    return m_ordered_parts.data();
}

namespace {

//! Reads the source and every element's key; unusable at the first
//! outcome the scan would have to see for itself.
FilterIndex build_index(const EvalContextPtr& ctx, const KeyedFilter& shape, OccurrenceId filter_occurrence) {
    FilterIndex index;
    const ir::IrModule& m = *ctx->module;
    const IrNode& filter = m.node(shape.filter);
    const IrNode& lam = m.node(filter.w1());
    const Occurrences occ = filter_occurrences(m, filter, filter_occurrence, shape.key);
    std::shared_ptr<const SourceElements> source =
        closed_source_elements(ctx, filter.w2(), m.side_tables().filter_dicts.get(filter.w3()).domain_to_stream, occ.source,
                               false);
    if (!source->usable) return index;

    const ast::LamDict& pattern = m.side_tables().lam_dicts.get(lam.w2());
    const std::optional<ComponentKey> component = component_key(m, shape.key, pattern, lam.w3());
    // A key that is a component of flat elements is read from their parts.
    const bool from_parts = component && source->flat &&
                            (component->whole ? !source->tuple : source->tuple && component->component < source->arity);
    const size_t part = component && !component->whole ? component->component : 0;
    // Keys the filter evaluates, in position order; keys read from the parts stay where they are.
    std::vector<IndexKey> evaluated;
    if (!from_parts) evaluated.reserve(source->count);
    const SharedIndexes& labels = *ctx->filter_indices->state().shared;
    // Parts known to be integers alone need no look at their kinds; nor do
    // parts compared as labels of a category label, which may mix kinds: only
    // the first one's kind is kept.
    const bool integer_parts = from_parts && !source->labels;
    const uint32_t looked_at = from_parts && shape.labels ? std::min<uint32_t>(source->count, 1) : source->count;
    for (uint32_t position = 0; position < looked_at && !integer_parts; ++position) {
        std::optional<IndexKey> k;
        if (from_parts) {
            k = source->parts[static_cast<size_t>(position) * source->arity + part];
        } else {
            poll_interrupt();
            EvalResult key = EvalValue(EvalValue::Bool{false});
            const EvalValue element = source->element(labels, position);
            const EvalValue* read = component ? component_of(element, *component) : nullptr;
            if (read != nullptr) {
                key = *read;
            } else {
                auto values = destructure_value(element, lam.w3(), pattern);
                if (!values.ok()) return FilterIndex{};
                key = eval_ir_node(ctx, shape.key, occ.key, push_env_frame(nullptr, std::move(values).value()));
                if (!key.ok()) return FilterIndex{};
            }
            // Every label of a key is given an id, so that keys of different labels differ.
            if (const auto* text = key->get_if<EvalValue::String>()) label_id(*ctx, text->value);
            k = index_key_of(*ctx, *key);
            if (!k) return FilterIndex{};
            evaluated.push_back(*k);
        }
        // Keys are all integers or all labels, unless the filter compares labels of a category label.
        if (position == 0) {
            index.label_keys = k->label;
        } else if (!shape.labels && k->label != index.label_keys) {
            return FilterIndex{};
        }
    }
    if (from_parts) {
        const IndexKey* parts = source->parts.data() + part;
        const size_t arity = source->arity;
        const std::pair<int64_t, int64_t>* range =
            part < source->part_ranges.size() ? &source->part_ranges[part] : nullptr;
        group_by_key([&](uint32_t p) -> const IndexKey& { return parts[static_cast<size_t>(p) * arity]; }, *source,
                     index, range);
    } else {
        group_by_key([&](uint32_t p) -> const IndexKey& { return evaluated[p]; }, *source, index);
    }
    index.mixed = shape.labels;
    index.source = std::move(source);
    index.usable = true;
    return index;
}

}  // namespace

std::optional<KeyedFilter> keyed_filter_shape(const ir::IrModule& module, NodeId collection) {
    const ir::SideTables& tables = module.side_tables();
    NodeId filter_node = collection;
    const IrNode* filter = &module.node(collection);
    if (filter->kind == IrNodeKind::ToStream) {
        // stream(filter(...)): a stream read as a stream is itself.
        if (!std::holds_alternative<ast::ToStreamDict::Stream>(tables.stream_dicts.get(filter->w2()).dict)) {
            return std::nullopt;
        }
        filter_node = filter->w1();
        filter = &module.node(filter_node);
    }
    if (filter->kind != IrNodeKind::Filter || module.free_depth(filter->w2()) != 0) return std::nullopt;
    const IrNode& lam = module.node(filter->w1());
    if (lam.kind != IrNodeKind::Lam) return std::nullopt;
    const IrNode& body = module.node(lam.w1());
    if (body.kind != IrNodeKind::Compare || static_cast<ast::ComparisonOp>(body.op) != ast::ComparisonOp::Eql) {
        return std::nullopt;
    }
    const auto* instance = std::get_if<ast::ComparisonDict::Static>(&tables.compare_dicts.get(body.w3()).dict);
    // Scalars, or labels of a category label compared for equality.
    if (instance == nullptr) return std::nullopt;
    const auto* label = std::get_if<ast::StaticComparisonInstance::CategoryLabel>(&instance->instance.instance);
    if (label != nullptr ? label->op != ast::ComparisonOp::Eql
                         : !std::holds_alternative<ast::StaticComparisonInstance::Scalar>(instance->instance.instance)) {
        return std::nullopt;
    }
    for (int side = 0; side < 2; ++side) {
        const NodeId key = body.w[side];
        const IrNode& other = module.node(body.w[1 - side]);
        // The other side is a variable of an enclosing binder; the key reads
        // no variable but the lambda's own.
        if (other.kind != IrNodeKind::BVar || other.w1() == 0 || other.w1() == 0xFFFFFFFFu) continue;
        if (module.free_depth(key) > 1) continue;
        return KeyedFilter{collection, filter_node, key, other.w1() - 1, other.w2(), label != nullptr};
    }
    return std::nullopt;
}

std::optional<IndexKey> index_key_of(const EvalContext& ctx, const EvalValue& v) {
    if (const auto* s = v.get_if<EvalValue::String>()) {
        const auto& labels = ctx.filter_indices->state().shared->state().labels;
        auto it = labels.find(s->value);
        return IndexKey{it == labels.end() ? kUnknownLabel : it->second, true};
    }
    const std::optional<int64_t> k = integer_of(v);
    if (!k) return std::nullopt;
    return IndexKey{*k, false};
}

int64_t label_id(const EvalContext& ctx, std::string_view text) {
    SharedIndexes::State& shared = ctx.filter_indices->state().shared->state();
    // One lookup: the text is copied only into a new entry.
    const auto id = static_cast<int64_t>(shared.labels.size());
    const auto [it, added] = shared.labels.try_emplace(absl::string_view(text.data(), text.size()), id);
    if (added) shared.texts.emplace_back(text);
    return it->second;
}

std::span<const uint32_t> FilterIndex::group(const IndexKey& wanted) const {
    if (!bucket_starts.empty()) {
        // The key's bucket, as the grouping counted it; a key outside the buckets has no elements.
        const uint64_t offset = static_cast<uint64_t>(wanted.value) - static_cast<uint64_t>(bucket_low);
        const uint64_t buckets = (bucket_starts.size() - 1) / 2;
        if (wanted.value < bucket_low || offset >= buckets) return std::span<const uint32_t>(positions).subspan(0, 0);
        const size_t b = static_cast<size_t>(offset) * 2 + (wanted.label ? 1 : 0);
        return std::span<const uint32_t>(positions).subspan(bucket_starts[b], bucket_starts[b + 1] - bucket_starts[b]);
    }
    auto [first, last] = std::equal_range(keys.begin(), keys.end(), wanted);
    return std::span<const uint32_t>(positions).subspan(static_cast<size_t>(first - keys.begin()),
                                                        static_cast<size_t>(last - first));
}

std::shared_ptr<const FilterIndex> filter_index(const EvalContextPtr& ctx, const KeyedFilter& shape,
                                                OccurrenceId filter_occurrence) {
    auto& indices = ctx->filter_indices->state().indices;
    auto found = indices.find(shape.filter);
    if (found == indices.end()) {
        if (t_nested_builds >= kMaxNestedBuilds) return nullptr;
        struct Nesting {
            Nesting() { ++t_nested_builds; }
            ~Nesting() { --t_nested_builds; }
        } nesting;
        auto built = std::make_shared<const FilterIndex>(build_index(ctx, shape, filter_occurrence));
        found = indices.emplace(shape.filter, std::move(built)).first;
    }
    if (!found->second->usable) return nullptr;
    return found->second;
}

std::optional<ValueStreamPtr> indexed_filter_elements(const EvalContextPtr& ctx, const KeyedFilter& shape,
                                                      OccurrenceId collection_occurrence, const EvalEnv& env) {
    const EnvFrame* frame = env.get();
    for (uint32_t i = 0; frame != nullptr && i < shape.bound_depth; ++i) frame = frame->parent.get();
    if (frame == nullptr || shape.bound_slot >= frame->values.size()) return std::nullopt;
    const EvalValue& bound = frame->values[shape.bound_slot];
    if (bound.get_if<EvalValue::String>() == nullptr && !integer_of(bound)) return std::nullopt;
    const OccurrenceId filter_occurrence =
        shape.collection == shape.filter ? collection_occurrence
                                         : ctx->module->first_child_occurrence(collection_occurrence, shape.filter).first;
    std::shared_ptr<const FilterIndex> index = filter_index(ctx, shape, filter_occurrence);
    if (index == nullptr) return std::nullopt;
    // After the build, which gave every label of a key its id.
    const std::optional<IndexKey> wanted = index_key_of(*ctx, bound);
    if (!wanted || !index->serves(*wanted)) return std::nullopt;
    const std::span<const uint32_t> group = index->group(*wanted);
    const auto begin = static_cast<size_t>(group.data() - index->positions.data());
    return ValueStreamPtr(
        std::make_unique<GroupIter>(std::move(index), ctx->filter_indices->state().shared, begin, begin + group.size()));
}

namespace {

//! Appends the parts of `key`, the table's key number `k`: false when it has
//! too many parts or not as many as the keys before it.
bool append_key_parts(const EvalContext& ctx, const DictKey& key, uint64_t k, DictKeyIndex::Table& table) {
    if (key.size() > DictKeyIndex::kMaxParts || (k > 0 && key.size() != table.arity)) return false;
    table.arity = static_cast<uint32_t>(key.size());
    for (const SubscriptKey& part : key) {
        if (const auto* i = std::get_if<int64_t>(&part)) {
            table.parts.push_back(IndexKey{*i, false});
        } else {
            table.parts.push_back(IndexKey{label_id(ctx, std::get<std::string>(part)), true});
        }
    }
    return true;
}

//! The position of each label's key of a table of one-part keys, by the label's id.
void index_labels(DictKeyIndex::Table& table) {
    // Label ids are dense, from 0 in the order labels were met: the table is no larger than the labels.
    const IndexKey* parts = table.key_parts();
    for (uint32_t k = 0; k < table.key_part_count(); ++k) {
        const IndexKey& part = parts[k];
        if (!part.label) continue;
        const auto id = static_cast<size_t>(part.value);
        if (id >= table.by_label.size()) table.by_label.resize(id + 1, DictKeyIndex::kNoKey);
        table.by_label[id] = k;
    }
}

}  // namespace

std::shared_ptr<const DictKeyIndex> dict_key_index(const EvalContext& ctx, NodeId node, const ValueDict& dict) {
    FilterIndexCache::State& state = ctx.filter_indices->state();
    const IrNode& n = ctx.module->node(node);
    // A free variable is the same dictionary in every context of the compile.
    const bool shared = n.kind == IrNodeKind::FVar;
    const Symbol name = shared ? Symbol::from_id(n.w1()) : Symbol();
    if (shared) {
        auto& dicts = state.shared->state().dicts;
        if (auto found = dicts.find(name); found != dicts.end()) return found->second;
    } else if (auto found = state.dicts.find(node); found != state.dicts.end()) {
        return found->second;
    }
    std::shared_ptr<DictKeyIndex> index;
    uint32_t arity = 0;
    std::span<const int64_t> integers;
    uint64_t first = 0;
    const auto* keyed = dynamic_cast<const IntegerKeyedVariables*>(dict.values().get());
    if (dict.size() <= kMaxIndexedKeys && keyed != nullptr && keyed->integer_keys(arity, integers, first) &&
        integers.size() == dict.size() * arity) {
        // Keys of integers held flat, each key's value its own variable: read as held.
        if (arity <= DictKeyIndex::kMaxParts) {
            index = std::make_shared<DictKeyIndex>();
            DictKeyIndex::Table& table = *index->table;
            table.arity = arity;
            table.count = dict.size();
            table.integers = integers.data();
            table.owner = dict.values();
            table.consecutive = true;
            table.first_variable = first;
        }
    } else if (std::span<const std::shared_ptr<const model::CategoryLabelDef>> labels;
               dict.size() <= kMaxIndexedKeys && keyed != nullptr &&
               keyed->label_keys(arity, integers, labels, first) && integers.size() == dict.size() * arity) {
        // Keys of labels held flat, each key's value its own variable: each
        // label's id found once, in the order a reading key by key gives them.
        if (arity <= DictKeyIndex::kMaxParts) {
            index = std::make_shared<DictKeyIndex>();
            DictKeyIndex::Table& table = *index->table;
            table.arity = arity;
            table.count = dict.size();
            // Keys of the list they were read from read as that list is.
            table.borrowed = held_label_elements(ctx, dict.values(), integers, arity, labels);
            table.consecutive = true;
            table.first_variable = first;
            if (arity == 1) index_labels(table);
        }
    } else if (const auto* held = dynamic_cast<const StoredKeyedNumbers*>(dict.values().get());
               held != nullptr && dict.size() <= kMaxIndexedKeys && held->keyed().size() == dict.size()) {
        // Instance data held as its keys' parts and its numbers: each label's
        // id found once (keys of the parts of a list read before read as that
        // list is), each value a constant read where it is held.
        const model::KeyedNumbers& keyed = held->keyed();
        const model::IntegerTuples& keys = keyed.keys();
        if (keys.arity() <= DictKeyIndex::kMaxParts) {
            index = std::make_shared<DictKeyIndex>();
            DictKeyIndex::Table& table = *index->table;
            table.arity = keys.arity();
            table.count = dict.size();
            if (keys.has_labels()) {
                table.borrowed = held_label_elements(ctx, dict.values(), keys.parts(), keys.arity(), keys.label_defs());
            } else {
                table.parts.reserve(keys.parts().size());
                for (const int64_t part : keys.parts()) table.parts.push_back(IndexKey{part, false});
            }
            table.numbers = keyed.values().data();
            table.owner = dict.values();
            if (table.arity == 1) index_labels(table);
        }
    } else if (const auto* stored = dynamic_cast<const StoredDictEntries*>(dict.values().get());
               stored != nullptr && dict.size() <= kMaxIndexedKeys && stored->entries().size() == dict.size()) {
        // Instance data: its entries read where they are held, each value the leaf its element is.
        index = std::make_shared<DictKeyIndex>();
        DictKeyIndex::Table& table = *index->table;
        table.count = dict.size();
        table.leaves.reserve(static_cast<size_t>(dict.size()));
        uint32_t k = 0;
        for (const auto& [key, element] : stored->entries()) {
            poll_interrupt();
            if (!append_key_parts(ctx, key, k, table)) {
                index = nullptr;
                break;
            }
            // A number, or an integer label, is a constant; anything else is read as it is.
            KeyedLeaf leaf;
            if (const auto* n = std::get_if<model::Number>(&element.value)) {
                leaf.kind = KeyedLeaf::Kind::Number;
                leaf.number = *n;
            } else if (const auto* label = std::get_if<model::PrimitiveKey>(&element.value);
                       label != nullptr && std::holds_alternative<int64_t>(label->value)) {
                leaf.kind = KeyedLeaf::Kind::Number;
                leaf.number = model::Number::integer(std::get<int64_t>(label->value));
            }
            table.leaves.push_back(leaf);
            ++k;
        }
        if (index != nullptr && table.arity == 1) index_labels(table);
    } else if (dict.size() <= kMaxIndexedKeys) {
        index = std::make_shared<DictKeyIndex>();
        DictKeyIndex::Table& table = *index->table;
        table.count = dict.size();
        table.leaves.reserve(static_cast<size_t>(dict.size()));
        for (uint64_t k = 0; k < dict.size(); ++k) {
            poll_interrupt();
            const uint64_t at[1] = {k};
            const DictKey key = dict.keys().produce(model::Index(at, 1));
            // Every key has as many parts, and not too many.
            if (!append_key_parts(ctx, key, k, table)) {
                index = nullptr;
                break;
            }
            KeyedLeaf leaf;
            const EvalValue value = dict.get_at(k, key);
            if (const auto* c = value.get_if<EvalValue::Constant>()) {
                leaf.kind = KeyedLeaf::Kind::Number;
                leaf.number = c->value;
            } else if (const auto* f = value.get_if<EvalValue::Function>()) {
                if (const auto* n = f->term.get_if<FunctionTerm::Constant>()) {
                    leaf.kind = KeyedLeaf::Kind::Number;
                    leaf.term = true;
                    leaf.number = n->value;
                } else if (const auto* d = f->term.get_if<FunctionTerm::DecVar>()) {
                    leaf.kind = KeyedLeaf::Kind::Variable;
                    leaf.id = d->id;
                }
            }
            table.leaves.push_back(leaf);
        }
        if (index != nullptr && table.arity == 1) index_labels(table);
    }
    // A dictionary that cannot be indexed is kept as null, so that it is not read again.
    if (shared) {
        state.shared->state().dicts.emplace(name, index);
    } else {
        state.dicts.emplace(node, index);
    }
    return index;
}

std::shared_ptr<const std::vector<uint32_t>> element_key_positions(const EvalContext& ctx,
                                                                   const std::shared_ptr<const SourceElements>& source,
                                                                   const std::shared_ptr<const DictKeyIndex>& dict,
                                                                   const KeyParts& take) {
    auto& cached = ctx.filter_indices->state().element_keys;
    for (const auto& [elements, keys, parts, positions] : cached) {
        if (elements == source.get() && keys == dict.get() && parts == take) return positions;
    }
    std::shared_ptr<std::vector<uint32_t>> positions;
    const DictKeyIndex::Table& table = *dict->table;
    const uint32_t arity = source->arity;
    const uint32_t count = take.count;
    bool usable = source->usable && source->flat && count == table.arity && count > 0 && count <= DictKeyIndex::kMaxParts;
    // The whole element in its own order: its parts are the key as they stand.
    bool whole = count == arity;
    for (uint32_t i = 0; i < count && usable; ++i) {
        usable = take.parts[i] < arity;
        whole = whole && take.parts[i] == i;
    }
    if (usable) {
        const size_t elements = source->parts.size() / arity;
        positions = std::make_shared<std::vector<uint32_t>>(elements, DictKeyIndex::kNoKey);
        const auto keys = static_cast<size_t>(table.count);
        DictKeyIndex::Key key;
        key.count = count;
        const std::vector<uint32_t>& by_label = table.by_label;
        // Keys that are this very reading (a variable keyed by the stream of
        // a list without repeats): every element is the key at its position.
        const size_t same = whole && table.borrowed == source ? std::min<size_t>(elements, keys) : 0;
        std::iota(positions->begin(), positions->begin() + static_cast<ptrdiff_t>(same), uint32_t{0});
        for (size_t p = same; p < elements; ++p) {
            const IndexKey* parts = source->parts.data() + p * arity;
            // Keys made from the same list (a variable keyed by the stream of
            // the elements) stand at the elements' own positions, which a
            // comparison finds without a lookup; the keys are distinct, so
            // the key that equals is the one.
            if (whole && p < keys && table.key_is(static_cast<uint32_t>(p), parts)) {
                (*positions)[p] = static_cast<uint32_t>(p);
                continue;
            }
            if (count == 1 && parts[take.parts[0]].label) {
                // A label alone, as position() finds it: by its id.
                const int64_t id = parts[take.parts[0]].value;
                if (id >= 0 && static_cast<uint64_t>(id) < by_label.size()) (*positions)[p] = by_label[static_cast<size_t>(id)];
                continue;
            }
            for (size_t i = 0; i < key.parts.size() && i < count; ++i) key.parts[i] = parts[take.parts[i]];
            if (const std::optional<uint32_t> at = dict->position(key)) (*positions)[p] = *at;
        }
    }
    cached.emplace_back(source.get(), dict.get(), take, positions);
    return positions;
}

}  // namespace tovelin::compiler
