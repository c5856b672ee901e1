// typing/overload/comparison.cpp - the comparison overloads, their checking
// wrapper and the compact form of their instances.
#include <string>

#include "common/visit.h"
#include "typing/overload/resolvers.h"
#include "ast/print.h"
#include "typing/set_element.h"
#include "common/stack_room.h"
#include "typing/subtyping.h"

namespace tovelin::typing::overload {
namespace {

using DC = DynamicComparisonInstance;
using SC = StaticComparisonInstance;
using Op = ast::ComparisonOp;

// Resolves a comparison into a comparison type and a tree of instances that mirrors the nesting of
// the operands. check_comparison normalises both operands through resolve_comparison, and
// resolve_normal matches their shapes and calls check_comparison again for the elements, so each
// nested level is normalised anew and adds its own frame on failure. comparison_dict sits on top:
// it keeps the dynamic tree when an operand holds decision variables and otherwise has into_static
// convert it to the compact form, which can still fail at a leaf.
bool scalar_like(const TType& t) { return t.get_if<TType::Scalar>() || t.get_if<TType::RangeNat>(); }

TypeError not_found(std::string kind, const TType& l, const TType& r, const ast::SourceSpan& loc) {
    return TypeError(TypeErrorMessage(te::BinaryInstanceNotFound{std::move(kind), l, r, loc}));
}

std::string comparison_kind(Op op) { return "comparison operator " + std::string(ast::op_text(op)); }

TType comparison_type(TType l, TType r) { return TType::Comparison{boxed(std::move(l)), boxed(std::move(r))}; }

// Compares two element types through the checking wrapper; the inner instance, boxed.
#define TRY_INNER(var, l, r)                                              \
    TOVELIN_TRY_ASSIGN(auto var##_checked, check_comparison((l), (r), op, loc)); \
    DC::Box var(std::move(var##_checked.second))

// Compares the element types first and only then joins the two specs, so an element error is
// reported before a shape mismatch. Serves tensors and jagged arrays alike; l and r are needed
// only for the error text.
template <typename Node, typename Spec>
Resolution<DC> compare_arrays(const Spec& s, const Spec& t, const TType& l, const TType& r, Op op,
                              const ast::SourceSpan& loc) {
    auto inner = check_comparison(s.element->inner, t.element->inner, op, loc);
    if (!inner) return Err(std::move(inner).error());
    // A successful check_comparison yields a Comparison type on every path, so cmp is used without
    // a null test. It points into inner->first, which must stay in place until both specs are
    // built.
    const auto* cmp = inner->first.template get_if<TType::Comparison>();
    Spec s2{s.shape, cmp->lhs};
    Spec t2{t.shape, cmp->rhs};
    std::optional<Spec> joined = join_array_specs(s2, t2);
    // Shapes that do not join cannot be compared element by element.
    if (!joined) return Err(not_found(comparison_kind(op), l, r, loc));
    // The type keeps both specs, each with its own compared element type, while the instance
    // stores only their join.
    return std::pair{comparison_type(Node{std::move(s2)}, Node{std::move(t2)}),
                     DC{DC::TensorLikeVsTensorLike{
                         {ast::TensorLikeSpec{std::move(*joined)}, DC::Box(std::move(inner->second))}}}};
}

// Expects normalised operands. The shape tests exclude one another, so their order does not decide
// the result; only the set-element step has to come last, as it starts the resolution over. A pair
// such as two partial dictionaries, or a tensor and a jagged array, has no branch of its own.
Resolution<DC> resolve_normal(const TType& l, const TType& r, Op op, const ast::SourceSpan& loc) {
    const bool ls = scalar_like(l);
    const bool rs = scalar_like(r);
    auto done = [&](DC instance) { return std::pair{comparison_type(l, r), std::move(instance)}; };
    if (ls && rs) {
        // The join is kept in the instance because it is all that leaf later sees of the two
        // operands when the instance is made compact.
        std::optional<TType> j = join(l, r);
        if (!j) return Err(TypeError(TypeErrorMessage(te::IncompatibleTypes{l, r, loc})));
        return done(DC{DC::Scalar{std::move(*j)}});
    }
    const auto* lc = l.get_if<TType::CategoryLabel>();
    const auto* rc = r.get_if<TType::CategoryLabel>();
    // Labels of different names match none of the pairs below either, so they go on to the
    // set-element step and, if that changes nothing, to the not-found error.
    if (lc && rc && lc->name.inner == rc->name.inner) {
        if (op != Op::Eql && op != Op::Neq) {
            return Err(TypeError(TypeErrorMessage(
                ast::ConversionError{ast::ConversionError::UnsupportedComparisonOperatorOnCategoryLabel{op}})));
        }
        // This is the one instance that records the operator; the others leave it out.
        return done(DC{DC::CategoryLabel{op, lc->name.inner}});
    }
    const auto* lst = l.get_if<TType::Stream>();
    const auto* rst = r.get_if<TType::Stream>();
    const auto* lt = l.get_if<TType::Tensor>();
    const auto* rt = r.get_if<TType::Tensor>();
    const auto* lj = l.get_if<TType::Jagged>();
    const auto* rj = r.get_if<TType::Jagged>();
    const auto* ltd = l.get_if<TType::TotalDict>();
    const auto* rtd = r.get_if<TType::TotalDict>();
    const auto* lpd = l.get_if<TType::PartialDict>();
    const auto* rpd = r.get_if<TType::PartialDict>();
    if (lst && rs) {
        // On failure TRY_INNER returns from this function with the nested error. On success it
        // keeps only the nested instance: the nested comparison type is dropped, since done takes
        // the type from l and r. A stream of naturals against a natural thus gives StreamVsScalar
        // around a Scalar instance.
        TRY_INNER(inner, lst->element->inner, r);
        return done(DC{DC::StreamVsScalar{std::move(inner)}});
    }
    if (ls && rt) {
        TRY_INNER(inner, l, rt->spec.element->inner);
        return done(DC{DC::ScalarVsTensorLike{{ast::TensorLikeSpec{rt->spec}, std::move(inner)}}});
    }
    if (ls && rst) {
        TRY_INNER(inner, l, rst->element->inner);
        return done(DC{DC::ScalarVsStream{std::move(inner)}});
    }
    if (lt && rs) {
        TRY_INNER(inner, lt->spec.element->inner, r);
        return done(DC{DC::TensorLikeVsScalar{{ast::TensorLikeSpec{lt->spec}, std::move(inner)}}});
    }
    if (lt && rt) return compare_arrays<TType::Tensor>(lt->spec, rt->spec, l, r, op, loc);
    if (ls && rj) {
        TRY_INNER(inner, l, rj->spec.element->inner);
        return done(DC{DC::ScalarVsTensorLike{{ast::TensorLikeSpec{rj->spec}, std::move(inner)}}});
    }
    if (lj && rs) {
        TRY_INNER(inner, lj->spec.element->inner, r);
        return done(DC{DC::TensorLikeVsScalar{{ast::TensorLikeSpec{lj->spec}, std::move(inner)}}});
    }
    if (lj && rj) return compare_arrays<TType::Jagged>(lj->spec, rj->spec, l, r, op, loc);
    if (ltd && rs) {
        TRY_INNER(inner, ltd->value->inner, r);
        return done(DC{DC::TotalDictVsScalar{{ltd->key, ltd->value, std::move(inner)}}});
    }
    if (ls && rtd) {
        TRY_INNER(inner, l, rtd->value->inner);
        return done(DC{DC::ScalarVsTotalDict{{rtd->key, rtd->value, std::move(inner)}}});
    }
    if (lpd && rs) {
        TRY_INNER(inner, lpd->value->inner, r);
        return done(DC{DC::PartialDictVsScalar{{lpd->key, lpd->value, std::move(inner)}}});
    }
    if (ls && rpd) {
        TRY_INNER(inner, l, rpd->value->inner);
        return done(DC{DC::ScalarVsPartialDict{{rpd->key, rpd->value, std::move(inner)}}});
    }
    if (ltd && rtd) {
        // Keys have to be equivalent, not merely joinable, because the instance below stores the
        // left key alone.
        if (!equiv(ltd->key->inner, rtd->key->inner)) {
            return Err(not_found(comparison_kind(op) + " (incompatible key types)", l, r, loc));
        }
        TRY_INNER(inner, ltd->value->inner, rtd->value->inner);
        return done(DC{DC::TotalDictVsTotalDict{{ltd->key, ltd->value, std::move(inner)}}});
    }
    // An element of a set is compared as its element type.
    TType l2 = l;
    TType r2 = r;
    // Both calls are made before either result is tested. With a short-circuiting test, a changed
    // left side would leave the right one to a further round, and a failure would carry one more
    // frame.
    const bool changed_l = set_element(l2);
    const bool changed_r = set_element(r2);
    if (changed_l || changed_r) return check_comparison(l2, r2, op, loc);
    return Err(not_found(comparison_kind(op), l, r, loc));
}

// ---- compact instances ---------------------------------------------------------------------

TypingResult<SC::Box> static_box(const DC::Box& b) {
    // into_static takes its argument by value, so the nested instance is copied out and the one in
    // the box stays intact.
    auto s = with_stack_room([&] { return into_static(*b); });
    if (!s) return Err(std::move(s).error());
    return SC::Box(std::move(s).value());
}

// Ends the conversion at the joined scalar type: a static scalar keeps its kind, a range counts as
// natural, and everything else is an error.
TypingResult<SC> leaf(const TType& t) {
    if (const auto* s = t.get_if<TType::Scalar>(); s && s->mode == ast::Stage::Static) return SC{SC::Scalar{s->kind}};
    if (t.get_if<TType::RangeNat>()) return SC{SC::Scalar{ast::ScalarKind::Natural}};
    // Only the joined type is known here, so its text stands for both operands in the message.
    const std::string text = ast::to_string(t);
    return Err(TypeError(TypeErrorMessage(ast::ConversionError{
        ast::ConversionError::InvalidLogicalOperationInvolvingDecisionVariable{"comparison", text, text}})));
}

}  // namespace

// Normalising has to come before the shape tests: scalar_like knows ranges but not elements of
// sets, so an element over a natural operand counts as a scalar only after the rewrite.
Resolution<DC> resolve_comparison(const TType& lhs, const TType& rhs, Op op, const ast::SourceSpan& loc) {
    return resolve_normal(normalize_type(lhs, RuleList::Full), normalize_type(rhs, RuleList::Full), op, loc);
}

// The frame records the operands as they were passed in, before normalisation. As resolve_normal
// calls back here for each nested level, the recursion depth follows the nesting of the types.
Resolution<DC> check_comparison(const TType& lhs, const TType& rhs, Op op, const ast::SourceSpan& loc) {
    Resolution<DC> r = with_stack_room([&] { return resolve_comparison(lhs, rhs, op, loc); });
    if (!r) return Err(std::move(r).error().push(frame::CheckComparison{lhs, rhs, op, loc}));
    return r;
}

// Works on its own copy, which is why the cases take mutable references and move the parts out.
// The label and scalar cases end the recursion, the others convert their inner instance first, and
// the first failing leaf stops the whole conversion. No frame is added at any level. std::visit
// needs a case for every alternative of the dynamic instance.
TypingResult<SC> into_static(DynamicComparisonInstance instance) {
    return std::visit(
        Overloaded{
            [](DC::CategoryLabel& v) -> TypingResult<SC> { return SC{SC::CategoryLabel{v.op, v.name}}; },
            [](DC::Scalar& v) -> TypingResult<SC> { return leaf(v.type); },
            [](DC::StreamVsScalar& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::StreamVsScalar{std::move(inner)}};
            },
            [](DC::ScalarVsStream& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::ScalarVsStream{std::move(inner)}};
            },
            [](DC::ScalarVsTensorLike& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::ScalarTensorLike{std::move(inner), std::move(v.array)}};
            },
            [](DC::TensorLikeVsScalar& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::TensorLikeScalar{std::move(v.array), std::move(inner)}};
            },
            [](DC::TensorLikeVsTensorLike& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::SameShapeTensorLike{std::move(v.array), std::move(inner)}};
            },
            [](DC::TotalDictVsScalar& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::TotalDictVsScalar{std::move(v.key), std::move(v.value), std::move(inner)}};
            },
            [](DC::ScalarVsTotalDict& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::ScalarVsTotalDict{std::move(v.key), std::move(v.value), std::move(inner)}};
            },
            [](DC::PartialDictVsScalar& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::PartialDictVsScalar{std::move(v.key), std::move(v.value), std::move(inner)}};
            },
            [](DC::ScalarVsPartialDict& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::ScalarVsPartialDict{std::move(v.key), std::move(v.value), std::move(inner)}};
            },
            [](DC::TotalDictVsTotalDict& v) -> TypingResult<SC> {
                TOVELIN_TRY_ASSIGN(SC::Box inner, static_box(v.inner));
                return SC{SC::TotalDictVsTotalDict{std::move(v.key), std::move(v.value), std::move(inner)}};
            },
        },
        instance.instance);
}

// The full check runs in both cases, so a comparison without decision variables fails with the
// same errors as one with them. Two static naturals give Bool with a compact Scalar instance of
// kind Natural.
Resolution<ComparisonDict> comparison_dict(const TType& lhs, const TType& rhs, Op op, const ast::SourceSpan& loc) {
    Resolution<DC> r = check_comparison(lhs, rhs, op, loc);
    if (!r) return Err(std::move(r).error());
    if (contains_decision_variables(lhs) || contains_decision_variables(rhs)) {
        return std::pair{std::move(r->first), ComparisonDict{ComparisonDict::Dynamic{std::move(r->second)}}};
    }
    // The comparison type in r->first is dropped here, as Bool takes its place.
    TypingResult<SC> compact = into_static(std::move(r->second));
    // into_static adds no frame, so the one that check_comparison would have added is pushed here.
    if (!compact) return Err(std::move(compact).error().push(frame::CheckComparison{lhs, rhs, op, loc}));
    return std::pair{TType(TType::Bool{}), ComparisonDict{ComparisonDict::Static{std::move(compact).value()}}};
}

}  // namespace tovelin::typing::overload
