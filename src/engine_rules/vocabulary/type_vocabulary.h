// engine_rules/vocabulary/type_vocabulary.h - the engine sort of a field's type.
#pragma once

#include <optional>
#include <string>

#include "ast/reified.h"
#include "ast/syntax_type.h"
#include "engine_rules/vocabulary/self_substitution.h"
#include "engine_rules/vocabulary/sort_tables.h"

namespace tovelin::engine {

//! How a field type resolved: its sort and, when a row of the sort-name table
//! gave it, that row.
struct FieldSort {
    std::string sort;
    const SortNameRow* row = nullptr;
};

//! The sort of a field of `declaring` whose declared type is `field_type`, or
//! nothing. Works on a copy: boxes are stripped, `Self` becomes the declaring
//! type's own type; then a bare identifier is looked up among the primitives,
//! then the rows of the sort-name table are matched by the last segment (and
//! their argument count); last, `Vec<A>` gives the list sort of the type of the
//! row that A matches, and `OrderedFloat<A>` the sort of A.
std::optional<FieldSort> resolve_field_sort(Vocabulary v, const ast::ReifiedItem& declaring,
                                            const ast::SyntaxType& field_type);
//! The same with the declaring item's `Self` given (its type made by
//! ast::self_type_of): a caller that resolves every field of one item makes
//! that type once.
std::optional<FieldSort> resolve_field_sort(Vocabulary v, const SelfSubstitution& self,
                                            const ast::SyntaxType& field_type);

//! The sort name alone.
std::optional<std::string> type_vocabulary(Vocabulary v, const ast::ReifiedItem& declaring,
                                           const ast::SyntaxType& field_type);

}  // namespace tovelin::engine
