// typing/overload/subscript.h - the subscript overloads of tensors, jagged
// arrays, tuples and dictionaries, with the checks of single axes.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "typing/overload/instances.h"
#include "typing/type_error.h"
#include "typing/typing_env.h"

namespace tovelin::typing::overload {

//! The type of `body[subscripts...]` and the instance chosen, or the error with
//! a `CheckSubscript` frame of every level it left. Scalar indices and
//! dictionary keys are typed again with `check` in `env`.
TypingResult<std::pair<TType, SubscriptDict>> resolve_subscript(TypingEnv& env, const TType& body,
                                                                   std::span<const TExprBox> subscripts,
                                                                   const ast::SourceSpan& loc);

//! One axis of an array: its dimension (open means natural) and its subscript.
TypingResult<AxisSubscript> check_axis_subscript(TypingEnv& env, const Dim& dim, const TExprBox& subscript,
                                                 const ast::SourceSpan& loc);

//! The dimension admits natural indices, and the index expression (when
//! given, typed again against natural) or else the index type is natural.
TypingResult<std::monostate> check_natural_index(TypingEnv& env, const TType& dim_type, const TType& index_type,
                                                 const TExprBox* index, std::optional<MismatchedTerm> term,
                                                 const ast::SourceSpan& loc);

//! Pairs each axis with its subscript, front to back; axes left over are taken
//! whole; more subscripts than axes fail with `DimensionMismatch`.
TypingResult<std::vector<std::pair<const Dim*, AxisSubscript>>> pair_dimensions_with_subscripts(
    TypingEnv& env, const Shape& shape, std::span<const TExprBox> subscripts, const ast::SourceSpan& loc);

}  // namespace tovelin::typing::overload
