// model/parameters/shape_and_bounds.cpp - shape checks, bound checks and decision-variable building.
#include "model/parameters/shape_and_bounds.h"

#include <cmath>

#include "ast/print.h"
#include "model/parameters/key_specs.h"
#include "model/problem/problem.h"
#include "model/text/texts.h"
#include "typing/subtyping.h"

namespace tovelin::model {

using ast::ScalarKind;
using ast::Stage;

// Turns the untyped shape and bounds of a declaration into typed ones and reports failures as
// ModelError. Shapes are typed one dimension at a time here, with tuple unpacking as the fallback
// for a lone expression. Building a variable starts from a shape that is already typed: the
// representation is fixed first, since bounds are converted against it, and only converted bounds
// are tested for finiteness.
typing::TypingResult<TExprBox> check_shape_dimension(const Namespace& ns, const UExprBox& e) {
    return check_in(ns, e, typing::scalar_type(Stage::Static, ScalarKind::Natural));
}

Result<ShapeSpec<ast::TypedPhase>, ModelError> type_check_shape(const Namespace& ns, ShapeSpec<ast::UntypedPhase> shape) {
    ShapeSpec<ast::TypedPhase> out{{}, shape.source_span};
    // Only a lone entry may be a tuple. With two or more, each must itself be a static natural;
    // with none, the loop does nothing and the shape has no dimensions.
    if (shape.inner.size() != 1) {
        for (const auto& e : shape.inner) {
            auto typed = check_shape_dimension(ns, e);
            if (!typed.ok()) return Err(lift_type_error(typed.error()));
            out.inner.push_back(std::move(typed).value());
        }
        return out;
    }
    const UExprBox& e = shape.inner[0];
    auto dim = check_shape_dimension(ns, e);
    if (dim.ok()) {
        out.inner.push_back(std::move(dim).value());
        return out;
    }
    // The first error is dropped and the expression is typed again without an expectation, so the
    // user sees either the inference error or a mismatch against "a tensor shape".
    auto inferred = infer_in(ns, e);
    if (!inferred.ok()) return Err(lift_type_error(inferred.error()));
    const TExprBox& typed = *inferred;
    const TType& t = typing::type_annotation(typed->inner);
    TType natural = typing::scalar_type(Stage::Static, ScalarKind::Natural);
    const auto* tuple = t.get_if<TType::Tuple>();
    // Starts false for anything but a tuple, and one unsuitable component keeps it false. An empty
    // tuple passes and gives no dimensions.
    bool all_natural = tuple != nullptr;
    if (tuple) {
        for (const auto& c : tuple->components) {
            int cmp = typing::compare(natural, c->inner);
            all_natural = all_natural && (cmp == 0 || cmp == 1);
        }
    }
    if (!all_natural) {
        return Err(model_error(ModelErrorMessage(typing::TypeErrorMessage(
            typing::te::TypeMismatch{"a tensor shape", ast::to_string(t), typing::mismatched_term(e, {}), {}}))));
    }
    // Component i becomes the subscript typed[i], so a two-component tuple t yields t[0] and t[1].
    // The nodes are built already typed, hence the component's own type and the tuple dictionary
    // are filled in by hand.
    for (size_t i = 0; i < tuple->components.size(); ++i) {
        TExpr::Subscript sub{typed, ast::located(std::vector<TExprBox>{typed_natural_literal(i)}),
                             ast::WithTypeAndDictionary<ast::SubscriptDict>{
                                 ast::Rc<TType>(tuple->components[i]->inner),
                                 ast::Rc<ast::SubscriptDict>(ast::SubscriptDict{ast::SubscriptDict::Tuple{}}),
                                 ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}};
        out.inner.push_back(ast::box(TExpr(std::move(sub)), shape.source_span));
    }
    return out;
}

Result<void, ModelErrorMessage> check_bound_finite(const DecisionVarBound& bound, Symbol name, const char* word,
                                               bool is_upper) {
    if (bound.kind != DecisionVarBound::Kind::Scalar) return {};
    auto value = expect_constant_number(bound.expr->inner);
    // A scalar that is not a constant number cannot be judged here, so it is accepted.
    if (!value.ok()) return {};
    double v = *value;
    // Infinity is refused only on the side where it excludes every finite value: a lower bound of
    // -inf passes, one of +inf does not.
    bool bad = std::isnan(v) || (v == INFINITY && !is_upper) || (v == -INFINITY && is_upper);
    if (!bad) return {};
    return Err(ModelErrorMessage(ModelErrorMessage::InvalidNonFiniteBound{name, word, non_finite_text(v)}));
}

Result<DecisionVariable, ModelError> make_decision_variable(const Namespace& ns, DecisionVariableArgs args) {
    Symbol name(args.name);
    if (args.keys && args.shape) {
        return Err(model_error(ModelErrorMessage(ModelErrorMessage::ConflictingDecisionVariableParameters{name})));
    }
    DecisionVarRepr repr;
    if (args.keys) {
        repr.repr = DecisionVarRepr::Dict{std::move(*args.keys)};
    } else {
        // With neither keys nor shape, the empty shape makes a variable without axes.
        repr.repr = DecisionVarRepr::Array{args.shape ? std::move(*args.shape) : ShapeSpec<ast::TypedPhase>{}};
    }
    auto lower = convert_bound(ns, repr, args.lower);
    if (!lower.ok()) return Err(lift_type_error(lower.error()));
    auto upper = convert_bound(ns, repr, args.upper);
    if (!upper.ok()) return Err(lift_type_error(upper.error()));
    // Runs after both conversions, so a type error in the upper bound is reported before an
    // infinite lower bound.
    if (auto r = check_bound_finite(*lower, name, "lower", false); !r.ok()) return Err(model_error(std::move(r).error()));
    if (auto r = check_bound_finite(*upper, name, "upper", true); !r.ok()) return Err(model_error(std::move(r).error()));
    return DecisionVariable{name,          std::move(repr),         args.kind, std::move(lower).value(),
                            std::move(upper).value(), std::move(args.description), std::move(args.custom_latex)};
}

}  // namespace tovelin::model
