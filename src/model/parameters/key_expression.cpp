// model/parameters/key_expression.cpp - partial key types and key expressions.
#include "model/parameters/key_expression.h"

#include "ast/print.h"
#include "common/internal_error.h"

namespace tovelin::model {

Result<PartialKeyType, TypeErrorRecord> partial_key_type_from(const TType& t) {
    if (t.get_if<TType::String>()) return PartialKeyType{PartialKeyType::String{}};
    if (const auto* l = t.get_if<TType::LiteralString>()) return PartialKeyType{PartialKeyType::Literal{l->variants.inner}};
    if (const auto* c = t.get_if<TType::CategoryLabel>()) return PartialKeyType{PartialKeyType::CategoryLabel{c->name.inner}};
    if (const auto* r = t.get_if<TType::RangeNat>()) return PartialKeyType{PartialKeyType::RangeNat{r->upper_bound}};
    if (const auto* s = t.get_if<TType::Scalar>(); s && s->mode == ast::Stage::Static) {
        if (s->kind == ast::ScalarKind::Float) {
            ast::ConversionError e{ast::ConversionError::CouldNotConvertValue{"float", "Dictionary key"}};
            return Err(TypeErrorRecord{e.code(), e.message(), e});
        }
        return PartialKeyType{PartialKeyType::Scalar{s->kind}};
    }
    std::string message = "`use as a partial dictionary key` is not supported for type `";
    message.append(ast::to_string(t)).append("`");
    return Err(TypeErrorRecord{ErrorCode{"TE", 14, Severity::Error}, std::move(message), {}});
}

Result<TExprBox, TypeFailure> check_key_bound_type(const ModelTyping& typing, TExprBox bound) {
    TType natural = scalar_type(ast::Stage::Static, ast::ScalarKind::Natural);
    const TType& actual = node_type(bound->inner);
    int cmp = typing.compare(natural, actual);
    if (cmp == 0 || cmp == 1) return bound;
    std::string term = ast::to_string(bound);
    return Err(TypeFailure{type_mismatch(ast::to_string(natural), ast::to_string(actual), &term), {}});
}

Result<ast::DictKeyExpression, TypeFailure> make_key_expression(const ModelTyping& typing, const Namespace& ns,
                                                                const UExprBox& keys) {
    auto typed = typing.infer(ns, keys);
    if (!typed.ok()) return Err(std::move(typed).error());
    const auto* stream = node_type((*typed)->inner).get_if<TType::Stream>();
    if (!stream) {
        // Keys given by a value that is not a stream (a natural number, a list) are a type error.
        std::string term = ast::to_string(*typed);
        return Err(TypeFailure{type_mismatch("Stream", ast::to_string(node_type((*typed)->inner)), &term), {}});
    }
    // An element of a set stands for the elements of that set's stream.
    TType element = stream->element->inner;
    while (const auto* of = element.get_if<TType::ElementOf>()) {
        const auto* inner = node_type(of->set->inner).get_if<TType::Stream>();
        if (!inner) throw InternalError("internal error: entered unreachable code: ElementOf must wrap a Stream type");
        element = inner->element->inner;
    }
    if (const auto* tuple = element.get_if<TType::Tuple>()) {
        typename KeyTypeSpec<PartialKeyType>::Tuple parts;
        for (const auto& c : tuple->components) {
            auto k = partial_key_type_from(c->inner);
            if (!k.ok()) return Err(TypeFailure{std::move(k).error(), {}});
            parts.kinds.push_back(std::move(k).value());
        }
        return ast::DictKeyExpression{ast::StreamExpression{std::move(typed).value()},
                                      KeyTypeSpec<PartialKeyType>{std::move(parts)}};
    }
    auto k = partial_key_type_from(element);
    if (!k.ok()) return Err(TypeFailure{std::move(k).error(), {}});
    return ast::DictKeyExpression{ast::StreamExpression{std::move(typed).value()},
                                  KeyTypeSpec<PartialKeyType>{typename KeyTypeSpec<PartialKeyType>::Prim{std::move(k).value()}}};
}

}  // namespace tovelin::model
