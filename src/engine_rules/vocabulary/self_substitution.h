// engine_rules/vocabulary/self_substitution.h - `Self` in field types.
//
// A field of a declaration may name the declaring type as `Self`
// (`Box<Self>`, `Vec<Self>`). Before its sort is looked up, each such `Self`
// in (a copy of) the field's type is replaced by the declaring type's own type.
#pragma once

#include "ast/syntax_type.h"

namespace tovelin::engine {

//! The state of one substitution: the type that stands for `Self`.
struct SelfSubstitution {
    ast::SyntaxType replacement;  //!< e.g. `TVExpr<X>`, built by `ast::self_type_of`
};

//! Replaces, in place and at any depth, every type that is exactly the path
//! `Self` (one segment, no arguments, no leading `::`) by a copy of the
//! replacement. `Self::Output`, `Self<T>`, `Self<>` and `::Self` stay. The walk
//! does not enter a copy it has put in: `Self` inside the replacement itself
//! is left as it is rather than replaced without end.
void substitute_self(const SelfSubstitution& substitution, ast::SyntaxType& type);

}  // namespace tovelin::engine
