// model/parameters/sameness.cpp - whether two declarations declare the same thing.
#include "model/parameters/sameness.h"

#include "ast/dict_keys.h"
#include "common/visit.h"

namespace tovelin::model {

namespace {

// Structural comparison that calls itself for tuples. Components are compared by position, so (A,
// B) and (B, A) are different types unless A and B are the same.
bool same_dtype(const PlaceholderDType& a, const PlaceholderDType& b) {
    using D = PlaceholderDType;
    // The visitor below reads b with std::get under the alternative found in a. This test must
    // come first, or a mismatch would throw instead of returning false.
    if (a.dtype.index() != b.dtype.index()) return false;
    return std::visit(Overloaded{
                          [&](const D::Scalar& x) { return x.kind == std::get<D::Scalar>(b.dtype).kind; },
                          [&](const D::RangeNat& x) {
                              return x.upper_bound == std::get<D::RangeNat>(b.dtype).upper_bound;
                          },
                          [&](const D::CategoryLabel& x) { return x.name == std::get<D::CategoryLabel>(b.dtype).name; },
                          [&](const D::Tuple& x) {
                              const D::Tuple& y = std::get<D::Tuple>(b.dtype);
                              // Equal sizes are required before the loop, since it indexes y by
                              // the length of x.
                              if (x.components.size() != y.components.size()) return false;
                              for (size_t i = 0; i < x.components.size(); ++i) {
                                  if (!same_dtype(x.components[i], y.components[i])) return false;
                              }
                              return true;
                          },
                      },
                      a.dtype);
}

// Dictionary keys compare by their text: the key types and key expressions it lists.
template <typename Spec>
bool same_keys(const Spec& a, const Spec& b) {
    // Two specifications that print alike count as equal. A difference that the printer leaves out
    // is therefore not seen here.
    return ast::to_string(a) == ast::to_string(b);
}

// Overload resolution prefers this function to the template for partial specifications. Key types
// are still compared by text, but key expressions by their trees, with only the derived key type
// compared as text.
bool same_keys(const PartialKeySpec& a, const PartialKeySpec& b) {
    if (a.keys.index() != b.keys.index()) return false;
    if (const auto* t = std::get_if<PartialKeySpec::Type>(&a.keys)) {
        return ast::to_string(t->spec) == ast::to_string(std::get<PartialKeySpec::Type>(b.keys).spec);
    }
    const auto& x = std::get<PartialKeySpec::Expr>(a.keys).keys;
    const auto& y = std::get<PartialKeySpec::Expr>(b.keys).keys;
    // The located wrapper is skipped through inner, so where the keys were written does not count.
    return x->inner.expr == y->inner.expr && ast::to_string(x->key_type) == ast::to_string(y->key_type);
}

}  // namespace

// Compares name, kind and representation first, then the bounds. The index test at the start lets
// the code below read the same alternative from both sides.
bool same_decision_var(const DecisionVariable& a, const DecisionVariable& b) {
    if (a.name != b.name || a.kind != b.kind || a.repr.repr.index() != b.repr.repr.index()) return false;
    if (const auto* x = std::get_if<DecisionVarRepr::Array>(&a.repr.repr)) {
        // The shape is compared without its span. Anything other than an array is read as a
        // dictionary and compared by its keys.
        if (x->shape.inner != std::get<DecisionVarRepr::Array>(b.repr.repr).shape.inner) return false;
    } else if (!same_keys(std::get<DecisionVarRepr::Dict>(a.repr.repr).keys,
                          std::get<DecisionVarRepr::Dict>(b.repr.repr).keys)) {
        return false;
    }
    // A bound matches only when both its kind and its expression do.
    return a.lower_bound.kind == b.lower_bound.kind && a.lower_bound.expr == b.lower_bound.expr &&
           a.upper_bound.kind == b.upper_bound.kind && a.upper_bound.expr == b.upper_bound.expr;
}

// Looks at name, representation and element type. The description and the custom LaTeX are not
// compared, so two declarations that differ only there count as the same placeholder.
bool same_placeholder(const Placeholder& a, const Placeholder& b) {
    if (a.name != b.name || a.repr.repr.index() != b.repr.repr.index() || !same_dtype(a.dtype, b.dtype)) return false;
    if (const auto* x = std::get_if<PlaceholderRepr::Array>(&a.repr.repr)) {
        const auto& y = std::get<PlaceholderRepr::Array>(b.repr.repr);
        // The span kept with ndim is the call site and is left out. Shapes are compared as given:
        // ndim = 2 without a shape differs from a shape with two open axes, though both have two
        // axes.
        return x->ndim.inner == y.ndim.inner && x->jagged == y.jagged && x->shape == y.shape;
    }
    if (const auto* x = std::get_if<PlaceholderRepr::TotalDict>(&a.repr.repr)) {
        return same_keys(x->spec, std::get<PlaceholderRepr::TotalDict>(b.repr.repr).spec);
    }
    // The indices are equal and the other two alternatives have returned, so both sides hold a
    // partial dictionary.
    return same_keys(std::get<PlaceholderRepr::PartialDict>(a.repr.repr).spec,
                     std::get<PlaceholderRepr::PartialDict>(b.repr.repr).spec);
}

bool same_named_expr(const NamedExpr& a, const NamedExpr& b) {
    // Typed trees compare by node kinds, operators, literals, names, binder
    // positions, types and LaTeX metadata; source spans play no part.
    return a.name == b.name && a.definition->inner == b.definition->inner;
}

}  // namespace tovelin::model
