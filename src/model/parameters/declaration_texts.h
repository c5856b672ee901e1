// model/parameters/declaration_texts.h - the one-line text forms of placeholders and named expressions.
//
//   Placeholder(name=W, ndim=1, dtype=Scalar(Float), jagged=false, )
//   Placeholder(name=D, dict, dict_keys=(RangeNat<N>, Literal["a", "b"]), dtype=Scalar(Integer), jagged=false, )
//   NamedExpr(name=y, definition=x * x, latex="y", save_in_vesk=true)
//
// Expressions are printed with a fresh context; LaTeX and descriptions are
// quoted with escapes. The description of a placeholder is never shown.
#pragma once

#include <string>
#include <string_view>

#include "model/parameters/declarations.h"

namespace tovelin::model {

std::string format_placeholder(const Placeholder& p);
//! `definition` is the text of the definition, written by the caller's expression printer.
std::string format_named_expr(const NamedExpr& e, std::string_view definition);

//! The structural form of an element type: Scalar(Float), CategoryLabel(colors),
//! RangeNat(StaticNaturalExpression(N)), Tuple([Scalar(Natural), Scalar(Natural)]).
std::string structural_text(const PlaceholderDType& d);

}  // namespace tovelin::model
