// typing/infer_folds.cpp - sum, prod, min and max over sets and along array axes.
//
// `infer_fold` decides what a reduction of elements of one type produces:
// scalars reduce as scalars (a sum of binaries is natural), arrays element by
// element; min and max only over arrays of scalars.
#include <fmt/format.h>

#include <algorithm>

#include "typing/infer_internal.h"
#include "common/stack_room.h"
#include "typing/to_stream.h"

namespace tovelin::typing {

namespace {

using Fold = std::pair<TType, ast::MonoidDict>;

TypingResult<Fold> fold_level(const TType& e, ast::OverloadedFoldOp op, const ast::SourceSpan& loc);

TypingResult<Fold> fold(const TType& e, ast::OverloadedFoldOp op, const ast::SourceSpan& loc) {
    auto r = with_stack_room([&] { return fold_level(e, op, loc); });
    if (!r.ok()) return Err{std::move(r).error().push(frame::CheckMonoid{e, op, loc})};
    return r;
}

template <typename T, typename Spec>
TypingResult<Fold> fold_array(const TType& e, const Spec& spec, ast::OverloadedFoldOp op, const ast::SourceSpan& loc) {
    auto element = fold(spec.element->inner, op, loc);
    if (!element.ok()) return element;
    bool scalar_elements = std::holds_alternative<ast::MonoidDict::Scalar>(element->second.dict);
    if (!scalar_elements && op != ast::OverloadedFoldOp::Sum && op != ast::OverloadedFoldOp::Prod) {
        return type_error(te::InstanceNotFound{fmt::format("{} of non-scalar elements", ast::op_text(op)), e, loc});
    }
    Spec result{spec.shape, ast::type_box(std::move(element->first), spec.element->source_span)};
    ast::MonoidDict dict{ast::MonoidDict::TensorLike{ast::TensorLikeSpec{result}, Rc<ast::MonoidDict>(std::move(element->second))}};
    return Fold{TType(T{std::move(result)}), std::move(dict)};
}

TypingResult<Fold> fold_level(const TType& e, ast::OverloadedFoldOp op, const ast::SourceSpan& loc) {
    if (const auto* s = e.get_if<TType::Scalar>()) {
        TType result = e;
        if (s->kind == ast::ScalarKind::Binary && op == ast::OverloadedFoldOp::Sum) {
            result = scalar_type(s->mode, ast::ScalarKind::Natural);
        }
        return Fold{std::move(result), ast::MonoidDict{ast::MonoidDict::Scalar{}}};
    }
    if (e.get_if<TType::RangeNat>()) return Fold{e, ast::MonoidDict{ast::MonoidDict::Scalar{}}};
    if (const auto* tensor = e.get_if<TType::Tensor>()) return fold_array<TType::Tensor>(e, tensor->spec, op, loc);
    if (const auto* jagged = e.get_if<TType::Jagged>()) return fold_array<TType::Jagged>(e, jagged->spec, op, loc);
    return type_error(te::InstanceNotFound{"additive or multiplicative unit", e, loc});
}

}  // namespace

TypingResult<std::pair<TType, ast::MonoidDict>> infer_fold(const TType& element, ast::OverloadedFoldOp op,
                                                          const ast::SourceSpan& loc) {
    return fold(element, op, loc);
}

TypingResult<std::pair<TType, ast::NumericFoldDict>> check_numeric_fold(const TType& t, ast::OverloadedFoldOp op,
                                                                       const ast::SourceSpan& loc) {
    auto fail = [&](TypeError e) { return Err{std::move(e).push(frame::CheckNumericFold{op, t, loc})}; };
    auto stream = to_stream(t, loc);
    if (!stream.ok()) return fail(std::move(stream).error());
    auto folded = fold(stream_element_type(stream->second), op, loc);
    if (!folded.ok()) return fail(std::move(folded).error());
    return std::pair{std::move(folded->first), ast::NumericFoldDict{std::move(stream->second), std::move(folded->second)}};
}

TypingResult<std::pair<TType, ast::TensorFoldDict>> resolve_tensor_fold(
    const TType& t, const std::optional<std::vector<ast::Located<uint64_t>>>& axes, ast::OverloadedFoldOp op,
    const ast::SourceSpan& loc) {
    auto fail = [&](TypeError e) { return Err{std::move(e).push(frame::CheckTensorFold{op, t, axes, loc})}; };
    const auto* tensor = t.get_if<TType::Tensor>();
    const auto* jagged = t.get_if<TType::Jagged>();
    auto full = [](std::pair<TType, ast::MonoidDict> f, ast::TensorLikeSpec spec) {
        return std::pair{std::move(f.first), ast::TensorFoldDict{ast::FullTensorFoldDict{std::move(f.second), std::move(spec)}}};
    };
    if (!axes) {
        if (!tensor && !jagged) return fail(TypeError(te::InstanceNotFound{std::string(ast::op_text(op)), t, loc}));
        const TTypeBox& element = tensor ? tensor->spec.element : jagged->spec.element;
        auto f = fold(element->inner, op, loc);
        if (!f.ok()) return fail(std::move(f).error());
        return full(std::move(*f), tensor ? ast::TensorLikeSpec{tensor->spec} : ast::TensorLikeSpec{jagged->spec});
    }
    if (!tensor) {
        return fail(TypeError(te::InstanceNotFound{fmt::format("{} along an axis", ast::op_text(op)), t, loc}));
    }
    auto f = fold(tensor->spec.element->inner, op, loc);
    if (!f.ok()) return fail(std::move(f).error());
    const size_t ndim = tensor->spec.shape.size();
    std::vector<uint64_t> folded;
    for (const auto& axis : *axes) {
        if (std::find(folded.begin(), folded.end(), axis.inner) != folded.end()) {
            return fail(TypeError(te::DuplicateAxis{axis.inner, axis.source_span}));
        }
        if (axis.inner >= ndim) return fail(TypeError(te::InvalidAxis{axis.inner, ndim, axis.source_span}));
        folded.push_back(axis.inner);
    }
    std::sort(folded.begin(), folded.end());
    ast::TensorSpec<ast::TypedPhase> remaining{{}, unlocated(f->first)};
    for (size_t i = 0; i < ndim; ++i) {
        if (!std::binary_search(folded.begin(), folded.end(), i)) remaining.shape.push_back(tensor->spec.shape[i]);
    }
    if (remaining.shape.empty()) return full(std::move(*f), ast::TensorLikeSpec{tensor->spec});
    TType result(TType::Tensor{std::move(remaining)});
    return std::pair{std::move(result), ast::TensorFoldDict{ast::PartialTensorFoldDict{std::move(f->second), std::move(folded),
                                                                                         tensor->spec}}};
}

TypingResult<TExpr> infer_numeric_fold(const UExpr::OverloadedNumericFold& n, TypingEnv& env) {
    auto operand = infer(env, n.operand);
    if (!operand.ok()) return Err{std::move(operand).error()};
    auto r = check_numeric_fold(type_annotation(*operand), n.op.inner, n.op.source_span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::OverloadedNumericFold{n.op, std::move(*operand),
                                               with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

TypingResult<TExpr> infer_tensor_fold(const UExpr::FoldTensorLike& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto arg = infer(env, n.arg);
    if (!arg.ok()) return Err{std::move(arg).error()};
    auto r = resolve_tensor_fold(type_annotation(*arg), n.axis, n.op.inner, span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::FoldTensorLike{n.op, std::move(*arg), n.axis,
                                        with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

}  // namespace tovelin::typing
