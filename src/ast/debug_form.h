// ast/debug_form.h - the record notation of the tree's values, for internal diagnostics.
//
// Records read `Name { field: value, ... }`, variants without data their name,
// strings are quoted, optional parts `Some(..)` or `None`, lists `[..]`. Users
// never see this form: messages print expressions with the expression printer.
// Very deep values are cut off with "..." rather than walked to the bottom.
#pragma once

#include <string>

#include "ast/expr.h"

namespace tovelin::ast {

template <typename P>
std::string debug_string(const AstExpr<P>& e);
template <typename P>
std::string debug_string(const LocatedExpr<P>& e);
template <typename P>
std::string debug_string(const AstType<P>& t);
template <typename P>
std::string debug_string(const Pattern<P>& p);
std::string debug_string(const SourceSpan& s);
std::string debug_string(const LaTeXMetadata& m);

}  // namespace tovelin::ast
