// typing/collection_resolvers.h - the dictionaries of rows, indices and enumerations.
//
// Given the type of an array-like expression, these choose the instance that
// iterates it and the element type it yields. The checker uses them for the
// `rows`, `indices` and `ndenumerate` nodes; the model uses the same choice so
// that the domains it builds match the checker's.
#pragma once

#include <utility>

#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::typing {

TypingResult<std::pair<TType, ast::RowsDict>> resolve_rows(const TType& t, const TExprBox& array, const ast::SourceSpan& loc);
TypingResult<std::pair<TType, ast::IndicesDict>> resolve_indices(const TType& t, const TExprBox& array,
                                                                const ast::SourceSpan& loc);
TypingResult<std::pair<TType, ast::NDEnumerateDict>> resolve_ndenumerate(const TType& t, const TExprBox& array,
                                                                        const ast::SourceSpan& loc);

}  // namespace tovelin::typing
