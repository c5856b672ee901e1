// typing/display_lists.h - texts of the lists inside type errors and frames.
//
// Lists join their elements' texts with ", " and no brackets; every element is
// printed with a fresh print context.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "typing/typed.h"

namespace tovelin::typing {

std::string shape_text(const ShapeEntries& shape);
std::string type_list_text(const std::vector<TType>& types);
//! The types from the last to the first (pending arguments, printed in application order).
std::string reversed_type_list_text(const std::vector<TType>& types);
std::string expr_list_text(std::span<const TExprBox> exprs);
//! "{k: v, k2: v2}", or "{}" without entries.
std::string dict_entries_text(const std::vector<std::pair<TExprBox, TExprBox>>& entries);
//! "(K, V), (K2, V2)".
std::string type_pairs_text(const std::vector<std::pair<TType, TType>>& pairs);

}  // namespace tovelin::typing
