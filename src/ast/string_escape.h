// ast/string_escape.h - the quoted form of strings in printed source text.
#pragma once

#include <string>
#include <string_view>

namespace tovelin::ast {

//! `s` between double quotes: \" \\ \t \r \n \0 escaped; other non-printable
//! and combining (grapheme-extending) characters as \u{hex}; everything else,
//! the apostrophe and printable non-ASCII characters included, as itself.
std::string quote_string(std::string_view s);

}  // namespace tovelin::ast
