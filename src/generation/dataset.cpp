// generation/dataset.cpp - the generation run: labels first, then the compiler walks and draws the placeholders.
#include "generation/dataset.h"

#include <algorithm>
#include <memory>

#include "ast/dict_keys.h"
#include "ast/print.h"
#include "common/internal_error.h"
#include "common/interrupt.h"
#include "common/ndarray.h"
#include "compiler/compile/parameter_order.h"
#include "compiler/compile/shape_iter.h"
#include "compiler/compile/value_source.h"

namespace tovelin::generation {

namespace {

using model::InstanceGenerationFrame;
using Frame = InstanceGenerationFrame;

//! State shared by the generated entries of one run.
struct RunState {
    // Borrowed from the caller of generate_random_dataset. It is read again whenever a natural key
    // bound is evaluated, so it must stay alive while the compiler is being created.
    const model::Namespace* ns;
    // One generator serves labels, sizes, keys and elements alike. Adding, removing or reordering
    // a draw therefore shifts the values that come after it for the same seed.
    GenerationRng rng;
    // Carries the full error past the compiler: a value's check can return only a ConversionError,
    // which has no room for generation frames or a nested compiler error.
    std::optional<DatasetError> failure;
    // Placeholders in the order they were drawn, each added after its draw succeeded. It is the
    // result of the run and also the data against which later key bounds are evaluated.
    std::vector<std::pair<Symbol, model::PlaceholderValue>> generated;
    //! Each category label's list of labels, repeats kept, as dictionary key candidates.
    std::map<Symbol, std::vector<std::string>> label_lists;
};

struct Failed {
    InstanceGenerationError error;
};

InstanceGenerationError generation_error(InstanceGenerationErrorMessage m) {
    return InstanceGenerationError(std::move(m));
}

//! The element schema of a resolved element type; `declared` (the same type as
//! declared, when known) gives a natural range's bound expression for messages.
ElementSchema schema_of(const model::ResolvedDType& d, const model::PlaceholderDType* declared = nullptr) {
    using R = model::ResolvedDType;
    using D = model::PlaceholderDType;
    if (const auto* s = std::get_if<R::Scalar>(&d.dtype)) return ElementSchema::of_scalar(s->kind);
    if (const auto* r = std::get_if<R::RangeNat>(&d.dtype)) {
        // The bound is taken from the declaration only if that is a natural range too. Otherwise
        // the schema has the numeric upper bound without an expression text.
        const auto* bound = declared != nullptr ? std::get_if<D::RangeNat>(&declared->dtype) : nullptr;
        return ElementSchema::of_range_nat(r->upper_bound, bound != nullptr ? std::optional<std::string>(
                                                                                  ast::to_string(bound->upper_bound))
                                                                            : std::nullopt);
    }
    if (const auto* l = std::get_if<R::CategoryLabel>(&d.dtype)) {
        // The labels are turned into plain text once and held by a shared pointer, so the schema
        // can be handed on without copying the list.
        auto labels = std::make_shared<std::vector<std::string>>();
        labels->reserve(l->def->labels.size());
        for (const model::PrimitiveKey& k : l->def->labels) labels->push_back(model::plain_text(k));
        return ElementSchema::of_label(std::string(l->def->name.str()), std::move(labels));
    }
    const auto& components = std::get<R::Tuple>(d.dtype).components;
    const auto* declared_tuple = declared != nullptr ? std::get_if<D::Tuple>(&declared->dtype) : nullptr;
    std::vector<ElementSchema> out;
    out.reserve(components.size());
    for (size_t i = 0; i < components.size(); ++i) {
        // Components are paired by position, which makes sense only when both tuples have the same
        // length. With 3 resolved and 2 declared components, none gets a declared type, and the
        // schemas are built from the resolved side alone.
        const bool same = declared_tuple != nullptr && declared_tuple->components.size() == components.size();
        out.push_back(schema_of(components[i], same ? &declared_tuple->components[i] : nullptr));
    }
    return ElementSchema::of_tuple(std::move(out));
}

// Rebuilds the resolved type in its syntax form, which is what the GenerateElement error frame
// takes. Range bounds are already numbers here, and tuples are converted component by component.
ast::PlaceholderDType frame_dtype(const model::ResolvedDType& d) {
    using R = model::ResolvedDType;
    using A = ast::PlaceholderDType;
    if (const auto* s = std::get_if<R::Scalar>(&d.dtype)) return A{A::Scalar{s->kind}};
    if (const auto* r = std::get_if<R::RangeNat>(&d.dtype)) return A{A::RangeNat{r->upper_bound}};
    if (const auto* l = std::get_if<R::CategoryLabel>(&d.dtype)) return A{A::CategoryLabel{l->def->name}};
    A::Tuple t;
    for (const model::ResolvedDType& c : std::get<R::Tuple>(d.dtype).components) t.components.push_back(frame_dtype(c));
    return A{std::move(t)};
}

// Takes the drawn value by value so that label text and tuple components can be moved out. Tuples
// recurse, so a nested tuple keeps its shape.
model::PrimitiveValue primitive_of(ElementValue v) {
    switch (v.kind) {
        case ElementValue::Kind::Integer: return model::PrimitiveValue{model::Number::integer(v.integer)};
        case ElementValue::Kind::Float: return model::PrimitiveValue{model::Number::floating(v.number)};
        case ElementValue::Kind::Label: return model::PrimitiveValue{model::PrimitiveKey{std::move(v.label)}};
        case ElementValue::Kind::Tuple: {
            model::PrimitiveValue::Tuple t;
            t.items.reserve(v.components.size());
            for (ElementValue& c : v.components) t.items.push_back(primitive_of(std::move(c)));
            return model::PrimitiveValue{std::move(t)};
        }
    }
    // Reached only by a kind outside the enumeration, as the cases above all return.
    return model::PrimitiveValue{model::Number::integer(0)};
}

//! The labels of a generated category label; never checked as a placeholder.
class GeneratedLabels final : public compiler::InstanceDataValue {
public:
    // Fills the label set the compiler asks for. The run keeps its own list of the same labels
    // beside it, because key candidates need the labels in order and by position.
    explicit GeneratedLabels(const std::vector<std::string>& labels) {
        for (const std::string& l : labels) {
            poll_interrupt();
            m_labels.insert(model::PrimitiveKey{l});
        }
    }
    Result<model::PlaceholderValue, ast::ConversionError> check(const model::PlaceholderValueSpec&,
                                                               const model::CategoryLabelValues&) const override {
        return Err(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"a category label", "placeholder"}});
    }
    Result<model::LabelSet, ast::ConversionError> labels() const override { return m_labels; }

private:
    model::LabelSet m_labels;
};

//! A placeholder's entry: its value is drawn when the compiler checks it against
//! the placeholder's resolved form.
class GeneratedPlaceholder final : public compiler::InstanceDataValue {
public:
    // The declaration is held by reference and not copied, so the namespace it comes from must
    // outlive this entry. The run state is shared by the entries.
    GeneratedPlaceholder(std::shared_ptr<RunState> run, Symbol name, const model::Placeholder& decl,
                         RangeParameter parameter)
        : m_run(std::move(run)), m_name(name), m_decl(decl), m_parameter(std::move(parameter)) {}

    // Although const, a call advances the shared generator and appends to the shared results.
    // Checking the same entry twice would draw a second value and record the name twice.
    Result<model::PlaceholderValue, ast::ConversionError> check(const model::PlaceholderValueSpec& spec,
                                                               const model::CategoryLabelValues&) const override {
        Out drawn = generate(spec);
        if (auto* e = std::get_if<InstanceGenerationError>(&drawn)) {
            // Frames are added from the inside out: generate has already put on the array,
            // dictionary or element frame where there is one, and this wraps it in the
            // placeholder's.
            e->push_frame(Frame{Frame::GeneratePlaceholderValue{}});
            m_run->failure = DatasetError{std::move(*e)};
        } else if (auto* c = std::get_if<compiler::CompilerError>(&drawn)) {
            c->push_frame(model::CompilerFrame{Frame{Frame::GeneratePlaceholderValue{}}});
            m_run->failure = DatasetError{std::move(*c)};
        }
        // This tests the run's failure and not just this draw's, so once one placeholder has
        // failed, no later check hands out a value.
        if (m_run->failure) {
            // The compiler stops here; the run reports the failure itself instead.
            return Err(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"generated data", "placeholder"}});
        }
        model::PlaceholderValue value = std::get<model::PlaceholderValue>(std::move(drawn));
        // The value is copied into the results before it is returned, because the compiler gets
        // its own and natural_bound needs this one for later placeholders.
        m_run->generated.emplace_back(m_name, value);
        return value;
    }
    Result<model::LabelSet, ast::ConversionError> labels() const override {
        return Err(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"a placeholder", "labels"}});
    }

private:
    using Out = std::variant<model::PlaceholderValue, InstanceGenerationError, compiler::CompilerError>;

    // Wraps a message in a frame that names the element type whose draw failed.
    Out element_failure(InstanceGenerationErrorMessage m, const model::ResolvedDType& dtype) const {
        InstanceGenerationError e = generation_error(std::move(m));
        e.push_frame(Frame{Frame::GenerateElement{frame_dtype(dtype)}});
        return e;
    }

    // Picks the generator by the resolved form of the placeholder. The declared type goes along
    // with the resolved one merely to give range bounds their source text in messages.
    Out generate(const model::PlaceholderValueSpec& spec) const {
        using S = model::PlaceholderValueSpec;
        GenerationRng& rng = m_run->rng;
        const ValueRange& range = m_parameter.value;
        if (const auto* e = std::get_if<S::Element>(&spec.spec)) {
            Drawn<ElementValue> v = sample_value(range, rng, schema_of(e->dtype, &m_decl.dtype));
            if (!v.ok()) return element_failure(std::move(*v.error), e->dtype);
            return model::PlaceholderValue{primitive_of(std::move(*v.value))};
        }
        if (const auto* t = std::get_if<S::Tensor>(&spec.spec)) return tensor(schema_of(t->dtype, &m_decl.dtype), t->shape);
        if (const auto* j = std::get_if<S::Jagged>(&spec.spec)) return jagged(schema_of(j->dtype, &m_decl.dtype), j->shape);
        if (const auto* p = std::get_if<S::PartialDict>(&spec.spec)) return partial_dict(*p);
        // The last form left: std::get throws if the specification holds anything else, so a new
        // form needs its own branch above.
        const auto& total = std::get<S::TotalDict>(spec.spec);
        return total_dict(total);
    }

    using Lengths = model::PlaceholderValueSpec::Lengths;

    Out framed(InstanceGenerationErrorMessage m, Frame frame) const {
        InstanceGenerationError e = generation_error(std::move(m));
        e.push_frame(std::move(frame));
        return e;
    }

    Out tensor(const ElementSchema& schema, const Lengths& lengths) const {
        GenerationRng& rng = m_run->rng;
        // The dimension sizes are drawn before any element, so they come first in the random
        // sequence. The schema's lack of values is passed along because it matters to how open
        // dimensions are sized.
        Drawn<std::vector<uint64_t>> sizes = resolve_dimension_sizes(lengths, schema.has_no_values(), m_parameter, rng);
        if (!sizes.ok()) return framed(std::move(*sizes.error), Frame{Frame::GenerateArray{}});
        // The count is checked before memory is reserved, so an oversized shape ends in an error
        // and not in a huge allocation. A count of 0 skips the loop, and no element is drawn.
        Drawn<uint64_t> checked = checked_element_count(*sizes.value);
        if (!checked.ok()) return framed(std::move(*checked.error), Frame{Frame::GenerateArray{}});
        std::vector<size_t> shape(sizes.value->begin(), sizes.value->end());
        const size_t count = *checked.value;
        std::vector<model::PrimitiveValue> data;
        data.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            poll_interrupt();
            Drawn<ElementValue> v = sample_value(m_parameter.value, rng, schema);
            if (!v.ok()) return framed(std::move(*v.error), Frame{Frame::GenerateArray{}});
            data.push_back(primitive_of(std::move(*v.value)));
        }
        return model::PlaceholderValue{std::make_shared<const NdArray<model::PrimitiveValue>>(
            NdArray<model::PrimitiveValue>::from_data(std::move(shape), std::move(data)))};
    }

    // Depth-first, one open length drawn per list, each list complete before the next.
    // The nesting is the declared number of dimensions, so the walk keeps an explicit stack.
    Out jagged(const ElementSchema& schema, const Lengths& lengths) const {
        using Node = model::NestedVec<model::PrimitiveValue>;
        GenerationRng& rng = m_run->rng;
        // An element type without values can fill only empty lists, so its open lengths are taken
        // as 0 below instead of being drawn.
        const bool empty_type = schema.has_no_values();
        const size_t depth = lengths.size();
        std::optional<InstanceGenerationErrorMessage> size_error;
        // Every list and element counts against the limit before its level is made.
        uint64_t entries = 0;
        // Gives the length of one new list at a level: the fixed length if there is one, otherwise
        // a fresh draw, so sibling lists at an open level may differ. On failure it returns
        // nothing and leaves the reason in size_error.
        auto length_at = [&](size_t level) -> std::optional<uint64_t> {
            uint64_t length = 0;
            if (lengths[level]) {
                length = *lengths[level];
            } else if (!empty_type) {
                Drawn<uint64_t> n = sample_size(m_parameter, rng);
                if (!n.ok()) {
                    size_error = std::move(n.error);
                    return std::nullopt;
                }
                length = *n.value;
            }
            // Written as a subtraction so that the sum cannot overflow; it relies on `entries`
            // never passing the limit, which this test maintains. If the limit were 10 with 8
            // entries counted, a length of 3 would exceed the remaining 2 and be refused.
            if (length > kMaxGeneratedElements - entries) {
                const unsigned __int128 total = static_cast<unsigned __int128>(entries) + length;
                // The sum is formed in 128 bits and capped at the largest uint64_t, so the count
                // given to the error cannot wrap round to a small number.
                size_error = check_element_count(total > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(total));
                return std::nullopt;
            }
            // Inner lists count as well as elements: fixed lengths 2 and 3 add 2 for the outer
            // list and 3 for each inner one, 8 entries for 6 elements.
            entries += length;
            return length;
        };
        // Reads size_error, so it may be called only after length_at has returned nothing.
        auto fail_size = [&]() -> Out { return framed(std::move(*size_error), Frame{Frame::GenerateJaggedArray{}}); };
        // With no dimensions the value is a single leaf. It needs its own path because
        // length_at(0) would read past the end of an empty list of lengths.
        if (depth == 0) {
            Drawn<ElementValue> v = sample_value(m_parameter.value, rng, schema);
            if (!v.ok()) return framed(std::move(*v.error), Frame{Frame::GenerateJaggedArray{}});
            return model::PlaceholderValue{std::make_shared<const model::JaggedArray<model::PrimitiveValue>>(
                model::JaggedArray<model::PrimitiveValue>{Node::leaf(primitive_of(std::move(*v.value))), 0})};
        }
        // A list under construction: the children finished so far and how many are still to be
        // made. The stack holds one for each open nesting level, outermost first.
        struct Level {
            Node::List items;
            uint64_t remaining;
        };
        std::vector<Level> stack;
        stack.reserve(depth);
        std::optional<uint64_t> top = length_at(0);
        if (!top) return fail_size();
        stack.push_back(Level{{}, *top});
        for (;;) {
            Level& level = stack.back();
            // A full list becomes a node and moves up into its parent. Its items are taken before
            // the pop, since `level` refers to the stack's top. A list of length 0 arrives here on
            // the turn after it was pushed, without drawing anything.
            if (level.remaining == 0) {
                Node done = Node::list(std::move(level.items));
                stack.pop_back();
                // No parent is left, so the finished list is the outermost one and the whole array
                // is done.
                if (stack.empty()) {
                    return model::PlaceholderValue{std::make_shared<const model::JaggedArray<model::PrimitiveValue>>(
                        model::JaggedArray<model::PrimitiveValue>{std::move(done), depth})};
                }
                stack.back().items.push_back(std::move(done));
                continue;
            }
            // The child is counted off before it is made. When an inner list is finished later,
            // the parent then needs nothing but the append.
            level.remaining -= 1;
            poll_interrupt();
            // A stack as deep as the number of dimensions means the top is an innermost list,
            // whose children are elements. With two dimensions that is a stack of 2; at a stack of
            // 1 the child is another list.
            if (stack.size() == depth) {
                Drawn<ElementValue> v = sample_value(m_parameter.value, rng, schema);
                if (!v.ok()) return framed(std::move(*v.error), Frame{Frame::GenerateJaggedArray{}});
                level.items.push_back(Node::leaf(primitive_of(std::move(*v.value))));
                continue;
            }
            // The stack's size is also the index of the child's level: with just the outermost
            // list open it is 1, the second dimension.
            std::optional<uint64_t> n = length_at(stack.size());
            if (!n) return fail_size();
            stack.push_back(Level{{}, *n});
        }
    }

    //! The candidates of one key position, or the reason generation cannot make them.
    std::optional<std::vector<model::PrimitiveKey>> candidates(Symbol label) const {
        // Nothing means that the label has no list in this run. A known label with an empty list
        // gives an empty vector instead, which is a valid answer and leads to no keys.
        auto it = m_run->label_lists.find(label);
        if (it == m_run->label_lists.end()) return std::nullopt;
        std::vector<model::PrimitiveKey> out;
        out.reserve(it->second.size());
        for (const std::string& l : it->second) {
            poll_interrupt();
            out.push_back(model::PrimitiveKey{l});
        }
        return out;
    }

    // Reports a key type from which keys cannot be generated. The text is the printed key type,
    // and the frame tells which kind of dictionary was being made.
    Out unsupported_keys(std::string key_text, Frame frame) const {
        return framed(InstanceGenerationErrorMessage{ast::ConversionError{
                          ast::ConversionError::CouldNotConvertValue{"a dictionary key of type `" + key_text + "`",
                                                                     "generated keys"}}},
                      std::move(frame));
    }

    //! The naturals below a key bound, evaluated against the data generated so far:
    //! a compiler over the category labels and the placeholders already drawn.
    std::variant<uint64_t, compiler::CompilerError> natural_bound(const TExprBox& bound) const {
        // The namespace is narrowed to what already has data. Passing the full one would make the
        // inner compiler ask for placeholders that have not been drawn yet.
        model::Namespace sub;
        sub.category_labels = m_run->ns->category_labels;
        compiler::InstanceData data;
        for (const auto& [name, labels] : m_run->label_lists) {
            data.insert_or_assign(name, compiler::InstanceDataEntry{std::make_shared<const GeneratedLabels>(labels), {}});
        }
        // Values drawn earlier are wrapped as converted values, so the inner compiler sees exactly
        // what the outer one got. A GeneratedPlaceholder here would draw again and disturb both
        // the results and the random sequence.
        for (const auto& [name, value] : m_run->generated) {
            auto decl = m_run->ns->placeholders.find(name);
            if (decl == m_run->ns->placeholders.end()) continue;
            sub.placeholders.insert_or_assign(name, decl->second);
            data.insert_or_assign(
                name, compiler::InstanceDataEntry{std::make_shared<const compiler::ConvertedInstanceValue>(value), {}});
        }
        // This compiler is created while the outer one is still inside a placeholder's check. Its
        // errors go back as compiler errors, and check() adds the placeholder frame.
        auto c = compiler::Compiler::create(sub, std::move(data), {});
        if (!c.ok()) return std::move(c).error();
        auto n = compiler::eval_as_natural(*c, bound);
        if (!n.ok()) return std::move(n).error();
        return *n;
    }

    using Candidates = std::variant<std::vector<model::PrimitiveKey>, std::string, compiler::CompilerError,
                                    InstanceGenerationErrorMessage>;

    template <typename K>
    Candidates position_candidates(const K& k) const {
        // Tries a category label first, then a natural bound. Any other key kind, and a label
        // without a list, comes back as its printed text, which the callers turn into the
        // unsupported-key error.
        if (std::optional<Symbol> label = label_of(k)) {
            if (std::optional<std::vector<model::PrimitiveKey>> c = candidates(*label)) return std::move(*c);
            return ast::to_string(k);
        }
        if (const TExprBox* bound = bound_of(k)) {
            auto n = natural_bound(*bound);
            if (auto* e = std::get_if<compiler::CompilerError>(&n)) return std::move(*e);
            const uint64_t count = std::get<uint64_t>(n);
            // Checked before the keys are reserved and made, because the bound is evaluated from
            // data and may be large.
            if (std::optional<InstanceGenerationErrorMessage> e = check_element_count(count)) return std::move(*e);
            std::vector<model::PrimitiveKey> out;
            out.reserve(count);
            // A bound of 3 gives the keys 0, 1 and 2; a bound of 0 gives none, which leaves the
            // dictionary without candidates.
            for (uint64_t i = 0; i < count; ++i) {
                poll_interrupt();
                out.push_back(model::PrimitiveKey{static_cast<int64_t>(i)});
            }
            return out;
        }
        return ast::to_string(k);
    }

    //! The candidate keys of a dictionary: one list of candidates per key
    //! position. Key j of the candidates, in lexicographic order (last position
    //! fastest), is element j of the shape of the lists' lengths.
    struct KeyCandidates {
        // One list for each key position, in the order of the key's components. The full set of
        // keys is their product, which is not stored.
        std::vector<std::vector<model::PrimitiveKey>> positions;
        // Tells a plain key from a tuple key with one component. Both have a single position, so
        // the number of positions cannot decide it.
        bool single = false;

        std::vector<uint64_t> lengths() const {
            std::vector<uint64_t> out;
            out.reserve(positions.size());
            for (const auto& p : positions) out.push_back(p.size());
            return out;
        }
        compiler::ShapeDomain shape() const {
            compiler::ShapeDomain out;
            out.dims.reserve(positions.size());
            for (const auto& p : positions) out.dims.push_back(p.size());
            return out;
        }
        //! The key at an index list of the shape.
        model::DictKey key(const compiler::KeyTuple& index) const {
            // Each number in the index selects a candidate in the list of the same position. With
            // lists {a, b} and {0, 1, 2}, index (1, 2) gives the key (b, 2).
            std::vector<model::PrimitiveKey> key;
            key.reserve(positions.size());
            for (size_t i = 0; i < positions.size(); ++i) {
                key.push_back(positions[i][static_cast<size_t>(std::get<int64_t>(index[i]))]);
            }
            return single ? model::DictKey::prim(std::move(key[0])) : model::DictKey::tuple(std::move(key));
        }
        // Makes the whole product, so the callers first pass the candidates through
        // refuse_all_keys.
        std::vector<model::DictKey> all() const {
            const compiler::ShapeDomain s = shape();
            std::vector<model::DictKey> out;
            out.reserve(s.size());
            compiler::ShapeDomainIter walk(s);
            while (std::optional<compiler::KeyTuple> index = walk.next()) {
                poll_interrupt();
                out.push_back(key(*index));
            }
            return out;
        }
        //! The keys at the given positions of the lexicographic order, in the
        //! order given; one pass over the positions in increasing order.
        std::vector<model::DictKey> at(const std::vector<uint64_t>& chosen) const {
            // Sorts slot numbers and not the positions themselves, so the caller's order can be
            // restored while the walk only moves forward.
            std::vector<size_t> order(chosen.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return chosen[a] < chosen[b]; });
            std::vector<std::optional<model::DictKey>> slots(chosen.size());
            compiler::ShapeIndexIter walk = compiler::ShapeIndexIter::over(shape().dims);
            uint64_t next = 0;
            for (size_t slot : order) {
                poll_interrupt();
                // nth skips ahead from the first position not yet visited, which `next` holds. For
                // chosen {5, 2} the walk skips 2 to reach position 2, sets next to 3, then skips 2
                // more to reach 5; the results still come out as 5, 2. The positions must be
                // distinct, or the subtraction would wrap below zero.
                std::optional<compiler::KeyTuple> index = walk.nth(chosen[slot] - next);
                if (!index) throw InternalError("internal error: a chosen key position lies past the candidate keys");
                next = chosen[slot] + 1;
                slots[slot] = key(*index);
            }
            std::vector<model::DictKey> out;
            out.reserve(slots.size());
            // Each slot is filled by now, since `order` holds every slot number once.
            for (auto& k : slots) out.push_back(std::move(*k));
            return out;
        }
    };

    template <typename K>
    std::variant<KeyCandidates, std::string, compiler::CompilerError, InstanceGenerationErrorMessage> key_candidates(
        const ast::DictKeySpec<K>& spec) const {
        // Points at the key kinds inside the specification, so that a plain key and a tuple key go
        // through the same loop.
        std::vector<const K*> kinds;
        if (const auto* p = std::get_if<typename ast::DictKeySpec<K>::Prim>(&spec.spec)) {
            kinds.push_back(&p->kind);
        } else {
            for (const K& k : std::get<typename ast::DictKeySpec<K>::Tuple>(spec.spec).kinds) kinds.push_back(&k);
        }
        KeyCandidates out;
        out.single = std::holds_alternative<typename ast::DictKeySpec<K>::Prim>(spec.spec);
        // Positions are handled from first to last, and the first one that cannot be made ends the
        // search with its reason. The result is therefore complete or an error, never a partial
        // set of positions.
        for (const K* k : kinds) {
            Candidates c = position_candidates(*k);
            if (auto* text = std::get_if<std::string>(&c)) return std::move(*text);
            if (auto* e = std::get_if<compiler::CompilerError>(&c)) return std::move(*e);
            if (auto* e = std::get_if<InstanceGenerationErrorMessage>(&c)) return std::move(*e);
            out.positions.push_back(std::get<std::vector<model::PrimitiveKey>>(std::move(c)));
        }
        return out;
    }

    // The overloads of bound_of and label_of hide the difference between the two key descriptions,
    // so position_candidates can be one template. The pointer refers into the key kind passed in.
    static const TExprBox* bound_of(const ast::DictKeyKind& k) {
        if (const auto* r = std::get_if<ast::DictKeyKind::RangeNat>(&k.kind)) return &r->bound;
        return nullptr;
    }
    static const TExprBox* bound_of(const ast::DictKeyType& k) {
        if (const auto* r = std::get_if<ast::DictKeyType::RangeNat>(&k.type)) return &r->bound;
        return nullptr;
    }

    static std::optional<Symbol> label_of(const ast::DictKeyKind& k) {
        if (const auto* l = std::get_if<ast::DictKeyKind::CategoryLabel>(&k.kind)) return l->name;
        return std::nullopt;
    }
    static std::optional<Symbol> label_of(const ast::DictKeyType& k) {
        if (const auto* l = std::get_if<ast::DictKeyType::CategoryLabel>(&k.type)) return l->name;
        return std::nullopt;
    }

    Out dict_values(std::vector<model::DictKey> keys, const model::ResolvedDType& dtype) const {
        const ElementSchema schema = schema_of(dtype, &m_decl.dtype);
        auto map = std::make_shared<model::ValueMap>();
        // One value is drawn for each key in the order given, so the key order affects the result
        // for a given seed. If a key repeats, the later value replaces the earlier: keys a, b, a
        // cost three draws and leave two entries.
        for (model::DictKey& k : keys) {
            poll_interrupt();
            Drawn<ElementValue> v = sample_value(m_parameter.value, m_run->rng, schema);
            if (!v.ok()) return element_failure(std::move(*v.error), dtype);
            map->insert_or_assign(std::move(k), primitive_of(std::move(*v.value)));
        }
        return model::PlaceholderValue{std::shared_ptr<const model::ValueMap>(std::move(map))};
    }

    //! The error that refuses making every candidate key, if there are too many.
    std::optional<Out> refuse_all_keys(const KeyCandidates& candidates, const Frame& frame) const {
        // Works on the lengths alone, so too large a product is refused before a single key is
        // made. Nothing returned means that the caller may go on.
        Drawn<uint64_t> count = checked_element_count(candidates.lengths());
        if (count.ok()) return std::nullopt;
        return framed(std::move(*count.error), frame);
    }

    Out total_dict(const model::PlaceholderValueSpec::TotalDict& spec) const {
        const Frame frame{Frame::GenerateTotalDict{}};
        const auto* typed = std::get_if<ast::DecisionVarKeys::Type>(&spec.keys.keys);
        // Keys can be enumerated only from a key type; any other form of keys is reported with its
        // printed text.
        if (typed == nullptr) return unsupported_keys(ast::to_string(spec.keys), frame);
        auto keys = key_candidates(typed->spec);
        if (auto* text = std::get_if<std::string>(&keys)) return unsupported_keys(*text, frame);
        if (auto* e = std::get_if<compiler::CompilerError>(&keys)) return std::move(*e);
        if (auto* e = std::get_if<InstanceGenerationErrorMessage>(&keys)) return framed(std::move(*e), frame);
        const KeyCandidates& candidates = std::get<KeyCandidates>(keys);
        if (std::optional<Out> refused = refuse_all_keys(candidates, frame)) return std::move(*refused);
        // A total dictionary needs a value for every candidate, so no size is drawn and the
        // parameter's size is not consulted.
        return dict_values(candidates.all(), spec.value);
    }

    Out partial_dict(const model::PlaceholderValueSpec::PartialDict& spec) const {
        const Frame frame{Frame::GeneratePartialDict{}};
        GenerationRng& rng = m_run->rng;
        // Keys listed in the parameter are used as they stand, each as a plain text key. This path
        // returns before the declared key type and the size are looked at.
        if (m_parameter.keys) {
            std::vector<model::DictKey> keys;
            keys.reserve(m_parameter.keys->size());
            for (const std::string& k : *m_parameter.keys) keys.push_back(model::DictKey::prim(model::PrimitiveKey{k}));
            return dict_values(std::move(keys), spec.value);
        }
        // Both forms of partial keys lead to a key type: one states it, the other has it attached
        // to its key expression. Only the type is used to make candidates.
        const ast::DictKeySpec<ast::DictKeyType>* types = nullptr;
        if (const auto* t = std::get_if<model::PartialKeySpec::Type>(&spec.keys.keys)) {
            types = &t->spec;
        } else {
            types = &std::get<model::PartialKeySpec::Expr>(spec.keys.keys).keys->key_type;
        }
        auto found = key_candidates(*types);
        if (auto* text = std::get_if<std::string>(&found)) return unsupported_keys(*text, frame);
        if (auto* e = std::get_if<compiler::CompilerError>(&found)) return std::move(*e);
        if (auto* e = std::get_if<InstanceGenerationErrorMessage>(&found)) return framed(std::move(*e), frame);
        const KeyCandidates& candidates = std::get<KeyCandidates>(found);
        // Without a size in the parameter every candidate gets a value, which is why the full
        // product is checked here.
        if (!m_parameter.size) {
            if (std::optional<Out> refused = refuse_all_keys(candidates, frame)) return std::move(*refused);
            return dict_values(candidates.all(), spec.value);
        }
        uint64_t m = 0;
        const ElementSchema schema = schema_of(spec.value, &m_decl.dtype);
        const SizeRange& size = *m_parameter.size;
        // True if the size range lets the dictionary be empty. A range from 0 to an included 5
        // does, one from an included 1 does not, and neither does one that ends before 0 because
        // its excluded end is 0.
        const bool zero_allowed =
            (size.start.kind == BoundKind::Unbounded || (size.start.kind == BoundKind::Included && size.start.value == 0)) &&
            !(size.end.kind == BoundKind::Excluded && size.end.value == 0);
        // For a value type without values, a permitted size of 0 is taken directly, without
        // touching the generator. In the other cases the size is drawn as usual.
        if (!(schema.has_no_values() && zero_allowed)) {
            Drawn<uint64_t> d = sample_size(m_parameter, rng);
            if (!d.ok()) return generation_error(std::move(*d.error));
            m = *d.value;
        }
        // The candidates are only counted here: m of them are made, so m is what is limited.
        const std::vector<uint64_t> lengths = candidates.lengths();
        // Nothing means that the product does not fit in 64 bits. The positions could then not be
        // numbered, so the error from checked_element_count is returned even if few keys are
        // wanted.
        const std::optional<uint64_t> count = element_product(lengths);
        if (!count) return framed(std::move(*checked_element_count(lengths).error), frame);
        // A drawn size of 10 with 6 candidates becomes 6, since distinct positions cannot
        // outnumber the candidates. The cap has to come before the selection below.
        m = std::min<uint64_t>(m, *count);
        if (std::optional<InstanceGenerationErrorMessage> e = check_element_count(m)) return framed(std::move(*e), frame);
        // Selects positions first and builds just those keys, then draws their values in the order
        // of the selection. The selection uses the generator before any value does.
        return dict_values(candidates.at(select_distinct_positions(*count, m, rng)), spec.value);
    }

    std::shared_ptr<RunState> m_run;
    Symbol m_name;
    const model::Placeholder& m_decl;
    RangeParameter m_parameter;
};

}  // namespace

Result<GeneratedDataset, DatasetError> generate_random_dataset(const model::Namespace& ns, GenerationRequest request) {
    // A cycle is reported before anything is drawn.
    auto order = compiler::order_parameters(ns.dependency_graph());
    if (!order.ok()) {
        return Err(DatasetError{compiler::compiler_error(compiler::ce::CyclicParameterDependency{std::move(order).error()})});
    }
    // From here on the random sequence has begun. The state is shared because each placeholder
    // entry holds it while the compiler owns the entries.
    auto run = std::make_shared<RunState>(RunState{&ns, new_generation_rng(request.seed), std::nullopt, {}, {}});
    GeneratedDataset out;
    compiler::InstanceData data;
    // Labels come before placeholders because dictionary keys over a label are taken from
    // label_lists, which must be complete when the compiler starts to draw.
    for (const auto& [name, _] : ns.category_labels) {
        auto hint = request.options.find(std::string(name.str()));
        // A category label must have its own option; the default parameter is used for
        // placeholders only.
        if (hint == request.options.end()) {
            return Err(DatasetError{compiler::compiler_error(compiler::ce::MissingCategoryLabel{name})});
        }
        RangeParameter parameter = std::move(hint->second);
        request.options.erase(hint);
        std::vector<std::string> labels;
        // Given labels are taken over without a draw, so they leave the random sequence untouched.
        if (parameter.keys) {
            labels = std::move(*parameter.keys);
        } else {
            Drawn<uint64_t> n = sample_size(parameter, run->rng);
            if (n.ok()) {
                // Tested before the labels are made. A refused count is turned into a failed draw,
                // so that both kinds of failure get the same frame below.
                if (std::optional<InstanceGenerationErrorMessage> e = check_element_count(*n.value)) {
                    n.value.reset();
                    n.error = std::move(e);
                }
            }
            if (!n.ok()) {
                InstanceGenerationError e = generation_error(std::move(*n.error));
                e.push_frame(Frame{Frame::GenerateCategoryLabel{std::string(name.str())}});
                return Err(DatasetError{std::move(e)});
            }
            labels = generate_category_label_keys(std::string(name.str()), *n.value);
        }
        // The labels go to three places: the compiler's data, the run's candidate lists and the
        // result. The move into the result must stay last, as it empties the local list.
        data.insert_or_assign(name, compiler::InstanceDataEntry{std::make_shared<const GeneratedLabels>(labels), {}});
        run->label_lists[name] = labels;
        out.category_labels.emplace_back(name, std::move(labels));
    }
    for (const auto& [name, decl] : ns.placeholders) {
        auto hint = request.options.find(std::string(name.str()));
        // Starts from the default parameter, which an option under the placeholder's name replaces
        // as a whole; the two are not merged field by field.
        RangeParameter parameter = request.default_parameter;
        if (hint != request.options.end()) {
            parameter = std::move(hint->second);
            request.options.erase(hint);
        }
        // Nothing is drawn yet: the entry keeps its parameter until the compiler checks it, when
        // its shape and bounds have been resolved.
        data.insert_or_assign(name, compiler::InstanceDataEntry{std::make_shared<const GeneratedPlaceholder>(
                                                                    run, name, decl.inner, std::move(parameter)),
                                                                {}});
    }
    // Creating the compiler runs the checks and thereby draws the placeholders. The order of the
    // draws is the order in which the compiler asks, not that of the loop above.
    auto compiled = compiler::Compiler::create(ns, std::move(data), {});
    // Must be looked at before `compiled`, whose own error would then be just the generic
    // conversion error that check() returned to stop the compiler.
    if (run->failure) return Err(std::move(*run->failure));
    out.placeholders = std::move(run->generated);
    // If compilation fails after every placeholder was drawn, the data is complete and is returned
    // without a compiler. With 3 placeholders, an error after 2 draws is reported, while an error
    // after the third still gives the dataset.
    if (compiled.ok()) {
        out.compiler = std::move(compiled).value();
    } else if (out.placeholders.size() != ns.placeholders.size()) {
        // A declaration before the last placeholder failed; the later ones were never drawn.
        return Err(DatasetError{std::move(compiled).error()});
    }
    return out;
}

}  // namespace tovelin::generation
