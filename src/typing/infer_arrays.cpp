// typing/infer_arrays.cpp - rows, indices and n-dimensional enumeration of arrays.
//
// The index type of a dimension is the dimension's own type; an open
// dimension of a tensor is bounded by the array's length along that axis, an
// open dimension of a jagged array is any natural number.
#include "typing/infer_internal.h"

namespace tovelin::typing {

namespace {

using ast::ScalarKind;
using ast::Stage;

TType natural_type() { return scalar_type(Stage::Static, ScalarKind::Natural); }

// `array.len_at(axis)`, typed natural: the bound of an open tensor dimension.
TExprBox len_at_node(const TExprBox& array, uint64_t axis, const ast::TensorLikeSpec& spec) {
    return typed_box(TExpr(TExpr::OverloadedShapeOp{ast::located(ast::ShapeOp::len_at(axis)), array,
                                                     with_dict(shared_type(natural_type()), ast::TensorLikeDict{spec},
                                                               ast::LaTeXMetadata{})}),
                     {});
}

template <typename Spec>
std::vector<TTypeBox> array_index_types(const Spec& spec, bool jagged, const TExprBox& array) {
    std::vector<TTypeBox> out;
    out.reserve(spec.shape.size());
    ast::TensorLikeSpec like{spec};
    for (size_t k = 0; k < spec.shape.size(); ++k) {
        const Dim& d = spec.shape[k];
        if (const auto* given = std::get_if<ast::Specified<ast::TypedPhase>>(&d)) {
            out.push_back(given->type);
        } else if (jagged) {
            out.push_back(unlocated(natural_type()));
        } else {
            out.push_back(unlocated(TType(TType::RangeNat{len_at_node(array, k, like)})));
        }
    }
    return out;
}

// Calls f(spec, is_jagged) for an array type; false for any other type.
template <typename F>
bool with_array_spec(const TType& t, F&& f) {
    if (const auto* tensor = t.get_if<TType::Tensor>()) {
        f(tensor->spec, false);
        return true;
    }
    if (const auto* jagged = t.get_if<TType::Jagged>()) {
        f(jagged->spec, true);
        return true;
    }
    return false;
}

TExprBox natural_one() {
    using TLiteral = ast::AstLiteral<ast::TypedPhase>;
    ast::WithType ext = with_type(shared_type(natural_type()), ast::LaTeXMetadata{});
    TLiteral lit(TLiteral::Integer{ast::located(int64_t{1}), ext});
    return typed_box(TExpr(TExpr::Literal{ast::located(std::move(lit)), ext}), {});
}

}  // namespace

TypingResult<std::pair<TType, ast::RowsDict>> resolve_rows(const TType& t, const TExprBox& array, const ast::SourceSpan& loc) {
    std::optional<std::pair<TType, ast::RowsDict>> out;
    with_array_spec(t, [&](const auto& spec, bool jagged) {
        ast::TensorLikeSpec like{spec};
        TTypeBox row_index;
        if (spec.shape.empty()) {
            row_index = unlocated(TType(TType::RangeNat{natural_one()}));
        } else if (const auto* given = std::get_if<ast::Specified<ast::TypedPhase>>(&spec.shape.front())) {
            row_index = given->type;
        } else {
            row_index = unlocated(TType(TType::RangeNat{len_at_node(array, 0, like)}));
        }
        TTypeBox row;
        if (spec.shape.size() <= 1) {
            row = spec.element;
        } else {
            auto rest = spec;
            rest.shape.pop_front();
            row = jagged ? unlocated(TType(TType::Jagged{ast::JaggedSpec<ast::TypedPhase>{rest.shape, rest.element}}))
                         : unlocated(TType(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{rest.shape, rest.element}}));
        }
        ast::RowsShape shape = spec.shape.empty()       ? ast::RowsShape::ZeroDim
                               : spec.shape.size() == 1 ? ast::RowsShape::OneDim
                                                        : ast::RowsShape::AtLeastTwoDim;
        TType result(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{{ast::Specified<ast::TypedPhase>{row_index}}, row}});
        out.emplace(std::move(result), ast::RowsDict{shape, std::move(like)});
    });
    if (out) return std::move(*out);
    return Err{TypeError(te::InstanceNotFound{"rows", t, loc}).push(frame::CheckRows{t, array, loc})};
}

TypingResult<std::pair<TType, ast::IndicesDict>> resolve_indices(const TType& t, const TExprBox& array,
                                                                const ast::SourceSpan& loc) {
    std::optional<std::pair<TType, ast::IndicesDict>> out;
    with_array_spec(t, [&](const auto& spec, bool jagged) {
        std::vector<TTypeBox> indices = array_index_types(spec, jagged, array);
        TTypeBox element = indices.size() == 1 ? indices.front() : unlocated(TType(TType::Tuple{std::move(indices)}));
        out.emplace(TType(TType::Stream{std::move(element)}), ast::IndicesDict{ast::TensorLikeSpec{spec}});
    });
    if (out) return std::move(*out);
    return Err{TypeError(te::InstanceNotFound{"indices", t, loc}).push(frame::CheckIndices{t, array, loc})};
}

TypingResult<std::pair<TType, ast::NDEnumerateDict>> resolve_ndenumerate(const TType& t, const TExprBox& array,
                                                                        const ast::SourceSpan& loc) {
    std::optional<std::pair<TType, ast::NDEnumerateDict>> out;
    with_array_spec(t, [&](const auto& spec, bool jagged) {
        TTypeBox index = unlocated(TType(TType::Tuple{array_index_types(spec, jagged, array)}));
        TTypeBox element = unlocated(TType(TType::Tuple{{index, unlocated(spec.element->inner)}}));
        auto result_spec = spec;
        result_spec.element = element;
        TType result = jagged ? TType(TType::Jagged{ast::JaggedSpec<ast::TypedPhase>{result_spec.shape, element}})
                             : TType(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{result_spec.shape, element}});
        out.emplace(std::move(result), ast::NDEnumerateDict{ast::TensorLikeSpec{spec}});
    });
    if (out) return std::move(*out);
    return Err{TypeError(te::InstanceNotFound{"ndenumerate", t, loc})
                   .push(frame::CheckNDEnumerate{Rc<TType>(t), array, loc})};
}

TypingResult<TExpr> infer_rows(const UExpr::Rows& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto array = infer(env, n.array);
    if (!array.ok()) return Err{std::move(array).error()};
    auto r = resolve_rows(type_annotation(*array), *array, span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::Rows{std::move(*array), with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

TypingResult<TExpr> infer_indices(const UExpr::Indices& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto array = infer(env, n.array);
    if (!array.ok()) return Err{std::move(array).error()};
    auto r = resolve_indices(type_annotation(*array), *array, span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::Indices{std::move(*array), with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

TypingResult<TExpr> infer_ndenumerate(const UExpr::NDEnumerate& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto operand = infer(env, n.operand);
    if (!operand.ok()) return Err{std::move(operand).error()};
    auto r = resolve_ndenumerate(type_annotation(*operand), *operand, span);
    if (!r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::NDEnumerate{std::move(*operand), with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

}  // namespace tovelin::typing
