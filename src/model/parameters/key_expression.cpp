// model/parameters/key_expression.cpp - partial key types and key expressions.
#include "model/parameters/key_expression.h"

#include "ast/print.h"
#include "common/internal_error.h"
#include "typing/subtyping.h"

namespace tovelin::model {

// Maps one type to the kind of a single key component by testing the alternatives in turn. Tuples
// have no branch here: make_key_expression splits a tuple and calls this once per component, so a
// tuple nested inside a tuple ends in the error at the bottom.
Result<PartialKeyType, typing::TypeErrorMessage> partial_key_type_from(const TType& t) {
    if (t.get_if<TType::String>()) return PartialKeyType{PartialKeyType::String{}};
    if (const auto* l = t.get_if<TType::LiteralString>()) return PartialKeyType{PartialKeyType::Literal{l->variants.inner}};
    if (const auto* c = t.get_if<TType::CategoryLabel>()) return PartialKeyType{PartialKeyType::CategoryLabel{c->name.inner}};
    if (const auto* r = t.get_if<TType::RangeNat>()) return PartialKeyType{PartialKeyType::RangeNat{r->upper_bound}};
    // Only scalars of the static stage can be keys. A scalar of another stage, float included,
    // falls through to InstanceNotFound.
    if (const auto* s = t.get_if<TType::Scalar>(); s && s->mode == ast::Stage::Static) {
        // A static float gets its own conversion error. Every other static scalar kind is accepted
        // and kept as it is.
        if (s->kind == ast::ScalarKind::Float) {
            return Err(typing::TypeErrorMessage(
                ast::ConversionError{ast::ConversionError::CouldNotConvertValue{"float", "Dictionary key"}}));
        }
        return PartialKeyType{PartialKeyType::Scalar{s->kind}};
    }
    return Err(typing::TypeErrorMessage(typing::te::InstanceNotFound{"use as a partial dictionary key", t, {}}));
}

// Hands the bound back unchanged when its type is a static natural or a type that compares below
// it.
typing::TypingResult<TExprBox> check_key_bound_type(TExprBox bound) {
    TType natural = typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Natural);
    const TType& actual = typing::type_annotation(bound->inner);
    int cmp = typing::compare(natural, actual);
    // The comparison has natural on the left, so 1 means the actual type is the narrower one. Any
    // other result, including one for unrelated types, is refused.
    if (cmp == 0 || cmp == 1) return bound;
    return Err(typing::TypeError(typing::te::TypeMismatch{ast::to_string(natural), ast::to_string(actual),
                                                          typing::mismatched_term(bound, {}), {}}));
}

// Infers the type of `keys` in `ns`, requires a stream, and derives the key kinds from the
// stream's element type.
typing::TypingResult<ast::DictKeyExpression> make_key_expression(const Namespace& ns, const UExprBox& keys) {
    auto typed = infer_in(ns, keys);
    if (!typed.ok()) return Err(std::move(typed).error());
    const auto* stream = typing::type_annotation((*typed)->inner).get_if<TType::Stream>();
    if (!stream) {
        // Keys given by a value that is not a stream (a natural number, a list) are a type error.
        return Err(typing::TypeError(typing::te::TypeMismatch{"Stream", ast::to_string(typing::type_annotation((*typed)->inner)),
                                                              typing::mismatched_term(*typed, {}), {}}));
    }
    // An element of a set stands for the elements of that set's stream.
    TType element = stream->element->inner;
    // Sets can nest, so this repeats until a plain type is left: an element of S, where S streams
    // elements of T and T streams naturals, takes two rounds to reach natural.
    while (const auto* of = element.get_if<TType::ElementOf>()) {
        const auto* inner = typing::type_annotation(of->set->inner).get_if<TType::Stream>();
        if (!inner) throw InternalError("internal error: entered unreachable code: ElementOf must wrap a Stream type");
        element = inner->element->inner;
    }
    // A tuple element gives one kind per component, in order, and the first component refused ends
    // the call. A tuple of one stays a Tuple, distinct from Prim.
    if (const auto* tuple = element.get_if<TType::Tuple>()) {
        typename KeyTypeSpec<PartialKeyType>::Tuple parts;
        for (const auto& c : tuple->components) {
            auto k = partial_key_type_from(c->inner);
            if (!k.ok()) return Err(typing::TypeError(std::move(k).error()));
            parts.kinds.push_back(std::move(k).value());
        }
        // `stream` points into `typed`, so it must not be read once `typed` is moved; `element` is
        // a separate copy.
        return ast::DictKeyExpression{ast::StreamExpression{std::move(typed).value()},
                                      KeyTypeSpec<PartialKeyType>{std::move(parts)}};
    }
    auto k = partial_key_type_from(element);
    if (!k.ok()) return Err(typing::TypeError(std::move(k).error()));
    return ast::DictKeyExpression{ast::StreamExpression{std::move(typed).value()},
                                  KeyTypeSpec<PartialKeyType>{typename KeyTypeSpec<PartialKeyType>::Prim{std::move(k).value()}}};
}

}  // namespace tovelin::model
