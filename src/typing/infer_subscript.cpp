// typing/infer_subscript.cpp - subscripts of arrays, tuples and dictionaries.
#include "typing/infer_internal.h"
#include "typing/overload/subscript.h"

namespace tovelin::typing {

// Types the body, then the subscripts, and returns the first error met, so the overload is only
// resolved for operands that already have types.
TypingResult<TExpr> infer_subscript(const UExpr::Subscript& n, const ast::SourceSpan& span, TypingEnv& env) {
    auto body = infer(env, n.body);
    if (!body.ok()) return Err{std::move(body).error()};
    auto subscripts = infer_all(env, n.subscripts.inner);
    if (!subscripts.ok()) return Err{std::move(subscripts).error()};
    auto r = overload::resolve_subscript(env, type_annotation(*body), *subscripts, span);
    if (!r.ok()) return Err{std::move(r).error()};
    // The resolved pair supplies the result type and the dictionary; body and subscripts are moved
    // only now, after resolution has read them.
    return TExpr(TExpr::Subscript{std::move(*body), ast::located(std::move(*subscripts), n.subscripts.source_span),
                                  with_dict(shared_type(r->first), std::move(r->second), n.ext)});
}

}  // namespace tovelin::typing
