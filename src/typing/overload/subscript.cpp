// typing/overload/subscript.cpp - the subscript overloads and the checks of single axes.
#include "typing/overload/subscript.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ast/erase.h"
#include "ast/print.h"
#include "typing/display_lists.h"
#include "typing/infer.h"
#include "typing/set_element.h"
#include "typing/span_union.h"
#include "common/stack_room.h"
#include "typing/subtyping.h"
#include "typing/subscript_normal_form.h"

namespace tovelin::typing::overload {
namespace {

using SpecifiedDim = ast::Specified<ast::TypedPhase>;

TypeError error(TypeErrorMessage m) { return TypeError(std::move(m)); }

TypingResult<std::monostate> check_against(TypingEnv& env, const TExprBox& e, const TType& expected) {
    auto r = check(env, ast::erase_types(e), boxed(expected));
    if (!r) return Err(std::move(r).error());
    return std::monostate{};
}

// A literal natural number: a non-negative integer literal, or a float literal
// without fraction that fits (the literal itself, not inside another node).
std::optional<uint64_t> literal_natural(const TExpr& e) {
    using Lit = ast::AstLiteral<ast::TypedPhase>;
    const auto* lit = e.get_if<TExpr::Literal>();
    if (!lit) return std::nullopt;
    if (const auto* i = lit->literal.inner.get_if<Lit::Integer>()) {
        if (i->value.inner < 0) return std::nullopt;
        return static_cast<uint64_t>(i->value.inner);
    }
    if (const auto* f = lit->literal.inner.get_if<Lit::Float>()) {
        double v = f->value.inner;
        if (!(v >= 0) || v >= 18446744073709551616.0 || std::fabs(v - std::trunc(v)) >= 0x1p-52) return std::nullopt;
        return static_cast<uint64_t>(v);
    }
    return std::nullopt;
}

// A located type of a dimension, or natural for an open one.
TType dimension_type(const Dim& d) {
    if (const auto* s = std::get_if<SpecifiedDim>(&d)) return s->type->inner;
    return natural();
}
ast::SourceSpan dimension_span(const Dim& d) {
    if (const auto* s = std::get_if<SpecifiedDim>(&d)) return s->type->source_span;
    return {};
}

// ---- dictionary keys -------------------------------------------------------------------------

TypingResult<std::pair<TType, SubscriptDict>> subscript_dict(TypingEnv& env, const TTypeBox& key,
                                                                 const TTypeBox& value,
                                                                 std::span<const TExprBox> subscripts) {
    TType k = key->inner;
    if (const auto* e = k.get_if<TType::ElementOf>()) k = set_element_type(e->set).inner;
    // Keys compare as subscripts do: natural ranges as the static natural type,
    // element types as their sets' elements.
    const TType n = normalize_subscript_type(k);
    auto done = [&]() { return std::pair{value->inner, SubscriptDict{SubscriptDict::Dict{}}}; };
    if (subscripts.size() == 1) {
        auto r = check_against(env, subscripts[0], n);
        if (!r) return Err(std::move(r).error());
        return done();
    }
    const auto* tuple = n.get_if<TType::Tuple>();
    if (tuple && tuple->components.size() == subscripts.size()) {
        for (size_t i = 0; i < subscripts.size(); ++i) {
            auto r = check(env, ast::erase_types(subscripts[i]), tuple->components[i]);
            if (!r) return Err(std::move(r).error());
        }
        return done();
    }
    std::vector<TTypeBox> types;
    for (const TExprBox& s : subscripts) types.push_back(boxed(type_annotation(s)));
    const TType joined = TType::Tuple{std::move(types)};
    if (is_subtype(joined, n)) return done();
    ast::SourceSpan span;
    for (size_t i = 0; i < subscripts.size(); ++i) {
        span = i == 0 ? subscripts[i]->source_span : merge_source_spans(span, subscripts[i]->source_span);
    }
    TypeError err = error(
        te::TypeMismatch{ast::to_string(k), ast::to_string(joined), MismatchedTerm{fmt::format("({})", expr_list_text(subscripts)), span}, span});
    err.push_frame(frame::CheckTuple{std::vector<TExprBox>(subscripts.begin(), subscripts.end()), n, span});
    return Err(std::move(err));
}

// ---- tuples --------------------------------------------------------------------------------

TypingResult<std::pair<TType, SubscriptDict>> subscript_tuple(const TType& t, const TType::Tuple& tuple,
                                                                 std::span<const TExprBox> subscripts,
                                                                 const ast::SourceSpan& loc) {
    if (subscripts.empty()) return std::pair{t, SubscriptDict{SubscriptDict::Tuple{}}};
    if (subscripts.size() >= 2) {
        return Err(error(te::InstanceNotFound{fmt::format("{}-ary subscript", subscripts.size()), t, loc}));
    }
    const TExprBox& s = subscripts[0];
    const size_t m = tuple.components.size();
    if (is_subtype(type_annotation(s), natural())) {
        std::optional<uint64_t> k = literal_natural(s->inner);
        if (k && *k < m) return std::pair{tuple.components[*k]->inner, SubscriptDict{SubscriptDict::Tuple{}}};
    }
    const std::string expected = fmt::format("literal natural number < {}", m);
    MismatchedTerm term = mismatched_term(s, s->source_span);
    TypeError err = error(te::TypeMismatch{expected, ast::to_string(type_annotation(s)), term, loc});
    err.push_frame(frame::CheckTerm{term.rendered, expected, term.loc});
    return Err(std::move(err));
}

// ---- arrays --------------------------------------------------------------------------------

template <typename Node, typename Spec, typename Kind>
TypingResult<std::pair<TType, SubscriptDict>> subscript_array(TypingEnv& env, const Spec& spec,
                                                                 std::span<const TExprBox> subscripts,
                                                                 const ast::SourceSpan& loc) {
    auto pairs = pair_dimensions_with_subscripts(env, spec.shape, subscripts, loc);
    if (!pairs) return Err(std::move(pairs).error());
    Shape shape;
    std::vector<AxisSubscript> axes;
    axes.reserve(pairs->size());
    for (auto& [dim, axis] : *pairs) {
        if (const auto* image = std::get_if<AxisSubscript::TakeImage>(&axis.axis)) {
            if (std::holds_alternative<ImageSubscript::AlongStreamOfElement>(image->image.image)) {
                shape.push_back(SpecifiedDim{boxed(natural())});
            } else {
                shape.push_back(*dim);
            }
        } else if (std::holds_alternative<AxisSubscript::TakeAll>(axis.axis)) {
            shape.push_back(*dim);
        }
        axes.push_back(std::move(axis));
    }
    if (shape.empty()) {
        return std::pair{spec.element->inner,
                         SubscriptDict{Kind{ArraySubscriptDict{ArraySubscriptDict::IntoElement{std::move(axes)}}}}};
    }
    return std::pair{TType(Node{Spec{std::move(shape), spec.element}}),
                     SubscriptDict{Kind{ArraySubscriptDict{ArraySubscriptDict::TakingImage{std::move(axes)}}}}};
}

TypingResult<std::pair<TType, SubscriptDict>> resolve_level(TypingEnv& env, const TType& t,
                                                               std::span<const TExprBox> subscripts,
                                                               const ast::SourceSpan& loc) {
    if (const auto* a = t.get_if<TType::Tensor>()) {
        return subscript_array<TType::Tensor, TensorSpec, SubscriptDict::Tensor>(env, a->spec, subscripts, loc);
    }
    if (const auto* a = t.get_if<TType::Jagged>()) {
        return subscript_array<TType::Jagged, JaggedSpec, SubscriptDict::Jagged>(env, a->spec, subscripts, loc);
    }
    if (const auto* tu = t.get_if<TType::Tuple>()) return subscript_tuple(t, *tu, subscripts, loc);
    if (const auto* d = t.get_if<TType::PartialDict>()) return subscript_dict(env, d->key, d->value, subscripts);
    if (const auto* d = t.get_if<TType::TotalDict>()) return subscript_dict(env, d->key, d->value, subscripts);
    TType element = t;
    if (set_element(element)) return resolve_subscript(env, element, subscripts, loc);
    return Err(error(te::NotSubscriptable{t, loc}));
}

}  // namespace

TypingResult<std::monostate> check_natural_index(TypingEnv& env, const TType& dim_type, const TType& index_type,
                                                 const TExprBox* index, std::optional<MismatchedTerm> term,
                                                 const ast::SourceSpan& loc) {
    const TType n = natural();
    if (!is_subtype(dim_type, n)) return Err(error(te::InvalidDimension{"natural number", dim_type, loc}));
    if (index) return check_against(env, *index, n);
    if (!is_subtype(index_type, n)) {
        return Err(error(te::TypeMismatch{ast::to_string(n), ast::to_string(index_type), std::move(term), loc}));
    }
    return std::monostate{};
}

TypingResult<AxisSubscript> check_axis_subscript(TypingEnv& env, const Dim& dim, const TExprBox& subscript,
                                                 const ast::SourceSpan& loc) {
    const TType d = dimension_type(dim);
    TType t = type_annotation(subscript);
    if (const auto* e = t.get_if<TType::ElementOf>()) t = set_element_type(e->set).inner;
    auto slice_image = [&]() -> TypingResult<AxisSubscript> {
        auto r = check_natural_index(env, d, natural(), nullptr, mismatched_term(subscript, subscript->source_span), loc);
        if (!r) return Err(std::move(r).error());
        return AxisSubscript{AxisSubscript::TakeImage{ImageSubscript{ImageSubscript::Slice{}}}};
    };
    if (t.get_if<TType::Scalar>() || t.get_if<TType::RangeNat>()) {
        auto r = check_natural_index(env, d, t, &subscript, std::nullopt, loc);
        if (!r) return Err(std::move(r).error());
        return AxisSubscript{AxisSubscript::SingleIndex{}};
    }
    if (const auto* s = subscript->inner.get_if<TExpr::Slice>()) {
        const auto& spec = s->spec.inner;
        if (!spec.start && !spec.stop && !spec.step) return AxisSubscript{AxisSubscript::TakeAll{}};
        return slice_image();
    }
    if (is_subtype(t, TType(TType::Slice{}))) return slice_image();
    if (const auto* st = t.get_if<TType::Stream>()) {
        auto r = check_natural_index(env, d, st->element->inner, nullptr,
                                     mismatched_term(subscript, subscript->source_span), loc);
        if (r) return AxisSubscript{AxisSubscript::TakeImage{ImageSubscript{ImageSubscript::AlongStreamOfElement{}}}};
        TypeError err = std::move(r).error();
        if (const auto* mm = err.error().get_if<te::TypeMismatch>()) {
            te::TypeMismatch wrapped = *mm;
            wrapped.expected = "stream containing " + wrapped.expected;
            wrapped.actual = "stream containing " + wrapped.actual;
            TypeError rewritten{TypeErrorMessage(wrapped)};
            for (const TypeFrame& f : err.call_stack()) rewritten.push_frame(f);
            if (wrapped.term) {
                rewritten.push_frame(frame::CheckTerm{wrapped.term->rendered, wrapped.expected, wrapped.term->loc});
            }
            return Err(std::move(rewritten));
        }
        return Err(std::move(err));
    }
    MismatchedTerm term = mismatched_term(subscript, subscript->source_span);
    TypeError err = error(te::TypeMismatch{"indexable type", ast::to_string(t), term, loc});
    err.push_frame(frame::CheckTerm{term.rendered, "indexable type", term.loc});
    return Err(std::move(err));
}

TypingResult<std::vector<std::pair<const Dim*, AxisSubscript>>> pair_dimensions_with_subscripts(
    TypingEnv& env, const Shape& shape, std::span<const TExprBox> subscripts, const ast::SourceSpan& loc) {
    std::vector<std::pair<const Dim*, AxisSubscript>> out;
    out.reserve(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i >= subscripts.size()) {
            out.emplace_back(&shape[i], AxisSubscript{AxisSubscript::TakeAll{}});
            continue;
        }
        auto axis = check_axis_subscript(env, shape[i], subscripts[i], dimension_span(shape[i]));
        if (!axis) return Err(std::move(axis).error());
        out.emplace_back(&shape[i], std::move(axis).value());
    }
    if (subscripts.size() > shape.size()) {
        std::vector<TType> types;
        for (const TExprBox& s : subscripts) types.push_back(type_annotation(s));
        return Err(error(te::DimensionMismatch{ShapeEntries(shape.begin(), shape.end()), std::move(types), loc}));
    }
    return out;
}

TypingResult<std::pair<TType, SubscriptDict>> resolve_subscript(TypingEnv& env, const TType& body,
                                                                   std::span<const TExprBox> subscripts,
                                                                   const ast::SourceSpan& loc) {
    auto r = with_stack_room([&] { return resolve_level(env, body, subscripts, loc); });
    if (!r) {
        return Err(std::move(r).error().push(
            frame::CheckSubscript{body, std::vector<TExprBox>(subscripts.begin(), subscripts.end()), loc}));
    }
    return r;
}

}  // namespace tovelin::typing::overload
