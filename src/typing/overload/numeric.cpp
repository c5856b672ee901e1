// typing/overload/numeric.cpp - the overloads of the binary and unary numeric operators.
#include <string>

#include "typing/overload/resolvers.h"
#include "typing/set_element.h"
#include "common/stack_room.h"
#include "typing/subtyping.h"

namespace tovelin::typing::overload {
namespace {

using ast::ScalarKind;
using ast::Stage;
using Op = ast::BinaryNumericOp;
using BNI = BinaryNumericDict;

// Finds the result type of a numeric operator together with the instance that leads to it. Both
// the binary and the unary side work inwards: a container gives up one level, the public entry is
// called again for its element, and the container is rebuilt around the nested result type.
// Scalars and ranges end the recursion and decide the kind. The public entries normalise at each
// level, so the inner functions may match shapes directly, and each failing level adds a frame
// with its own operands on the way out.
bool scalar_like(const TType& t) { return t.get_if<TType::Scalar>() || t.get_if<TType::RangeNat>(); }

// A natural range is a static natural.
TType::Scalar as_scalar(const TType& t) {
    // Any type that is not a scalar is taken for a range, so callers have to test with scalar_like
    // or get_if first.
    if (const auto* s = t.get_if<TType::Scalar>()) return *s;
    return TType::Scalar{Stage::Static, ScalarKind::Natural};
}

// Stage and kind are settled separately: the stage is the join of both stages whatever the
// operator, while the kind depends on the operator and on whether the operands are binaries or
// ranges.
TType scalar_rule(const TType& a, const TType& b, Op op) {
    const TType::Scalar sa = as_scalar(a);
    const TType::Scalar sb = as_scalar(b);
    const Stage mode = ast::join(sa.mode, sb.mode);
    const bool both_binary = a.get_if<TType::Scalar>() && b.get_if<TType::Scalar>() && sa.kind == ScalarKind::Binary &&
                             sb.kind == ScalarKind::Binary;
    ScalarKind kind;
    if (both_binary) {
        // The sum and the difference of two binaries leave the binary range: 1 + 1 = 2 needs a
        // natural and 0 - 1 = -1 an integer. The other operators stay binary, division included,
        // because this case is tested before Div.
        kind = op == Op::Add ? ScalarKind::Natural : op == Op::Sub ? ScalarKind::Integer : ScalarKind::Binary;
    } else if (op == Op::Div) {
        kind = ScalarKind::Float;
    } else if (op == Op::Sub && a.get_if<TType::RangeNat>() && b.get_if<TType::RangeNat>()) {
        // Two ranges can differ by a negative number, as 1 - 3 = -2 shows, so the result is an
        // integer. For other operators on ranges the bound is lost and the result is a plain
        // scalar.
        kind = ScalarKind::Integer;
    } else {
        // Deliberately natural minus natural stays natural: only two ranges or
        // two binaries give an integer difference.
        kind = ast::join(sa.kind, sb.kind);
    }
    return scalar(mode, kind);
}

std::string numeric_kind(Op op) { return "numeric operator " + std::string(ast::op_text(op)); }

TypeError not_found(std::string kind, const TType& l, const TType& r, const ast::SourceSpan& loc) {
    return TypeError(TypeErrorMessage(te::BinaryInstanceNotFound{std::move(kind), l, r, loc}));
}

// Keeps the shape and swaps the element type, for tensor and jagged specs alike.
template <typename Spec>
Spec with_element(const Spec& s, TType element) {
    return Spec{s.shape, boxed(std::move(element))};
}

BNI::Box box_instance(BinaryNumericDict i) { return BNI::Box(std::move(i)); }

// Runs a nested resolution; its failure leaves this level unchanged.
Resolution<BNI> resolve_normal(const TType& l, const TType& r, Op op, const ast::SourceSpan& loc) {
    using Result = std::pair<TType, BNI>;
    // Expects normalised operands. Each pair of shapes has at most one branch, so the order of the
    // branches does not matter, except that the set-element step must stay last because it starts
    // the resolution over.
    const bool ls = scalar_like(l);
    const bool rs = scalar_like(r);
    if (ls && rs) return Result{scalar_rule(l, r, op), BNI{BNI::Scalar{}}};

    const auto* lt = l.get_if<TType::Tensor>();
    const auto* rt = r.get_if<TType::Tensor>();
    const auto* lj = l.get_if<TType::Jagged>();
    const auto* rj = r.get_if<TType::Jagged>();
    const auto* ltd = l.get_if<TType::TotalDict>();
    const auto* rtd = r.get_if<TType::TotalDict>();
    const auto* lpd = l.get_if<TType::PartialDict>();
    const auto* rpd = r.get_if<TType::PartialDict>();

    if (ls && rt) {
        // A nested failure leaves this function at once and without a frame of this level;
        // resolve_binary_numeric adds that one when it gets the error back.
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(l, rt->spec.element->inner, op, loc));
        // This spec holds the result element and goes into both the type and the instance. A
        // natural divided by a tensor of naturals gives a tensor of floats of the same shape, and
        // the instance records floats too.
        TensorSpec spec = with_element(rt->spec, std::move(nested.first));
        return Result{TType::Tensor{spec}, BNI{BNI::ScalarVsTensorLike{box_instance(std::move(nested.second)),
                                                                      ast::TensorLikeSpec{spec}}}};
    }
    // Tensors are the only arrays that combine with each other; two jagged arrays, or a jagged
    // array and a tensor, have no branch here.
    if (lt && rt) {
        // Shapes are joined before the elements are resolved, so a shape mismatch is reported even
        // when the elements would fail as well.
        std::optional<Shape> shape = join_shapes(lt->spec.shape, rt->spec.shape);
        if (!shape) return Err(not_found(numeric_kind(op), l, r, loc));
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(lt->spec.element->inner, rt->spec.element->inner, op, loc));
        TensorSpec spec{std::move(*shape), boxed(std::move(nested.first))};
        return Result{TType::Tensor{spec},
                      BNI{BNI::TensorLikeVsTensorLike{TensorOnlySpec{spec}, box_instance(std::move(nested.second))}}};
    }
    if (ls && rj) {
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(l, rj->spec.element->inner, op, loc));
        JaggedSpec spec = with_element(rj->spec, std::move(nested.first));
        return Result{TType::Jagged{spec}, BNI{BNI::ScalarVsTensorLike{box_instance(std::move(nested.second)),
                                                                      ast::TensorLikeSpec{spec}}}};
    }
    if (lt && rs) {
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(lt->spec.element->inner, r, op, loc));
        TensorSpec spec = with_element(lt->spec, std::move(nested.first));
        return Result{TType::Tensor{spec}, BNI{BNI::TensorLikeVsScalar{ast::TensorLikeSpec{spec},
                                                                      box_instance(std::move(nested.second))}}};
    }
    if (lj && rs) {
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(lj->spec.element->inner, r, op, loc));
        JaggedSpec spec = with_element(lj->spec, std::move(nested.first));
        return Result{TType::Jagged{spec}, BNI{BNI::TensorLikeVsScalar{ast::TensorLikeSpec{spec},
                                                                      box_instance(std::move(nested.second))}}};
    }
    // Dictionaries: the key is the dictionary operand's, the value the nested result.
    auto dict_parts = [](const TTypeBox& key, TType value, BinaryNumericDict nested) {
        // The value stored is the type of the result, unlike in the comparison instances, which
        // keep the value type of the operand.
        return ast::KeyedInstance<BNI>{key, boxed(std::move(value)), box_instance(std::move(nested))};
    };
    if (ls && rtd) {
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(l, rtd->value->inner, op, loc));
        // nested.first is needed again for the instance, so it is copied here; moving it would
        // leave the instance with a moved-from value type.
        TType t = TType::TotalDict{rtd->key, boxed(nested.first)};
        return Result{std::move(t), BNI{BNI::ScalarVsTotalDict{dict_parts(rtd->key, nested.first, nested.second)}}};
    }
    if (ltd && rs) {
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(ltd->value->inner, r, op, loc));
        TType t = TType::TotalDict{ltd->key, boxed(nested.first)};
        return Result{std::move(t), BNI{BNI::TotalDictVsScalar{dict_parts(ltd->key, nested.first, nested.second)}}};
    }
    if (ls && rpd) {
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(l, rpd->value->inner, op, loc));
        TType t = TType::PartialDict{rpd->key, boxed(nested.first)};
        return Result{std::move(t),
                      BNI{BNI::ScalarVsPartialDict{dict_parts(rpd->key, nested.first, nested.second)}}};
    }
    if (lpd && rs) {
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(lpd->value->inner, r, op, loc));
        TType t = TType::PartialDict{lpd->key, boxed(nested.first)};
        return Result{std::move(t),
                      BNI{BNI::PartialDictVsScalar{dict_parts(lpd->key, nested.first, nested.second)}}};
    }
    if (ltd && rtd) {
        // The result takes the left key alone, which is sound only if both key types are
        // equivalent.
        if (!equiv(ltd->key->inner, rtd->key->inner)) {
            return Err(not_found(numeric_kind(op) + " (incompatible key types)", l, r, loc));
        }
        TOVELIN_TRY_ASSIGN(auto nested, resolve_binary_numeric(ltd->value->inner, rtd->value->inner, op, loc));
        TType t = TType::TotalDict{ltd->key, boxed(nested.first)};
        return Result{std::move(t),
                      BNI{BNI::TotalDictVsTotalDict{dict_parts(ltd->key, nested.first, nested.second)}}};
    }
    // An element of a set stands for its element type.
    TType l2 = l;
    TType r2 = r;
    // Both sides are rewritten in one round. If the second call were skipped after a change on the
    // left, the right side would need another round and a failure would carry an extra frame.
    const bool changed_l = set_element(l2);
    const bool changed_r = set_element(r2);
    // Going back through the public entry normalises the element types, which may themselves be
    // ranges or containers. A failure then carries a frame for the rewritten pair and one for the
    // original pair. The call is made only after a change, since the same operands would recurse
    // without end.
    if (changed_l || changed_r) return resolve_binary_numeric(l2, r2, op, loc);
    return Err(not_found(numeric_kind(op), l, r, loc));
}

// ---- unary ---------------------------------------------------------------------------------

using UOp = ast::UnaryNumericOp;

// Gives the kind that holds every possible result for an operand of kind k. The negation of a
// binary may be -1, hence integer; the absolute value narrows only integers, to naturals; rounding
// a float may give a negative number, as the floor of -2.5 is -3, hence integer.
ScalarKind unary_kind(UOp op, ScalarKind k) {
    switch (op) {
        case UOp::Neg: return k == ScalarKind::Float ? ScalarKind::Float : ScalarKind::Integer;
        case UOp::Abs: return k == ScalarKind::Integer ? ScalarKind::Natural : k;
        case UOp::Ceil:
        case UOp::Floor: return k == ScalarKind::Binary || k == ScalarKind::Natural ? ScalarKind::Natural
                                                                                   : ScalarKind::Integer;
        case UOp::Sqrt:
        case UOp::Sin:
        case UOp::Cos:
        case UOp::Tan:
        case UOp::Asin:
        case UOp::Acos:
        case UOp::Atan:
        case UOp::Sinh:
        case UOp::Cosh:
        case UOp::Tanh:
        case UOp::Asinh:
        case UOp::Acosh:
        case UOp::Atanh:
        case UOp::Exp:
        case UOp::Ln:
        case UOp::Log10:
        case UOp::Log2: break;
    }
    // The functions listed above end here, whatever the operand kind. An operator absent from the
    // switch would land here too and be typed as float.
    return ScalarKind::Float;
}

}  // namespace

// Entry for the outermost pair and for every nested one. The frame holds lhs and rhs as passed in,
// not their normal forms. If a tensor and a scalar fail at the element, the error gets the frame
// of the element pair first and then that of the tensor pair.
Resolution<BNI> resolve_binary_numeric(const TType& lhs, const TType& rhs, Op op, const ast::SourceSpan& loc) {
    // Two scalars are normal already and always combine: the common case.
    if (lhs.get_if<TType::Scalar>() && rhs.get_if<TType::Scalar>()) {
        return std::pair{scalar_rule(lhs, rhs, op), BNI{BNI::Scalar{}}};
    }
    Resolution<BNI> r = with_stack_room([&] {
        return resolve_normal(normalize_type(lhs, RuleList::Full), normalize_type(rhs, RuleList::Full), op, loc);
    });
    if (!r) return Err(std::move(r).error().push(frame::CheckBinaryNumericOp{lhs, rhs, op, loc}));
    return r;
}

std::optional<std::pair<TType, ast::UnaryNumericDict>> resolve_scalar_unary_numeric(const TType& t, UOp op) {
    using D = ast::UnaryNumericDict;
    if (const auto* s = t.get_if<TType::Scalar>()) {
        // The instance records the kind of the operand, not of the result: negating a static
        // natural gives the type static integer with a Scalar instance of kind Natural.
        return std::pair{scalar(s->mode, unary_kind(op, s->kind)), D{D::Scalar{s->kind}}};
    }
    // An empty result is no error here; resolve_unary_level uses it to go on to the array and set
    // cases.
    if (!t.get_if<TType::RangeNat>()) return std::nullopt;
    // The absolute value and the roundings of a natural below a bound stay below it.
    TType result = op == UOp::Abs || op == UOp::Ceil || op == UOp::Floor
                      ? t
                      : scalar(Stage::Static, unary_kind(op, ScalarKind::Natural));
    // The operand counts as natural in the instance even when the result is still a range. For a
    // range below 5, Abs returns that same range, while Neg returns a static integer.
    return std::pair{std::move(result), D{D::Scalar{ScalarKind::Natural}}};
}

namespace {
// Declared ahead because resolve_unary_numeric and resolve_unary_level call each other.
Resolution<ast::UnaryNumericDict> resolve_unary_level(const TType& t, UOp op, const ast::SourceSpan& loc);
}  // namespace

Resolution<ast::UnaryNumericDict> resolve_unary_numeric(const TType& t, UOp op, const ast::SourceSpan& loc) {
    return with_stack_room([&] { return resolve_unary_level(t, op, loc); });
}

namespace {

// One level of the unary resolution; nested levels go through the public entry.
Resolution<ast::UnaryNumericDict> resolve_unary_level(const TType& t, UOp op, const ast::SourceSpan& loc) {
    using D = ast::UnaryNumericDict;
    using Result = std::pair<TType, D>;
    // Every error of this level leaves through fail, so none misses its frame. The frame takes t
    // and not n, since n is normalised and may be rewritten by set_element below.
    auto fail = [&](TypeError e) { return Err(std::move(e).push(frame::CheckUnaryNumericOp{t, op, loc})); };
    TType n = normalize_type(t, RuleList::Full);
    if (auto scalar_result = resolve_scalar_unary_numeric(n, op)) return std::move(*scalar_result);
    if (const auto* a = n.get_if<TType::Tensor>()) {
        Resolution<D> nested = resolve_unary_numeric(a->spec.element->inner, op, loc);
        if (!nested) return fail(std::move(nested).error());
        TType result = TType::Tensor{TensorSpec{a->spec.shape, boxed(std::move(nested->first))}};
        // The instance keeps the spec of the operand, while the type above has the result element.
        // Negating a tensor of naturals gives a tensor of integers whose instance still says
        // natural. The binary instances hold the result spec instead.
        return Result{std::move(result), D{D::Tensor{a->spec, ast::Rc<D>(std::move(nested->second))}}};
    }
    if (const auto* a = n.get_if<TType::Jagged>()) {
        Resolution<D> nested = resolve_unary_numeric(a->spec.element->inner, op, loc);
        if (!nested) return fail(std::move(nested).error());
        TType result = TType::Jagged{JaggedSpec{a->spec.shape, boxed(std::move(nested->first))}};
        return Result{std::move(result), D{D::Jagged{a->spec, ast::Rc<D>(std::move(nested->second))}}};
    }
    // set_element rewrites n in place, so the call below already gets the element type.
    // Dictionaries have no unary case, unlike with the binary operators, and are not lifted over
    // here.
    if (set_element(n)) {
        Resolution<D> again = resolve_unary_numeric(n, op, loc);
        if (!again) return fail(std::move(again).error());
        return again;
    }
    return fail(TypeError(TypeErrorMessage(
        te::InstanceNotFound{"numeric operator " + std::string(ast::op_text(op)), std::move(n), loc})));
}

}  // namespace

}  // namespace tovelin::typing::overload
