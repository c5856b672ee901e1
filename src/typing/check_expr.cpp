// typing/check_expr.cpp - the checking driver and its rules for names, annotations and lambdas.
//
// An expected `ElementOf` type is first reduced to the element type of its set.
// Node kinds without a rule of their own are inferred and then tested against
// the expected type (subsumption). A checked node reports the expected type.
#include "ast/binders.h"
#include "typing/check_rules.h"
#include "typing/infer_internal.h"

namespace tovelin::typing {

namespace {

// The set of an expected ElementOf type: look through identity conversions to a stream.
const TType& promoted_set_type(const TExprBox& set) {
    // Walks inwards while the node is a ToStream whose dictionary is Stream. For two such
    // conversions around s the result is the type of s; any other conversion stops the walk and
    // its own type is used.
    const TExprBox* current = &set;
    for (;;) {
        const auto* ts = (*current)->inner.get_if<TExpr::ToStream>();
        if (!ts || !std::holds_alternative<ast::ToStreamDict::Stream>(ts->ext.dictionary->dict)) break;
        current = &ts->operand;
    }
    return type_annotation(*current);
}

TypingResult<TExprBox> subsume(const UExprBox& expr, const TTypeBox& expected, TypingEnv& env) {
    // The expected type plays no part in inference here; it is only compared with the result
    // afterwards.
    auto inferred = infer(env, expr);
    if (!inferred.ok()) return inferred;
    const TType& actual = type_annotation(*inferred);
    // The order of arguments matters: the type at hand comes first and the type it must fit
    // second.
    if (!fits(actual, expected->inner)) {
        return type_mismatch(expected->inner, actual, mismatched_term(*inferred, (*inferred)->source_span), expr->source_span);
    }
    // Replaces the inferred annotation with the expected type, so an enclosing node sees the type
    // it asked for.
    return typed_box(with_type_replaced((*inferred)->inner, shared_type(expected->inner)), expr->source_span);
}

TypingResult<TExprBox> check_fvar(const UExpr::FVar& n, const UExprBox& expr, const TTypeBox& expected, TypingEnv& env) {
    auto it = env.types.find(n.name);
    // An unbound name must be caught before it->second is read, since the end iterator refers to
    // no entry.
    if (it == env.types.end()) return type_error(te::UnboundVariable{n.name, expr->source_span});
    if (!fits(it->second, expected->inner)) {
        return type_mismatch(expected->inner, it->second, MismatchedTerm{std::string(n.name.str()), expr->source_span},
                             expr->source_span);
    }
    return typed_box(TExpr(TExpr::FVar{n.name, with_type(shared_type(expected->inner), n.ext)}), expr->source_span);
}

// The body is checked against the ascribed type, and the ascribed type must fit
// the expected one: an ascription never widens what its context asks for.
TypingResult<TExprBox> check_sig(const UExpr::Sig& n, const UExprBox& expr, const TTypeBox& expected, TypingEnv& env) {
    // The ascription is converted first because the body is checked against the result. Its error
    // is wrapped anew, as this function returns a result of another value type.
    auto sig = convert_type(env, n.sig);
    if (!sig.ok()) return Err{std::move(sig).error()};
    auto body = check(env, n.body, *sig);
    if (!body.ok()) return body;
    // Runs after the body, so a mistake inside the body is reported ahead of a misfit between the
    // two types. It also has to precede the move of `sig` into the node.
    if (!fits((*sig)->inner, expected->inner)) {
        return type_mismatch(expected->inner, (*sig)->inner, mismatched_term(expr, expr->source_span), expr->source_span);
    }
    return typed_box(TExpr(TExpr::Sig{std::move(*body), std::move(*sig), with_type(shared_type(expected->inner), n.ext)}),
                     expr->source_span);
}

TypingResult<TExprBox> check_lam(const UExpr::Lam& n, const UExprBox& expr, const TTypeBox& expected, TypingEnv& env) {
    const auto* arr = expected->inner.get_if<TType::Arrow>();
    if (!arr) return type_mismatch(type_text(expected->inner), "a lambda function", mismatched_term(expr, expr->source_span), expr->source_span);
    std::optional<TTypeBox> hint;
    if (n.type_hint) {
        auto h = convert_type(env, *n.type_hint);
        if (!h.ok()) return Err{std::move(h).error()};
        // The arguments are the other way round from the checks above: the lambda will be given
        // values of the expected domain, so the domain must fit the hint. A hint may be wider than
        // the domain but not narrower.
        if (!fits(arr->domain->inner, (*h)->inner)) {
            return type_mismatch((*h)->inner, arr->domain->inner, std::nullopt, expr->source_span);
        }
        // The node records the expected domain, not the hint as written, so it agrees with the
        // arrow type it is annotated with.
        hint = arr->domain;
    }
    // Matches the pattern against the domain and yields the typed pattern, the slots for its
    // variables and the dictionary stored in the node.
    auto bound = bind_pattern_types(n.pattern, arr->domain);
    if (!bound.ok()) return Err{std::move(bound).error()};
    // The body refers to its parameters by index, which cannot be looked up in `env`. They are
    // replaced by fresh named variables for the check, so check_fvar can find their types.
    FreshVariables fresh(env, bound->slots);
    UExprBox opened = instantiate_with_fvars(n.body, fresh.names());
    auto body = check(env, opened, arr->codomain);
    if (!body.ok()) return body;
    // Turns the fresh names back into bound indices. Without this step the finished lambda would
    // contain free variables that mean nothing outside this call.
    TExprBox closed = ast::abstract_vars<ast::TypedPhase>(*body, 0, fresh.names());
    fresh.restore(env);
    return typed_box(TExpr(TExpr::Lam{std::move(bound->pattern), std::move(hint), std::move(closed),
                                      with_dict(shared_type(expected->inner), std::move(bound->dict), n.ext)}),
                     expr->source_span);
}

TypingResult<TExprBox> check_not(const UExpr::OverloadedUnaryLogical& n, const UExprBox& expr, const TTypeBox& expected,
                                 TypingEnv& env) {
    // The operand is checked against the type expected of the whole expression, so the expected
    // type reaches into nested negations.
    auto arg = check(env, n.arg, expected);
    if (!arg.ok()) return arg;
    // The operator is resolved on the expected type, not on the operand's inferred one. Its result
    // must then fit the expected type as well.
    auto resolved = check_unary_logical_op(env, expected->inner, n.op.inner, n.op.source_span);
    if (!resolved.ok()) return Err{std::move(resolved).error()};
    if (!fits(*resolved, expected->inner)) {
        return type_mismatch(expected->inner, *resolved, mismatched_term(expr, expr->source_span), expr->source_span);
    }
    return typed_box(TExpr(TExpr::OverloadedUnaryLogical{n.op, std::move(*arg),
                                                          with_dict(shared_type(expected->inner), ast::UnaryLogicalDict{},
                                                                    n.ext)}),
                     expr->source_span);
}

TypingResult<TExprBox> check_dict_op(const UExpr::DictOp& n, const UExprBox& expr, const TTypeBox& expected,
                                     TypingEnv& env) {
    // The expected type describes the view, not the dictionary behind it, so the dictionary is
    // inferred and the view type derived from it.
    auto dict = infer(env, n.dict);
    if (!dict.ok()) return dict;
    auto view = dict_view_type(n.op.inner, type_annotation(*dict), n.dict);
    if (!view.ok()) return Err{std::move(view).error()};
    if (!fits(*view, expected->inner)) {
        return type_mismatch(expected->inner, *view, mismatched_term(expr, expr->source_span), expr->source_span);
    }
    return typed_box(TExpr(TExpr::DictOp{n.op, std::move(*dict), with_type(shared_type(expected->inner), n.ext)}),
                     expr->source_span);
}

}  // namespace

TypingResult<TExprBox> check_expr(const UExprBox& expr, const TTypeBox& expected, TypingEnv& env) {
    // The expression is checked again with the element type in place of ElementOf, so the rules
    // below never see ElementOf at the top of `expected`, and the node is annotated with the
    // element type.
    if (const auto* el = expected->inner.get_if<TType::ElementOf>()) {
        const TType& set_type = promoted_set_type(el->set);
        const auto* stream = set_type.get_if<TType::Stream>();
        // A set whose type is not a stream breaks an internal rule and is no mistake in the user's
        // program, so it throws instead of returning a type error.
        if (!stream) throw InternalError("internal error: entered unreachable code: promoted set must have a type set");
        return check(env, expr, stream->element);
    }
    const UExpr& e = expr->inner;
    using K = ast::ExprKind;
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a new kind is added.
    switch (e.kind()) {
        case K::FVar: return check_fvar(*e.get_if<UExpr::FVar>(), expr, expected, env);
        // check_lam replaces the indices of its own parameters before it checks the body, so an
        // index met here belongs to no enclosing binder.
        case K::BVar: return type_error(te::DanglingBoundVar{e.get_if<UExpr::BVar>()->index, expr->source_span});
        case K::Sig: return check_sig(*e.get_if<UExpr::Sig>(), expr, expected, env);
        case K::Tuple: return check_tuple_literal(*e.get_if<UExpr::Tuple>(), expr, expected, env);
        case K::List: return check_list_literal(*e.get_if<UExpr::List>(), expr, expected, env);
        case K::Dict: return check_dict_literal(*e.get_if<UExpr::Dict>(), expr, expected, env);
        case K::Lam: return check_lam(*e.get_if<UExpr::Lam>(), expr, expected, env);
        case K::OverloadedUnaryLogical: return check_not(*e.get_if<UExpr::OverloadedUnaryLogical>(), expr, expected, env);
        case K::DictOp: return check_dict_op(*e.get_if<UExpr::DictOp>(), expr, expected, env);
        // These kinds are listed only to leave the switch and reach subsume below. A kind that
        // gains its own checking rule moves up out of this group.
        case K::Literal:
        case K::Slice:
        case K::App:
        case K::IterCategoryLabels:
        case K::CategoryLabelCount:
        case K::OverloadedShapeOp:
        case K::OverloadedUnaryNumeric:
        case K::OverloadedBinaryLogical:
        case K::OverloadedBinaryNumeric:
        case K::OverloadedComparison:
        case K::OverloadedNumericFold:
        case K::FoldTensorLike:
        case K::Map:
        case K::Roll:
        case K::Filter:
        case K::FlatMap:
        case K::Rows:
        case K::Indices:
        case K::Enumerate:
        case K::NDEnumerate:
        case K::Subscript:
        case K::ToStream:
        case K::Unique:
        case K::Range:
        case K::GenArray:
        case K::GenDict: break;
    }
    return subsume(expr, expected, env);
}

}  // namespace tovelin::typing
