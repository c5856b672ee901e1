// typing/lattice_parts.cpp - the building blocks of join and meet: dimensions,
// shapes, array specifications, lists, streams, dictionaries, located types,
// literal-string sets and the typed nodes that joins and meets build.
#include <algorithm>

#include "typing/overload/binary_logical.h"
#include "typing/subtyping.h"

namespace tovelin::typing {
namespace {

using SpecifiedDim = ast::Specified<ast::TypedPhase>;

template <typename Op>
std::optional<Shape> combine_shapes(const Shape& a, const Shape& b, Op op) {
    if (a.size() != b.size()) return std::nullopt;
    Shape out;
    for (size_t i = 0; i < a.size(); ++i) {
        std::optional<Dim> d = op(a[i], b[i]);
        if (!d) return std::nullopt;
        out.push_back(std::move(*d));
    }
    return out;
}

template <typename Spec>
std::optional<Spec> meet_specs(const Spec& a, const Spec& b) {
    std::optional<Shape> shape = meet_shapes(a.shape, b.shape);
    if (!shape) return std::nullopt;
    std::optional<TypeBox> element = meet_boxed(a.element, b.element);
    return Spec{std::move(*shape), element ? std::move(*element) : boxed(bottom())};
}

template <typename Spec>
std::optional<Spec> join_specs(const Spec& a, const Spec& b) {
    std::optional<Shape> shape = join_shapes(a.shape, b.shape);
    if (!shape) return std::nullopt;
    std::optional<TypeBox> element = join_boxed(a.element, b.element);
    if (!element) return std::nullopt;
    return Spec{std::move(*shape), std::move(*element)};
}

template <typename Op>
std::optional<std::vector<TypeBox>> combine_lists(const std::vector<TypeBox>& a, const std::vector<TypeBox>& b,
                                                  Op op) {
    if (a.size() != b.size()) return std::nullopt;
    std::vector<TypeBox> out;
    out.reserve(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        std::optional<TypeBox> t = op(a[i], b[i]);
        if (!t) return std::nullopt;
        out.push_back(std::move(*t));
    }
    return out;
}

Type stream_of_meet(std::optional<Type> m) {
    if (!m || equiv(*m, bottom())) return Type::Stream{boxed(bottom())};
    return Type::Stream{boxed(std::move(*m))};
}

bool holds(const ast::Variants& v, Symbol s) { return std::find(v.names.begin(), v.names.end(), s) != v.names.end(); }

}  // namespace

std::optional<Dim> meet_dim(const Dim& a, const Dim& b) {
    const auto* sa = std::get_if<SpecifiedDim>(&a);
    const auto* sb = std::get_if<SpecifiedDim>(&b);
    if (!sa && !sb) return a;
    if (!sa || !sb) return std::nullopt;
    if (!equiv(sa->type->inner, sb->type->inner)) return std::nullopt;
    return a;
}

std::optional<Dim> join_dim(const Dim& a, const Dim& b) {
    const auto* sa = std::get_if<SpecifiedDim>(&a);
    const auto* sb = std::get_if<SpecifiedDim>(&b);
    if (!sa) return b;
    if (!sb) return a;
    if (!equiv(sa->type->inner, sb->type->inner)) return std::nullopt;
    return a;
}

std::optional<Shape> meet_shapes(const Shape& a, const Shape& b) { return combine_shapes(a, b, meet_dim); }
std::optional<Shape> join_shapes(const Shape& a, const Shape& b) { return combine_shapes(a, b, join_dim); }

std::optional<TensorSpec> meet_array_specs(const TensorSpec& a, const TensorSpec& b) { return meet_specs(a, b); }
std::optional<JaggedSpec> meet_array_specs(const JaggedSpec& a, const JaggedSpec& b) { return meet_specs(a, b); }
std::optional<TensorSpec> join_array_specs(const TensorSpec& a, const TensorSpec& b) { return join_specs(a, b); }
std::optional<JaggedSpec> join_array_specs(const JaggedSpec& a, const JaggedSpec& b) { return join_specs(a, b); }

std::optional<std::vector<TypeBox>> meet_type_lists(const std::vector<TypeBox>& a, const std::vector<TypeBox>& b) {
    return combine_lists(a, b, meet_boxed);
}
std::optional<std::vector<TypeBox>> join_type_lists(const std::vector<TypeBox>& a, const std::vector<TypeBox>& b) {
    return combine_lists(a, b, join_boxed);
}

Type meet_streams(const LocType& a, const LocType& b) { return stream_of_meet(meet(a.inner, b.inner)); }

Type meet_stream_with_expr_type(const LocType& e, const ExprBox& x) {
    return stream_of_meet(meet(e.inner, type_of(x)));
}

Type total_dict(LocType key, LocType value) {
    return Type::TotalDict{TypeBox(std::move(key)), TypeBox(std::move(value))};
}
Type partial_dict(LocType key, LocType value) {
    return Type::PartialDict{TypeBox(std::move(key)), TypeBox(std::move(value))};
}

bool is_float_valued(const Expr& x) {
    const Type f = scalar(ast::Stage::Dynamic, ast::ScalarKind::Float);
    const Type& t = type_of(x);
    if (is_subtype(t, f)) return true;
    if (const auto* d = t.get_if<Type::TotalDict>()) return is_subtype(d->value->inner, f);
    if (const auto* a = t.get_if<Type::Tensor>()) return is_subtype(a->spec.element->inner, f);
    return false;
}

bool contains_decision_variables(const Type& root) {
    std::vector<const Type*> todo{&root};
    while (!todo.empty()) {
        const Type& t = *todo.back();
        todo.pop_back();
        if (const auto* s = t.get_if<Type::Scalar>()) {
            if (s->mode == ast::Stage::Dynamic) return true;
        } else if (const auto* a = t.get_if<Type::Tensor>()) {
            todo.push_back(&a->spec.element->inner);
        } else if (const auto* j = t.get_if<Type::Jagged>()) {
            todo.push_back(&j->spec.element->inner);
        } else if (const auto* tu = t.get_if<Type::Tuple>()) {
            for (const TypeBox& c : tu->components) todo.push_back(&c->inner);
        } else if (const auto* st = t.get_if<Type::Stream>()) {
            todo.push_back(&st->element->inner);
        } else if (const auto* ar = t.get_if<Type::Arrow>()) {
            todo.push_back(&ar->domain->inner);
            todo.push_back(&ar->codomain->inner);
        } else if (const auto* c = t.get_if<Type::Comparison>()) {
            todo.push_back(&c->lhs->inner);
            todo.push_back(&c->rhs->inner);
        } else if (const auto* pd = t.get_if<Type::PartialDict>()) {
            todo.push_back(&pd->key->inner);
            todo.push_back(&pd->value->inner);
        } else if (const auto* td = t.get_if<Type::TotalDict>()) {
            todo.push_back(&td->key->inner);
            todo.push_back(&td->value->inner);
        } else if (const auto* e = t.get_if<Type::ElementOf>()) {
            todo.push_back(&type_of(e->set));
        }
    }
    return false;
}

std::optional<LocType> join_located(const LocType& a, const LocType& b) {
    std::optional<Type> j = join(a.inner, b.inner);
    if (!j) return std::nullopt;
    return LocType{std::move(*j), {}};
}
std::optional<LocType> meet_located(const LocType& a, const LocType& b) {
    std::optional<Type> m = meet(a.inner, b.inner);
    if (!m) return std::nullopt;
    return LocType{std::move(*m), {}};
}
std::optional<TypeBox> join_boxed(const TypeBox& a, const TypeBox& b) {
    std::optional<Type> j = join(a->inner, b->inner);
    if (!j) return std::nullopt;
    return boxed(std::move(*j));
}
std::optional<TypeBox> meet_boxed(const TypeBox& a, const TypeBox& b) {
    std::optional<Type> m = meet(a->inner, b->inner);
    if (!m) return std::nullopt;
    return boxed(std::move(*m));
}

Type::LiteralString union_literal_variants(const Type::LiteralString& a, const Type::LiteralString& b) {
    ast::Variants out = a.variants.inner;
    for (Symbol s : b.variants.inner.names) {
        if (!holds(a.variants.inner, s)) out.names.push_back(s);
    }
    return Type::LiteralString{ast::located(std::move(out))};
}

Type::LiteralString intersect_literal_variants(const Type::LiteralString& a, const Type::LiteralString& b) {
    ast::Variants out;
    for (Symbol s : a.variants.inner.names) {
        if (holds(b.variants.inner, s)) out.names.push_back(s);
    }
    return Type::LiteralString{ast::located(std::move(out))};
}

Expr binary_logical_node(ast::Located<ast::BinaryLogicalOp> op, ExprBox lhs, ExprBox rhs,
                         ast::WithTypeAndDictionary<ast::BinaryLogicalDict> ext) {
    return Expr::OverloadedBinaryLogical{std::move(op), std::move(lhs), std::move(rhs), std::move(ext)};
}
std::optional<Type> combine_element_of(const Type::ElementOf& a, const Type::ElementOf& b, ast::BinaryLogicalOp op) {
    const Type& ts = type_of(a.set);
    const Type& tt = type_of(b.set);
    std::optional<Type> j = join(ts, tt);
    if (!j) return std::nullopt;
    auto resolved = overload::binary_logical_instance(ts, tt, op);
    if (!resolved || !resolved->first.get_if<Type::Stream>()) return std::nullopt;
    Expr set = binary_logical_node(ast::located(op), a.set, b.set, typed_ext(std::move(*j), std::move(resolved->second)));
    return Type::ElementOf{ast::box(std::move(set))};
}

Type::RangeNat combine_range_bounds(const Type::RangeNat& a, const Type::RangeNat& b, ast::BinaryNumericOp op) {
    Expr bound = binary_numeric_node(ast::located(op), a.upper_bound, b.upper_bound,
                                     typed_ext(type_of(a.upper_bound),
                                               ast::BinaryNumericDict{ast::BinaryNumericDict::Scalar{}}));
    return Type::RangeNat{ast::box(std::move(bound))};
}

Expr binary_numeric_node(ast::Located<ast::BinaryNumericOp> op, ExprBox lhs, ExprBox rhs,
                         ast::WithTypeAndDictionary<ast::BinaryNumericDict> ext) {
    return Expr::OverloadedBinaryNumeric{std::move(op), std::move(lhs), std::move(rhs), std::move(ext)};
}
Expr unary_numeric_node(ast::Located<ast::UnaryNumericOp> op, ExprBox arg,
                        ast::WithTypeAndDictionary<ast::UnaryNumericDict> ext) {
    return Expr::OverloadedUnaryNumeric{std::move(op), std::move(arg), std::move(ext)};
}

}  // namespace tovelin::typing
