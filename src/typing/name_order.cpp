// typing/name_order.cpp - the orders in which lists of declared names are shown.
#include "typing/name_order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

namespace tovelin::typing {

namespace {

// Full lowercase with the root locale: SpecialCasing's unconditional mappings
// and the Final_Sigma context, no language-specific rules.
std::string full_lowercase(std::string_view text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

bool name_text_less(Symbol a, Symbol b) { return a.str() < b.str(); }

std::pair<std::string, std::string> case_insensitive_name_key(const Symbol& name) {
    return {full_lowercase(name.str()), std::string(name.str())};
}

bool case_insensitive_less(Symbol a, Symbol b) {
    auto ka = case_insensitive_name_key(a);
    auto kb = case_insensitive_name_key(b);
    if (ka.first != kb.first) return ka.first < kb.first;
    return ka.second < kb.second;
}

}  // namespace tovelin::typing
