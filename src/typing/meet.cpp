// typing/meet.cpp - the greatest common subtype of two types.
//
// The dual of the join. Two element-of types meet to the element-of type of
// the intersection of their sets, two natural ranges to the range below the
// smaller of their bounds; several positions fall back to `Bottom` instead of
// failing (stream elements, array elements, comparison sides, codomains and
// dictionary values).
#include "common/stack_room.h"
#include "typing/subtyping.h"

namespace tovelin::typing {
namespace {

using T = TType;

// Marks the positions where a missing meet must not fail the whole type.
TTypeBox or_bottom(std::optional<TTypeBox> t) { return t ? std::move(*t) : boxed(bottom()); }

// The argument must hold a natural range, since the pointer is used without a test; meet_normal
// checks this before both calls. The range itself is the answer when its bound is natural valued,
// so the scalar need not be passed.
std::optional<TType> meet_scalar_range(const TType& range) {
    const auto* u = type_annotation(range.get_if<T::RangeNat>()->upper_bound).get_if<T::Scalar>();
    if (!u || !ast::is_natural_valued(u->kind)) return std::nullopt;
    return range;
}

// The mirror of join_dicts: keys are joined, because a common subtype must accept the keys of both
// sides, and values are met. Keys without a join fail the meet.
std::optional<TType> meet_dicts(const TTypeBox& k1, const TTypeBox& v1, const TTypeBox& k2, const TTypeBox& v2,
                               bool total) {
    std::optional<TLocatedType> key = join_located(*k1, *k2);
    if (!key) return std::nullopt;
    std::optional<TLocatedType> value = meet_located(*v1, *v2);
    // Values without a meet become Bottom, so only the keys can rule out a dictionary.
    TLocatedType v = value ? std::move(*value) : TLocatedType{bottom(), {}};
    return total ? total_dict(std::move(*key), std::move(v)) : partial_dict(std::move(*key), std::move(v));
}

std::optional<TType> meet_normal(const TType& a, const TType& b);

// Children that normalisation visits are normal already; meet them as they are.
std::optional<TTypeBox> meet_nbox(const TTypeBox& a, const TTypeBox& b) {
    // Skips normalisation, so it suits only the children of types that are normal already.
    std::optional<TType> m = with_stack_room([&] { return meet_normal(a->inner, b->inner); });
    if (!m) return std::nullopt;
    return boxed(std::move(*m));
}

// Only these variants can be equivalent to Bottom; the others skip the test.
bool equivalent_to_bottom(const TType& t) {
    if (!t.get_if<T::Bottom>() && !t.get_if<T::LiteralString>() && !t.get_if<T::TotalDict>() &&
        !t.get_if<T::RangeNat>() && !t.get_if<T::ElementOf>()) {
        return false;
    }
    return equiv(t, bottom());
}

// Such a type is the result of meeting disjoint literal strings; meet_normal treats it as lying
// below nearly every other type.
bool empty_literal_type(const TType& t) {
    const auto* l = t.get_if<T::LiteralString>();
    return l && l->variants.inner.names.empty();
}

// Runs through the variants in the same order as join_normal and expects normalised types too. As
// there, nullopt means failure, while Bottom inside a result marks a part that has no common
// subtype.
std::optional<TType> meet_normal(const TType& a, const TType& b) {
    // Bottom is the least type, element-of types included.
    if (a.get_if<T::Bottom>()) return a;
    if (b.get_if<T::Bottom>()) return b;

    const auto* ea = a.get_if<T::ElementOf>();
    const auto* eb = b.get_if<T::ElementOf>();
    if (ea && eb) return combine_element_of(*ea, *eb, ast::BinaryLogicalOp::And);
    // The element-of type is the narrower one, so it is the meet once its whole element type lies
    // below the other side. There is no middle way: if the element type only overlaps the other
    // side, the meet fails.
    if (ea) {
        if (is_subtype(set_element_type(ea->set).inner, b)) return a;
        return std::nullopt;
    }
    if (eb) {
        if (is_subtype(set_element_type(eb->set).inner, a)) return b;
        return std::nullopt;
    }

    // Tested before the empty literals, so a slice and an empty literal have no meet.
    if (a.get_if<T::Slice>() || b.get_if<T::Slice>()) {
        if (a.get_if<T::Slice>() && b.get_if<T::Slice>()) return a;
        return std::nullopt;
    }
    // The empty literal wins against whatever is left at this point: with Bool it gives the empty
    // literal, where the join gives Bool.
    if (empty_literal_type(a)) return a;
    if (empty_literal_type(b)) return b;

    if (a.get_if<T::Bool>() && b.get_if<T::Bool>()) return a;
    if (a.get_if<T::String>() && b.get_if<T::String>()) return a;
    // The literal type is the narrower of the two, so it is kept, whichever side it is on.
    if (a.get_if<T::LiteralString>() && b.get_if<T::String>()) return a;
    if (a.get_if<T::String>() && b.get_if<T::LiteralString>()) return b;
    if (const auto* la = a.get_if<T::LiteralString>()) {
        // Literal types without a name in common still meet, in a literal type with no names.
        if (const auto* lb = b.get_if<T::LiteralString>()) return TType(intersect_literal_variants(*la, *lb));
        return std::nullopt;
    }
    if (const auto* ca = a.get_if<T::CategoryLabel>()) {
        const auto* cb = b.get_if<T::CategoryLabel>();
        if (cb && ca->name.inner == cb->name.inner) return a;
        return std::nullopt;
    }
    const auto* sa = a.get_if<T::Scalar>();
    const auto* sb = b.get_if<T::Scalar>();
    const auto* ra = a.get_if<T::RangeNat>();
    const auto* rb = b.get_if<T::RangeNat>();
    if (sa && sb) return scalar(ast::meet(sa->mode, sb->mode), ast::meet(sa->kind, sb->kind));
    if (sa && rb) return meet_scalar_range(b);
    if (ra && sb) return meet_scalar_range(a);
    if (const auto* ta = a.get_if<T::Tensor>()) {
        const auto* tb = b.get_if<T::Tensor>();
        if (!tb) return std::nullopt;
        // Fails only if the shapes do not meet; meet_specs turns elements without a meet into
        // Bottom.
        std::optional<TensorSpec> s = meet_array_specs(ta->spec, tb->spec);
        if (!s) return std::nullopt;
        return T::Tensor{std::move(*s)};
    }
    if (const auto* ja = a.get_if<T::Jagged>()) {
        const auto* jb = b.get_if<T::Jagged>();
        if (!jb) return std::nullopt;
        std::optional<JaggedSpec> s = meet_array_specs(ja->spec, jb->spec);
        if (!s) return std::nullopt;
        return T::Jagged{std::move(*s)};
    }
    if (const auto* ta = a.get_if<T::Tuple>()) {
        const auto* tb = b.get_if<T::Tuple>();
        if (!tb) return std::nullopt;
        // Components have no fallback: one pair without a meet leaves the tuples without one.
        std::optional<std::vector<TTypeBox>> c = meet_type_lists(ta->components, tb->components);
        if (!c) return std::nullopt;
        return T::Tuple{std::move(*c)};
    }
    const auto* sta = a.get_if<T::Stream>();
    const auto* stb = b.get_if<T::Stream>();
    if (sta && stb) {
        std::optional<TTypeBox> e = meet_nbox(sta->element, stb->element);
        // Streams always meet. Bool and String elements have no meet, so their streams give a
        // stream of Bottom, and an element merely equivalent to Bottom is written as Bottom
        // itself.
        if (!e || equivalent_to_bottom((*e)->inner)) return T::Stream{boxed(bottom())};
        return T::Stream{std::move(*e)};
    }
    if (sta && rb) return meet_stream_with_expr_type(*sta->element, rb->upper_bound);
    if (ra && stb) return meet_stream_with_expr_type(*stb->element, ra->upper_bound);
    if (const auto* aa = a.get_if<T::Arrow>()) {
        const auto* ab = b.get_if<T::Arrow>();
        if (!ab) return std::nullopt;
        // The domain is contravariant, so it is joined, and here a failure is final; in the join
        // of two arrows it is the codomain that can fail.
        std::optional<TTypeBox> domain = join_boxed(aa->domain, ab->domain);
        if (!domain) return std::nullopt;
        return T::Arrow{std::move(*domain), or_bottom(meet_nbox(aa->codomain, ab->codomain))};
    }
    if (const auto* ca = a.get_if<T::Comparison>()) {
        const auto* cb = b.get_if<T::Comparison>();
        if (!cb) return std::nullopt;
        // Once both sides are comparisons the meet cannot fail, as each part falls back to Bottom
        // by itself.
        return T::Comparison{or_bottom(meet_nbox(ca->lhs, cb->lhs)), or_bottom(meet_nbox(ca->rhs, cb->rhs))};
    }
    if (ra && rb) {
        // Bounds 3 and 5 give a range bounded by the unevaluated expression Min over 3 and 5.
        return combine_range_bounds(*ra, *rb, ast::BinaryNumericOp::Min);
    }
    const auto* ta = a.get_if<T::TotalDict>();
    const auto* tb = b.get_if<T::TotalDict>();
    const auto* pa = a.get_if<T::PartialDict>();
    const auto* pb = b.get_if<T::PartialDict>();
    if (ta && tb) return meet_dicts(ta->key, ta->value, tb->key, tb->value, true);
    if (pa && pb) return meet_dicts(pa->key, pa->value, pb->key, pb->value, false);
    // A total and a partial dictionary meet to a total one, the stronger promise; the join of the
    // same pair is partial. The total side is passed first in both mixed cases.
    if (ta && pb) return meet_dicts(ta->key, ta->value, pb->key, pb->value, true);
    if (pa && tb) return meet_dicts(tb->key, tb->value, pa->key, pa->value, true);
    return std::nullopt;
}

}  // namespace

// Scalars are met directly, with the formula meet_normal uses. Everything else is normalised
// first, and since set and dictionary parts call back into meet and join, each such call
// normalises its own operands.
std::optional<TType> meet(const TType& a, const TType& b) {
    const auto* sa = a.get_if<T::Scalar>();
    const auto* sb = b.get_if<T::Scalar>();
    if (sa && sb) return scalar(ast::meet(sa->mode, sb->mode), ast::meet(sa->kind, sb->kind));
    return with_stack_room(
        [&] { return meet_normal(normalize_type(a, RuleList::Reduced), normalize_type(b, RuleList::Reduced)); });
}

}  // namespace tovelin::typing
