// model/problem/constraint_builder.cpp - a single-comparison constraint built
// from the comparison the user wrote.
#include "model/problem/constraint_builder.h"

#include <utility>

#include "ast/print.h"
#include "common/visit.h"
#include "model/problem/checker_typing.h"
#include "model/problem/comparison_operand_kind.h"
#include "model/problem/namespace.h"
#include "typing/infer.h"
#include "typing/newtypes/stream.h"
#include "typing/overload/resolvers.h"

namespace tovelin::model {

namespace {

using Dyn = typing::overload::DynamicComparisonInstance;
using ast::ScalarKind;

//! The kind in which the scalars of a leaf are compared.
Result<ScalarKind, ModelErrorMessage> leaf_kind(const TType& t) {
    // Whatever error the operand check gives is wrapped in a ModelErrorMessage, so both helpers
    // and comparison_shape fail with one error type.
    auto kind = comparison_operand_scalar_kind(t);
    if (!kind) return Err(ModelErrorMessage{std::move(kind).error()});
    return *kind;
}

//! The kind of the element comparison under a collection side: it must be a scalar leaf.
Result<ScalarKind, ModelErrorMessage> element_kind(const Dyn::Box& inner) {
    // Just one level of collection is accepted. A stream compared with a scalar passes when its
    // inner instance is a Scalar; if the inner instance is itself a StreamVsScalar, get_if gives
    // null and the comparison is refused as nested.
    const auto* leaf = std::get_if<Dyn::Scalar>(&inner->instance);
    if (!leaf) return Err(ModelErrorMessage{ModelErrorMessage::NestedConstraintNotSupported{}});
    return leaf_kind(leaf->type);
}

}  // namespace

// The alternative held by the resolved instance picks the shape. A scalar pair asks leaf_kind
// directly, while each collection goes through the collection helper, which looks one level down.
// The visitor has no generic fallback, so a new alternative of the instance does not compile until
// it gets a case here.
Result<ComparisonShape, ModelErrorMessage> comparison_shape(const Dyn& dict) {
    using S = ComparisonShape;
    using Shape = Result<ComparisonShape, ModelErrorMessage>;
    // A collection side: the shape made from the kind of its element comparison.
    auto collection = [](const Dyn::Box& inner, auto make) -> Shape {
        // The element kind is settled before make runs. For two jagged arrays whose elements are
        // also nested, the nesting error is therefore the one reported, not the jagged one.
        ScalarKind kind{};
        TOVELIN_TRY_ASSIGN(kind, element_kind(inner));
        return make(kind);
    };
    return std::visit(
        Overloaded{
            [](const Dyn::CategoryLabel& v) -> Shape {
                // Label comparisons do resolve to an instance, so typing alone does not stop them;
                // they are turned away here, with the label's name in the error.
                return Err(ModelErrorMessage{
                    ast::ConversionError{ast::ConversionError::CategoryLabelCannotBeConstrained{std::string(v.name.str())}}});
            },
            [](const Dyn::Scalar& v) -> Shape {
                ScalarKind kind{};
                TOVELIN_TRY_ASSIGN(kind, leaf_kind(v.type));
                return S{S::Scalar{kind}};
            },
            [&](const Dyn::StreamVsScalar& v) {
                return collection(v.inner, [](ScalarKind kind) -> Shape { return S{S::StreamVsScalar{kind}}; });
            },
            [&](const Dyn::ScalarVsStream& v) {
                return collection(v.inner, [](ScalarKind kind) -> Shape { return S{S::ScalarVsStream{kind}}; });
            },
            [&](const Dyn::ScalarVsTensorLike& v) {
                // Capturing v by reference is fine because collection calls make before it
                // returns, while v still refers into dict.
                return collection(v.inner,
                                  [&](ScalarKind kind) -> Shape { return S{S::ScalarVsTensorLike{kind, v.array}}; });
            },
            [&](const Dyn::TensorLikeVsScalar& v) {
                return collection(v.inner,
                                  [&](ScalarKind kind) -> Shape { return S{S::TensorLikeVsScalar{v.array, kind}}; });
            },
            [&](const Dyn::TensorLikeVsTensorLike& v) {
                return collection(v.inner, [&](ScalarKind kind) -> Shape {
                    // Just this case narrows the array to a tensor spec. Against a scalar, v.array
                    // is passed on as it is, so a jagged array is refused only when the other side
                    // is an array too.
                    const auto* tensor = std::get_if<ast::TensorSpec<ast::TypedPhase>>(&v.array.spec);
                    if (!tensor) return Err(ModelErrorMessage{ModelErrorMessage::JaggedArrayConstraintNotSupported{}});
                    return S{S::SameTensorLike{*tensor, kind}};
                });
            },
            [&](const Dyn::TotalDictVsScalar& v) {
                return collection(v.inner, [&](ScalarKind kind) -> Shape {
                    return S{S::TotalDictVsScalar{v.key, v.value, kind}};
                });
            },
            [&](const Dyn::ScalarVsTotalDict& v) {
                // Members follow the order of the sides: the scalar kind comes first here and last
                // in TotalDictVsScalar. Keep that when adding a shape, since the position tells
                // which side is the collection.
                return collection(v.inner, [&](ScalarKind kind) -> Shape {
                    return S{S::ScalarVsTotalDict{kind, v.key, v.value}};
                });
            },
            [&](const Dyn::PartialDictVsScalar& v) {
                return collection(v.inner, [&](ScalarKind kind) -> Shape {
                    return S{S::PartialDictVsScalar{v.key, v.value, kind}};
                });
            },
            [&](const Dyn::ScalarVsPartialDict& v) {
                return collection(v.inner, [&](ScalarKind kind) -> Shape {
                    return S{S::ScalarVsPartialDict{kind, v.key, v.value}};
                });
            },
            [&](const Dyn::TotalDictVsTotalDict& v) {
                // Two total dicts share one key and one value in the instance, so the shape stores
                // them once. Partial dicts have cases only against a scalar.
                return collection(v.inner,
                                  [&](ScalarKind kind) -> Shape { return S{S::SameTotalDict{v.key, v.value, kind}}; });
            },
        },
        dict.instance);
}

Result<Constraint, ModelError> make_constraint(const Namespace& ns, const ast::Comparison<ast::UntypedPhase>& comparison,
                                               std::string_view name, std::optional<std::string> description) {
    auto env = typing_env_of(ns);
    auto typed = typing::infer_comparison(env, comparison);
    if (!typed.ok()) return Err(lift_type_error(typed.error()));
    // Sides that type correctly can still be refused here: a result from fold_of_arrays is a type
    // error and is lifted like one from inference.
    if (auto folds = fold_of_arrays({&typed->lhs, &typed->rhs})) return Err(lift_type_error(*folds));
    // Both references point into the typed sides. Their last use is the resolve call below, before
    // the sides are moved into the constraint.
    const TType& left = typing::type_annotation(typed->lhs->inner);
    const TType& right = typing::type_annotation(typed->rhs->inner);
    // The sides were typed together just above, so their comparison resolves.
    auto resolved = typing::overload::resolve_comparison(left, right, comparison.op.inner, comparison.op.source_span);
    TOVELIN_ASSERT(resolved.ok(), "the comparison of typed constraint sides resolves");
    // A nested comparison written with `!=` breaks two rules; this early return means the user is
    // told about the nesting and the operator is not looked at.
    auto shape = comparison_shape(resolved->second);
    if (!shape.ok()) return Err(model_error(std::move(shape).error()));
    auto sense = ast::to_constraint_sense(comparison.op.inner);
    if (!sense.ok()) return Err(model_error(ModelErrorMessage{std::move(sense).error()}));
    // The sense keeps the operator's source span, which constraint_expression later uses to locate
    // the comparison node it rebuilds.
    return Constraint{std::string(name),
                      SimpleComparison{ast::located(*sense, comparison.op.source_span), std::move(typed->lhs),
                                       std::move(typed->rhs), std::move(shape).value()},
                      std::move(description)};
}

// Unlike make_constraint, this computes no ComparisonShape and stores no separate sense: the typed
// domain and body are kept whole, and the operator stays inside the body.
Result<Constraint, ModelError> make_constraint_family(const Namespace& ns, std::string_view name, const UExprBox& domain,
                                                      const UExprBox& body, std::optional<std::string> description) {
    auto env = typing_env_of(ns);
    auto typed = typing::type_comparison_family(env, domain, body);
    if (!typed.ok()) {
        // A body comparing with `!=`, `<` or `>` is refused as the single comparison
        // refuses it: the conversion error itself, not a type error around it.
        const auto* conversion = typed.error().error().get_if<ast::ConversionError>();
        // Only this conversion error is unwrapped, and just its message is passed on, without the
        // frames typing collected. Any other error falls through to lift_type_error, which keeps
        // them.
        if (conversion && std::holds_alternative<ast::ConversionError::InvalidConstraintSense>(conversion->error)) {
            return Err(model_error(ModelErrorMessage{*conversion}));
        }
        return Err(lift_type_error(typed.error()));
    }
    // The fold check covers the body alone; the domain is not passed to it.
    if (auto folds = fold_of_arrays({&typed->body})) return Err(lift_type_error(*folds));
    return Constraint{std::string(name), ComparisonFamily{std::move(typed->domain), std::move(typed->body)},
                      std::move(description)};
}

}  // namespace tovelin::model
