// typing/infer_function.cpp - inference of annotated expressions, lambdas and applications.
//
// Application is curried: `App` infers its argument, pushes the argument's
// type onto the pending arguments and infers its function under them. A
// lambda takes its parameter type from its annotation or from the head of the
// pending arguments; its body is typed opened, with fresh free variables.
#include <fmt/format.h>

#include "ast/binders.h"
#include "typing/infer_internal.h"
#include "common/stack_room.h"

namespace tovelin::typing {

// Types annotations, lambdas and applications, the node kinds that read and change the list of
// pending argument types themselves. infer_app puts the argument's type at the front and infer_lam
// takes it from there, so the innermost application's argument is met first. For `f a b` the outer
// node pushes the type of b, the inner one pushes that of a, and a lambda `f` binds a while its
// body is inferred with b still pending. The first failing step ends each rule and its error is
// passed on.
TypingResult<TExpr> infer_sig(const UExpr::Sig& n, const ast::SourceSpan& span, const TypingContext& context,
                              TypingEnv& env) {
    auto sig = elaborate_type(n.sig, env);
    if (!sig.ok()) return Err{push_convert_type_frame(std::move(sig).error(), n.sig)};
    auto body = check(env, n.body, *sig);
    if (!body.ok()) return Err{std::move(body).error()};
    TExprBox typed_body = std::move(*body);
    // The node takes the type that the check left on the body, not the annotation's type, which is
    // stored beside it in the node.
    const TType& body_type = type_annotation(typed_body);
    Rc<TType> node_type;
    // A type that is not an arrow, with nothing pending, stands as it is. An arrow goes through
    // infer_supertype even when the context is empty.
    if (context.empty() && !body_type.get_if<TType::Arrow>()) {
        node_type = shared_type(body_type);
    } else {
        auto lifted = infer_supertype(context, body_type, span);
        if (!lifted.ok()) return Err{std::move(lifted).error()};
        node_type = shared_type(*lifted);
        // The body is rebuilt with the lifted type so that its annotation and the Sig node's own
        // agree.
        typed_body = typed_box(with_type_replaced(typed_body->inner, node_type), typed_body->source_span);
    }
    return TExpr(TExpr::Sig{std::move(typed_body), std::move(*sig), with_type(std::move(node_type), n.ext)});
}

namespace {

struct TypedLambda {
    TLocatedPattern pattern;
    ast::LamDict dict;
    TExprBox body;
};

// Types the body with one fresh free variable per bound slot, then turns those variables back into
// bound ones. The names must be the same in both steps, and abstraction comes before the
// environment is restored.
TypingResult<TypedLambda> infer_lambda(TypingEnv& env, const ULocatedPattern& pattern, const UExprBox& body,
                                       const TTypeBox& parameter, const TypingContext& rest) {
    auto bound = bind_pattern_types(pattern, parameter);
    if (!bound.ok()) return Err{std::move(bound).error()};
    FreshVariables fresh(env, bound->slots);
    UExprBox opened = instantiate_with_fvars(body, fresh.names());
    auto typed = with_stack_room([&] { return infer_expr(rest, opened, env); });
    // infer_expr is called directly here, so this function adds the Infer frame itself. The frame
    // shows the opened body, with the fresh names in it.
    if (!typed.ok()) return Err{std::move(typed).error().push(frame::Infer{opened, context_types(rest)})};
    TExprBox closed = ast::abstract_vars<ast::TypedPhase>(*typed, 0, fresh.names());
    fresh.restore(env);
    return TypedLambda{std::move(bound->pattern), std::move(bound->dict), std::move(closed)};
}

}  // namespace

TypingResult<TExpr> infer_lam(const UExpr::Lam& n, const UExprBox& node, const TypingContext& context,
                              TypingEnv& env) {
    TTypeBox parameter;
    TypingContext rest = context;
    if (n.type_hint) {
        auto hint = convert_type(env, *n.type_hint);
        if (!hint.ok()) return Err{std::move(hint).error()};
        parameter = std::move(*hint);
        if (!context.empty()) {
            const TType& a = *context.front();
            // The pending argument must fit the annotation, not the other way round. The parameter
            // keeps the annotated type even if the argument's type is narrower.
            if (!fits(a, parameter->inner)) return type_mismatch(parameter->inner, a, std::nullopt, node->source_span);
            rest = context.pop_front();
        }
    } else {
        // With neither an annotation nor a pending argument there is nothing to take the parameter
        // type from.
        if (context.empty()) {
            return type_error(te::CouldNotInferType{Rc<UExpr>(UExpr(node->inner)), node->source_span});
        }
        parameter = unlocated(*context.front());
        rest = context.pop_front();
    }
    auto lambda = infer_lambda(env, n.pattern, n.body, parameter, rest);
    if (!lambda.ok()) return Err{std::move(lambda).error()};
    // The arrow is built before the body is moved into the node, because its codomain is read from
    // the body's annotation.
    TType t = arrow(parameter, unlocated(type_annotation(lambda->body)));
    return TExpr(TExpr::Lam{std::move(lambda->pattern), parameter, std::move(lambda->body),
                            with_dict(shared_type(t), std::move(lambda->dict), n.ext)});
}

TypingResult<TExpr> infer_app(const UExpr::App& n, const ast::SourceSpan& span, const TypingContext& context,
                              TypingEnv& env) {
    // The argument comes first because its type has to be in the context when the function is
    // inferred.
    auto arg = infer(env, n.rhs);
    if (!arg.ok()) return Err{std::move(arg).error()};
    const TType& arg_type = type_annotation(*arg);
    TypingContext extended = context.push_front(arg_type);
    auto func = infer_in_context(env, n.lhs, extended);
    if (!func.ok()) return Err{std::move(func).error()};
    const TType& func_type = type_annotation(*func);
    const auto* arr = func_type.get_if<TType::Arrow>();
    if (!arr) {
        return type_error(te::ExpectedFunction{fmt::format("an expression of type `{}`", type_text(func_type)),
                                               context_types(extended), span});
    }
    // An unannotated lambda took its domain from this argument, but other functions bring their
    // own, so the argument is still compared with the domain.
    if (!fits(arg_type, arr->domain->inner)) {
        return type_mismatch(arr->domain->inner, arg_type, mismatched_term(*arg, (*arg)->source_span), span);
    }
    // The codomain is copied out here because arr points into the function's type and func is
    // moved in the next statement.
    Rc<TType> t = shared_type(arr->codomain->inner);
    return TExpr(TExpr::App{std::move(*func), std::move(*arg), with_type(std::move(t), n.ext)});
}

}  // namespace tovelin::typing
