// compiler/compile/value_source.cpp - resolution of free names, named expressions and stored instance data.
#include "compiler/compile/value_source.h"

#include <mutex>

#include "common/internal_error.h"
#include "compiler/eval/eval.h"
#include "compiler/eval/filter_index.h"
#include "compiler/values/declaration_producers.h"

namespace tovelin::compiler {

namespace {

// Resolves the free names of an expression to values and presents stored instance data as tensors,
// jagged arrays and dictionaries that read their elements on demand. A name is sought in the memo,
// then among the placeholders, the decision variables and the named expressions, and what the
// first two sources of data yield is kept in the memo. Named expressions are evaluated on first
// use and keep their value, or their error, in their own slot. A stored dictionary is built from a
// key array, a membership test and a getter over the same data, so positions and keys agree among
// them.
KeyTuple key_tuple_of(const model::DictKey& key) {
    KeyTuple out;
    if (const auto* single = std::get_if<model::PrimitiveKey>(&key.key)) {
        out.push_back(single->value);
        return out;
    }
    const auto& parts = std::get<std::vector<model::PrimitiveKey>>(key.key);
    out.reserve(parts.size());
    for (const auto& p : parts) out.push_back(p.value);
    return out;
}

using KeyTupleMap = OrderedMap<KeyTuple, model::PrimitiveValue, KeyTupleHash>;

// Shares ownership of the map, so the test stays usable after the code that built the dictionary
// has returned.
class StoredDictContains final : public model::KeyPredicate<DictKey> {
public:
    explicit StoredDictContains(std::shared_ptr<const KeyTupleMap> map) : m_map(std::move(map)) {}
    bool produce(const DictKey& key) const override { return m_map->find(key) != m_map->end(); }

private:
    std::shared_ptr<const KeyTupleMap> m_map;
};

// Offers two ways to read: `produce` looks the key up by hash, while `produce_at` goes straight to
// a position in the map's order and ignores the key. The position must come from a key array over
// the same map.
class StoredDictGet final : public model::ValueProducer<DictKey, EvalValue>, public StoredDictEntries {
public:
    explicit StoredDictGet(std::shared_ptr<const KeyTupleMap> map) : m_map(std::move(map)) {}
    // The reference is valid only as long as this getter, or another owner of the map, is alive.
    const KeyTupleMap& entries() const override { return *m_map; }
    EvalValue produce(const DictKey& key) const override {
        auto it = m_map->find(key);
        // A missing key is an internal error here, not a user-facing one, so callers have to
        // establish membership first.
        if (it == m_map->end()) throw InternalError("internal error: key not present in the dictionary");
        return primitive_to_value(it->second);
    }
    EvalValue produce_at(uint64_t position, const DictKey&) const override {
        if (position >= m_map->size()) throw InternalError("internal error: index out of bounds");
        return primitive_to_value((m_map->begin() + static_cast<ptrdiff_t>(position))->second);
    }

private:
    std::shared_ptr<const KeyTupleMap> m_map;
};

//! A dictionary held as KeyedNumbers: read at a key's position with no
//! lookup; a key is found by its hash in a table made on the first lookup by key.
class KeyedNumbersGet final : public model::ValueProducer<DictKey, EvalValue>, public StoredKeyedNumbers {
public:
    // Construction does no work per key; the lookup table is left to the first call of `find`.
    explicit KeyedNumbersGet(std::shared_ptr<const model::KeyedNumbers> keyed) : m_keyed(std::move(keyed)) {}
    const model::KeyedNumbers& keyed() const override { return *m_keyed; }
    EvalValue produce(const DictKey& key) const override {
        const std::optional<uint64_t> position = find(key);
        if (!position) throw InternalError("internal error: key not present in the dictionary");
        return primitive_to_value(model::PrimitiveValue{m_keyed->values()[*position]});
    }
    EvalValue produce_at(uint64_t position, const DictKey&) const override {
        // Reading by position never builds the lookup table, so a walk over all entries in order
        // does not pay for it.
        if (position >= m_keyed->size()) throw InternalError("internal error: index out of bounds");
        return primitive_to_value(model::PrimitiveValue{m_keyed->values()[position]});
    }
    //! The key at `position`, its labels as their texts.
    DictKey key_at(uint64_t position) const {
        const model::IntegerTuples& keys = m_keyed->keys();
        const uint32_t arity = keys.arity();
        // Key parts lie flat, `arity` of them per key: with arity 2, the key at position 3 starts
        // at part 6 and takes parts 6 and 7. The position is not checked here, so callers must
        // keep it below the size.
        const int64_t* parts = keys.parts().data() + position * arity;
        DictKey out;
        out.reserve(arity);
        for (uint32_t k = 0; k < arity; ++k) {
            // For a labelled component the stored integer is an index into the label list, and the
            // label's value goes into the key. Without labels the integer is itself the key part.
            if (const model::CategoryLabelDef* def = keys.labels_of(k)) {
                out.push_back((def->labels.begin() + static_cast<ptrdiff_t>(parts[k]))->value);
            } else {
                out.emplace_back(parts[k]);
            }
        }
        return out;
    }
    // Gives the position of a key, or nothing when it is absent; `produce` and the membership test
    // both rest on it.
    std::optional<uint64_t> find(const DictKey& key) const {
        // `find` is const and may be reached from several threads. call_once lets one of them fill
        // the table while the others wait, and afterwards it is only read. Its keys come from
        // `key_at`, so they have the same form as the keys the dictionary hands out.
        std::call_once(m_once, [&] {
            m_positions.reserve(m_keyed->size());
            for (uint64_t p = 0; p < m_keyed->size(); ++p) m_positions.emplace(key_at(p), p);
        });
        auto it = m_positions.find(key);
        if (it == m_positions.end()) return std::nullopt;
        return it->second;
    }

private:
    std::shared_ptr<const model::KeyedNumbers> m_keyed;
    // Mutable because the table is filled from a const method. A once_flag can be neither copied
    // nor moved, which ties the getter to one place and to being passed by shared pointer.
    mutable std::once_flag m_once;
    mutable FlatHashMap<DictKey, uint64_t, DictKeyHash> m_positions;
};

// Holds the getter and not the raw numbers, so membership tests and reads use one lookup table
// instead of building two.
class KeyedNumbersContains final : public model::KeyPredicate<DictKey> {
public:
    explicit KeyedNumbersContains(std::shared_ptr<const KeyedNumbersGet> get) : m_get(std::move(get)) {}
    bool produce(const DictKey& key) const override { return m_get->find(key).has_value(); }

private:
    std::shared_ptr<const KeyedNumbersGet> m_get;
};

}  // namespace

OrderedMap<KeyTuple, model::PrimitiveValue, KeyTupleHash> build_key_tuple_map(const model::ValueMap& entries) {
    KeyTupleMap out;
    out.reserve(entries.size());
    // When two entries give the same key tuple, the later value replaces the earlier one.
    for (const auto& [key, value] : entries) out.insert_or_assign(key_tuple_of(key), value);
    return out;
}

// Picks the view by the stored alternative. The plain array and the keyed numbers are shared
// through captured pointers, not copied; only the general dictionary at the end is rebuilt, with
// its keys as tuples.
EvalValue placeholder_value_to_eval(const model::PlaceholderValue& v) {
    if (const auto* plain = std::get_if<model::PrimitiveValue>(&v.value)) return primitive_to_value(*plain);
    if (const auto* array = std::get_if<std::shared_ptr<const NdArray<model::PrimitiveValue>>>(&v.value)) {
        const auto& a = *array;
        model::Shape dims(a->shape().begin(), a->shape().end());
        // The producer captures the shared pointer by value, so the array lives as long as any
        // tensor that reads from it.
        model::DelayedArray<model::PrimitiveValue> data(
            dims, model::make_producer<model::PrimitiveValue>([a](model::Index index) {
                size_t offset = 0;
                const auto& strides = a->strides();
                if (index.size() != strides.size()) throw InternalError("internal error: index out of bounds");
                // The strides turn an index into a flat offset: with strides (3, 1), the index (1,
                // 2) gives 1*3 + 2*1 = 5.
                for (size_t i = 0; i < index.size(); ++i) offset += index[i] * strides[i];
                if (offset >= a->size()) throw InternalError("internal error: index out of bounds");
                return a->data()[offset];
            }));
        return EvalValue::Tensor{data_element_values(std::move(data))};
    }
    if (const auto* numbers = std::get_if<std::shared_ptr<const model::NumberArray>>(&v.value)) {
        return EvalValue::Tensor{number_array_values(*numbers)};
    }
    if (const auto* tuples = std::get_if<std::shared_ptr<const model::IntegerTuples>>(&v.value)) {
        return EvalValue::Tensor{integer_tuple_values(*tuples)};
    }
    if (const auto* jagged = std::get_if<std::shared_ptr<const model::JaggedArray<model::PrimitiveValue>>>(&v.value)) {
        auto stored = model::DelayedJaggedArray<model::PrimitiveValue>::from_jagged(*jagged);
        auto inner = stored.elements();
        // An absent element stays an empty optional, so rows of unequal length keep their gaps;
        // only elements that are present are converted.
        auto elements = model::make_producer<std::optional<EvalValue>>(
            [inner](model::Index index) -> std::optional<EvalValue> {
                auto e = inner->produce(index);
                if (!e) return std::nullopt;
                return primitive_to_value(*e);
            });
        return EvalValue::JaggedArray{ValueJagged(std::move(elements), stored.lengths(), stored.dim())};
    }
    if (const auto* keyed = std::get_if<std::shared_ptr<const model::KeyedNumbers>>(&v.value)) {
        // One getter serves the key array, the membership test and the reads, which keeps
        // positions consistent and the lookup table single.
        auto get = std::make_shared<const KeyedNumbersGet>(*keyed);
        model::DelayedArray<DictKey> keys(model::Shape{(*keyed)->size()},
                                          model::make_producer<DictKey>([get](model::Index i) {
                                              if (i.empty() || i[0] >= get->keyed().size()) {
                                                  throw InternalError("internal error: index out of bounds");
                                              }
                                              return get->key_at(i[0]);
                                          }));
        return EvalValue::Dict{ValueDict(std::move(keys), std::make_shared<const KeyedNumbersContains>(get), get)};
    }
    // The last alternative left, so `std::get` is used without a test; a new kind of placeholder
    // value needs its own branch above, or this line throws.
    const auto& entries = std::get<std::shared_ptr<const model::ValueMap>>(v.value);
    auto map = std::make_shared<const KeyTupleMap>(build_key_tuple_map(*entries));
    // Keys are read from the map by position, in the same order `produce_at` uses, so position i
    // means the same entry for both.
    model::DelayedArray<DictKey> keys(model::Shape{map->size()}, model::make_producer<DictKey>([map](model::Index i) {
                                          if (i.empty() || i[0] >= map->size()) {
                                              throw InternalError("internal error: index out of bounds");
                                          }
                                          return (map->begin() + static_cast<ptrdiff_t>(i[0]))->first;
                                      }));
    return EvalValue::Dict{ValueDict(std::move(keys), std::make_shared<const StoredDictContains>(map),
                                     std::make_shared<const StoredDictGet>(map))};
}

// Sources made from a state that carries a memo share its kept values and indexes; without one,
// the source starts a memo of its own.
CompilerValueSource::CompilerValueSource(const CompilerState& state)
    : m_ns(state.ns),
      m_placeholders(state.placeholder_values),
      m_labels(state.category_label_values),
      m_dvars(state.dvar_namespace),
      m_named(state.named_expr_values),
      m_memo(state.memo != nullptr ? state.memo : std::make_shared<EvaluationMemo>()) {}

// Nothing is returned for a name that is not a named expression, so the caller can go on to its
// own error; a failed evaluation comes back as an error result instead.
std::optional<EvalResult> CompilerValueSource::named_expr_value(Symbol name) const {
    // The source does not keep the table alive, so it has to be locked for each use, and the table
    // may be gone by then.
    auto table = m_named.lock();
    if (!table) {
        return EvalResult(Err(compiler_error(ce::Impossible{"named expressions read after their compiler was released"})));
    }
    auto it = table->slots.find(name);
    if (it == table->slots.end()) return std::nullopt;
    if (!it->second.value) {
        // Catches definitions that go in a circle. If a uses b and b uses a, evaluating a marks it
        // as running, b then asks for a, finds the mark and gets this error instead of recursing
        // without end.
        if (it->second.running) {
            return EvalResult(Err(compiler_error(ce::Impossible{"named expression `" + std::string(name.str()) +
                                                                "` refers to its own value"})));
        }
        it->second.running = true;
        // Copied out of the slot because the evaluation below can reach this table again, and a
        // reference into it might not survive that.
        TExprBox definition = it->second.definition;
        // The evaluation gets shared ownership of this source, so the source must itself be held
        // by a shared pointer. A failure is turned into an Error value and can be stored like any
        // other.
        EvalValue value = result_into_value(lower_and_eval_expr(shared_from_this(), *definition));
        // The evaluation may have filled other slots; look the slot up again.
        auto& slot = table->slots[name];
        slot.running = false;
        // A stored value, error or not, ends evaluation for this name: later reads return it, and
        // so the definition can be dropped.
        slot.value = std::move(value);
        slot.definition = {};
    }
    const EvalValue& value = *table->slots[name].value;
    if (const auto* error = value.get_if<EvalValue::Error>()) return EvalResult(Err(CompilerError(*error->error)));
    return EvalResult(value);
}

EvalResult CompilerValueSource::free_variable_value(Symbol name) const {
    // Kept values come first, so a placeholder or decision variable is converted once per memo,
    // and its lookup table, if it has one, is reused as well.
    if (auto kept = m_memo->values.find(name); kept != m_memo->values.end()) return EvalResult(kept->second);
    if (auto it = m_placeholders->find(name); it != m_placeholders->end()) {
        return EvalResult(m_memo->values.emplace(name, placeholder_value_to_eval(it->second)).first->second);
    }
    // A failed lookup here only means that the search goes on; its error is discarded, and the
    // undefined-name error below is reported if no source knows the name.
    if (auto v = m_dvars->dvar_value(name); v.ok()) {
        return EvalResult(m_memo->values.emplace(name, std::move(v).value()).first->second);
    }
    // Not entered in the memo, since the slot of the named expression already keeps the value.
    if (auto named = named_expr_value(name)) return std::move(*named);
    return Err(compiler_error(m_ns->undefined_name_error(name)));
}

// The indexes belong to the memo, so sources that share a memo also share them.
std::shared_ptr<SharedIndexes> CompilerValueSource::shared_indexes() const { return m_memo->indexes; }

Result<std::shared_ptr<const model::CategoryLabelDef>, CompilerError> CompilerValueSource::category_label(
    Symbol name) const {
    auto it = m_labels->find(name);
    if (it != m_labels->end()) return it->second;
    // The known label names are gathered only on failure, for the error to list them.
    std::vector<Symbol> labels;
    for (const auto& [n, _] : *m_labels) labels.push_back(n);
    return Err(compiler_error(
        model::NamespaceError{model::NamespaceError::UndefinedCategoryLabel{name, std::move(labels)}}));
}

}  // namespace tovelin::compiler
