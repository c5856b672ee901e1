// typing/newtypes/lambda_expression.cpp - the parts of a typed lambda bound.
#include "typing/newtypes/lambda_expression.h"

#include "ast/binders.h"
#include "common/internal_error.h"
#include "typing/typed.h"

namespace tovelin::typing {

namespace {

// Takes a typed lambda bound apart and opens it, replacing its bound variables with named free
// variables. The accessors fetch the lambda node or the arrow type on each call and throw an
// internal error if the expression lacks it. Opening combines them: the domain gives the argument
// types, the pattern gives the number of binders, and the body is instantiated with the resulting
// arguments. References returned by the accessors point into the lambda's own expression, so it
// must outlive them.
const TExpr::Lam& lambda_node(const LambdaExpression& lambda) {
    const auto* lam = lambda.expr->inner.get_if<TExpr::Lam>();
    if (lam == nullptr) {
        throw InternalError(
            "internal error: entered unreachable code: LambdaExpression must have a lambda abstraction expression");
    }
    return *lam;
}

//! A free variable of the given type with empty presentation data and no span.
TExprBox argument(Symbol name, const TType& type) {
    return ast::box(TExpr(TExpr::FVar{name, ast::WithType{ast::Rc<TType>(type), ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})}}));
}

}  // namespace

const TPattern& lambda_pattern(const LambdaExpression& lambda) { return lambda_node(lambda).pattern.inner; }

const TExprBox& lambda_body(const LambdaExpression& lambda) { return lambda_node(lambda).body; }

const TLocatedType& lambda_domain(const LambdaExpression& lambda) {
    const auto* arrow = type_annotation(lambda.expr).get_if<TType::Arrow>();
    if (arrow == nullptr) {
        throw InternalError("internal error: entered unreachable code: FunctionExpression must have type Arrow");
    }
    return *arrow->domain;
}

TExprBox open_lambda_with_names(const LambdaExpression& lambda, const std::vector<BinderName>& names) {
    const TExprBox& body = lambda_body(lambda);
    std::vector<Symbol> symbols;
    symbols.reserve(names.size());
    for (const BinderName& n : names) symbols.push_back(n.to_symbol());
    const TType& domain = lambda_domain(lambda).inner;
    std::vector<TExprBox> args;
    if (const auto* tuple = domain.get_if<TType::Tuple>()) {
        // The pattern, not the list of names, decides how many arguments are made. With names {i}
        // and two binders over a domain (A, B), the arguments are i of type A and __dangling_1 of
        // type B; surplus names are ignored.
        const uint64_t count = lambda_pattern(lambda).binder_count();
        for (uint64_t i = 0; i < count; ++i) {
            Symbol name = i < symbols.size() ? symbols[i] : Symbol("__dangling_" + std::to_string(i));
            if (i >= tuple->components.size()) {
                throw InternalError("internal error: a lambda over a tuple binds more variables than its domain has components");
            }
            args.push_back(argument(name, tuple->components[i]->inner));
        }
    } else {
        // Here the names decide the count, and each argument gets the whole domain as its type.
        for (Symbol s : symbols) args.push_back(argument(s, domain));
        // A bound of a variable without subscripts opens with no names: its
        // argument still needs one.
        if (args.empty() && lambda_pattern(lambda).binder_count() > 0) args.push_back(argument(Symbol("__dangling_0"), domain));
    }
    // Arguments are passed in binder order, the first one standing at index 0 of `args`.
    return ast::instantiate<ast::TypedPhase>(body, 0, args);
}

}  // namespace tovelin::typing
