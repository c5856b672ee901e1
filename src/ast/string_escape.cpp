// ast/string_escape.cpp - escaping with Unicode character classes.
#include "ast/string_escape.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace tovelin::ast {

namespace {

// Builds the quoted form of a UTF-8 string one code point at a time. Short escapes are tried
// first; after them a Unicode category and property test chooses between a hex escape and copying
// the character's own bytes.
bool printable(UChar32 c) {
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        case U_SPACE_SEPARATOR:
            return c == 0x20;
        default:
            return true;
    }
}

void append_hex_escape(std::string& out, uint32_t c) {
    // The longest code point, U+10FFFF, gives ten characters plus the terminator, which fits.
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
    out += buf;
}

}  // namespace

std::string quote_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, n, c);
        if (c < 0) {  // malformed UTF-8: show the byte
            append_hex_escape(out, bytes[start]);
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (!printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
            append_hex_escape(out, static_cast<uint32_t>(c));
        } else {
            out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    out += '"';
    return out;
}

}  // namespace tovelin::ast
