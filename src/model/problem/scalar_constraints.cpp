// model/problem/scalar_constraints.cpp - every constraint as comparisons of scalars.
#include "model/problem/scalar_constraints.h"

#include <string>
#include <utility>
#include <vector>

#include "ast/print.h"
#include "common/internal_error.h"
#include "common/visit.h"
#include "model/problem/constraint_nodes.h"
#include "typing/collection_resolvers.h"
#include "typing/newtypes/function.h"
#include "typing/newtypes/stream.h"

namespace tovelin::model {

namespace {

using ast::ScalarKind;

// Rewrites a constraint body so that only scalars are compared: either one scalar comparison or a
// family, which is a stream domain plus a lambda from its elements to a comparison.
// constraint_support picks the builder by the shape of the two sides, and the array, key and
// stream builders share a Generator for the sense and scalar type. In each family the variables in
// the body, the lambda's pattern and its write dictionary must use the same offsets. Domains and
// lambdas pass through the typing layer's own checks, and a refusal there throws InternalError.
ast::Rc<ast::LaTeXMetadata> default_meta() { return ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{}); }
ast::WithType with_type(TType t) { return ast::WithType{ast::Rc<TType>(std::move(t)), default_meta()}; }
template <typename D>
ast::WithTypeAndDictionary<D> with_dict(TType t, D d) {
    return ast::WithTypeAndDictionary<D>{ast::Rc<TType>(std::move(t)), ast::Rc<D>(std::move(d)), default_meta()};
}

// The index type of an axis that does not specify its own.
TType natural() { return typing::scalar_type(ast::Stage::Static, ScalarKind::Natural); }

//! What every generated node of one constraint shares: the sense and the
//! dynamic scalar type in which the sides are compared.
struct Generator {
    // Kept with its source span, which the generated operator takes over.
    ast::Located<ConstraintSense> sense;
    TType scalar;

    // Both sides get the same type, matching the single scalar type in comparison_dict.
    TType comparison_type() const { return TType(TType::Comparison{ast::type_box(scalar), ast::type_box(scalar)}); }

    //! Two dynamic scalars compared in the scalar type.
    ast::ComparisonDict comparison_dict() const {
        using Dyn = ast::DynamicComparisonInstance;
        return ast::ComparisonDict{ast::ComparisonDict::Dynamic{Dyn{Dyn::Scalar{scalar}}}};
    }

    // The sides stay in the order given, so callers must keep left and right as in the constraint;
    // the sense is never flipped.
    TExprBox compare(TExprBox lhs, TExprBox rhs) const {
        ast::Comparison<ast::TypedPhase> c{ast::located(sense_operator(sense.inner), sense.source_span), std::move(lhs),
                                           std::move(rhs),
                                           with_dict(comparison_type(), comparison_dict())};
        return ast::box(TExpr(TExpr::OverloadedComparison{std::move(c)}));
    }

    //! The lambda from `hint` to the comparison `body`, checked as a comparison function.
    TExprBox family_body(ast::Located<TPattern> pattern, TType hint, ast::LamDict dict, TExprBox body) const {
        // The hint is copied here because it is moved into the lambda node just below.
        TType arrow(TType::Arrow{ast::type_box(hint), ast::type_box(comparison_type())});
        TExprBox lam = ast::box(make_lambda_node(std::move(pattern), with_dict(std::move(arrow), std::move(dict)),
                                                 std::move(body), ast::type_box(std::move(hint))));
        // Confirms the function type before the lambda is wrapped, as the result of wrap is used
        // without a test of its own.
        if (!typing::type_annotation(lam->inner).get_if<TType::Arrow>()) {
            throw InternalError("internal error: a constraint family body must have a function type");
        }
        auto checked = typing::FunctionExpression::into_comparison_function(typing::FunctionExpression::wrap(lam));
        // The lambda is generated here, not written by the user, so a refusal is raised as an
        // internal error rather than returned.
        if (!checked.ok()) throw InternalError("internal error: " + checked.error().error().message());
        return checked->expr();
    }
};

// Refers to a variable of the generated lambda by its offset in the pattern. The offset must equal
// the one given to pattern_var, and the type should be the same in both places.
TExprBox bound_var(uint64_t offset, TType t) {
    return ast::box(TExpr(TExpr::BVar{ast::BoundVar{0, offset}, with_type(std::move(t))}));
}

// The name plays no part in the binding: bound_var finds the variable by offset alone.
ast::Located<TPattern> pattern_var(uint64_t offset, const char* name, TType t) {
    return ast::located(TPattern(TPattern::BVar{offset, ast::located(ast::IrrelevantName{Symbol(name)}),
                                                with_type(std::move(t))}));
}

//! The domain as a stream; anything else was not produced by the checker.
TExprBox stream_domain(TExprBox e) {
    // Domains of all three family builders come through here, so a family is never built over
    // something the typing layer refuses as a stream.
    auto s = typing::StreamExpression::make(std::move(e));
    if (!s.ok()) throw InternalError("internal error: " + s.error().error().message());
    return s->expr();
}

TExprBox subscript(TType result, TExprBox body, std::vector<TExprBox> subscripts, ast::SubscriptDict dict) {
    return ast::box(TExpr(TExpr::Subscript{std::move(body), ast::located(std::move(subscripts)),
                                           with_dict(std::move(result), std::move(dict))}));
}

// ---- arrays ----------------------------------------------------------------------------------

struct ArraySpec {
    ast::TensorSpec<ast::TypedPhase> spec;  // the shape and element (a jagged spec has the same fields)
    // Selects the jagged or tensor form of the array type, the subscript dictionary and the lambda
    // dictionary; all three must agree.
    bool jagged;
};

// Yields one type per axis in axis order, so the length of the result is the number of axes. The
// pattern, the subscripts and the writes are all sized from it. A shape whose first axis specifies
// T and whose second does not gives T, then natural.
std::vector<TType> axis_index_types(const ArraySpec& a) {
    std::vector<TType> out;
    out.reserve(a.spec.shape.size());
    for (const auto& axis : a.spec.shape) {
        const auto* given = std::get_if<ast::Specified<ast::TypedPhase>>(&axis);
        out.push_back(given ? given->type->inner : natural());
    }
    return out;
}

TType array_type(const ArraySpec& a) {
    if (a.jagged) return TType(TType::Jagged{ast::JaggedSpec<ast::TypedPhase>{a.spec.shape, a.spec.element}});
    return TType(TType::Tensor{a.spec});
}

TExprBox array_indices_domain(const ArraySpec& a, TExprBox array) {
    // Resolved before the node is built, because the node carries both the resulting type and its
    // dictionary. The array is copied here and moved only afterwards.
    auto resolved = typing::resolve_indices(array_type(a), array, {});
    if (!resolved.ok()) throw InternalError("internal error: " + resolved.error().error().message());
    TExprBox node = ast::box(TExpr(TExpr::Indices{std::move(array), with_dict(std::move(resolved->first),
                                                                             std::move(resolved->second))}));
    return stream_domain(std::move(node));
}

ast::Located<TPattern> index_pattern(const std::vector<TType>& types) {
    // A single axis binds a plain variable rather than a tuple of one. Two axes bind a tuple with
    // offsets 0 and 1.
    if (types.size() == 1) return pattern_var(0, "i", types[0]);
    std::vector<ast::PatternBox<ast::TypedPhase>> members;
    std::vector<TTypeBox> components;
    for (uint64_t j = 0; j < types.size(); ++j) {
        members.emplace_back(pattern_var(j, index_name(j), types[j]));
        components.push_back(ast::type_box(types[j]));
    }
    return ast::located(TPattern(TPattern::Tuple{std::move(members), with_type(TType(TType::Tuple{std::move(components)}))}));
}

TExprBox subscript_at_indices(TType result, const ArraySpec& a, const std::vector<TType>& types, TExprBox array) {
    std::vector<TExprBox> vars;
    vars.reserve(types.size());
    // Variable j subscripts axis j, matching the offsets that index_pattern hands out.
    for (uint64_t j = 0; j < types.size(); ++j) vars.push_back(bound_var(j, types[j]));
    // Every axis takes a single index: the subscript selects one element.
    ast::ArraySubscriptDict::IntoElement into;
    // Needs one entry per axis: two axes give two single indices, which leave one scalar element.
    into.axes.assign(types.size(), ast::AxisSubscript{ast::AxisSubscript::SingleIndex{}});
    ast::ArraySubscriptDict mode{std::move(into)};
    ast::SubscriptDict dict = a.jagged ? ast::SubscriptDict{ast::SubscriptDict::Jagged{std::move(mode)}}
                                       : ast::SubscriptDict{ast::SubscriptDict::Tensor{std::move(mode)}};
    return subscript(std::move(result), std::move(array), std::move(vars), std::move(dict));
}

// Copies shape and element of either kind into one struct, so the builders need no separate jagged
// path; the flag remembers which it was.
ArraySpec array_spec(const ast::TensorLikeSpec& like) {
    if (const auto* t = std::get_if<ast::TensorSpec<ast::TypedPhase>>(&like.spec)) return ArraySpec{*t, false};
    const auto& j = std::get<ast::JaggedSpec<ast::TypedPhase>>(like.spec);
    return ArraySpec{ast::TensorSpec<ast::TypedPhase>{j.shape, j.element}, true};
}

//! The family over the indices of `array`; `left`/`right` is the array side
//! when its flag is set, else a scalar side copied as it stands.
ComparisonFamily array_family(const Generator& g, const ArraySpec& a, const TExprBox& array, const TExprBox& left,
                              bool left_is_array, const TExprBox& right, bool right_is_array) {
    // Computed once and shared by the pattern, the subscripts and the writes, which keeps their
    // numbering in step.
    std::vector<TType> types = axis_index_types(a);
    TExprBox domain = array_indices_domain(a, array);
    std::vector<TTypeBox> hint_components;
    std::vector<ast::LamDict> writes;
    for (uint64_t j = 0; j < types.size(); ++j) {
        hint_components.push_back(ast::type_box(types[j]));
        // Slot j is the offset of the variable for axis j.
        writes.push_back(ast::LamDict{ast::LamDict::WriteTo{j, ast::type_box(natural())}});
    }
    ast::LamDict dict = a.jagged ? ast::LamDict{ast::LamDict::Jagged{std::move(writes)}}
                                 : ast::LamDict{ast::LamDict::Tensor{std::move(writes)}};
    // Only a flagged side is subscripted. For a scalar s on the left and a two-axis array A on the
    // right the body compares s with A[i, j]; for two arrays both sides use the same indices.
    TExprBox l = left_is_array ? subscript_at_indices(g.scalar, a, types, left) : left;
    TExprBox r = right_is_array ? subscript_at_indices(g.scalar, a, types, right) : right;
    TExprBox body = g.family_body(index_pattern(types), TType(TType::Tuple{std::move(hint_components)}), std::move(dict),
                                  g.compare(std::move(l), std::move(r)));
    return ComparisonFamily{std::move(domain), std::move(body)};
}

// ---- dictionaries ----------------------------------------------------------------------------

struct KeyBinding {
    // The three members describe the same variables: vars[j] has offset j, the pattern binds that
    // offset and the dictionary writes to it.
    std::vector<TExprBox> vars;
    ast::Located<TPattern> pattern;
    ast::LamDict dict;
};

//! Binds one variable per scalar component of `root`, depth first and left
//! to right: nested tuples give nested patterns but one flat list of variables.
KeyBinding bind_key_variables(const TType& root) {
    KeyBinding out{{}, {}, {}};
    // One counter for all nesting levels, so offsets run on through nested tuples instead of
    // restarting in each.
    uint64_t next = 0;
    auto leaf = [&](const TType& t, std::vector<ast::PatternBox<ast::TypedPhase>>& members,
                    std::vector<ast::LamDict>& dicts) {
        uint64_t j = next++;
        out.vars.push_back(bound_var(j, t));
        members.emplace_back(pattern_var(j, index_name(j), t));
        dicts.push_back(ast::LamDict{ast::LamDict::WriteTo{j, ast::type_box(t)}});
    };
    // A key that is not a tuple binds one plain variable at offset 0 and needs no walk.
    if (!root.get_if<TType::Tuple>()) {
        uint64_t j = next++;
        out.vars.push_back(bound_var(j, root));
        out.pattern = pattern_var(j, index_name(j), root);
        out.dict = ast::LamDict{ast::LamDict::WriteTo{j, ast::type_box(root)}};
        return out;
    }
    // Key types may nest deeply; an explicit stack keeps the walk off the call stack.
    struct Frame {
        // Points into root, which must outlive the walk. One frame stands for one tuple whose
        // components are still being bound.
        const TType* type;
        size_t child = 0;
        std::vector<ast::PatternBox<ast::TypedPhase>> members;
        std::vector<ast::LamDict> dicts;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, 0, {}, {}});
    while (true) {
        // This reference is valid only until the stack changes: pushing a frame may move the
        // others. Hence each round fetches it anew.
        Frame& f = stack.back();
        const auto& components = f.type->get_if<TType::Tuple>()->components;
        if (f.child < components.size()) {
            // The position advances before a nested tuple is pushed, so the parent resumes at the
            // next component. The component belongs to the type, not the stack, so its reference
            // survives the push.
            const TType& c = components[f.child++]->inner;
            if (c.get_if<TType::Tuple>()) {
                stack.push_back(Frame{&c, 0, {}, {}});
            } else {
                leaf(c, f.members, f.dicts);
            }
            continue;
        }
        // All components are bound. The pattern and the dictionary are built before the pop
        // because their parts live in the frame being removed.
        auto pattern = ast::located(TPattern(TPattern::Tuple{std::move(f.members), with_type(*f.type)}));
        ast::LamDict dict{ast::LamDict::Tuple{std::move(f.dicts)}};
        stack.pop_back();
        if (stack.empty()) {
            out.pattern = std::move(pattern);
            out.dict = std::move(dict);
            return out;
        }
        // A finished tuple becomes a single member of its parent. For the key ((a, b), c) the
        // inner tuple takes offsets 0 and 1 and c takes 2, so the pattern is ((0, 1), 2) while the
        // variables are the flat list 0, 1, 2.
        stack.back().members.emplace_back(std::move(pattern));
        stack.back().dicts.push_back(std::move(dict));
    }
}

//! The type the keys bind: the key type, or the elements of an element-of set.
TType key_binding_type(const TTypeBox& key) {
    // A key that is an element of a set S, where S is a stream of T, binds variables of type T;
    // another key type is returned as it is.
    const auto* element_of = key->inner.get_if<TType::ElementOf>();
    if (!element_of) return key->inner;
    const TType& set_type = typing::type_annotation(element_of->set->inner);
    const auto* stream = set_type.get_if<TType::Stream>();
    if (!stream) {
        throw InternalError("internal error: entered unreachable code: ElementOf[" + ast::to_string(element_of->set) +
                            "] must wrap a set type, but got: " + ast::to_string(set_type));
    }
    return stream->element->inner;
}

ComparisonFamily key_family(const Generator& g, const TTypeBox& key, const TExprBox& dict_side, const TExprBox& left,
                            bool left_is_dict, const TExprBox& right, bool right_is_dict) {
    // The domain is the keys of dict_side, typed as a stream of the declared key type.
    TExprBox keys = ast::box(make_dict_op_node(ast::located(ast::DictOpKind::Keys), dict_side,
                                               with_type(TType(TType::Stream{key}))));
    TExprBox domain = stream_domain(std::move(keys));
    KeyBinding b = bind_key_variables(key_binding_type(key));
    // Each use copies the variable list, so two dictionaries are subscripted with the same
    // variables. A nested key still gives one flat subscript list.
    auto at_keys = [&](const TExprBox& d) {
        return subscript(g.scalar, d, b.vars, ast::SubscriptDict{ast::SubscriptDict::Dict{}});
    };
    TExprBox l = left_is_dict ? at_keys(left) : left;
    TExprBox r = right_is_dict ? at_keys(right) : right;
    // The variables come from the unwrapped binding type, but the lambda's hint keeps the key type
    // as declared, element-of set included. The pattern and dictionary can be moved now because
    // the subscripts are already built.
    TExprBox body = g.family_body(std::move(b.pattern), key->inner, std::move(b.dict), g.compare(std::move(l), std::move(r)));
    return ComparisonFamily{std::move(domain), std::move(body)};
}

// ---- streams ---------------------------------------------------------------------------------

ComparisonFamily stream_family(const Generator& g, const TExprBox& stream, const TExprBox& other, bool stream_left) {
    TExprBox domain = stream_domain(stream);
    // The stream's element is itself the value compared, so one variable at offset 0 stands in for
    // the stream and nothing is subscripted.
    TExprBox x = bound_var(0, g.scalar);
    TExprBox body = g.family_body(pattern_var(0, "x", g.scalar), g.scalar,
                                  ast::LamDict{ast::LamDict::WriteTo{0, ast::type_box(g.scalar)}},
                                  stream_left ? g.compare(x, other) : g.compare(other, x));
    return ComparisonFamily{std::move(domain), std::move(body)};
}

// Works for each shape because all alternatives have a `scalar` member; a new one without it would
// not compile.
ScalarKind shape_kind(const ComparisonShape& s) {
    return std::visit([](const auto& v) { return v.scalar; }, s.shape);
}

}  // namespace

ScalarConstraintBody constraint_support(const ConstraintBody& body) {
    // A family already compares scalars and is passed on unchanged.
    if (const auto* family = std::get_if<ComparisonFamily>(&body)) return ScalarConstraintBody{*family};
    const auto& c = std::get<SimpleComparison>(body);
    const Generator g{c.sense, typing::scalar_type(ast::Stage::Dynamic, shape_kind(c.shape))};
    using S = ComparisonShape;
    // The visitor must handle every shape, or this does not compile. The boolean arguments say
    // which sides hold the collection, so the written order of the sides survives.
    return std::visit(
        Overloaded{
            [&](const S::Scalar&) -> ScalarConstraintBody {
                return ScalarConstraintBody{
                    ScalarComparison{c.sense, typing::FloatExpression(c.left), typing::FloatExpression(c.right)}};
            },
            [&](const S::StreamVsScalar&) -> ScalarConstraintBody {
                return ScalarConstraintBody{stream_family(g, c.left, c.right, true)};
            },
            [&](const S::ScalarVsStream&) -> ScalarConstraintBody {
                // The stream goes first whichever side it stood on; false puts its element back on
                // the right of the comparison.
                return ScalarConstraintBody{stream_family(g, c.right, c.left, false)};
            },
            [&](const S::ScalarVsTensorLike& v) -> ScalarConstraintBody {
                // The array is passed twice: once as the source of the indices, once as the right
                // side.
                return ScalarConstraintBody{array_family(g, array_spec(v.spec), c.right, c.left, false, c.right, true)};
            },
            [&](const S::TensorLikeVsScalar& v) -> ScalarConstraintBody {
                return ScalarConstraintBody{array_family(g, array_spec(v.spec), c.left, c.left, true, c.right, false)};
            },
            [&](const S::SameTensorLike& v) -> ScalarConstraintBody {
                // Indices are taken from the left array and applied to both sides.
                return ScalarConstraintBody{array_family(g, ArraySpec{v.spec, false}, c.left, c.left, true, c.right, true)};
            },
            [&](const OneOf<S::ScalarVsTotalDict, S::ScalarVsPartialDict> auto& v) -> ScalarConstraintBody {
                // Total and partial dictionaries are treated alike, since the domain is the
                // dictionary's own keys.
                return ScalarConstraintBody{key_family(g, v.key, c.right, c.left, false, c.right, true)};
            },
            [&](const OneOf<S::TotalDictVsScalar, S::PartialDictVsScalar> auto& v) -> ScalarConstraintBody {
                return ScalarConstraintBody{key_family(g, v.key, c.left, c.left, true, c.right, false)};
            },
            [&](const S::SameTotalDict& v) -> ScalarConstraintBody {
                // The left dictionary's keys also subscript the right one.
                return ScalarConstraintBody{key_family(g, v.key, c.left, c.left, true, c.right, true)};
            },
        },
        c.shape.shape);
}

}  // namespace tovelin::model
