// ast/print.h - one-line source text of expressions, types and patterns.
//
// Printers write straight into a TextSink with no document and no line breaks.
// Parentheses follow numeric precedence levels carried by the PrintContext:
//   0 lambda, "as"; 2 "||" "^"; 3 "&&"; 4 comparisons (never enclosed);
//   6 "+" "-" and prefix "-" "!"; 7 "*" "/" "%" "**"; 10 application; 11 subscript.
// The expression printer walks with an explicit stack, so depth is unbounded.
// The display adapters (to_string, display) start from a fresh context.
#pragma once

#include <string>
#include <vector>

#include "ast/print_context.h"
#include "ast/text_sink.h"

namespace tovelin::ast {

template <typename P>
FmtResult print_expr(const AstExpr<P>& e, PrintContext ctx, TextSink& sink);
template <typename P>
FmtResult print_literal(const AstLiteral<P>& lit, PrintContext ctx, TextSink& sink);
//! `AstType::fmt`: the context's precedence only decides whether an arrow is enclosed.
template <typename P>
FmtResult print_type(const AstType<P>& t, PrintContext ctx, TextSink& sink);
template <typename P>
FmtResult print_dimension(const DimensionSpec<P>& d, PrintContext ctx, TextSink& sink);
//! Prints a pattern taking each bound variable's name from `frame`.
template <typename P>
FmtResult print_pattern(const Pattern<P>& p, const std::vector<BinderName>& frame, TextSink& sink);
//! Binds the pattern's names into `ctx`, then prints the pattern with them.
template <typename P>
FmtResult print_bound_pattern(const Pattern<P>& p, PrintContext ctx, TextSink& sink);

//! Float text of printed literals: shortest round trip, positional, no exponent.
std::string float_literal_text(double v);

// ---- display adapters: a fresh context, the whole value at the top level -------------------

template <typename P>
FmtResult display(const AstExpr<P>& e, TextSink& sink) {
    return print_expr(e, PrintContext(), sink);
}
template <typename P>
FmtResult display(const AstType<P>& t, TextSink& sink) {
    return print_type(t, PrintContext(), sink);
}

template <typename P>
std::string to_string(const AstExpr<P>& e);
template <typename P>
std::string to_string(const LocatedExpr<P>& e) {
    return to_string(e.inner);
}
template <typename P>
std::string to_string(const ExprBox<P>& e) {
    return to_string(e->inner);
}
template <typename P>
std::string to_string(const AstType<P>& t);
template <typename P>
std::string to_string(const LocatedType<P>& t) {
    return to_string(t.inner);
}
template <typename P>
std::string to_string(const DimensionSpec<P>& d);
//! A binding pattern named as the pattern of an outermost lambda: "(x, x1)".
template <typename P>
std::string to_string(const Pattern<P>& p);

//! An expression of either phase (as held by messages and call-stack frames).
struct AnyPhaseExpr {
    std::variant<ExprBox<UntypedPhase>, ExprBox<TypedPhase>> expr;
};
std::string to_string(const AnyPhaseExpr& e);

}  // namespace tovelin::ast
