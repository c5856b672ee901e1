// typing/infer_operators.cpp - logical operators and shape operations.
//
// Operand types are normalised before an instance is looked for; when none
// fits, element-of types are replaced by the element types of their sets and
// the resolution runs again, each attempt adding its own frame to a failure.
#include <fmt/format.h>

#include "ast/print.h"
#include "typing/check_rules.h"
#include "typing/overload/binary_logical.h"
#include "typing/set_element.h"
#include "typing/subtyping.h"

namespace tovelin::typing {

namespace {
// Gives logical operators and shape queries their types. The check functions work on types alone
// and decide the result or build the error, while the infer functions type the operands, call the
// matching check and put its answer in the node. Logical checks normalise their operands and may
// call themselves again on element types. Shape queries match the operand type as it stands.
TType operand_normal_form(const TType& t) { return normalize_type(t, RuleList::Full); }
}  // namespace

// Accepts Bool, or a type that becomes Bool after element-of types have been replaced. The
// recursion ends when a type is Bool or when set_element has nothing left to replace.
TypingResult<TType> check_unary_logical_op(TypingEnv& env, const TType& t, ast::UnaryLogicalOp op,
                                          const ast::SourceSpan& loc) {
    TType normal = operand_normal_form(t);
    std::optional<TypeError> error;
    if (normal.get_if<TType::Bool>()) return TType(TType::Bool{});
    // set_element changes its argument in place, so it works on a copy and the normal form stays
    // available for the error.
    TType element = normal;
    if (set_element(element)) {
        auto r = check_unary_logical_op(env, element, op, loc);
        if (r.ok()) return r;
        error.emplace(std::move(r).error());
    } else {
        error.emplace(te::InstanceNotFound{fmt::format("logical operator {}", ast::op_text(op)), normal, loc});
    }
    // The frame holds the type as it was passed in, before normalisation. If one replacement was
    // made and then failed, the inner call has already added a frame with the element type, and
    // this one adds the type that the caller saw.
    error->push_frame(frame::CheckUnaryLogicalOp{t, op, loc});
    return Err{std::move(*error)};
}

// Tries the normalised pair first, so an instance that accepts the types directly wins over one
// found through element types.
TypingResult<std::pair<TType, ast::BinaryLogicalDict>> check_binary_logical_op(TypingEnv& env, const TType& lhs,
                                                                              const TType& rhs, ast::BinaryLogicalOp op,
                                                                              const ast::SourceSpan& loc) {
    TType nl = operand_normal_form(lhs);
    TType nr = operand_normal_form(rhs);
    if (auto found = overload::binary_logical_instance(nl, nr, op)) return std::move(*found);
    TType el = nl;
    TType er = nr;
    // Both calls stand outside the condition on purpose: inside it, `||` would skip the right side
    // once the left had been rewritten, and the retry would see a right operand that was never
    // replaced.
    bool rewrote_l = set_element(el);
    bool rewrote_r = set_element(er);
    std::optional<TypeError> error;
    if (rewrote_l || rewrote_r) {
        // One rewritten side is enough for a retry, and the other side goes along unchanged. An
        // element of a set of Bools against a plain Bool is thus tried again as Bool against Bool.
        auto r = check_binary_logical_op(env, el, er, op, loc);
        if (r.ok()) return r;
        error.emplace(std::move(r).error());
    } else {
        const auto* sl = nl.get_if<TType::Stream>();
        const auto* sr = nr.get_if<TType::Stream>();
        // Two streams are reported by their element types, as incompatible types, and not as a
        // missing operator instance.
        if (sl && sr) {
            error.emplace(te::IncompatibleTypes{sl->element->inner, sr->element->inner, loc});
        } else {
            error.emplace(te::BinaryInstanceNotFound{fmt::format("logical operator {}", ast::op_text(op)), nl, nr, loc});
        }
    }
    error->push_frame(frame::CheckBinaryLogicalOp{lhs, rhs, op, loc});
    return Err{std::move(*error)};
}

// Answers a query for the whole shape, or for the length of one axis when the operation is LenAt.
// The dictionary returned carries the operand's own spec.
TypingResult<std::pair<TType, ast::TensorLikeDict>> check_tensor_like_op(const TType& t, const ast::ShapeOp& op,
                                                                        const ast::SourceSpan& loc) {
    static const TType kNatural = scalar_type(ast::Stage::Static, ast::ScalarKind::Natural);
    std::optional<TypeError> error;
    const auto* len_at = std::get_if<ast::ShapeOp::LenAt>(&op.op);
    auto shape_entries = [](const auto& spec) { return ShapeEntries(spec.shape.begin(), spec.shape.end()); };
    if (const auto* tensor = t.get_if<TType::Tensor>()) {
        ast::TensorLikeDict dict{ast::TensorLikeSpec{tensor->spec}};
        const size_t ndim = tensor->spec.shape.size();
        if (!len_at) {
            // One natural per dimension. The result is a tuple even for a single dimension, so a
            // tensor of shape [5] gives a tuple with one component.
            std::vector<TTypeBox> components(ndim, unlocated(kNatural));
            return std::pair{TType(TType::Tuple{std::move(components)}), std::move(dict)};
        }
        // Axes count from 0: with two dimensions, axis 1 is accepted and axis 2 is an error.
        if (len_at->axis.inner < ndim) return std::pair{kNatural, std::move(dict)};
        error.emplace(te::LenAtExceedsDimension{len_at->axis.inner, shape_entries(tensor->spec), loc});
    } else if (const auto* jagged = t.get_if<TType::Jagged>()) {
        ast::TensorLikeDict dict{ast::TensorLikeSpec{jagged->spec}};
        const size_t ndim = jagged->spec.shape.size();
        // A jagged array has a single length on axis 0 only. With three dimensions, axis 0 gives a
        // natural, axes 1 and 2 give NonZeroLenAtJagged, and axis 3 exceeds the dimensions. The
        // range test comes before the test for 0, so axis 0 of an empty shape would be out of
        // range too.
        if (!len_at) {
            error.emplace(te::ShapeNotSupportedForJagged{loc});
        } else if (len_at->axis.inner >= ndim) {
            error.emplace(te::LenAtExceedsDimension{len_at->axis.inner, shape_entries(jagged->spec), loc});
        } else if (len_at->axis.inner == 0) {
            return std::pair{kNatural, std::move(dict)};
        } else {
            error.emplace(te::NonZeroLenAtJagged{len_at->axis.inner, loc});
        }
    } else {
        error.emplace(te::InstanceNotFound{"tensor dimension", t, loc});
    }
    // Successful cases have returned by now, and each path that gets here has filled in error, so
    // the dereference is valid.
    error->push_frame(frame::CheckTensorLikeOp{t, op, loc});
    return Err{std::move(*error)};
}

TypingResult<TExpr> infer_unary_logical(const UExpr::OverloadedUnaryLogical& n, TypingEnv& env) {
    auto arg = infer(env, n.arg);
    if (!arg.ok()) return Err{std::move(arg).error()};
    auto t = check_unary_logical_op(env, type_annotation(*arg), n.op.inner, n.op.source_span);
    if (!t.ok()) return Err{std::move(t).error()};
    // The check returns just a type, since Bool is its sole successful result, so the dictionary
    // is an empty value.
    return TExpr(TExpr::OverloadedUnaryLogical{n.op, std::move(*arg),
                                                with_dict(shared_type(*t), ast::UnaryLogicalDict{}, n.ext)});
}

TypingResult<TExpr> infer_binary_logical(const UExpr::OverloadedBinaryLogical& n, TypingEnv& env) {
    auto lhs = infer(env, n.lhs);
    if (!lhs.ok()) return Err{std::move(lhs).error()};
    auto rhs = infer(env, n.rhs);
    if (!rhs.ok()) return Err{std::move(rhs).error()};
    auto r = check_binary_logical_op(env, type_annotation(*lhs), type_annotation(*rhs), n.op.inner, n.op.source_span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::OverloadedBinaryLogical{n.op, std::move(*lhs), std::move(*rhs),
                                                 with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

TypingResult<TExpr> infer_shape_op(const UExpr::OverloadedShapeOp& n, TypingEnv& env) {
    auto arg = infer(env, n.arg);
    if (!arg.ok()) return Err{std::move(arg).error()};
    auto r = check_tensor_like_op(type_annotation(*arg), n.op.inner, n.op.source_span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::OverloadedShapeOp{n.op, std::move(*arg),
                                           with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

}  // namespace tovelin::typing
