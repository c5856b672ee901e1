// typing/equivalence.cpp - equivalence of normalised types and the order code.
#include <algorithm>

#include "common/stack_room.h"
#include "typing/subtyping.h"

namespace tovelin::typing {
namespace {

// Declared ahead because it and `equiv_box` call each other. Both arguments must be normalised
// already; `equiv` is the entry that sees to that.
bool equiv_normal(const TType& a, const TType& b);

// Children that normalisation visits are normal already; compare them as they are.
bool equiv_box(const TTypeBox& a, const TTypeBox& b) {
    return with_stack_room([&] { return equiv_normal(a->inner, b->inner); });
}

// Goes through the full `equiv`, so a type counts as bottom also when it only normalises to it, or
// when it is a literal string type without names or an empty total dictionary.
bool is_bottom(const TType& t) { return equiv(t, bottom()); }

// A total dictionary is empty exactly when it has keys to cover and no value to give them.
bool empty_total_dict(const TType& t) {
    const auto* d = t.get_if<TType::TotalDict>();
    return d && !is_bottom(d->key->inner) && is_bottom(d->value->inner);
}

// Order does not matter: x, y matches y, x. With equal lengths and no name repeated within a list,
// searching in one direction is enough.
bool same_strings(const ast::Variants& a, const ast::Variants& b) {
    if (a.names.size() != b.names.size()) return false;
    for (Symbol s : a.names) {
        if (std::find(b.names.begin(), b.names.end(), s) == b.names.end()) return false;
    }
    return true;
}

// The shape of an array with the shapes of directly nested arrays of the same
// kind appended, and the innermost element.
template <typename Node>
void flatten(const TType& t, std::vector<const Dim*>& dims, const TType*& element) {
    // A tensor of shape 2 whose element is a tensor of shape 3, 4 over floats gives the dimensions
    // 2, 3, 4 and the float. The results point into `t`, which must outlive them.
    const TType* cur = &t;
    while (const auto* n = cur->get_if<Node>()) {
        for (const Dim& d : n->spec.shape) dims.push_back(&d);
        cur = &n->spec.element->inner;
    }
    element = cur;
}

// A dimension inferred from data matches only another such dimension, never a specified one.
bool dims_match(const Dim& a, const Dim& b) {
    const auto* sa = std::get_if<ast::Specified<ast::TypedPhase>>(&a);
    const auto* sb = std::get_if<ast::Specified<ast::TypedPhase>>(&b);
    if (!sa || !sb) return !sa && !sb;
    return equiv(sa->type->inner, sb->type->inner);
}

// Comparing the flattened forms makes nesting irrelevant: shape 2 over shape 3 equals shape 2, 3
// with the same element. Dimensions and the element go through `equiv`, which normalises them,
// rather than through `equiv_box`, which expects normal children.
template <typename Node>
bool arrays_equiv(const TType& a, const TType& b) {
    std::vector<const Dim*> da, db;
    const TType* ea = nullptr;
    const TType* eb = nullptr;
    flatten<Node>(a, da, ea);
    flatten<Node>(b, db, eb);
    if (da.size() != db.size()) return false;
    for (size_t i = 0; i < da.size(); ++i) {
        if (!dims_match(*da[i], *db[i])) return false;
    }
    return equiv(*ea, *eb);
}

// A set expression without the to-stream conversions of streams at its top.
const TExprBox& peel_stream_conversions(const TExprBox& set) {
    const TExprBox* cur = &set;
    while (const auto* ts = (*cur)->inner.get_if<TExpr::ToStream>()) {
        // Only conversions from something that is a stream already are dropped. Any other
        // conversion produces the stream itself and stays part of the set.
        if (!std::holds_alternative<ast::ToStreamDict::Stream>(ts->ext.dictionary->dict)) break;
        cur = &ts->operand;
    }
    return *cur;
}

// A range type equals the element type of a set made by converting that same bound to a stream.
// The operand and the bound must be equal expressions.
bool range_matches_element(const TType::RangeNat& r, const TType::ElementOf& e) {
    const auto* ts = e.set->inner.get_if<TExpr::ToStream>();
    return ts && ts->operand->inner == r.upper_bound->inner;
}

bool equiv_normal(const TType& a, const TType& b) {
    using T = TType;
    // Settles only the kinds that carry no data, where equal kinds mean equal types. The others
    // leave the switch and have their contents compared below.
    if (a.kind() == b.kind()) {
        using K = ast::TypeKind;
        switch (a.kind()) {
            case K::Bool:
            case K::String:
            case K::Slice:
            case K::Bottom: return true;
            case K::LiteralString:
            case K::CategoryLabel:
            case K::Scalar:
            case K::Tensor:
            case K::Jagged:
            case K::Tuple:
            case K::Stream:
            case K::Arrow:
            case K::Comparison:
            case K::RangeNat:
            case K::ElementOf:
            case K::PartialDict:
            case K::TotalDict: break;
        }
    }
    if (const auto* la = a.get_if<T::LiteralString>()) {
        if (const auto* lb = b.get_if<T::LiteralString>()) return same_strings(la->variants.inner, lb->variants.inner);
        // A literal string type without names has no values, which makes it equivalent to bottom.
        // The check below covers the same pair with the sides swapped.
        if (b.get_if<T::Bottom>()) return la->variants.inner.names.empty();
    }
    if (const auto* lb = b.get_if<T::LiteralString>(); lb && a.get_if<T::Bottom>()) {
        return lb->variants.inner.names.empty();
    }
    // Both orders are tested here because the later total dictionary case accepts only another
    // total dictionary. A dictionary with a non-empty key type and a bottom value type has no
    // values, so it equals bottom.
    if (a.get_if<T::Bottom>() && b.get_if<T::TotalDict>()) return empty_total_dict(b);
    if (b.get_if<T::Bottom>() && a.get_if<T::TotalDict>()) return empty_total_dict(a);
    if (const auto* ca = a.get_if<T::CategoryLabel>()) {
        const auto* cb = b.get_if<T::CategoryLabel>();
        return cb && ca->name.inner == cb->name.inner;
    }
    if (const auto* sa = a.get_if<T::Scalar>()) {
        const auto* sb = b.get_if<T::Scalar>();
        return sb && *sa == *sb;
    }
    if (a.get_if<T::Tensor>()) return b.get_if<T::Tensor>() && arrays_equiv<T::Tensor>(a, b);
    if (a.get_if<T::Jagged>()) return b.get_if<T::Jagged>() && arrays_equiv<T::Jagged>(a, b);
    if (const auto* ta = a.get_if<T::Tuple>()) {
        const auto* tb = b.get_if<T::Tuple>();
        if (!tb || ta->components.size() != tb->components.size()) return false;
        for (size_t i = 0; i < ta->components.size(); ++i) {
            if (!equiv_box(ta->components[i], tb->components[i])) return false;
        }
        return true;
    }
    if (const auto* sa = a.get_if<T::Stream>()) {
        const auto* sb = b.get_if<T::Stream>();
        return sb && equiv_box(sa->element, sb->element);
    }
    if (const auto* aa = a.get_if<T::Arrow>()) {
        const auto* ab = b.get_if<T::Arrow>();
        return ab && equiv_box(aa->domain, ab->domain) && equiv_box(aa->codomain, ab->codomain);
    }
    if (const auto* ca = a.get_if<T::Comparison>()) {
        const auto* cb = b.get_if<T::Comparison>();
        return cb && equiv_box(ca->lhs, cb->lhs) && equiv_box(ca->rhs, cb->rhs);
    }
    if (const auto* ra = a.get_if<T::RangeNat>()) {
        if (const auto* rb = b.get_if<T::RangeNat>()) {
            // Bounds must agree both in type and as expressions; the types are compared by
            // `equiv`, so they need not be written alike.
            return equiv(type_annotation(ra->upper_bound), type_annotation(rb->upper_bound)) &&
                   ra->upper_bound->inner == rb->upper_bound->inner;
        }
        if (const auto* eb = b.get_if<T::ElementOf>()) return range_matches_element(*ra, *eb);
        return false;
    }
    if (const auto* ea = a.get_if<T::ElementOf>()) {
        if (const auto* rb = b.get_if<T::RangeNat>()) return range_matches_element(*rb, *ea);
        if (const auto* eb = b.get_if<T::ElementOf>()) {
            // Peeling both sides makes a set equal to the same set wrapped in stream-to-stream
            // conversions, however many there are on either side.
            const TExprBox& s = peel_stream_conversions(ea->set);
            const TExprBox& t = peel_stream_conversions(eb->set);
            return equiv(type_annotation(s), type_annotation(t)) && s->inner == t->inner;
        }
        return false;
    }
    if (const auto* pa = a.get_if<T::PartialDict>()) {
        const auto* pb = b.get_if<T::PartialDict>();
        return pb && equiv_box(pa->key, pb->key) && equiv_box(pa->value, pb->value);
    }
    if (const auto* da = a.get_if<T::TotalDict>()) {
        const auto* db = b.get_if<T::TotalDict>();
        return db && equiv_box(da->key, db->key) && equiv_box(da->value, db->value);
    }
    // Reached by kinds with no case of their own, such as a bool against a string, and by a
    // literal string type against anything but another one or bottom.
    return false;
}

}  // namespace

// Both sides are normalised with the same full rule list, so that only differences which survive
// normalisation count.
bool equiv(const TType& a, const TType& b) {
    // Scalars are normal already: the common case skips normalisation.
    const auto* sa = a.get_if<TType::Scalar>();
    const auto* sb = b.get_if<TType::Scalar>();
    if (sa && sb) return *sa == *sb;
    return with_stack_room(
        [&] { return equiv_normal(normalize_type(a, RuleList::Full), normalize_type(b, RuleList::Full)); });
}

// Gives 0 for equivalent types, -1 when `a` is below `b`, 1 when it is above, and -2 when neither
// holds. Callers must treat -2 as unordered, not as a stronger -1.
int8_t compare(const TType& a, const TType& b) {
    // Two scalars are ordered by stage and kind, each component alone.
    const auto* sa = a.get_if<TType::Scalar>();
    const auto* sb = b.get_if<TType::Scalar>();
    if (sa && sb) {
        if (*sa == *sb) return 0;
        // One scalar is below another only if neither its stage nor its kind is higher. With a
        // lower stage but a higher kind both tests fail and the result is -2. Equal scalars have
        // returned already, so the two tests cannot both hold.
        const bool below = sa->mode <= sb->mode && sa->kind <= sb->kind;
        const bool above = sb->mode <= sa->mode && sb->kind <= sa->kind;
        return below ? -1 : above ? 1 : -2;
    }
    if (equiv(a, b)) return 0;
    // Outside scalars the order is read from the join: if it is equivalent to one side, that side
    // is the upper one. Without a join, or with one that matches neither side, the types are
    // unordered.
    std::optional<TType> j = join(a, b);
    if (!j) return -2;
    if (equiv(*j, a)) return 1;
    if (equiv(*j, b)) return -1;
    return -2;
}

}  // namespace tovelin::typing
