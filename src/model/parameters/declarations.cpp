// model/parameters/declarations.cpp - declared types and text forms of declarations.
#include "model/parameters/declarations.h"

#include <ranges>

#include <fmt/format.h>

#include "ast/print.h"
#include "common/internal_error.h"
#include "common/visit.h"

namespace tovelin::model {

using ast::TypedPhase;
using ast::Stage;
using ast::ScalarKind;

namespace {

// An empty metadata record for the nodes built here, which no source text stands behind.
ast::Rc<ast::LaTeXMetadata> no_metadata() { return ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{}); }
TTypeBox boxed(TType t, ast::SourceSpan span = {}) { return ast::type_box(std::move(t), std::move(span)); }

TType range_type(const TExprBox& bound) { return TType(TType::RangeNat{bound}); }

// Turns a key specification into a type by applying `one` to each key kind. A primitive
// specification gives that kind's type directly; a tuple specification gives a tuple type with one
// boxed component per kind, in order, and stays a tuple even with a single kind. `one` is a plain
// function pointer, so the same code serves total and partial dictionaries.
template <typename K>
TType key_spec_type(const KeyTypeSpec<K>& spec, TType (*one)(const K&)) {
    using Spec = KeyTypeSpec<K>;
    return std::visit(Overloaded{
                          [&](const typename Spec::Prim& p) { return one(p.kind); },
                          [&](const typename Spec::Tuple& tuple) {
                              TType::Tuple t;
                              for (const K& k : tuple.kinds) t.components.push_back(boxed(one(k)));
                              return TType(std::move(t));
                          },
                      },
                      spec.spec);
}

// A range key carries its bound expression into the type unevaluated. Literal names and category
// labels are wrapped without a source span of their own.
TType total_key_type(const TotalKeyType& k) {
    return std::visit(
        Overloaded{
            [](const TotalKeyType::RangeNat& v) -> TType { return range_type(v.bound); },
            [](const TotalKeyType::Literal& v) -> TType { return TType(TType::LiteralString{ast::located(v.names)}); },
            [](const TotalKeyType::CategoryLabel& v) -> TType {
                return TType(TType::CategoryLabel{ast::located(v.name)});
            },
        },
        k.kind);
}

// Takes the two kinds that total_key_type has no case for, scalars and arbitrary strings, besides
// the three they share. Scalar keys are typed as static values.
TType partial_key_type(const PartialKeyType& k) {
    return std::visit(
        Overloaded{
            [](const PartialKeyType::Scalar& v) -> TType { return typing::scalar_type(Stage::Static, v.kind); },
            [](const PartialKeyType::RangeNat& v) -> TType { return range_type(v.bound); },
            [](const PartialKeyType::String&) -> TType { return TType(TType::String{}); },
            [](const PartialKeyType::Literal& v) -> TType {
                return TType(TType::LiteralString{ast::located(v.names)});
            },
            [](const PartialKeyType::CategoryLabel& v) -> TType {
                return TType(TType::CategoryLabel{ast::located(v.name)});
            },
        },
        k.type);
}

//! The key type of keys given by an expression: the labels of a category
//! label (through identity stream conversions) give that label's type,
//! anything else the elements of the expression.
TType expression_key_type(const ast::DictKeyExpression& keys) {
    // Starts from the whole key expression and moves inwards, one conversion at a time. Both the
    // label test and the fallback after the loop look at the expression where the peeling stopped.
    TExprBox e = keys.inner.expr;
    for (;;) {
        const auto* ts = e->inner.get_if<TExpr::ToStream>();
        // Only a conversion whose dictionary is the `Stream` case is peeled. A conversion from
        // another kind of collection ends the loop, because its operand is not itself the stream
        // of keys.
        if (!ts || !std::holds_alternative<ast::ToStreamDict::Stream>(ts->ext.dictionary->dict)) break;
        e = ts->operand;
    }
    if (const auto* labels = e->inner.get_if<TExpr::IterCategoryLabels>()) {
        // The type takes the span of the label expression, so it points at the place where the
        // labels were written.
        return TType(TType::CategoryLabel{ast::located(labels->name, e->source_span)});
    }
    return TType(TType::ElementOf{e});
}

}  // namespace

// Element types are built at the static stage, unlike those of decision variables, which
// DecisionVariable::to_type makes dynamic. Tuples recurse, so a component may itself be a tuple, a
// range or a label.
TType placeholder_value_type(const PlaceholderDType& d) {
    return std::visit(
        Overloaded{
            [](const PlaceholderDType::Scalar& v) -> TType { return typing::scalar_type(Stage::Static, v.kind); },
            [](const PlaceholderDType::RangeNat& v) -> TType { return range_type(v.upper_bound); },
            [](const PlaceholderDType::CategoryLabel& v) -> TType {
                return TType(TType::CategoryLabel{ast::located(v.name)});
            },
            [](const PlaceholderDType::Tuple& v) -> TType {
                TType::Tuple t;
                for (const auto& c : v.components) t.components.push_back(boxed(placeholder_value_type(c)));
                return TType(std::move(t));
            },
        },
        d.dtype);
}

// Both forms of key specification end in one type: an expression is examined by
// expression_key_type, while a written key type is translated kind by kind.
TType key_type(const TotalKeySpec& spec) {
    return std::visit(Overloaded{
                          [](const TotalKeySpec::Expr& e) { return expression_key_type(*e.keys); },
                          [](const TotalKeySpec::Type& t) {
                              return key_spec_type<TotalKeyType>(t.spec, &total_key_type);
                          },
                      },
                      spec.keys);
}

TType key_type(const PartialKeySpec& spec) {
    return std::visit(Overloaded{
                          [](const PartialKeySpec::Expr& e) { return expression_key_type(*e.keys); },
                          [](const PartialKeySpec::Type& t) {
                              return key_spec_type<PartialKeyType>(t.spec, &partial_key_type);
                          },
                      },
                      spec.keys);
}

// Each axis is described by the type of its indices. A declared length N becomes a specified axis
// of type RangeNat(N), and an entry without expression becomes an axis to be inferred from data:
// entries (N, none) give (RangeNat(N), inferred). Without a declared shape, `ndim` inferred axes
// are produced. The jagged flag is returned beside the spec because the spec itself has no place
// for it.
std::pair<bool, ast::TensorSpec<TypedPhase>> Placeholder::tensor_type() const {
    const auto* array = std::get_if<PlaceholderRepr::Array>(&repr.repr);
    if (!array) throw InternalError("TensorLike conversion called on Dict placeholder");
    ast::TensorSpec<TypedPhase> spec;
    spec.element = boxed(placeholder_value_type(dtype));
    if (array->shape) {
        for (const auto& axis : *array->shape) {
            if (axis) {
                spec.shape.push_back(ast::Specified<TypedPhase>{boxed(range_type(*axis), (*axis)->source_span)});
            } else {
                spec.shape.push_back(ast::InferredFromData{});
            }
        }
    } else {
        for (uint64_t i = 0; i < array->ndim.inner; ++i) spec.shape.push_back(ast::InferredFromData{});
    }
    return {array->jagged, std::move(spec)};
}

TType Placeholder::to_type() const {
    // Dictionaries must be handled before tensor_type() is called, since it throws for them.
    if (const auto* d = std::get_if<PlaceholderRepr::TotalDict>(&repr.repr)) {
        return TType(TType::TotalDict{boxed(key_type(d->spec)), boxed(placeholder_value_type(dtype))});
    }
    if (const auto* d = std::get_if<PlaceholderRepr::PartialDict>(&repr.repr)) {
        return TType(TType::PartialDict{boxed(key_type(d->spec)), boxed(placeholder_value_type(dtype))});
    }
    auto [jagged, spec] = tensor_type();
    // Zero axes mean a plain element, and this is decided before the jagged flag is looked at.
    if (spec.shape.empty()) return placeholder_value_type(dtype);
    if (jagged) return TType(TType::Jagged{ast::JaggedSpec<TypedPhase>{std::move(spec.shape), std::move(spec.element)}});
    return TType(TType::Tensor{std::move(spec)});
}

std::vector<std::optional<TExprBox>> Placeholder::default_shape_expressions() const {
    const auto* array = std::get_if<PlaceholderRepr::Array>(&repr.repr);
    if (!array) throw InternalError("TensorLike conversion called on Dict placeholder");
    // Declared entries are returned as they are, including absent ones; no length expression is
    // made up for an axis declared without one.
    if (array->shape) return *array->shape;
    auto [jagged, spec] = tensor_type();
    // The length operation below needs a dictionary saying whether its operand is a jagged array
    // or a tensor. Both branches are converted to the variant type of the `spec` member because
    // the conditional needs a common type.
    ast::TensorLikeDict dict{ast::TensorLikeSpec{
        jagged ? decltype(ast::TensorLikeSpec::spec)(ast::JaggedSpec<TypedPhase>{spec.shape, spec.element})
               : decltype(ast::TensorLikeSpec::spec)(spec)}};
    // The operand of the length operations is a free variable with the placeholder's own name and
    // declared type, so the expressions refer back to the placeholder itself.
    TExprBox arg = ast::box(TExpr(TExpr::FVar{name, ast::WithType{ast::Rc<TType>(to_type()), no_metadata()}}));
    std::vector<std::optional<TExprBox>> out;
    for (uint64_t i = 0; i < array->ndim.inner; ++i) {
        // In a jagged array the inner lengths differ from row to row, so only the outermost axis
        // has a single length. With `ndim` 3, a jagged array gives len_at(0) and two absent
        // entries, while a rectangular one gives len_at(0), len_at(1) and len_at(2).
        if (i > 0 && jagged) {
            out.push_back(std::nullopt);
            continue;
        }
        TExpr::OverloadedShapeOp op{ast::located(ast::ShapeOp::len_at(i)), arg,
                                    ast::WithTypeAndDictionary<ast::TensorLikeDict>{
                                        ast::Rc<TType>(typing::scalar_type(Stage::Static, ScalarKind::Natural)),
                                        ast::Rc<ast::TensorLikeDict>(dict), no_metadata()}};
        out.push_back(ast::box(TExpr(std::move(op))));
    }
    return out;
}

const char* kind_text(DecisionVarKind k) {
    switch (k) {
        case DecisionVarKind::Binary: return "BINARY";
        case DecisionVarKind::Integer: return "INTEGER";
        case DecisionVarKind::Continuous: return "CONTINUOUS";
        case DecisionVarKind::SemiInteger: return "SEMI_INTEGER";
        case DecisionVarKind::SemiContinuous: return "SEMI_CONTINUOUS";
    }
    return "CONTINUOUS";
}

namespace {
// The semi kinds share the scalar kind of their plain counterparts, so the type alone does not
// tell SemiInteger from Integer; code that needs the difference must look at the variable's kind.
ScalarKind scalar_kind_of(DecisionVarKind k) {
    switch (k) {
        case DecisionVarKind::Binary: return ScalarKind::Binary;
        case DecisionVarKind::Integer:
        case DecisionVarKind::SemiInteger: return ScalarKind::Integer;
        case DecisionVarKind::Continuous:
        case DecisionVarKind::SemiContinuous: return ScalarKind::Float;
    }
    return ScalarKind::Float;
}
}  // namespace

TType DecisionVariable::to_type() const {
    TType element = typing::scalar_type(Stage::Dynamic, scalar_kind_of(kind));
    // Dictionary variables use the same key_type() as total placeholders, so equal key
    // specifications give equal key types on both sides.
    if (const auto* d = std::get_if<DecisionVarRepr::Dict>(&repr.repr)) {
        return TType(TType::TotalDict{boxed(key_type(d->keys)), boxed(std::move(element))});
    }
    const auto& shape = std::get<DecisionVarRepr::Array>(repr.repr).shape;
    // A shape without dimensions declares one scalar variable, typed as the element and not as a
    // tensor with zero axes.
    if (shape.inner.empty()) return element;
    ast::TensorSpec<TypedPhase> spec;
    spec.element = boxed(std::move(element));
    for (const auto& dim : shape.inner) {
        // Every axis here has a length expression, so no axis is left to be inferred from data.
        // The index type keeps the span of that expression.
        spec.shape.push_back(ast::Specified<TypedPhase>{boxed(range_type(dim), dim->source_span)});
    }
    return TType(TType::Tensor{std::move(spec)});
}

// Fields end in ", " as in format_placeholder. LaTeX and description are written here without
// quotes or escapes, and absent ones are left out.
std::string format_decision_variable(const DecisionVariable& v) {
    std::string out = "DecisionVariable(name=";
    out.append(v.name.str()).append(", kind=").append(kind_text(v.kind)).append(", ");
    if (const auto* a = std::get_if<DecisionVarRepr::Array>(&v.repr.repr)) {
        auto extents = a->shape.inner | std::views::transform([](const auto& e) { return ast::to_string(e); });
        out.append(fmt::format("shape={}, ", fmt::join(extents, ", ")));
    } else {
        out.append("keys=").append(ast::to_string(std::get<DecisionVarRepr::Dict>(v.repr.repr).keys)).append(", ");
    }
    out.append("lower_bound=").append(ast::to_string(v.lower_bound.expr)).append(", ");
    out.append("upper_bound=").append(ast::to_string(v.upper_bound.expr)).append(", ");
    if (v.custom_latex) out.append("latex=").append(*v.custom_latex).append(", ");
    if (v.description) out.append("description=").append(*v.description).append(", ");
    out.append(")");
    return out;
}

// The result has one name per entry of `params`. Given names become plain bases without suffix;
// gaps take the default at the same position. With params (i, none) and defaults (a, b, c) the
// result is (i, b). Defaults may be shorter than `params` as long as no gap falls beyond their
// end, which throws.
std::vector<IndexName> merge_index_names(const std::vector<std::optional<std::string>>& params,
                                         const std::vector<IndexName>& defaults) {
    std::vector<IndexName> out;
    out.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i]) {
            out.push_back(IndexName{false, 0, *params[i]});
        } else {
            if (i >= defaults.size()) throw InternalError("internal error: index out of range");
            out.push_back(defaults[i]);
        }
    }
    return out;
}

TExprBox typed_free_variable(Symbol name, TType type, ast::LaTeXMetadata metadata) {
    return ast::box(TExpr(TExpr::FVar{
        name, ast::WithType{ast::Rc<TType>(std::move(type)), ast::Rc<ast::LaTeXMetadata>(std::move(metadata))}}));
}

std::vector<TExprBox> bound_function_arguments(const std::vector<Symbol>& names,
                                               const std::vector<TTypeBox>& component_types, uint64_t count) {
    std::vector<TExprBox> out;
    for (uint64_t i = 0; i < count; ++i) {
        // Missing names are tolerated and numbered by position, so with one name and a count of 3
        // the others become `__dangling_1` and `__dangling_2`. Missing types are not: a position
        // without a component type throws.
        Symbol name = i < names.size() ? names[i] : Symbol("__dangling_" + std::to_string(i));
        if (i >= component_types.size()) throw InternalError("internal error: index out of range");
        out.push_back(typed_free_variable(name, component_types[i]->inner, ast::LaTeXMetadata{}));
    }
    return out;
}

std::string category_label_text(const CategoryLabel& c) {
    std::string out = "CategoryLabel(name=";
    out.append(c.name.str()).append(")");
    return out;
}

}  // namespace tovelin::model
