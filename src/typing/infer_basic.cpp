// typing/infer_basic.cpp - inference of literals, variables and collection literals.
#include "ast/visit.h"
#include "typing/infer_internal.h"
#include "typing/subtyping.h"

namespace tovelin::typing {

namespace {

using ast::ScalarKind;
using ast::Stage;
using TLiteral = ast::AstLiteral<ast::TypedPhase>;

// The typed literal of a natural number n, as the first dimension of a list.
TExprBox natural_literal(uint64_t n) {
    Rc<TType> t = shared_type(integer_literal_type(static_cast<int64_t>(n)));
    ast::WithType ext = with_type(t, ast::LaTeXMetadata{});
    TLiteral lit(TLiteral::Integer{ast::located(static_cast<int64_t>(n)), ext});
    return typed_box(TExpr(TExpr::Literal{ast::located(std::move(lit)), ext}), {});
}


DictEntries entry_pairs(const ast::DictMap<ast::TypedPhase>& map) {
    DictEntries out;
    out.reserve(map.size());
    for (const auto& [k, v] : map) out.emplace_back(k, v);
    return out;
}

}  // namespace

namespace {

//! The literal `l` of `n`, typed as `t`, as a typed literal of kind TL.
template <typename TL, typename UL>
TypingResult<TExpr> typed_literal(const UExpr::Literal& n, const UL& l, const TType& t) {
    Rc<TType> rc = shared_type(t);
    TLiteral typed(TL{l.value, with_type(rc, l.ext)});
    return TExpr(TExpr::Literal{ast::located(std::move(typed), n.literal.source_span), with_type(rc, n.ext)});
}

}  // namespace

TypingResult<TExpr> infer_literal(const UExpr::Literal& n) {
    using ULit = ast::AstLiteral<ast::UntypedPhase>;
    return ast::visit_literal(
        n.literal.inner,
        Overloaded{
            [&](const ULit::Integer& l) {
                return typed_literal<TLiteral::Integer>(n, l, integer_literal_type(l.value.inner));
            },
            [&](const ULit::Float& l) {
                return typed_literal<TLiteral::Float>(n, l, scalar_type(Stage::Static, ScalarKind::Float));
            },
            [&](const ULit::String& l) {
                const ast::Variants value({Symbol(l.value.inner)});
                return typed_literal<TLiteral::String>(
                    n, l, TType(TType::LiteralString{ast::located(value, l.value.source_span)}));
            },
            [&](const ULit::Bool& l) { return typed_literal<TLiteral::Bool>(n, l, TType(TType::Bool{})); },
        });
}

namespace {

//! The annotation of a use of `name`, of type `type` in `env`: the box given
//! to the uses before while the type stays equal (a name met in every
//! constraint, say an array, is then not copied at each use, and the uses
//! read alike by their box), else a new box.
Rc<TType> fvar_type_box(TypingEnv& env, Symbol name, const TType& type) {
    if (type.get_if<TType::Scalar>() != nullptr || type.get_if<TType::Bool>() != nullptr) return shared_type(type);
    auto [slot, fresh] = env.fvar_types.try_emplace(name);
    // A type holding a NaN differs from itself, and is boxed again.
    if (!fresh && *slot->second == type) return slot->second;
    slot->second = shared_type(type);
    return slot->second;
}

}  // namespace

TypingResult<TExpr> infer_fvar(const UExpr::FVar& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto it = env.types.find(n.name);
    if (it == env.types.end()) return type_error(te::UnboundVariable{n.name, span});
    return TExpr(TExpr::FVar{n.name, with_type(fvar_type_box(env, n.name, it->second), n.ext)});
}

TypingResult<TExpr> infer_tuple(const UExpr::Tuple& n, TypingEnv& env) {
    auto typed = infer_all(env, n.components);
    if (!typed.ok()) return Err{std::move(typed).error()};
    std::vector<TTypeBox> components;
    components.reserve(typed->size());
    for (const TExprBox& c : *typed) components.push_back(unlocated(type_annotation(c)));
    Rc<TType> t = shared_type(TType(TType::Tuple{std::move(components)}));
    return TExpr(TExpr::Tuple{std::move(*typed), with_type(std::move(t), n.ext)});
}

TypingResult<TExpr> infer_list(const UExpr::List& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto typed = infer_all(env, n.elements);
    if (!typed.ok()) return Err{std::move(typed).error()};
    std::vector<TExprBox>& elements = *typed;
    if (elements.empty()) return type_error(te::CouldNotInferEmptyListType{{}, span});
    std::optional<TType> joined = type_annotation(elements.back());
    for (size_t i = elements.size() - 1; i-- > 0 && joined;) joined = join(*joined, type_annotation(elements[i]));
    if (!joined) {
        std::vector<TType> types;
        types.reserve(elements.size());
        for (const TExprBox& e : elements) types.push_back(type_annotation(e));
        return type_error(te::IncompatibleTypesForList{std::move(elements), std::move(types), span});
    }
    Dim first = ast::Specified<ast::TypedPhase>{unlocated(TType(TType::RangeNat{natural_literal(elements.size())}))};
    TType list_type;
    if (const auto* tensor = joined->get_if<TType::Tensor>()) {
        ast::TensorSpec<ast::TypedPhase> spec = tensor->spec;
        spec.shape.push_front(std::move(first));
        list_type = TType(TType::Tensor{std::move(spec)});
    } else {
        list_type = TType(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{{std::move(first)}, unlocated(std::move(*joined))}});
    }
    return TExpr(TExpr::List{std::move(elements), with_type(shared_type(list_type), n.ext)});
}

TypingResult<ast::DictMap<ast::TypedPhase>> infer_dict_entries(const ast::DictMap<ast::UntypedPhase>& entries,
                                                               TypingEnv& env) {
    ast::DictMap<ast::TypedPhase> out(entries.size());
    for (const auto& [k, v] : entries) {
        auto tk = infer(env, k);
        if (!tk.ok()) return Err{std::move(tk).error()};
        auto tv = infer(env, v);
        if (!tv.ok()) return Err{std::move(tv).error()};
        out.insert(std::move(*tk), std::move(*tv));
    }
    return out;
}

TypingResult<TExpr> infer_dict(const UExpr::Dict& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto typed = infer_dict_entries(n.entries, env);
    if (!typed.ok()) return Err{std::move(typed).error()};
    const ast::DictMap<ast::TypedPhase>& map = *typed;
    if (map.empty()) return type_error(te::CouldNotInferEmptyDictType{{}, span});
    DictEntries pairs = entry_pairs(map);
    std::optional<TType> key = type_annotation(pairs.back().first);
    std::optional<TType> value = type_annotation(pairs.back().second);
    for (size_t i = pairs.size() - 1; i-- > 0;) {
        key = join(*key, type_annotation(pairs[i].first));
        if (!key) break;
        value = join(*value, type_annotation(pairs[i].second));
        if (!value) break;
    }
    if (!key || !value) {
        std::vector<std::pair<TType, TType>> types;
        types.reserve(pairs.size());
        for (const auto& [k, v] : pairs) types.emplace_back(type_annotation(k), type_annotation(v));
        return type_error(te::IncompatibleTypesForDict{std::move(pairs), std::move(types), span});
    }
    Rc<TType> t = shared_type(TType(TType::PartialDict{unlocated(std::move(*key)), unlocated(std::move(*value))}));
    return TExpr(TExpr::Dict{std::move(*typed), with_type(std::move(t), n.ext)});
}

TypingResult<TExpr> infer_slice(const UExpr::Slice& n, TypingEnv& env) {
    static const TTypeBox kInteger = unlocated(scalar_type(Stage::Static, ScalarKind::Integer));
    ast::SliceSpec<ast::TypedPhase> spec;
    auto bound = [&](const std::optional<UExprBox>& b, std::optional<TExprBox>& out) -> TypingResult<Unit> {
        if (!b) return Unit{};
        auto r = check(env, *b, kInteger);
        if (!r.ok()) return Err{std::move(r).error()};
        out = std::move(*r);
        return Unit{};
    };
    const auto& s = n.spec.inner;
    if (auto r = bound(s.start, spec.start); !r.ok()) return Err{std::move(r).error()};
    if (auto r = bound(s.stop, spec.stop); !r.ok()) return Err{std::move(r).error()};
    if (auto r = bound(s.step, spec.step); !r.ok()) return Err{std::move(r).error()};
    return TExpr(TExpr::Slice{ast::located(std::move(spec), n.spec.source_span),
                              with_type(shared_type(TType(TType::Slice{})), n.ext)});
}

TypingResult<TExpr> infer_iter_category_labels(const UExpr::IterCategoryLabels& n, const ast::SourceSpan& span,
                                               TypingEnv& env) {
    if (!env.category_labels.contains(n.name)) return type_error(te::UnboundVariable{n.name, span});
    TType element = TType(TType::CategoryLabel{ast::located(n.name, span)});
    Rc<TType> t = shared_type(TType(TType::Stream{ast::type_box(std::move(element), span)}));
    return TExpr(TExpr::IterCategoryLabels{n.name, with_type(std::move(t), n.ext)});
}

TypingResult<TExpr> infer_category_label_count(const UExpr::CategoryLabelCount& n, const ast::SourceSpan& span,
                                               TypingEnv& env) {
    if (!env.category_labels.contains(n.name)) return type_error(te::UnboundVariable{n.name, span});
    return TExpr(TExpr::CategoryLabelCount{n.name, with_type(shared_type(scalar_type(Stage::Static, ScalarKind::Natural)), n.ext)});
}

}  // namespace tovelin::typing
