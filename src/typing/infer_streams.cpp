// typing/infer_streams.cpp - streams of collections: conversion, unique,
// enumerate, filter, roll, map and flat-map.
#include <fmt/format.h>

#include "typing/infer_internal.h"
#include "common/stack_room.h"
#include "typing/to_stream.h"

namespace tovelin::typing {

namespace {

using ast::ScalarKind;
using ast::Stage;

// Types operations that read a collection as a stream or map a function over it, along with roll,
// which works on tensors. The collection is inferred first, because its element type decides what
// the function or predicate receives. Most rules get that type from to_stream, whose result is a
// stream type and a dictionary describing the conversion, and they keep the dictionary inside
// their own. infer_arrow types the function for the mapping rules here and for generated arrays
// and dictionaries.
TType natural_type() { return scalar_type(Stage::Static, ScalarKind::Natural); }

}  // namespace

TypingResult<TExpr> infer_to_stream(const UExpr::ToStream& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto operand = infer(env, n.operand);
    if (!operand.ok()) return Err{std::move(operand).error()};
    auto r = to_stream(type_annotation(*operand), span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::ToStream{std::move(*operand), with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

// The result has the same stream type as a plain conversion. What sets the node apart is the
// UniqueDict around the conversion's dictionary.
TypingResult<TExpr> infer_unique(const UExpr::Unique& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto operand = infer(env, n.operand);
    if (!operand.ok()) return Err{std::move(operand).error()};
    auto r = to_stream(type_annotation(*operand), span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::Unique{std::move(*operand),
                               with_dict(shared_type(r->first), ast::UniqueDict{std::move(r->second)}, n.ext)});
}

TypingResult<TExpr> infer_enumerate(const UExpr::Enumerate& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto operand = infer(env, n.operand);
    if (!operand.ok()) return Err{std::move(operand).error()};
    const TType& t = type_annotation(*operand);
    auto r = to_stream(t, span);
    if (!r.ok()) {
        // The conversion's own error is dropped in favour of one that names enumerate and the
        // operand's type.
        return Err{TypeError(te::InstanceNotFound{"enumerate", t, span}).push(frame::CheckEnumerate{t, span})};
    }
    // Elements become pairs of a natural and the original element, so enumerating strings gives a
    // stream of (natural, string).
    TType pair(TType::Tuple{{unlocated(natural_type()), unlocated(stream_element_type(r->second))}});
    TType stream(TType::Stream{unlocated(std::move(pair))});
    return TExpr(TExpr::Enumerate{std::move(*operand),
                                  with_dict(shared_type(stream), ast::EnumerateDict{std::move(r->second)}, n.ext)});
}

// A conversion failure of a filter points at its predicate.
TypingResult<TExpr> infer_filter(const UExpr::Filter& n, TypingEnv& env) {
    auto operand = infer(env, n.operand);
    if (!operand.ok()) return Err{std::move(operand).error()};
    auto r = to_stream(type_annotation(*operand), n.predicate->source_span);
    if (!r.ok()) return Err{std::move(r).error()};
    // The predicate is checked against a full arrow type, element to Bool, rather than inferred.
    // Its domain comes from the operand, which is why the operand has to be typed first.
    TTypeBox predicate_type =
        unlocated(TType(TType::Arrow{unlocated(stream_element_type(r->second)), unlocated(TType(TType::Bool{}))}));
    auto predicate = check(env, n.predicate, predicate_type);
    if (!predicate.ok()) return Err{std::move(predicate).error()};
    // The node stores the predicate before the operand, the reverse of the order in which they
    // were typed.
    return TExpr(TExpr::Filter{std::move(*predicate), std::move(*operand),
                               with_dict(shared_type(r->first), ast::FilterDict{std::move(r->second)}, n.ext)});
}

// Rolling moves entries without changing shape or element type, so the result has exactly the
// array's type.
TypingResult<TExpr> infer_roll(const UExpr::Roll& n, const ast::SourceSpan& span, TypingEnv& env) {
    static const TTypeBox kInteger = unlocated(scalar_type(Stage::Static, ScalarKind::Integer));
    auto array = infer(env, n.array);
    if (!array.ok()) return Err{std::move(array).error()};
    const TType& t = type_annotation(*array);
    const auto* tensor = t.get_if<TType::Tensor>();
    // The array has to be a Tensor already; this rule does not try to convert other collections.
    if (!tensor) return type_mismatch("tensor", type_text(t), mismatched_term(*array, n.array->source_span), n.array->source_span);
    auto offset = check(env, n.offset, kInteger);
    if (!offset.ok()) return Err{std::move(offset).error()};
    const size_t ndim = tensor->spec.shape.size();
    // A missing axis skips the test. A given one must be below the number of dimensions: for two
    // dimensions, 0 and 1 pass and 2 is rejected.
    if (n.axis && *n.axis >= ndim) return type_error(te::InvalidAxis{*n.axis, ndim, span});
    // Taken before the array is moved into the node, since t is read from its annotation.
    Rc<TType> type = shared_type(t);
    return TExpr(TExpr::Roll{std::move(*array), std::move(*offset), n.axis, with_type(std::move(type), n.ext)});
}

// Infers a function that is about to be applied to a value of type domain. On success the first
// member of the pair is certain to be an Arrow, and callers dereference it without a test.
TypingResult<std::pair<TType, TExprBox>> infer_arrow(TypingEnv& env, const TypingContext& context, const TTypeBox& domain,
                                                    const UExprBox& func) {
    // The domain goes in front of the arguments already pending. The function consumes it first,
    // and the older ones then apply to what the function returns.
    TypingContext extended = context.push_front(domain->inner);
    // Both failures below end with an InferArrow frame. A failed inference gets an Infer frame
    // before that, because the driver is called directly here, while a type that is not an arrow
    // gets InferArrow alone.
    auto fail = [&](TypeError e) { return Err{std::move(e).push(frame::InferArrow{func, domain})}; };
    auto typed = with_stack_room([&] { return infer_expr(extended, func, env); });
    if (!typed.ok()) return fail(std::move(typed).error().push(frame::Infer{func, context_types(extended)}));
    const TType& t = type_annotation(*typed);
    if (!t.get_if<TType::Arrow>()) {
        return fail(TypeError(te::ExpectedFunction{fmt::format("an expression of type `{}`", type_text(t)),
                                                   context_types(extended), func->source_span}));
    }
    return std::pair{t, std::move(*typed)};
}

// Keeps the kind of collection and replaces its element type with the codomain. A tensor or jagged
// array keeps its shape and a dictionary its keys; what remains must convert to a stream and comes
// out as a Stream.
TypingResult<std::pair<TType, ast::MapDict>> resolve_map(const TType& t, const TType& domain, const TType& codomain,
                                                        const ast::SourceSpan& loc) {
    auto fail = [&](TypeErrorMessage m) { return Err{TypeError(std::move(m)).push(frame::CheckFunctor{t, loc})}; };
    auto element_fits = [&](const TType& element) -> std::optional<TypeErrorMessage> {
        // The element must fit the function's domain, so a function that accepts a wider type can
        // be mapped over narrower elements. An empty result means that it fits.
        if (fits(element, domain)) return std::nullopt;
        return TypeErrorMessage(te::TypeMismatch{type_text(domain), type_text(element), std::nullopt, loc});
    };
    if (const auto* tensor = t.get_if<TType::Tensor>()) {
        if (auto m = element_fits(tensor->spec.element->inner)) return fail(std::move(*m));
        // The new spec goes into both the result type and the dictionary, so the dictionary
        // describes the mapped tensor with its codomain elements, not the input.
        ast::TensorSpec<ast::TypedPhase> spec{tensor->spec.shape, unlocated(codomain)};
        return std::pair{TType(TType::Tensor{spec}), ast::MapDict{ast::MapDict::TensorLike{ast::TensorLikeSpec{spec}}}};
    }
    if (const auto* jagged = t.get_if<TType::Jagged>()) {
        if (auto m = element_fits(jagged->spec.element->inner)) return fail(std::move(*m));
        ast::JaggedSpec<ast::TypedPhase> spec{jagged->spec.shape, unlocated(codomain)};
        return std::pair{TType(TType::Jagged{spec}), ast::MapDict{ast::MapDict::TensorLike{ast::TensorLikeSpec{spec}}}};
    }
    if (const auto* d = t.get_if<TType::PartialDict>()) {
        // Only the values are compared with the domain, because the function never receives the
        // keys.
        if (auto m = element_fits(d->value->inner)) return fail(std::move(*m));
        return std::pair{TType(TType::PartialDict{d->key, unlocated(codomain)}), ast::MapDict{ast::MapDict::PartialDict{}}};
    }
    if (const auto* d = t.get_if<TType::TotalDict>()) {
        if (auto m = element_fits(d->value->inner)) return fail(std::move(*m));
        return std::pair{TType(TType::TotalDict{d->key, unlocated(codomain)}), ast::MapDict{ast::MapDict::TotalDict{}}};
    }
    auto r = to_stream(t, loc);
    // The error from to_stream is replaced by one that says what kind of operand mapping expects.
    if (!r.ok()) return fail(te::InstanceNotFound{"Tensor or stream-like type", t, loc});
    return std::pair{TType(TType::Stream{unlocated(codomain)}),
                     ast::MapDict{ast::MapDict::Stream{Rc<ast::ToStreamDict>(std::move(r->second))}}};
}

// Picks the element type from the collection, infers the function on it, then lets resolve_map
// compute the result from the function's actual domain and codomain. Dictionaries are mapped over
// their values.
TypingResult<TExpr> infer_map(const UExpr::Map& n, const ast::SourceSpan& span, const TypingContext& context,
                              TypingEnv& env) {
    auto arg = infer(env, n.arg);
    if (!arg.ok()) return Err{std::move(arg).error()};
    const TType& t = type_annotation(*arg);
    TTypeBox element;
    if (const auto* tensor = t.get_if<TType::Tensor>()) {
        element = tensor->spec.element;
    } else if (const auto* jagged = t.get_if<TType::Jagged>()) {
        element = jagged->spec.element;
    } else if (const auto* stream = t.get_if<TType::Stream>()) {
        element = stream->element;
    } else if (const auto* p = t.get_if<TType::PartialDict>()) {
        element = p->value;
    } else if (const auto* d = t.get_if<TType::TotalDict>()) {
        element = d->value;
    } else if (fits(t, natural_type())) {
        // A natural can be mapped over as well, with naturals as elements. It matches none of the
        // container cases in resolve_map, so it takes the stream conversion there and the result
        // is a Stream.
        element = unlocated(natural_type());
    } else {
        return type_error(te::InstanceNotFound{"element-wise mapping", t, span});
    }
    auto func = infer_arrow(env, context, element, n.func);
    if (!func.ok()) return Err{std::move(func).error()};
    const auto& arrow = *func->first.get_if<TType::Arrow>();
    // The domain passed is the one the function ended up with, which an annotation may have made
    // different from element, so resolve_map compares the two again. The location is left empty.
    auto r = resolve_map(t, arrow.domain->inner, arrow.codomain->inner, {});
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::Map{std::move(func->second), std::move(*arg),
                            with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

// Needs two conversions: the argument to a stream, to find the function's domain, and the
// function's result to a stream, to find what is flattened. Mapping over a tensor with a function
// that returns a tensor of strings gives one Stream of strings.
TypingResult<TExpr> infer_flat_map(const UExpr::FlatMap& n, const TypingContext& context, TypingEnv& env) {
    auto arg = infer(env, n.arg);
    if (!arg.ok()) return Err{std::move(arg).error()};
    auto domain = to_stream(type_annotation(*arg), n.arg->source_span);
    if (!domain.ok()) return Err{std::move(domain).error()};
    auto func = infer_arrow(env, context, unlocated(stream_element_type(domain->second)), n.func);
    if (!func.ok()) return Err{std::move(func).error()};
    const auto& arrow = *func->first.get_if<TType::Arrow>();
    // A result that cannot be read as a stream is reported at the function, not at the argument.
    auto codomain = to_stream(arrow.codomain->inner, func->second->source_span);
    if (!codomain.ok()) return Err{std::move(codomain).error()};
    // Read from the codomain dictionary before that dictionary is moved into FlatMapDict below.
    TType t(TType::Stream{unlocated(stream_element_type(codomain->second))});
    return TExpr(TExpr::FlatMap{
        std::move(func->second), std::move(*arg),
        with_dict(shared_type(t), ast::FlatMapDict{std::move(domain->second), std::move(codomain->second)}, n.ext)});
}

}  // namespace tovelin::typing
