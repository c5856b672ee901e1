// typing/infer.cpp - the entry points and the frames they append.
#include "typing/infer.h"

#include <tuple>

#include "common/flat_hash.h"

#include "ast/binders.h"
#include "typing/infer_internal.h"
#include "common/stack_room.h"
#include "typing/subtyping.h"

namespace tovelin::typing {

//! The typed results of one walk, keyed by untyped node, expected type (null
//! when inferred) and binder scope. A node shared in the tree is typed once and
//! its typed node is shared in the result, so the typed tree keeps the input's
//! sharing. Keys are pinned by their boxes so that no address is reused while
//! the walk lasts. Only shared boxes are remembered: a node held once is
//! reached once.
struct TypingMemo {
    using Key = std::tuple<const UExpr*, const TType*, uint32_t>;
    struct Entry {
        UExprBox node;
        TTypeBox expected;
        TExprBox typed;
    };
    FlatHashMap<Key, Entry> entries;
};

namespace {

bool worth_remembering(const UExprBox& expr) { return expr.shared().use_count() > 1; }

//! Installs a memo for the outermost entry point of a walk and removes it again.
class MemoOfWalk {
public:
    explicit MemoOfWalk(TypingEnv& env) : m_env(env) {
        if (!env.memo) env.memo = &m_memo.emplace();
    }
    ~MemoOfWalk() {
        if (m_memo) m_env.memo = nullptr;
    }
    MemoOfWalk(const MemoOfWalk&) = delete;
    MemoOfWalk& operator=(const MemoOfWalk&) = delete;

private:
    TypingEnv& m_env;
    std::optional<TypingMemo> m_memo;
};

const TExprBox* remembered(const TypingEnv& env, const UExprBox& expr, const TTypeBox* expected) {
    if (!env.memo || !worth_remembering(expr)) return nullptr;
    auto it = env.memo->entries.find(TypingMemo::Key{&expr->inner, expected ? &(*expected)->inner : nullptr, env.scope});
    return it == env.memo->entries.end() ? nullptr : &it->second.typed;
}

void remember(TypingEnv& env, const UExprBox& expr, const TTypeBox* expected, const TExprBox& typed) {
    if (!env.memo || !worth_remembering(expr)) return;
    env.memo->entries.try_emplace(TypingMemo::Key{&expr->inner, expected ? &(*expected)->inner : nullptr, env.scope},
                                  TypingMemo::Entry{expr, expected ? *expected : TTypeBox(), typed});
}

}  // namespace

TypingResult<TExprBox> infer_in_context(TypingEnv& env, const UExprBox& expr, const TypingContext& context) {
    // Under pending arguments the result depends on them: only the empty context is remembered.
    if (context.empty()) {
        if (const TExprBox* typed = remembered(env, expr, nullptr)) return *typed;
    }
    MemoOfWalk memo(env);
    auto r = with_stack_room([&] { return infer_expr(context, expr, env); });
    if (!r.ok()) return Err{std::move(r).error().push(frame::Infer{expr, context_types(context)})};
    if (context.empty()) remember(env, expr, nullptr, *r);
    return r;
}

TypingResult<TExprBox> infer(TypingEnv& env, const UExprBox& expr) {
    auto r = infer_in_context(env, expr, TypingContext());
    if (!r.ok()) return Err{std::move(r).error().push(frame::Infer{expr, {}})};
    return r;
}

TypingResult<TExprBox> check(TypingEnv& env, const UExprBox& expr, const TTypeBox& expected) {
    if (const TExprBox* typed = remembered(env, expr, &expected)) return *typed;
    MemoOfWalk memo(env);
    auto r = with_stack_room([&] { return check_expr(expr, expected, env); });
    if (!r.ok()) return Err{std::move(r).error().push(frame::Check{expr, expected})};
    remember(env, expr, &expected, *r);
    return r;
}

TypingResult<TExprBox> check_in_empty_context(TypingEnv& env, const UExprBox& expr) {
    static const TTypeBox kDynamicFloat = unlocated(scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float));
    return check(env, expr, kDynamicFloat);
}

TypingResult<TExprBox> check_static_scalar(TypingEnv& env, const UExprBox& expr) {
    static const TTypeBox kStaticFloat = unlocated(scalar_type(ast::Stage::Static, ast::ScalarKind::Float));
    return check(env, expr, kStaticFloat);
}

TypingResult<TExprBox> check_static_integer(TypingEnv& env, const UExprBox& expr) {
    static const TTypeBox kStaticInteger = unlocated(scalar_type(ast::Stage::Static, ast::ScalarKind::Integer));
    return check(env, expr, kStaticInteger);
}

TypingResult<TTypeBox> convert_type(TypingEnv& env, const UTypeBox& annotation) {
    auto r = with_stack_room([&] { return elaborate_type(annotation, env); });
    if (!r.ok()) return Err{push_convert_type_frame(std::move(r).error(), annotation)};
    return r;
}

TypingResult<std::vector<TExprBox>> infer_all(TypingEnv& env, std::span<const UExprBox> exprs) {
    std::vector<TExprBox> out;
    out.reserve(exprs.size());
    for (const UExprBox& e : exprs) {
        auto r = infer(env, e);
        if (!r.ok()) return Err{std::move(r).error()};
        out.push_back(std::move(*r));
    }
    return out;
}

TypingResult<std::vector<TExprBox>> infer_dimensions(TypingEnv& env, std::span<const UExprBox> exprs) {
    static const TType kNatural = scalar_type(ast::Stage::Static, ast::ScalarKind::Natural);
    std::vector<TExprBox> out;
    out.reserve(exprs.size());
    for (const UExprBox& e : exprs) {
        auto r = infer(env, e);
        if (!r.ok()) return Err{std::move(r).error()};
        const TType& t = type_annotation(*r);
        if (!fits(t, kNatural)) return type_mismatch(kNatural, t, mismatched_term(*r, (*r)->source_span), e->source_span);
        out.push_back(std::move(*r));
    }
    return out;
}

UExprBox instantiate_with_fvars(const UExprBox& body, std::span<const Symbol> names) {
    std::vector<UExprBox> vars;
    vars.reserve(names.size());
    for (Symbol n : names) vars.push_back(ast::box(UExpr(UExpr::FVar{n, ast::LaTeXMetadata{}})));
    return ast::instantiate<ast::UntypedPhase>(body, 0, vars);
}

bool fits(const TType& a, const TType& b) { return is_subtype(a, b); }

Err<TypeError> type_mismatch(std::string expected, std::string actual, std::optional<MismatchedTerm> term,
                             ast::SourceSpan loc) {
    return type_error(te::TypeMismatch{std::move(expected), std::move(actual), std::move(term), std::move(loc)});
}

Err<TypeError> type_mismatch(const TType& expected, const TType& actual, std::optional<MismatchedTerm> term,
                             ast::SourceSpan loc) {
    return type_mismatch(type_text(expected), type_text(actual), std::move(term), std::move(loc));
}

}  // namespace tovelin::typing
