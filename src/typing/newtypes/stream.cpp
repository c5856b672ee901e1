// typing/newtypes/stream.cpp - typed streams and constraint subscript types.
#include "typing/newtypes/stream.h"

#include "ast/print.h"
#include "common/internal_error.h"
#include "typing/infer.h"
#include "typing/newtypes/function.h"
#include "typing/subtyping.h"
#include "typing/typed.h"

namespace tovelin::typing {

// Types the iterated domain of a constraint family and its body. An iterable is wrapped in a
// to-stream conversion and inferred, and conversions that change nothing are then peeled off,
// leaving an expression of stream type. The family takes the element type from that stream, tests
// whether it may serve as a subscript, and checks the body as a comparison function over the
// elements. The domain has to come first, because the body's parameter type embeds the typed
// stream.
TypingResult<StreamExpression> StreamExpression::make(TExprBox expr) {
    while (const auto* ts = expr->inner.get_if<TExpr::ToStream>()) {
        if (!std::holds_alternative<ast::ToStreamDict::Stream>(ts->ext.dictionary->dict)) break;
        // `ts` points into the node that `expr` holds, so the operand is copied out before `expr`
        // is overwritten; otherwise the assignment could release the node being read.
        TExprBox operand = ts->operand;
        expr = std::move(operand);
    }
    if (type_annotation(expr).get_if<TType::Stream>()) return StreamExpression(std::move(expr));
    return Err(TypeError(TypeErrorMessage(te::TypeMismatch{"Stream", ast::to_string(type_annotation(expr)),
                                                           mismatched_term(expr, expr->source_span), expr->source_span})));
}

TypingResult<StreamExpression> StreamExpression::from_iterable(TypingEnv& env, const UExprBox& expr) {
    // The conversion is added even if `expr` is already a stream; make() strips it again when the
    // inferred dictionary is the pass-through one. The node takes the span of `expr`, so errors on
    // it point at the source the user wrote.
    UExprBox node = ast::box(UExpr(UExpr::ToStream{expr, ast::LaTeXMetadata{}}), expr->source_span);
    auto typed = infer(env, node);
    if (!typed) return Err(std::move(typed).error());
    return make(std::move(typed).value());
}

const TLocatedType& StreamExpression::element_type() const {
    const auto* s = type_annotation(m_expr).get_if<TType::Stream>();
    if (!s) throw InternalError("internal error: entered unreachable code: StreamExpression must have type Stream");
    return *s->element;
}

bool is_constraint_subscript_type(const TType& root) {
    // Tuples are walked with an explicit list; arrays are peeled to their elements.
    std::vector<const TType*> todo{&root};
    // Each round settles one type: it is accepted by `continue`, replaced by its components, or
    // ends the walk with false. An empty tuple adds nothing and so passes.
    while (!todo.empty()) {
        const TType* t = todo.back();
        todo.pop_back();
        // Arrays may nest, so peeling repeats until neither kind matches; a tensor of jagged
        // arrays of strings is judged as a string.
        while (true) {
            if (const auto* a = t->get_if<TType::Tensor>()) {
                t = &a->spec.element->inner;
            } else if (const auto* j = t->get_if<TType::Jagged>()) {
                t = &j->spec.element->inner;
            } else {
                break;
            }
        }
        if (t->get_if<TType::Stream>() || t->get_if<TType::Arrow>() || t->get_if<TType::Comparison>() ||
            t->get_if<TType::Slice>()) {
            return false;
        }
        if (t->get_if<TType::LiteralString>() || t->get_if<TType::CategoryLabel>() || t->get_if<TType::RangeNat>() ||
            t->get_if<TType::Bottom>()) {
            continue;
        }
        if (const auto* tu = t->get_if<TType::Tuple>()) {
            // Pushed in reverse so that the components are popped from left to right.
            for (auto it = tu->components.rbegin(); it != tu->components.rend(); ++it) todo.push_back(&(*it)->inner);
            continue;
        }
        // Whatever is left must be below static float, bool or string. The static stage matters:
        // subscripts have to be known without solving.
        if (!is_subtype(*t, scalar(ast::Stage::Static, ast::ScalarKind::Float)) && !is_subtype(*t, TType::Bool{}) &&
            !is_subtype(*t, TType::String{})) {
            return false;
        }
    }
    return true;
}

TypingResult<TypedComparisonFamily> type_comparison_family(TypingEnv& env, const UExprBox& domain,
                                                           const UExprBox& body) {
    auto stream = StreamExpression::from_iterable(env, domain);
    if (!stream.ok()) return Err(std::move(stream).error());
    const TLocatedType& element = stream->element_type();
    if (!is_constraint_subscript_type(element.inner)) {
        return Err(TypeError(TypeErrorMessage(
            te::InstanceNotFound{"Constraint subscript", element.inner, stream->expr()->source_span})));
    }
    // The body takes one element of exactly this domain.
    TLocatedType element_of = ast::located(TType(TType::ElementOf{stream->expr()}));
    // Checking against the element-of type, not the plain element type, ties the body to this very
    // domain.
    auto checked = check_comparison_function(env, body, std::move(element_of));
    if (!checked.ok()) return Err(std::move(checked).error());
    return TypedComparisonFamily{stream->expr(), checked->expr()};
}

}  // namespace tovelin::typing
