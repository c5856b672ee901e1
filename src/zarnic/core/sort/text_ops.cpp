// zarnic/core/sort/text_ops.cpp - searching and replacing in UTF-8 text.
#include "zarnic/core/sort/text_ops.h"

namespace tovelin::zarnic::core {

namespace text_ops {
namespace {

// Occurrences are found by plain byte search; UTF-8 matters only for the empty pattern, where a
// boundary lies before each byte that does not continue a character. count_matches and replace_all
// must agree on where occurrences lie, since the string sort uses the count to size a replacement
// before making it.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace
}  // namespace text_ops

int64_t count_matches(std::string_view text, std::string_view pattern) {
    int64_t n = 0;
    if (pattern.empty()) {
        for (char c : text) n += text_ops::is_continuation(c) ? 0 : 1;
        return n + 1;
    }
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + pattern.size())) {
        ++n;
    }
    return n;
}

std::string replace_all(std::string_view text, std::string_view pattern, std::string_view with) {
    std::string out;
    if (pattern.empty()) {
        out.reserve(text.size() + (text.size() + 1) * with.size());
        for (size_t i = 0; i < text.size(); ++i) {
            if (!text_ops::is_continuation(text[i])) out += with;
            out += text[i];
        }
        // The end is a boundary too: "ab" with "-" becomes "-a-b-", three insertions to match the
        // 2 + 1 of count_matches, and an empty text becomes "-".
        out += with;
        return out;
    }
    size_t from = 0;
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, from)) {
        out.append(text.substr(from, at - from));
        out.append(with);
        from = at + pattern.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace tovelin::zarnic::core
