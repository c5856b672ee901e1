// typing/infer_generated.cpp - generated arrays and dictionaries.
//
// A generated array's function receives an index of its shape (a natural
// range per dimension); a generated dictionary's function receives a key of
// its key set, and the keys' type keeps the set it ranges over.
#include <fmt/format.h>

#include "typing/infer_internal.h"
#include "typing/subtyping.h"
#include "typing/to_stream.h"

namespace tovelin::typing {

namespace {

// Keys must be labels, strings, integers or tuples of them.
TypingResult<Unit> check_key_type(const TType& k, const MismatchedTerm& term, const ast::SourceSpan& loc) {
    // Built once, on the first call, and shared by the recursive calls.
    static const TType kInteger = scalar_type(ast::Stage::Static, ast::ScalarKind::Integer);
    if (k.get_if<TType::String>() || k.get_if<TType::LiteralString>() || k.get_if<TType::CategoryLabel>()) return Unit{};
    if (fits(k, kInteger)) return Unit{};
    if (const auto* tuple = k.get_if<TType::Tuple>()) {
        // Components go through the same test, so nested tuples are accepted and an empty tuple
        // passes. The first component that fails ends the loop, and the error then names that
        // component's type, while the term still points at the whole key set.
        for (const TTypeBox& c : tuple->components) {
            auto r = check_key_type(c->inner, term, loc);
            if (!r.ok()) return r;
        }
        return Unit{};
    }
    return type_mismatch("category label, natural number or tuple of integers",
                         fmt::format("stream containing {}", type_text(k)), term, loc);
}

}  // namespace

// Turns each dimension into a range type and uses these ranges twice: as the tensor's shape and as
// the domain of the function. The function's codomain becomes the element type.
TypingResult<TExpr> infer_gen_array(const UExpr::GenArray& n, const TypingContext& context, TypingEnv& env) {
    auto shape = infer_dimensions(env, n.shape);
    if (!shape.ok()) return Err{std::move(shape).error()};
    ast::TensorSpec<ast::TypedPhase> spec;
    std::vector<TTypeBox> dims;
    dims.reserve(shape->size());
    for (const TExprBox& e : *shape) {
        TTypeBox dim = ast::type_box(TType(TType::RangeNat{e}), e->source_span);
        spec.shape.push_back(ast::Specified<ast::TypedPhase>{dim});
        dims.push_back(std::move(dim));
    }
    // A single dimension gives a bare index, otherwise the index is a tuple. Shape [3] calls the
    // function with one natural below 3, while shape [3, 4] calls it with a pair.
    TTypeBox domain = dims.size() == 1 ? dims.front() : unlocated(TType(TType::Tuple{std::move(dims)}));
    auto func = infer_arrow(env, context, domain, n.func);
    if (!func.ok()) return Err{std::move(func).error()};
    // The arrow is read without a null test because infer_arrow fails unless the function's type
    // is an Arrow.
    spec.element = unlocated(func->first.get_if<TType::Arrow>()->codomain->inner);
    TType t(TType::Tensor{std::move(spec)});
    return TExpr(TExpr::GenArray{std::move(func->second), std::move(*shape), with_type(shared_type(t), n.ext)});
}

// Uses two views of the key: the function is inferred on the plain element type of the key set's
// stream, while the resulting dictionary is keyed by ElementOf that set.
TypingResult<TExpr> infer_gen_dict(const UExpr::GenDict& n, const ast::SourceSpan& span, const TypingContext& context,
                                   TypingEnv& env) {
    auto key_set = infer(env, n.key_set);
    if (!key_set.ok()) return Err{std::move(key_set).error()};
    auto stream = to_stream(type_annotation(*key_set), span);
    if (!stream.ok()) return Err{std::move(stream).error()};
    TType key = stream_element_type(stream->second);
    // The key type is tested before the function is looked at, so an unusable key set is reported
    // first.
    auto key_ok = check_key_type(key, mismatched_term(*key_set, n.key_set->source_span), (*key_set)->source_span);
    if (!key_ok.ok()) return Err{std::move(key_ok).error()};
    auto func = infer_arrow(env, context, unlocated(key), n.func);
    if (!func.ok()) return Err{std::move(func).error()};
    // The key set and its stream dictionary are copied into this inner node, not moved, because
    // the GenDict node below still needs both.
    TExprBox set_node = typed_box(
        TExpr(TExpr::ToStream{*key_set, with_dict(shared_type(stream->first), stream->second, ast::LaTeXMetadata{})}), {});
    // Normalised before it is stored, so the dictionary type holds the reduced form of the
    // element-of type.
    TType key_type = normalize_type(TType(TType::ElementOf{std::move(set_node)}), RuleList::Full);
    TType t(TType::TotalDict{unlocated(std::move(key_type)), unlocated(func->first.get_if<TType::Arrow>()->codomain->inner)});
    return TExpr(TExpr::GenDict{std::move(*key_set), std::move(func->second),
                                with_dict(shared_type(t), std::move(stream->second), n.ext)});
}

}  // namespace tovelin::typing
