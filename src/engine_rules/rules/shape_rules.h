// engine_rules/rules/shape_rules.h - the shapes of array terms, and identities
// of mapped arrays and dictionaries.
//
// The rule set `SHAPE_COMPUTATION` moves the indices, keys, shape and axis
// lengths of (Map f a) onto a, replaces the keys of a total dictionary by the
// set its key type ranges over, and rewrites the shape of a non-jagged array
// into the tuple of its dimension sizes once each size is known: a dimension
// fixed to a natural range gives the range's bound, a dimension taken from the
// data gives the length term of the array along that axis (which must exist).
//
// The sizes are built from the last dimension down in `to_shape_tuple`
// (index term, dimension list, expression) -> the list of the sizes from that
// index on; `known` exists to create the index terms 0, 1, ... up to the
// length of the longest dimension list present, which those rules match.
// The rules read `type_of` (typing_rules.h) and `universe_Expr`.
#pragma once

#include <string_view>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"

namespace tovelin::zarnic::core {
class EGraph;
}

namespace tovelin::engine {

inline constexpr std::string_view kShapeComputationRuleset = "SHAPE_COMPUTATION";
//! Function of "Idx", "ArrayDims", "Expr" giving "Exprs"; a newly set value replaces the stored one.
inline constexpr std::string_view kToShapeTuple = "to_shape_tuple";
//! Relation over "Idx".
inline constexpr std::string_view kKnown = "known";
//! Relation over "Idx", "ArrayDims", "Expr", "Idx": the dimension list
//! (second) holds at the index (first) a dimension fixed to a natural range
//! whose bound is the third; the last is the index after it.
inline constexpr std::string_view kFixedSizeAt = "fixed_size_at";

//! Declares `SHAPE_COMPUTATION` unless it exists, `to_shape_tuple`, `known`,
//! `fixed_size_at` and the six rewrites and six rules, one engine command each; stops at the
//! first refusal (as `ZarnicError`), keeping what it declared before. Needs
//! the term vocabulary and the typing vocabulary.
Result<void, ZarnicConversionError> shape_computation_rules(zarnic::core::EGraph& egraph);

}  // namespace tovelin::engine
