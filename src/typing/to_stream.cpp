// typing/to_stream.cpp - iteration of a value as a set.
//
// Streams, natural numbers free of decision variables, natural ranges, arrays (all their elements),
// dictionaries (their values), tuples of these (their product) and elements of
// sets of sets can be iterated.
#include "typing/to_stream.h"

#include "common/stack_room.h"
#include "common/visit.h"
#include "typing/typed_node.h"

namespace tovelin::typing {

namespace {

using Dict = ast::ToStreamDict;
using Converted = std::pair<TType, Dict>;

// The element box goes in as it is, span included, so callers without a located element wrap
// theirs with unlocated first.
TType stream_of(TTypeBox element) { return TType(TType::Stream{std::move(element)}); }

// Declared ahead because convert and convert_level call each other for tuple components and
// elements of sets.
TypingResult<Converted> convert(const TType& t, const ast::SourceSpan& loc);

TypingResult<Converted> convert_level(const TType& t, const ast::SourceSpan& loc) {
    auto fail = [&] { return type_error(te::InstanceNotFound{"iteration as a set", t, loc}); };
    if (const auto* s = t.get_if<TType::Scalar>()) {
        // The naturals below n are counted out when the instance is compiled,
        // so n cannot depend on decision variables.
        if (!ast::is_natural_valued(s->kind) || s->mode == ast::Stage::Dynamic) return fail();
        // The instance holds no bound: FromNatural only says that counting is needed, and the
        // elements are plain naturals rather than a range tied to n.
        return Converted{stream_of(unlocated(scalar_type(s->mode, ast::ScalarKind::Natural))), Dict{Dict::FromNatural{}}};
    }
    if (const auto* tensor = t.get_if<TType::Tensor>()) {
        // An array without dimensions is refused like a scalar of the wrong kind. With a shape,
        // the rank makes no difference to the type: shapes [3] and [3, 4] both give a stream of
        // the innermost element, not of rows.
        if (tensor->spec.shape.empty()) return fail();
        return Converted{stream_of(tensor->spec.element),
                         Dict{Dict::TensorLike{ast::TensorLikeSpec{tensor->spec}, tensor->spec.element}}};
    }
    if (const auto* jagged = t.get_if<TType::Jagged>()) {
        if (jagged->spec.shape.empty()) return fail();
        return Converted{stream_of(jagged->spec.element),
                         Dict{Dict::TensorLike{ast::TensorLikeSpec{jagged->spec}, jagged->spec.element}}};
    }
    if (const auto* tuple = t.get_if<TType::Tuple>()) {
        std::vector<Dict> dicts;
        std::vector<TTypeBox> elements;
        dicts.reserve(tuple->components.size());
        elements.reserve(tuple->components.size());
        // The first component that cannot be iterated ends the loop, and its error names that
        // component's type, not the tuple's. An empty tuple skips the loop and gives a stream of
        // empty tuples with an empty product.
        for (const TTypeBox& c : tuple->components) {
            auto r = convert(c->inner, loc);
            if (!r.ok()) return r;
            // The element type is read from the instance, so this must come before the instance is
            // moved into dicts on the next line. For components of type static natural and
            // RangeNat{5} the elements become the tuple (natural, RangeNat{5}).
            elements.push_back(unlocated(stream_element_type(r->second)));
            dicts.push_back(std::move(r->second));
        }
        return Converted{stream_of(unlocated(TType(TType::Tuple{std::move(elements)}))), Dict{Dict::Product{std::move(dicts)}}};
    }
    if (const auto* stream = t.get_if<TType::Stream>()) {
        return Converted{t, Dict{Dict::Stream{stream->element}}};
    }
    if (const auto* range = t.get_if<TType::RangeNat>()) {
        // The elements keep the range type itself: whatever lies below a value that is under the
        // bound is under the bound too.
        return Converted{stream_of(unlocated(t)), Dict{Dict::RangeNat{range->upper_bound}}};
    }
    if (const auto* el = t.get_if<TType::ElementOf>()) {
        const auto* stream = type_annotation(el->set).get_if<TType::Stream>();
        if (!stream) return fail();
        // The value has the element type of its set, so iteration goes on with that type. An
        // element of a Stream of Stream of T is thus iterated as a Stream of T.
        return convert(stream->element->inner, loc);
    }
    if (const auto* d = t.get_if<TType::PartialDict>()) {
        // Iteration runs over the values; the key type goes only into the instance, not into the
        // stream type.
        return Converted{stream_of(d->value), Dict{Dict::Dict{d->key, d->value}}};
    }
    if (const auto* d = t.get_if<TType::TotalDict>()) {
        return Converted{stream_of(d->value), Dict{Dict::Dict{d->key, d->value}}};
    }
    return fail();
}

// Recursion comes back here rather than to convert_level, so that each nested level gets its own
// stack check and, on failure, its own frame. Frames are pushed as the calls return, innermost
// type first.
TypingResult<Converted> convert(const TType& t, const ast::SourceSpan& loc) {
    auto r = with_stack_room([&] { return convert_level(t, loc); });
    if (!r.ok()) return Err{std::move(r).error().push(frame::CheckFoldable{t, loc})};
    return r;
}

}  // namespace

TypingResult<std::pair<TType, ast::ToStreamDict>> to_stream(const TType& t, const ast::SourceSpan& loc) {
    return convert(t, loc);
}

// Must agree with the element types that convert_level puts into its streams, since tuples rely on
// it for their components. A product is rebuilt recursively, one tuple component per instance, in
// order.
TType stream_element_type(const ast::ToStreamDict& dict) {
    return std::visit(
        Overloaded{
            [](const Dict::Stream& d) -> TType { return d.element->inner; },
            [](const Dict::FromNatural&) -> TType { return scalar_type(ast::Stage::Static, ast::ScalarKind::Natural); },
            [](const Dict::RangeNat& d) -> TType { return TType(TType::RangeNat{d.upper_bound}); },
            [](const Dict::TensorLike& d) -> TType { return d.element->inner; },
            [](const Dict::Product& d) -> TType {
                std::vector<TTypeBox> components;
                components.reserve(d.component_dicts.size());
                for (const Dict& c : d.component_dicts) components.push_back(unlocated(stream_element_type(c)));
                return TType(TType::Tuple{std::move(components)});
            },
            [](const Dict::Dict& d) -> TType { return d.value_type->inner; },
        },
        dict.dict);
}

}  // namespace tovelin::typing
