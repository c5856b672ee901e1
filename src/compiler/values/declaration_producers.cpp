// compiler/values/declaration_producers.cpp - producers of declarations and dictionary views.
#include "compiler/values/declaration_producers.h"

#include <vector>

#include "common/internal_error.h"

namespace tovelin::compiler {

// Turns model data (numbers, keys, integer tuples, decision variable ids) into EvalValues, mostly
// as arrays and dictionaries whose elements are made when an index or key is asked for. Each such
// view pairs a shape or key array with a producer that shares or copies its source, so the view
// does not depend on the caller's argument staying alive. Number arrays, integer tuples and
// variable blocks use named producer classes, which lets the matching accessor recover the compact
// source by dynamic_cast; the other views use closures and cannot be recovered that way.
EvalValue key_part_to_value(const SubscriptKey& part) {
    if (const auto* i = std::get_if<int64_t>(&part)) return EvalValue::integer(*i);
    return EvalValue::String{std::get<std::string>(part)};
}

// A key of one part becomes the bare value, not a tuple of one: (3) gives 3, while (3, "a") gives
// a tuple of two. An empty key gives an empty tuple. GeneratedValue hands this form to its
// function, so the function's parameter depends on this rule.
EvalValue key_to_value(const DictKey& key) {
    if (key.size() == 1) return key_part_to_value(key[0]);
    std::vector<EvalValue> items;
    items.reserve(key.size());
    for (const auto& part : key) items.push_back(key_part_to_value(part));
    return EvalValue::Tuple{std::move(items)};
}

EvalValue primitive_to_value(const model::PrimitiveValue& element) {
    // Nested lists are converted bottom-up with an explicit stack: instance
    // data can nest deeper than the call stack should go.
    struct Frame {
        // Borrowed from the element being converted, which outlives the loop.
        const model::PrimitiveValue::Tuple* list;
        // Position of the next child to convert. While a nested list is open above this frame, it
        // is already one past that list.
        size_t next = 0;
        std::vector<EvalValue> items;
    };
    // An empty result means the value is neither a number nor a key; the code below then reads it
    // as a Tuple.
    auto leaf = [](const model::PrimitiveValue& p) -> std::optional<EvalValue> {
        if (const auto* n = std::get_if<model::Number>(&p.value)) return EvalValue(EvalValue::Constant{*n});
        if (const auto* k = std::get_if<model::PrimitiveKey>(&p.value)) {
            if (const auto* i = std::get_if<int64_t>(&k->value)) return EvalValue::integer(*i);
            return EvalValue(EvalValue::String{std::get<std::string>(k->value)});
        }
        return std::nullopt;
    };
    if (auto v = leaf(element)) return std::move(*v);
    // A tuple of leaves (an edge, a pair of labels) is the common case: one
    // walk over its items, without the stack.
    const auto& tuple = std::get<model::PrimitiveValue::Tuple>(element.value);
    // An empty tuple counts as flat and converts to an empty tuple.
    bool flat = true;
    for (const model::PrimitiveValue& item : tuple.items) {
        flat = flat && !std::holds_alternative<model::PrimitiveValue::Tuple>(item.value);
    }
    if (flat) {
        std::vector<EvalValue> items;
        items.reserve(tuple.items.size());
        // Dereferencing the leaf without a test relies on the flat check: no item here is a tuple.
        for (const model::PrimitiveValue& item : tuple.items) items.push_back(*leaf(item));
        return EvalValue::Tuple{std::move(items)};
    }
    std::vector<Frame> stack;
    stack.push_back(Frame{&tuple, 0, {}});
    for (;;) {
        // This reference is valid only until the stack grows or shrinks, so each branch that
        // pushes or pops must not touch it afterwards.
        Frame& top = stack.back();
        // A finished list becomes one item of its parent. For (1, (2, 3)) the outer frame takes 1,
        // an inner frame collects 2 and 3 and closes, its tuple is appended after the 1, and the
        // outer frame then closes as the result.
        if (top.next == top.list->items.size()) {
            EvalValue done = EvalValue::Tuple{std::move(top.items)};
            stack.pop_back();
            if (stack.empty()) return done;
            stack.back().items.push_back(std::move(done));
            continue;
        }
        // The position advances before the child is opened, so the parent resumes after the nested
        // list when that closes; otherwise it would open the same list again.
        const model::PrimitiveValue& child = top.list->items[top.next++];
        if (auto v = leaf(child)) {
            top.items.push_back(std::move(*v));
        } else {
            stack.push_back(Frame{&std::get<model::PrimitiveValue::Tuple>(child.value), 0, {}});
        }
    }
}

ValueTensor data_element_values(model::DelayedArray<model::PrimitiveValue> data) {
    model::Shape shape = data.shape();
    return ValueTensor(std::move(shape), model::make_producer<EvalValue>([inner = data.producer()](model::Index i) {
                           return primitive_to_value(inner->produce(i));
                       }));
}

namespace {

// Reads an element through the array's own strides: with strides (3, 1), index (1, 2) reads offset
// 1*3 + 2*1 = 5.
class NumberArrayValues final : public model::ElementProducer<EvalValue> {
public:
    explicit NumberArrayValues(std::shared_ptr<const model::NumberArray> numbers) : m_numbers(std::move(numbers)) {}
    EvalValue produce(model::Index index) const override {
        const auto& strides = m_numbers->strides();
        // The ranks must agree before the loop, which reads one stride per index component.
        if (index.size() != strides.size()) throw InternalError("internal error: index out of bounds");
        size_t offset = 0;
        for (size_t i = 0; i < index.size(); ++i) offset += index[i] * strides[i];
        // The bound applies to the flat offset; keeping each axis within its own size is up to the
        // caller.
        if (offset >= m_numbers->size()) throw InternalError("internal error: index out of bounds");
        return EvalValue(EvalValue::Constant{m_numbers->at(offset)});
    }
    const model::NumberArray& numbers() const { return *m_numbers; }

private:
    std::shared_ptr<const model::NumberArray> m_numbers;
};

}  // namespace

ValueTensor number_array_values(std::shared_ptr<const model::NumberArray> numbers) {
    // The shape is copied out first because the pointer is moved into the producer below.
    model::Shape dims(numbers->shape().begin(), numbers->shape().end());
    return ValueTensor(std::move(dims), std::make_shared<const NumberArrayValues>(std::move(numbers)));
}

// Null when the array has another kind of producer. The result is borrowed and lives only as long
// as the producer does.
const model::NumberArray* number_array(const ValueTensor& a) {
    const auto* values = dynamic_cast<const NumberArrayValues*>(a.producer().get());
    return values == nullptr ? nullptr : &values->numbers();
}

namespace {

class IntegerTupleValues final : public model::ElementProducer<EvalValue> {
public:
    explicit IntegerTupleValues(std::shared_ptr<const model::IntegerTuples> tuples) : m_tuples(std::move(tuples)) {}
    EvalValue produce(model::Index index) const override {
        if (index.size() != 1 || index[0] >= m_tuples->size()) throw InternalError("internal error: index out of bounds");
        // As an element of the general array: a tuple of integer constants and labels.
        const uint32_t arity = m_tuples->arity();
        // Tuples lie one after another in a flat list: with arity 2, tuple 3 starts at entry 6 and
        // takes entries 6 and 7.
        const int64_t* at = m_tuples->parts().data() + index[0] * arity;
        std::vector<EvalValue> items;
        items.reserve(arity);
        for (uint32_t k = 0; k < arity; ++k) {
            const model::CategoryLabelDef* labels = m_tuples->labels_of(k);
            // A component without a label definition holds the integer itself. Otherwise the
            // stored number is a position in the label list: with labels "a", "b", a stored 1
            // yields "b".
            if (labels == nullptr) {
                items.emplace_back(EvalValue::Constant{model::Number::integer(at[k])});
                continue;
            }
            const model::PrimitiveKey& label = *(labels->labels.begin() + static_cast<ptrdiff_t>(at[k]));
            if (const auto* i = std::get_if<int64_t>(&label.value)) {
                items.push_back(EvalValue::integer(*i));
            } else {
                items.emplace_back(EvalValue::String{std::get<std::string>(label.value)});
            }
        }
        return EvalValue::Tuple{std::move(items)};
    }
    const model::IntegerTuples& tuples() const { return *m_tuples; }

private:
    std::shared_ptr<const model::IntegerTuples> m_tuples;
};

}  // namespace

ValueTensor integer_tuple_values(std::shared_ptr<const model::IntegerTuples> tuples) {
    model::Shape dims{tuples->size()};
    return ValueTensor(std::move(dims), std::make_shared<const IntegerTupleValues>(std::move(tuples)));
}

// The array must also have exactly one axis as long as the tuple list. An array of another shape
// over the same producer gives null, so callers reading the tuples directly see as many elements
// as the array has.
const model::IntegerTuples* held_tuples(const ValueTensor& a) {
    const auto* values = dynamic_cast<const IntegerTupleValues*>(a.producer().get());
    if (values == nullptr || a.shape().size() != 1 || a.shape()[0] != values->tuples().size()) return nullptr;
    return &values->tuples();
}

// Tuples with labels are refused because their stored parts are label positions, which would be
// mistaken for values.
const model::IntegerTuples* integer_tuples(const ValueTensor& a) {
    const model::IntegerTuples* tuples = held_tuples(a);
    return tuples != nullptr && !tuples->has_labels() ? tuples : nullptr;
}

ValueTensor decision_variable_values(model::DelayedArray<uint64_t> ids) {
    model::Shape shape = ids.shape();
    return ValueTensor(std::move(shape), model::make_producer<EvalValue>([inner = ids.producer()](model::Index i) {
                           return EvalValue(EvalValue::Function{FunctionTerm::variable(inner->produce(i))});
                       }));
}

namespace {

// Computes variable ids instead of storing them: for a block starting at 10 with strides (3, 1),
// index (1, 2) is variable 10 + 3 + 2 = 15. An empty index, as for a scalar, gives the first id.
class VariableBlockValues final : public model::ElementProducer<EvalValue> {
public:
    explicit VariableBlockValues(VariableBlock block) : m_block(std::move(block)) {}
    EvalValue produce(model::Index index) const override {
        uint64_t id = m_block.first;
        for (size_t axis = 0; axis < index.size(); ++axis) id += index[axis] * m_block.strides[axis];
        return EvalValue(EvalValue::Function{FunctionTerm::variable(id)});
    }
    const VariableBlock& block() const { return m_block; }

private:
    VariableBlock m_block;
};

}  // namespace

ValueTensor variable_block_values(uint64_t first, model::Shape shape) {
    model::Shape strides(shape.size(), 1);
    // Row-major strides, filled from the last axis: shape (2, 3, 4) gives (12, 4, 1). The loop
    // body does not run for zero or one axis.
    for (size_t axis = shape.size(); axis-- > 1;) strides[axis - 1] = strides[axis] * shape[axis];
    // A second copy is needed because the array and the block each keep a shape.
    model::Shape dims = shape;
    return ValueTensor(std::move(dims), std::make_shared<const VariableBlockValues>(
                                            VariableBlock{first, std::move(shape), std::move(strides)}));
}

const VariableBlock* variable_block(const ValueTensor& a) {
    const auto* values = dynamic_cast<const VariableBlockValues*>(a.producer().get());
    return values == nullptr ? nullptr : &values->block();
}

// Both producers are asked with the same index, so they must be laid out alike. An element without
// a fixed value stays a variable.
ValueTensor fixed_decision_variable_values(model::DelayedArray<uint64_t> ids,
                                           model::ProducerPtr<std::optional<double>> fixed) {
    model::Shape shape = ids.shape();
    return ValueTensor(std::move(shape),
                       model::make_producer<EvalValue>([inner = ids.producer(), fixed](model::Index i) {
                           // The id is produced even if a fixed value replaces it, so an index
                           // that the id producer rejects fails for fixed elements too.
                           uint64_t id = inner->produce(i);
                           if (std::optional<double> v = fixed->produce(i)) return EvalValue::floating(*v);
                           return EvalValue(EvalValue::Function{FunctionTerm::variable(id)});
                       }));
}

// Values follow the order of the key array, so element i belongs to key i. The closure holds its
// own ValueDict.
ValueTensor dict_values_view(const ValueDict& dict) {
    model::Shape shape = dict.keys().shape();
    return ValueTensor(std::move(shape), model::make_producer<EvalValue>([dict](model::Index i) {
                           DictKey key = dict.keys().produce(i);
                           return dict.get(key);
                       }));
}

model::DelayedArray<std::pair<DictKey, EvalValue>> dict_entries_view(const ValueDict& dict) {
    using Entry = std::pair<DictKey, EvalValue>;
    model::Shape shape = dict.keys().shape();
    return model::DelayedArray<Entry>(std::move(shape), model::make_producer<Entry>([dict](model::Index i) {
                                          DictKey key = dict.keys().produce(i);
                                          // The lookup must come before the key is moved into the
                                          // entry.
                                          EvalValue value = dict.get(key);
                                          return Entry(std::move(key), std::move(value));
                                      }));
}

namespace {

class KeySetContains final : public model::KeyPredicate<DictKey> {
public:
    explicit KeySetContains(std::shared_ptr<const DictKeySet> keys) : m_keys(std::move(keys)) {}
    bool produce(const DictKey& key) const override { return m_keys->find(key) != m_keys->end(); }

private:
    std::shared_ptr<const DictKeySet> m_keys;
};

// Calls the function on each request and does not test membership, which is KeySetContains's part.
class GeneratedValue final : public model::ValueProducer<DictKey, EvalValue> {
public:
    explicit GeneratedValue(ValueFunctionPtr generate) : m_generate(std::move(generate)) {}
    EvalValue produce(const DictKey& key) const override { return m_generate->call(key_to_value(key)); }

private:
    ValueFunctionPtr m_generate;
};

}  // namespace

// The key array, the membership test and the values form one dictionary over a shared key set. No
// value is generated here; that waits until a key is looked up.
ValueDict generated_dict(std::shared_ptr<const DictKeySet> keys, ValueFunctionPtr generate) {
    model::DelayedArray<DictKey> key_array(model::Shape{keys->size()},
                                           model::make_producer<DictKey>([keys](model::Index i) {
                                               if (i.empty() || i[0] >= keys->size()) {
                                                   throw InternalError("internal error: index out of bounds");
                                               }
                                               // Keys are numbered by the set's iteration order,
                                               // which therefore fixes the order of the
                                               // dictionary's views.
                                               return *(keys->begin() + static_cast<ptrdiff_t>(i[0]));
                                           }));
    return ValueDict(std::move(key_array), std::make_shared<const KeySetContains>(keys),
                     std::make_shared<const GeneratedValue>(std::move(generate)));
}

}  // namespace tovelin::compiler
