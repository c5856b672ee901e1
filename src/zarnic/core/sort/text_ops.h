// zarnic/core/sort/text_ops.h - searching and replacing in UTF-8 text.
//
// Occurrences are taken from left to right and never overlap. An empty pattern
// occurs at every character boundary, the start and the end included; a
// multi-byte character is never split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovelin::zarnic::core {

//! The number of non-overlapping occurrences of `pattern` in `text`.
int64_t count_matches(std::string_view text, std::string_view pattern);

//! `text` with every occurrence of `pattern` replaced by `with` (which is never searched again).
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view with);

}  // namespace tovelin::zarnic::core
