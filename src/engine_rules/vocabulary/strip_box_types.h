// engine_rules/vocabulary/strip_box_types.h - removing `Box` from field types.
//
// A box is a storage detail with no engine sort of its own: before the sort of
// a field is looked up, every `Box<T>` in (a copy of) its declared type reads T.
#pragma once

#include "ast/syntax_type.h"

namespace tovelin::engine {

//! Replaces, in place and at any depth, every path of exactly one segment that
//! is `Box` with exactly one angle-bracketed type argument by that argument.
//! The leading `::` is not looked at. A replacement is not tested again, but
//! its children are: `Box<Box<T>>` becomes `Box<T>` and `Box<Vec<Box<T>>>`
//! becomes `Vec<T>`. Paths of several segments stay, their arguments are
//! still walked (`boxed::Box<Box<T>>` becomes `boxed::Box<T>`).
void strip_box_types(ast::SyntaxType& type);

}  // namespace tovelin::engine
