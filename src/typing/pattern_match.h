// typing/pattern_match.h - binding patterns matched against types.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ast/conversion_error.h"
#include "typing/type_error.h"

namespace tovelin::typing {

//! One (hint, type) slot per variable of the binder, indexed by var_offset.
using BindingTable = std::vector<std::pair<std::optional<Symbol>, TType>>;

//! Matches `pattern` against `ty`, writing the slot of every bound variable.
//! The table must have at least binder_count() slots.
TypingResult<std::pair<TLocatedPattern, ast::LamDict>> match_pattern(const ULocatedPattern& pattern, const TTypeBox& ty,
                                                                     BindingTable& table);

//! The size of one array dimension: a range bounded by a non-negative constant.
Result<uint64_t, ast::ConversionError> dimension_to_usize(const Dim& dim);

}  // namespace tovelin::typing
