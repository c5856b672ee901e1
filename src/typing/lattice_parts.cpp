// typing/lattice_parts.cpp - the building blocks of join and meet: dimensions,
// shapes, array specifications, lists, streams, dictionaries, located types,
// literal-string sets and the typed nodes that joins and meets build.
#include <algorithm>

#include "typing/overload/binary_logical.h"
#include "typing/subtyping.h"

namespace tovelin::typing {
namespace {

using SpecifiedDim = ast::Specified<ast::TypedPhase>;

// Applies op to each pair of dimensions. Shapes of different rank have no result, so two
// dimensions against three fail at once, and a single failing pair fails the whole shape. Two
// empty shapes give an empty shape.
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

// Only the shapes can make this fail. Elements without a common subtype become Bottom, so the
// array type itself survives.
template <typename Spec>
std::optional<Spec> meet_specs(const Spec& a, const Spec& b) {
    std::optional<Shape> shape = meet_shapes(a.shape, b.shape);
    if (!shape) return std::nullopt;
    std::optional<TTypeBox> element = meet_boxed(a.element, b.element);
    return Spec{std::move(*shape), element ? std::move(*element) : boxed(bottom())};
}

// Stricter than meet_specs: there is no fallback for the element, so both the shape and the
// element need a join.
template <typename Spec>
std::optional<Spec> join_specs(const Spec& a, const Spec& b) {
    std::optional<Shape> shape = join_shapes(a.shape, b.shape);
    if (!shape) return std::nullopt;
    std::optional<TTypeBox> element = join_boxed(a.element, b.element);
    if (!element) return std::nullopt;
    return Spec{std::move(*shape), std::move(*element)};
}

// Combines the lists position by position. Lists of different length, or one pair without a
// result, give nullopt; two empty lists give an empty list.
template <typename Op>
std::optional<std::vector<TTypeBox>> combine_lists(const std::vector<TTypeBox>& a, const std::vector<TTypeBox>& b,
                                                  Op op) {
    if (a.size() != b.size()) return std::nullopt;
    std::vector<TTypeBox> out;
    out.reserve(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        std::optional<TTypeBox> t = op(a[i], b[i]);
        if (!t) return std::nullopt;
        out.push_back(std::move(*t));
    }
    return out;
}

// Always yields a stream. A missing meet and one merely equivalent to Bottom are both written as a
// stream of Bottom, so that callers see a single form.
TType stream_of_meet(std::optional<TType> m) {
    if (!m || equiv(*m, bottom())) return TType::Stream{boxed(bottom())};
    return TType::Stream{boxed(std::move(*m))};
}

bool holds(const ast::Variants& v, Symbol s) { return std::find(v.names.begin(), v.names.end(), s) != v.names.end(); }

}  // namespace

// Two unspecified dimensions meet, and a specified one meets only another specified one. The types
// of two specified dimensions are compared, and on equivalence the left one is kept.
std::optional<Dim> meet_dim(const Dim& a, const Dim& b) {
    const auto* sa = std::get_if<SpecifiedDim>(&a);
    const auto* sb = std::get_if<SpecifiedDim>(&b);
    if (!sa && !sb) return a;
    if (!sa || !sb) return std::nullopt;
    if (!equiv(sa->type->inner, sb->type->inner)) return std::nullopt;
    return a;
}

// An unspecified dimension gives way to the other side, so the result is specified as soon as one
// side is. Two specified dimensions must have equivalent types.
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

// The op is meet_boxed, which has no Bottom fallback: unlike an array element, a tuple component
// without a meet fails the whole list.
std::optional<std::vector<TTypeBox>> meet_type_lists(const std::vector<TTypeBox>& a, const std::vector<TTypeBox>& b) {
    return combine_lists(a, b, meet_boxed);
}
std::optional<std::vector<TTypeBox>> join_type_lists(const std::vector<TTypeBox>& a, const std::vector<TTypeBox>& b) {
    return combine_lists(a, b, join_boxed);
}

// Cannot fail, because stream_of_meet turns a missing meet into a stream of Bottom.
TType meet_streams(const TLocatedType& a, const TLocatedType& b) { return stream_of_meet(meet(a.inner, b.inner)); }

// Lets a stream meet a natural range: meet_normal passes the range's upper bound as x, and the
// type of that bound stands for the type of the range's elements.
TType meet_stream_with_expr_type(const TLocatedType& e, const TExprBox& x) {
    return stream_of_meet(meet(e.inner, type_annotation(x)));
}

TType total_dict(TLocatedType key, TLocatedType value) {
    return TType::TotalDict{TTypeBox(std::move(key)), TTypeBox(std::move(value))};
}
TType partial_dict(TLocatedType key, TLocatedType value) {
    return TType::PartialDict{TTypeBox(std::move(key)), TTypeBox(std::move(value))};
}

// Accepts a subtype of the dynamic Float scalar, or a total dictionary or tensor whose values or
// elements are such a subtype. It looks just one level down and does not descend further.
bool is_float_valued(const TExpr& x) {
    const TType f = scalar(ast::Stage::Dynamic, ast::ScalarKind::Float);
    const TType& t = type_annotation(x);
    if (is_subtype(t, f)) return true;
    if (const auto* d = t.get_if<TType::TotalDict>()) return is_subtype(d->value->inner, f);
    if (const auto* a = t.get_if<TType::Tensor>()) return is_subtype(a->spec.element->inner, f);
    return false;
}

// Searches the type for a scalar in the Dynamic stage and stops at the first one. A work list
// replaces recursion, so deep nesting does not use up the call stack. The pointers stay valid
// because they point into root, which is not changed here.
bool contains_decision_variables(const TType& root) {
    std::vector<const TType*> todo{&root};
    while (!todo.empty()) {
        const TType& t = *todo.back();
        todo.pop_back();
        if (const auto* s = t.get_if<TType::Scalar>()) {
            if (s->mode == ast::Stage::Dynamic) return true;
        } else if (const auto* a = t.get_if<TType::Tensor>()) {
            todo.push_back(&a->spec.element->inner);
        } else if (const auto* j = t.get_if<TType::Jagged>()) {
            todo.push_back(&j->spec.element->inner);
        } else if (const auto* tu = t.get_if<TType::Tuple>()) {
            for (const TTypeBox& c : tu->components) todo.push_back(&c->inner);
        } else if (const auto* st = t.get_if<TType::Stream>()) {
            todo.push_back(&st->element->inner);
        } else if (const auto* ar = t.get_if<TType::Arrow>()) {
            // Variance plays no part here: a dynamic scalar in a domain or a dictionary key counts
            // as much as one in a codomain or a value.
            todo.push_back(&ar->domain->inner);
            todo.push_back(&ar->codomain->inner);
        } else if (const auto* c = t.get_if<TType::Comparison>()) {
            todo.push_back(&c->lhs->inner);
            todo.push_back(&c->rhs->inner);
        } else if (const auto* pd = t.get_if<TType::PartialDict>()) {
            todo.push_back(&pd->key->inner);
            todo.push_back(&pd->value->inner);
        } else if (const auto* td = t.get_if<TType::TotalDict>()) {
            todo.push_back(&td->key->inner);
            todo.push_back(&td->value->inner);
        } else if (const auto* e = t.get_if<TType::ElementOf>()) {
            // For an element-of type, the type of its set expression is searched, not the
            // expression itself.
            todo.push_back(&type_annotation(e->set));
        }
    }
    return false;
}

// The result comes from two places, so it carries an empty location instead of either operand's.
std::optional<TLocatedType> join_located(const TLocatedType& a, const TLocatedType& b) {
    std::optional<TType> j = join(a.inner, b.inner);
    if (!j) return std::nullopt;
    return TLocatedType{std::move(*j), {}};
}
std::optional<TLocatedType> meet_located(const TLocatedType& a, const TLocatedType& b) {
    std::optional<TType> m = meet(a.inner, b.inner);
    if (!m) return std::nullopt;
    return TLocatedType{std::move(*m), {}};
}
// Goes through the public join and so normalises both sides, unlike join_nbox in join.cpp, which
// expects normal children.
std::optional<TTypeBox> join_boxed(const TTypeBox& a, const TTypeBox& b) {
    std::optional<TType> j = join(a->inner, b->inner);
    if (!j) return std::nullopt;
    return boxed(std::move(*j));
}
// Passes a missing meet on as nullopt; replacing it with Bottom is left to callers such as
// meet_specs.
std::optional<TTypeBox> meet_boxed(const TTypeBox& a, const TTypeBox& b) {
    std::optional<TType> m = meet(a->inner, b->inner);
    if (!m) return std::nullopt;
    return boxed(std::move(*m));
}

// Keeps the names of a in order and appends those that only b has: x, y with y, z gives x, y, z.
// If neither list repeats a name, the result does not either.
TType::LiteralString union_literal_variants(const TType::LiteralString& a, const TType::LiteralString& b) {
    ast::Variants out = a.variants.inner;
    for (Symbol s : b.variants.inner.names) {
        if (!holds(a.variants.inner, s)) out.names.push_back(s);
    }
    return TType::LiteralString{ast::located(std::move(out))};
}

// Keeps the order of a: x, y with y, z gives y. Disjoint lists give a literal type without names,
// not a failure, and join_normal and meet_normal have their own tests for that type.
TType::LiteralString intersect_literal_variants(const TType::LiteralString& a, const TType::LiteralString& b) {
    ast::Variants out;
    for (Symbol s : a.variants.inner.names) {
        if (holds(b.variants.inner, s)) out.names.push_back(s);
    }
    return TType::LiteralString{ast::located(std::move(out))};
}

TExpr binary_logical_node(ast::Located<ast::BinaryLogicalOp> op, TExprBox lhs, TExprBox rhs,
                         ast::WithTypeAndDictionary<ast::BinaryLogicalDict> ext) {
    return TExpr::OverloadedBinaryLogical{std::move(op), std::move(lhs), std::move(rhs), std::move(ext)};
}
// Builds the set expression "a op b" and wraps it in a new element-of type; join_normal passes Or
// and meet_normal passes And. It fails if the two set types have no join, if no overload of op
// fits them, or if the overload does not produce a stream.
std::optional<TType> combine_element_of(const TType::ElementOf& a, const TType::ElementOf& b, ast::BinaryLogicalOp op) {
    const TType& ts = type_annotation(a.set);
    const TType& tt = type_annotation(b.set);
    // The join is needed for And as well as Or, because it becomes the type annotation of the new
    // set node.
    std::optional<TType> j = join(ts, tt);
    if (!j) return std::nullopt;
    auto resolved = overload::binary_logical_instance(ts, tt, op);
    // The overload's result type is only tested for being a stream; what goes into the node is its
    // dictionary.
    if (!resolved || !resolved->first.get_if<TType::Stream>()) return std::nullopt;
    TExpr set = binary_logical_node(ast::located(op), a.set, b.set, typed_ext(std::move(*j), std::move(resolved->second)));
    return TType::ElementOf{ast::box(std::move(set))};
}

// Joins two bounds in a Max or Min node, as the caller asks. The bounds are expressions that need
// not be known yet, so nothing is computed: for 3 and 5 with Min, the new bound is a node over
// both.
TType::RangeNat combine_range_bounds(const TType::RangeNat& a, const TType::RangeNat& b, ast::BinaryNumericOp op) {
    TExpr bound = binary_numeric_node(ast::located(op), a.upper_bound, b.upper_bound,
                                     typed_ext(type_annotation(a.upper_bound),
                                               ast::BinaryNumericDict{ast::BinaryNumericDict::Scalar{}}));
    return TType::RangeNat{ast::box(std::move(bound))};
}

// Adds no checks: the caller must supply a type and dictionary that suit the operator and
// operands, as combine_range_bounds does with the scalar dictionary.
TExpr binary_numeric_node(ast::Located<ast::BinaryNumericOp> op, TExprBox lhs, TExprBox rhs,
                         ast::WithTypeAndDictionary<ast::BinaryNumericDict> ext) {
    return TExpr::OverloadedBinaryNumeric{std::move(op), std::move(lhs), std::move(rhs), std::move(ext)};
}
TExpr unary_numeric_node(ast::Located<ast::UnaryNumericOp> op, TExprBox arg,
                        ast::WithTypeAndDictionary<ast::UnaryNumericDict> ext) {
    return TExpr::OverloadedUnaryNumeric{std::move(op), std::move(arg), std::move(ext)};
}

}  // namespace tovelin::typing
