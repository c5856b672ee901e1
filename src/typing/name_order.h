// typing/name_order.h - the orders in which lists of declared names are shown.
//
// The text order compares UTF-8 bytes (the order of code points); the
// case-insensitive order compares full Unicode lowercase first and the texts
// second, so that names differing only in case stay apart.
#pragma once

#include <string>
#include <utility>

#include "common/symbol.h"

namespace tovelin::typing {

//! True when the text of `a` sorts strictly before the text of `b`.
bool name_text_less(Symbol a, Symbol b);

//! (full Unicode lowercase of the text, the text).
std::pair<std::string, std::string> case_insensitive_name_key(const Symbol& name);

//! Compares the case-insensitive keys of the names of two namespace entries.
template <typename Decl>
bool case_insensitive_name_less(const std::pair<const Symbol&, const Decl&>& a,
                                const std::pair<const Symbol&, const Decl&>& b);

//! The comparison on names alone.
bool case_insensitive_less(Symbol a, Symbol b);

template <typename Decl>
bool case_insensitive_name_less(const std::pair<const Symbol&, const Decl&>& a,
                                const std::pair<const Symbol&, const Decl&>& b) {
    return case_insensitive_less(a.first, b.first);
}

}  // namespace tovelin::typing
