// typing/join.cpp - the least common supertype of two types.
//
// The join is not purely structural: two element-of types join to the
// element-of type of the union of their sets, and two natural ranges to the
// range below the larger of their bounds; both build new typed nodes.
#include "common/stack_room.h"
#include "typing/subtyping.h"

namespace tovelin::typing {
namespace {

using T = TType;

// A scalar and a natural range: the scalar raised to at least natural, when the bound is natural.
std::optional<TType> join_scalar_range(const T::Scalar& s, const T::RangeNat& r) {
    // What counts is the type of the bound, not its value; a bound that is no scalar, or not
    // natural valued, leaves no join.
    const auto* u = type_annotation(r.upper_bound).get_if<T::Scalar>();
    if (!u || !ast::is_natural_valued(u->kind)) return std::nullopt;
    // The scalar keeps its own mode; the range contributes only the kind Natural.
    return scalar(s.mode, ast::join(s.kind, ast::ScalarKind::Natural));
}

// A stream and a natural range: the range joins like a stream of its bound's type.
std::optional<TType> join_stream_range(const T::Stream& s, const T::RangeNat& r) {
    // Calls join, not join_normal, so the type of the bound is normalised before it is compared.
    std::optional<TType> e = join(s.element->inner, type_annotation(r.upper_bound));
    if (!e) return std::nullopt;
    return T::Stream{boxed(std::move(*e))};
}

// Keys go the opposite way to values: a common supertype may be looked up only with keys that both
// dictionaries accept, so keys are met and values joined. If either step fails there is no join.
// The flag chooses between a total and a partial result.
std::optional<TType> join_dicts(const TTypeBox& k1, const TTypeBox& v1, const TTypeBox& k2, const TTypeBox& v2,
                               bool total) {
    std::optional<TLocatedType> key = meet_located(*k1, *k2);
    if (!key) return std::nullopt;
    std::optional<TLocatedType> value = join_located(*v1, *v2);
    if (!value) return std::nullopt;
    return total ? total_dict(std::move(*key), std::move(*value)) : partial_dict(std::move(*key), std::move(*value));
}

std::optional<TType> join_normal(const TType& a, const TType& b);

// Children that normalisation visits are normal already; join them as they are.
std::optional<TTypeBox> join_nbox(const TTypeBox& a, const TTypeBox& b) {
    // Nested streams, arrows and comparisons recurse through here, so stack room is asked for at
    // each level.
    std::optional<TType> j = with_stack_room([&] { return join_normal(a->inner, b->inner); });
    if (!j) return std::nullopt;
    return boxed(std::move(*j));
}

// A literal-string type without names; join_normal lets it give way to the other side, much like
// Bottom.
bool empty_literal(const TType& t) {
    const auto* l = t.get_if<T::LiteralString>();
    return l && l->variants.inner.names.empty();
}

// Expects normalised types and tries the variants in a fixed order; nullopt means that no common
// supertype was found. Many blocks test only the left side and return at once. When just the right
// side has such a variant, no later test matches and the last line returns nullopt.
std::optional<TType> join_normal(const TType& a, const TType& b) {
    // Bottom is the least type, element-of types included.
    if (a.get_if<T::Bottom>()) return b;
    if (b.get_if<T::Bottom>()) return a;

    const auto* ea = a.get_if<T::ElementOf>();
    const auto* eb = b.get_if<T::ElementOf>();
    if (ea && eb) return combine_element_of(*ea, *eb, ast::BinaryLogicalOp::Or);
    // With one element-of type, the element type of its set takes its place, and join starts again
    // so that the new type is normalised too.
    if (ea) return join(set_element_type(ea->set).inner, b);
    if (eb) return join(set_element_type(eb->set).inner, a);

    // A slice joins only with a slice. This stands before the empty-literal tests, so a slice and
    // an empty literal have no join.
    if (a.get_if<T::Slice>() || b.get_if<T::Slice>()) {
        if (a.get_if<T::Slice>() && b.get_if<T::Slice>()) return a;
        return std::nullopt;
    }
    // Returns the other side whatever it is: an empty literal joined with Bool gives Bool.
    if (empty_literal(a)) return b;
    if (empty_literal(b)) return a;

    if (a.get_if<T::Bool>() && b.get_if<T::Bool>()) return a;
    if (a.get_if<T::String>() && b.get_if<T::String>()) return a;
    // A literal string is a String with known values, so the wider String is the result.
    if (a.get_if<T::LiteralString>() && b.get_if<T::String>()) return b;
    if (a.get_if<T::String>() && b.get_if<T::LiteralString>()) return a;
    if (const auto* la = a.get_if<T::LiteralString>()) {
        if (const auto* lb = b.get_if<T::LiteralString>()) return TType(union_literal_variants(*la, *lb));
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
    // Mode and kind are joined separately, so the result may take its mode from one side and its
    // kind from the other.
    if (sa && sb) return scalar(ast::join(sa->mode, sb->mode), ast::join(sa->kind, sb->kind));
    if (sa && rb) return join_scalar_range(*sa, *rb);
    if (ra && sb) return join_scalar_range(*sb, *ra);
    if (const auto* ta = a.get_if<T::Tensor>()) {
        const auto* tb = b.get_if<T::Tensor>();
        if (!tb) return std::nullopt;
        std::optional<TensorSpec> s = join_array_specs(ta->spec, tb->spec);
        if (!s) return std::nullopt;
        return T::Tensor{std::move(*s)};
    }
    if (const auto* ja = a.get_if<T::Jagged>()) {
        const auto* jb = b.get_if<T::Jagged>();
        if (!jb) return std::nullopt;
        std::optional<JaggedSpec> s = join_array_specs(ja->spec, jb->spec);
        if (!s) return std::nullopt;
        return T::Jagged{std::move(*s)};
    }
    if (const auto* ta = a.get_if<T::Tuple>()) {
        const auto* tb = b.get_if<T::Tuple>();
        if (!tb) return std::nullopt;
        // Tuples need the same number of components, and one pair without a join fails the whole
        // tuple.
        std::optional<std::vector<TTypeBox>> c = join_type_lists(ta->components, tb->components);
        if (!c) return std::nullopt;
        return T::Tuple{std::move(*c)};
    }
    const auto* sta = a.get_if<T::Stream>();
    const auto* stb = b.get_if<T::Stream>();
    if (sta && stb) {
        std::optional<TTypeBox> e = join_nbox(sta->element, stb->element);
        if (!e) return std::nullopt;
        return T::Stream{std::move(*e)};
    }
    if (sta && rb) return join_stream_range(*sta, *rb);
    if (ra && stb) return join_stream_range(*stb, *ra);
    if (const auto* aa = a.get_if<T::Arrow>()) {
        const auto* ab = b.get_if<T::Arrow>();
        if (!ab) return std::nullopt;
        // An arrow's domain is contravariant, so it is met. A failed meet does not fail the join:
        // the domain becomes Bottom below, and only the codomains can rule the join out.
        std::optional<TTypeBox> domain = meet_boxed(aa->domain, ab->domain);
        std::optional<TTypeBox> codomain = join_nbox(aa->codomain, ab->codomain);
        if (!codomain) return std::nullopt;
        return T::Arrow{domain ? std::move(*domain) : boxed(bottom()), std::move(*codomain)};
    }
    if (const auto* ca = a.get_if<T::Comparison>()) {
        const auto* cb = b.get_if<T::Comparison>();
        if (!cb) return std::nullopt;
        // Both sides of a comparison are covariant, and both must have a join.
        std::optional<TTypeBox> l = join_nbox(ca->lhs, cb->lhs);
        if (!l) return std::nullopt;
        std::optional<TTypeBox> r = join_nbox(ca->rhs, cb->rhs);
        if (!r) return std::nullopt;
        return T::Comparison{std::move(*l), std::move(*r)};
    }
    if (ra && rb) {
        // Bounds 3 and 5 give a range whose bound is the expression Max over 3 and 5; the node is
        // built, not evaluated.
        return combine_range_bounds(*ra, *rb, ast::BinaryNumericOp::Max);
    }
    const auto* ta = a.get_if<T::TotalDict>();
    const auto* tb = b.get_if<T::TotalDict>();
    const auto* pa = a.get_if<T::PartialDict>();
    const auto* pb = b.get_if<T::PartialDict>();
    if (ta && tb) return join_dicts(ta->key, ta->value, tb->key, tb->value, true);
    if (pa && pb) return join_dicts(pa->key, pa->value, pb->key, pb->value, false);
    // A total and a partial dictionary join to a partial one, since the result may promise no more
    // than the weaker side does.
    if (pa && tb) return join_dicts(pa->key, pa->value, tb->key, tb->value, false);
    if (ta && pb) return join_dicts(pb->key, pb->value, ta->key, ta->value, false);
    return std::nullopt;
}

}  // namespace

// Two scalars take a short cut with the same formula as join_normal, since they need no
// normalising. All other pairs are normalised with the Reduced rules first, which join_normal
// relies on.
std::optional<TType> join(const TType& a, const TType& b) {
    const auto* sa = a.get_if<T::Scalar>();
    const auto* sb = b.get_if<T::Scalar>();
    if (sa && sb) return scalar(ast::join(sa->mode, sb->mode), ast::join(sa->kind, sb->kind));
    return with_stack_room(
        [&] { return join_normal(normalize_type(a, RuleList::Reduced), normalize_type(b, RuleList::Reduced)); });
}

}  // namespace tovelin::typing
